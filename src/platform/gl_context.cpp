/*
 * Sets up an off-screen OpenGL ES 3.0 context that never has a surface. create opens a display,
 * initialises it, binds the ES API, picks an ES3 config if one exists, makes the context and binds
 * it to the calling thread. While the context is current, it reads the texture limit and the
 * renderer strings. make_current and release_current move the context between threads. destroy
 * unbinds and releases the context but leaves the display initialised. create calls destroy first,
 * so calling it again replaces the previous context.
 */
#include "platform/gl_context.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GLES3/gl3.h>

namespace koromi::platform {

namespace {

// A display that needs no window system: the surfaceless platform when the EGL has it,
// else the default display.
EGLDisplay open_display() {
  // eglGetPlatformDisplayEXT is an extension entry point, so it is looked up at run time; a null
  // pointer means this EGL lacks it and only the default display is tried.
  auto get_platform_display =
      reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
  if (get_platform_display) {
    EGLDisplay d = get_platform_display(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    if (d != EGL_NO_DISPLAY) return d;
  }
  return eglGetDisplay(EGL_DEFAULT_DISPLAY);
}

}  // namespace

bool GlContext::create(std::string& why) {
  destroy();
  EGLDisplay display = open_display();
  if (display == EGL_NO_DISPLAY) {
    why = "no EGL display";
    return false;
  }
  EGLint major = 0, minor = 0;
  if (!eglInitialize(display, &major, &minor)) {
    why = "eglInitialize failed";
    return false;
  }
  // The display is stored before the later steps because destroy returns at once while m_display
  // is null; storing it first lets each later failure unbind and release what was made.
  m_display = display;
  if (!eglBindAPI(EGL_OPENGL_ES_API)) {
    why = "no OpenGL ES API";
    destroy();
    return false;
  }
  const EGLint config_attributes[] = {EGL_RENDERABLE_TYPE, EGL_OPENGL_ES3_BIT, EGL_NONE};
  EGLConfig config = nullptr;
  EGLint count = 0;
  // The result is not checked: count stays 0 when no ES3 config matches, and the ternary below
  // then passes a null config.
  eglChooseConfig(display, config_attributes, &config, 1, &count);
  const EGLint context_attributes[] = {EGL_CONTEXT_MAJOR_VERSION, 3, EGL_CONTEXT_MINOR_VERSION, 0, EGL_NONE};
  // Without a config the context is made config-less (it only ever draws into framebuffers).
  EGLContext context =
      eglCreateContext(display, count > 0 ? config : EGLConfig(nullptr), EGL_NO_CONTEXT, context_attributes);
  if (context == EGL_NO_CONTEXT) {
    why = "no OpenGL ES 3.0 context";
    destroy();
    return false;
  }
  m_context = context;
  // Binding with EGL_NO_SURFACE for both draw and read works only where EGL allows surfaceless
  // contexts; on refusal the new context is destroyed again.
  if (!eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, context)) {
    why = "the context cannot be made current without a surface";
    destroy();
    return false;
  }
  // GL queries need a current context, which is why they come after eglMakeCurrent succeeded.
  GLint max_texture = 0;
  glGetIntegerv(GL_MAX_TEXTURE_SIZE, &max_texture);
  m_max_texture = max_texture;
  const auto* renderer = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
  const auto* version = reinterpret_cast<const char*>(glGetString(GL_VERSION));
  // A null string from the driver becomes "?", so the description is always "renderer / version"
  // in shape, for example "? / ?".
  m_description = std::string(renderer ? renderer : "?") + " / " + (version ? version : "?");
  return true;
}

bool GlContext::make_current() {
  if (!m_context) return false;
  // Already current on this thread: the EGL call is skipped.
  if (eglGetCurrentContext() == static_cast<EGLContext>(m_context)) return true;
  return eglMakeCurrent(static_cast<EGLDisplay>(m_display), EGL_NO_SURFACE, EGL_NO_SURFACE,
                        static_cast<EGLContext>(m_context)) == EGL_TRUE;
}

void GlContext::release_current() {
  if (m_context && eglGetCurrentContext() == static_cast<EGLContext>(m_context))
    eglMakeCurrent(static_cast<EGLDisplay>(m_display), EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
}

void GlContext::destroy() {
  // Nothing stored means nothing to release; this also makes a second destroy, such as the
  // destructor after an explicit destroy, do nothing.
  if (!m_display) return;
  EGLDisplay display = static_cast<EGLDisplay>(m_display);
  // The calling thread is unbound before the context is destroyed.
  eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
  if (m_context) eglDestroyContext(display, static_cast<EGLContext>(m_context));
  m_context = nullptr;
  // The display is shared by every context of the process: it stays initialised.
  m_display = nullptr;
  m_max_texture = 0;
}

}  // namespace koromi::platform
