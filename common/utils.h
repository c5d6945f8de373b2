// Window and context creation, and the shader loader.
#pragma once

#include <GL/glew.h>
// GLEW must come before GLFW's header, which would pull in the system gl.h.
#include <GLFW/glfw3.h>

// One stage of a program for LoadShaders; a stage of GL_NONE ends the list.
struct ShaderEntry {
    GLenum stage;
    const char* path;
    GLuint shader_id; // written by LoadShaders: the live shader, or 0
};

// Opens the 640 x 480 window with an OpenGL 4.1 core context (or the best the
// system gives), makes it current and loads the entry points. Null when no
// usable window could be had; the caller still owns glfwTerminate().
GLFWwindow* CreateWindow(const char* title);

// The name of the first OpenGL entry point the program needs that the loader
// left unset, or null when every one of them is there.
const char* MissingEntryPoint();

// Builds one linked program from the listed source files; 0 on any failure,
// which is reported on standard error.
GLuint LoadShaders(ShaderEntry* shaders);
