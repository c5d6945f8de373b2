#version 410 core

// Scene coordinates are normalized device coordinates: the model matrix is
// the only transform.
uniform mat4 model_matrix;

in vec4 vPosition; // (x, y) from the buffer; z = 0, w = 1
in vec4 vColor;

out vec4 color;

void main()
{
    color = vColor;
    gl_Position = model_matrix * vPosition;
}
