# cmake -DIN=desktop.vert -DOUT=web.vert -P to_glsl_es.cmake
#
# WebGL 2 takes GLSL ES 3.00: the desktop shader's own text under another
# version line, with the default float precision that ES requires. A #line
# keeps the driver's line numbers those of the desktop file.
file(READ "${IN}" text)
string(REGEX MATCH "^#version [^\n]*\n" version_line "${text}")
if(NOT version_line)
  message(FATAL_ERROR "${IN}: the first line is not a #version line")
endif()
string(LENGTH "${version_line}" skip)
string(SUBSTRING "${text}" ${skip} -1 body)
file(WRITE "${OUT}" "#version 300 es\nprecision highp float;\n#line 2\n${body}")
