#pragma once
// The GL side of the GPU path: the device, the shader with its three passes (cross-fade,
// mask, plain), the blend-state table, texture tiles, the back buffer and the capture
// target with their read-back.
//
// Threads: as gpu.h.
#include <cstdint>
#include <string>
#include <vector>

#include "core/pixel_buffer.h"
#include "platform/gl_context.h"

namespace koromi::graphics {
struct LayerRecord;
}

namespace koromi::gpu {

class Gpu;

// Which framebuffer a drawing goes into.
enum class Target { BackBuffer, Capture };

class Renderer {
 public:
  explicit Renderer(Gpu& gpu) : m_gpu(gpu) {}
  ~Renderer() { release(); }

  // 0, 1 (no device: draw with the CPU) or -1 (fatal).
  int initialise();
  // Every GL object and the device go. Texture names kept by layer records become stale:
  // the caller forgets them.
  void release();
  bool ready() const { return m_context.valid() && m_program != 0; }
  bool make_current() { return m_context.make_current(); }
  void release_current() { m_context.release_current(); }
  int max_texture_size() const { return m_context.max_texture_size(); }

  // A texture of w x h from `pixels` (engine pixels, w x h, or null for a cleared one).
  // 0 when it cannot be made.
  uint32_t create_texture(int width, int height, const PixelBuffer* pixels, int src_x, int src_y, bool render_target);
  // Replaces the texels of an existing texture with the part of `pixels` at src_x, src_y.
  bool upload(uint32_t texture, int width, int height, const PixelBuffer& pixels, int src_x, int src_y);
  void delete_textures(std::vector<uint32_t>& textures);

  // Binds and clears a target, ready for draw_layer().
  bool begin(Target target);
  // Draws every tile of a GPU-texture layer with its transform, blend mode and pass.
  void draw_layer(const graphics::LayerRecord& layer, const graphics::LayerRecord* mask,
                  const graphics::LayerRecord* partner);
  // Copies the bound target into `out` (screen size), colours back out of their
  // premultiplied form.
  bool read_back(PixelBuffer& out);
  // Lets a player draw into `texture` (screen size): binds it as the target, clears it,
  // calls `draw`, then restores the engine's state and the back buffer.
  template <typename Fn>
  bool draw_into_texture(uint32_t texture, Fn&& draw) {
    if (!bind_texture_target(texture)) return false;
    draw();
    restore_state();
    return bind_target(Target::BackBuffer);
  }

 private:
  bool build_program(std::string& why);
  bool make_target(uint32_t& fbo, uint32_t& texture);
  bool bind_target(Target target);
  bool bind_texture_target(uint32_t texture);
  void restore_state();

  Gpu& m_gpu;
  platform::GlContext m_context;
  uint32_t m_program = 0;
  uint32_t m_vao = 0;
  uint32_t m_vbo = 0;
  uint32_t m_back_fbo = 0, m_back_texture = 0;
  uint32_t m_capture_fbo = 0, m_capture_texture = 0;
  uint32_t m_scratch_fbo = 0;
  uint32_t m_white = 0, m_black = 0;
  int m_u_screen = -1, m_u_tex1 = -1, m_u_tex2 = -1, m_u_pass = -1, m_u_alpha = -1, m_u_fade = -1, m_u_fade2 = -1,
      m_u_colour_op = -1;
  std::vector<uint8_t> m_staging;
};

}  // namespace koromi::gpu
