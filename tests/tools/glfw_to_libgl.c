/* Preloaded beside apitrace's GLX tracer by the trace tests.
 *
 * GLFW 3.4 opens libGLX.so.0 for its GLX calls (making the context
 * current, swapping) and falls back to libGL.so.1, the one library GLFW 3.3
 * opens. The tracer stands in for libGL.so.1 alone, so under GLFW 3.4 the
 * swaps would go past it untraced. Answering that libGLX.so.0 cannot be
 * opened sends GLFW to libGL.so.1, which hands the same calls on to
 * libGLX, traced on the way. Every other library opens as it would. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <string.h>

void *
dlopen(const char *file, int mode)
{
	static void *(*next_dlopen)(const char *, int);

	if (file && strcmp(file, "libGLX.so.0") == 0)
		return NULL;
	if (!next_dlopen)
		next_dlopen = (void *(*)(const char *, int))dlsym(RTLD_NEXT, "dlopen");
	return next_dlopen(file, mode);
}
