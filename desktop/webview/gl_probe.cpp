/*
 * Brings up EGL on the default display, makes a GLES 2 context current just long enough to read
 * one string, and takes it all down again. Each step needs the one before it. Once the display is
 * initialised, a failed step still reaches the teardown at the end and leaves the name empty.
 */
#include "desktop/webview/gl_probe.h"

#include <EGL/egl.h>

namespace qx::desktop {

namespace {

constexpr EGLint kGlRenderer = 0x1F01;  // GL_RENDERER
using GetString = const unsigned char* (*)(unsigned int);

}  // namespace

std::optional<std::string> gl_renderer_name() {
  EGLDisplay display = eglGetDisplay(EGL_DEFAULT_DISPLAY);
  if (display == EGL_NO_DISPLAY) return std::nullopt;
  EGLint major = 0;
  EGLint minor = 0;
  if (!eglInitialize(display, &major, &minor)) return std::nullopt;
  std::optional<std::string> name;
  const EGLint config_attrs[] = {EGL_SURFACE_TYPE, EGL_PBUFFER_BIT, EGL_RENDERABLE_TYPE, EGL_OPENGL_ES2_BIT, EGL_NONE};
  const EGLint context_attrs[] = {EGL_CONTEXT_CLIENT_VERSION, 2, EGL_NONE};
  const EGLint surface_attrs[] = {EGL_WIDTH, 1, EGL_HEIGHT, 1, EGL_NONE};
  EGLConfig config = nullptr;
  EGLint count = 0;
  if (eglBindAPI(EGL_OPENGL_ES_API) && eglChooseConfig(display, config_attrs, &config, 1, &count) && count > 0) {
    EGLContext context = eglCreateContext(display, config, EGL_NO_CONTEXT, context_attrs);
    EGLSurface surface = eglCreatePbufferSurface(display, config, surface_attrs);
    auto get_string = reinterpret_cast<GetString>(eglGetProcAddress("glGetString"));
    if (context != EGL_NO_CONTEXT && surface != EGL_NO_SURFACE && get_string &&
        eglMakeCurrent(display, surface, surface, context)) {
      // The string belongs to GL, so it is copied before the context is released.
      if (const unsigned char* text = get_string(kGlRenderer)) name = reinterpret_cast<const char*>(text);
      // Unbinding comes first, since EGL puts off destroying a surface or context that is still
      // current.
      eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    }
    if (surface != EGL_NO_SURFACE) eglDestroySurface(display, surface);
    if (context != EGL_NO_CONTEXT) eglDestroyContext(display, context);
  }
  eglTerminate(display);
  eglReleaseThread();
  return name;
}

}  // namespace qx::desktop
