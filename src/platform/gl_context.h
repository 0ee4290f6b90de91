#pragma once
// An off-screen OpenGL ES 3.0 context of the engine's own, independent of any window: the
// GPU path draws into framebuffers of its own and reads the result back, so it never needs
// a surface. On a machine without a GPU, Mesa's software rasterizer serves.
//
// Threads: a context is current on one thread at a time. make_current() binds it to the
// calling thread (a no-op when it already is), so the frame thread can take over what
// start-up created on the main thread.
#include <string>

namespace koromi::platform {

class GlContext {
 public:
  GlContext() = default;
  ~GlContext() { destroy(); }
  GlContext(const GlContext&) = delete;
  GlContext& operator=(const GlContext&) = delete;

  // Makes the display and the context and binds it to this thread. False with a reason
  // in `why` when no context can be had.
  bool create(std::string& why);
  bool valid() const { return m_context != nullptr; }
  bool make_current();
  // Unbinds the context from the calling thread, so that another thread can take it.
  void release_current();
  // Unbinds and releases the context and the display (everything made in it goes too).
  void destroy();
  // The largest texture side the device takes.
  int max_texture_size() const { return m_max_texture; }
  // Renderer and version strings, for the device's log lines.
  const std::string& description() const { return m_description; }

 private:
  void* m_display = nullptr;
  void* m_context = nullptr;
  int m_max_texture = 0;
  std::string m_description;
};

}  // namespace koromi::platform
