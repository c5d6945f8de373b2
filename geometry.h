// The meshes: the tables that name their OpenGL buffers, the builders that fill
// them once at start-up, and the two routines that draw an object with one of
// its colour sets under the current model_matrix.
#pragma once

#include <GL/glew.h>

#include "common/vmath.h"

enum ObjectId : GLuint { Square, Triangle, Sun, NumObjects };
enum ColorBufferId : GLuint {
    SkyColors,   // on the Square
    GrassColors, // on the Square
    MillColors,  // on the Square
    RoofColors,  // on the Triangle
    BladeColors, // on the Triangle
    SunColors,   // on the Sun
    NumColorBuffers
};
enum ObjBufferSlot : GLuint { PosBuffer, NumObjBuffers = 3 };

using Position = vmath::Tvec2<float>;
using Color = vmath::Tvec4<float>;

extern GLuint VAOs[NumObjects];
extern GLuint ObjBuffers[NumObjects][NumObjBuffers];
extern GLuint ColorBuffers[NumColorBuffers];
extern GLint numVertices[NumObjects];
extern GLint posCoords; // floats per position
extern GLint colCoords; // floats per colour

// The transform program and its locations: written once at start-up, read by
// every draw.
extern GLuint trans_program;
extern GLint trans_vPos;
extern GLint trans_vCol;
extern GLint trans_model_mat_loc;

// The matrix every draw uploads; the scene sets it before each one.
extern vmath::Tmat4<float> model_matrix;

// Names the vertex arrays and the colour pool, then builds the three meshes.
void build_geometry();
void build_square(GLuint obj);
void build_triangle(GLuint obj);
void build_sun(GLuint obj);

void draw_color_object(GLuint obj, GLuint color);     // as GL_TRIANGLES
void draw_color_fan_object(GLuint obj, GLuint color); // as one GL_TRIANGLE_FAN
