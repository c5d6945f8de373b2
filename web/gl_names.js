// A JavaScript library linked into the program. Desktop OpenGL answers an
// attribute location query about a name that is no program by recording an
// error and returning -1; Emscripten passes the query to WebGL, which throws
// instead, and the exception would end the program where the desktop one
// runs on (a shader pair that failed to load leaves the program name 0).
// Here the query answers as it does on the desktop.
mergeInto(LibraryManager.library, {
  glGetAttribLocation__deps: ['$GL'],
  glGetAttribLocation: function (program, name) {
    var object = GL.programs[program];
    if (!object) {
      GL.recordError(0x501 /* GL_INVALID_VALUE */);
      return -1;
    }
    return GLctx.getAttribLocation(object, UTF8ToString(name));
  },
});
