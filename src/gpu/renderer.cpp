// The GL device of the GPU path. The engine's pixels are B, G, R, A bytes; they go into
// RGBA textures as they are, so every texture, the back buffer and the read-back carry
// the channels swapped and no conversion is needed on the way in or out (the shader's
// mask pass reads the mask's red from the texture's third channel accordingly).
#include "gpu/renderer.h"

#include <GLES3/gl3.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "gpu/gpu.h"
#include "graphics/layer.h"

namespace koromi::gpu {

namespace {

// Positions arrive in screen pixels and map to clip space by x * 2 / width - 1. With a width of
// 800, x = 0 lands at -1 and x = 400 at 0. The y axis is not flipped, so pixel row 0 becomes the
// framebuffer's first row, which glReadPixels returns first.
constexpr const char* kVertexShader = R"(#version 300 es
layout(location = 0) in vec2 a_position;
layout(location = 1) in vec2 a_uv;
uniform vec2 u_screen;
out vec2 v_uv;
void main() {
  v_uv = a_uv;
  // Pixel rows count from the framebuffer's first row, so row 0 of a read-back is the top.
  gl_Position = vec4(a_position.x * 2.0 / u_screen.x - 1.0, a_position.y * 2.0 / u_screen.y - 1.0, 0.0, 1.0);
}
)";

// Pass 0 cross-fades the tile with the partner's tile, pass 1 masks it with the mask
// tile, pass 2 draws it with the layer's opacity. The colour operation then shapes the
// colour for the blend state: 0 as it is, 1 faded toward white (multiply, darken),
// 2 faded toward black (screen, lighten, exclusion).
constexpr const char* kFragmentShader = R"(#version 300 es
precision highp float;
in vec2 v_uv;
uniform sampler2D u_tex1;
uniform sampler2D u_tex2;
uniform int u_pass;
uniform float u_alpha;
uniform float u_fade;
uniform float u_fade2;
uniform int u_colour_op;
out vec4 o_colour;
void main() {
  vec4 t = texture(u_tex1, v_uv);
  vec4 c;
  if (u_pass == 0) {
    c = mix(t, texture(u_tex2, v_uv), u_fade);
    c.a *= u_alpha;
  } else if (u_pass == 1) {
    float mask = texture(u_tex2, v_uv).b;
    c = vec4(t.rgb, t.a * u_alpha * clamp((u_fade - 0.5 * mask) * u_fade2, 0.0, 1.0));
  } else {
    c = vec4(t.rgb, t.a * u_alpha);
  }
  if (u_colour_op == 1) c.rgb = mix(vec3(1.0), c.rgb, c.a);
  else if (u_colour_op == 2) c.rgb *= c.a;
  o_colour = c;
}
)";

// One mode's GPU form: the colour factors and equation for glBlendFuncSeparate and
// glBlendEquationSeparate, plus the colour operation the fragment shader applies first, so that a
// transparent texel leaves the destination as it was.
struct BlendState {
  GLenum source;
  GLenum destination;
  GLenum equation;
  int colour_op;
};

// The blend-state table. The alpha channel always accumulates coverage ("over"), so the
// back buffer holds premultiplied colours that the read-back turns back into plain ones.
// Modes without a GPU form of their own draw as the normal mode.
BlendState blend_state(uint8_t mode) {
  // Mode 3 gives destination x source, and colour op 1 turns a texel of alpha 0 into white, which
  // multiplies to no change. Mode 9 gives s + d - 2sd, and colour op 2 makes a transparent source
  // 0, which leaves d. GL_MAX and GL_MIN ignore the factors, so modes 6 and 7 rely on the colour
  // op alone. Mode 2 subtracts the alpha-scaled source from the destination.
  switch (mode) {
    case 1:
      return {GL_SRC_ALPHA, GL_ONE, GL_FUNC_ADD, 0};
    case 2:
      return {GL_SRC_ALPHA, GL_ONE, GL_FUNC_REVERSE_SUBTRACT, 0};  // destination minus source
    case 3:
      return {GL_ZERO, GL_SRC_COLOR, GL_FUNC_ADD, 1};
    case 5:
      return {GL_ONE_MINUS_DST_COLOR, GL_ONE, GL_FUNC_ADD, 2};
    case 6:
      return {GL_ONE, GL_ONE, GL_MAX, 2};
    case 7:
      return {GL_ONE, GL_ONE, GL_MIN, 1};
    case 9:
      return {GL_ONE_MINUS_DST_COLOR, GL_ONE_MINUS_SRC_COLOR, GL_FUNC_ADD, 2};
    default:
      return {GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_FUNC_ADD, 0};
  }
}

// Returns the shader's name, or 0 with up to 511 characters of the compile log in `why`. A failed
// shader is deleted, so no name is left behind.
GLuint compile(GLenum kind, const char* source, std::string& why) {
  GLuint shader = glCreateShader(kind);
  glShaderSource(shader, 1, &source, nullptr);
  glCompileShader(shader);
  GLint ok = 0;
  glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
  if (!ok) {
    char log[512] = {};
    glGetShaderInfoLog(shader, sizeof log, nullptr, log);
    why = log;
    glDeleteShader(shader);
    return 0;
  }
  return shader;
}

// Error-diffusion (Floyd-Steinberg) or plain truncation of 8-bit channels to 4 bits,
// packed as the 16-bit texture format wants them.
void to_16bit(const uint8_t* bgra, int width, int height, bool dither, std::vector<uint16_t>& out) {
  // Each channel is rounded to the nearest multiple of 17 (255 / 15) and stored as its level
  // 0..15. For example, 200 becomes level 12 (204) and passes an error of -4 to its neighbours.
  // The error buffer holds two rows of width + 2 pixels, with pixel x at slot x + 1, so writes to
  // x - 1 and x + 1 stay inside at the row ends.
  out.assign(size_t(width) * size_t(height), 0);
  std::vector<float> error(dither ? size_t(width + 2) * 2 * 4 : 0, 0.0f);
  for (int y = 0; y < height; ++y) {
    // Rows alternate between the two halves of the buffer by y's parity. The row below is zeroed
    // before this row pushes error into it.
    float* current = dither ? &error[size_t(y & 1) * size_t(width + 2) * 4] : nullptr;
    float* next = dither ? &error[size_t((y + 1) & 1) * size_t(width + 2) * 4] : nullptr;
    if (dither) std::fill(next, next + size_t(width + 2) * 4, 0.0f);
    for (int x = 0; x < width; ++x) {
      const uint8_t* p = bgra + (size_t(y) * size_t(width) + size_t(x)) * 4;
      uint16_t packed = 0;
      for (int c = 0; c < 4; ++c) {
        float v = float(p[c]);
        if (dither) v += current[size_t(x + 1) * 4 + size_t(c)];
        const int q = std::clamp(int(std::lround(v / 17.0f)), 0, 15);
        if (dither) {
          const float e = v - float(q * 17);
          // Floyd-Steinberg weights: 7/16 goes to the right (slot x + 2), and 3/16, 5/16 and 1/16
          // go to the pixels below left, below and below right.
          current[size_t(x + 2) * 4 + size_t(c)] += e * 7.0f / 16.0f;
          next[size_t(x) * 4 + size_t(c)] += e * 3.0f / 16.0f;
          next[size_t(x + 1) * 4 + size_t(c)] += e * 5.0f / 16.0f;
          next[size_t(x + 2) * 4 + size_t(c)] += e * 1.0f / 16.0f;
        }
        // Channel 0 lands in the top four bits, which GL_UNSIGNED_SHORT_4_4_4_4 reads as the first
        // component. The bytes therefore keep the same swapped order as in the 8-bit textures.
        packed = uint16_t(packed | (q << (12 - 4 * c)));
      }
      out[size_t(y) * size_t(width) + size_t(x)] = packed;
    }
  }
}

}  // namespace

// The device's log lines follow the steps of making it: the display and context (the
// "object"), the back buffer, the capabilities, the fixed state and targets, the vertex
// arrays and the shader. Steps of other devices without a counterpart here (vertex
// processing modes, a system-memory copy of the back buffer) write nothing.
int Renderer::initialise() {
  // Each failing step releases whatever was made so far and returns 1, so the caller falls back to
  // the CPU. The refuse_context setting takes that path without trying.
  m_gpu.trace("Direct3D初期化開始");
  std::string why;
  if (m_gpu.settings().refuse_context || !m_context.create(why)) {
    m_gpu.trace("[DX]オブジェクトを生成できませんでした。");
    m_gpu.trace("GL device: no context could be made: " + why);
    release();
    return 1;
  }
  m_gpu.trace("[DX]オブジェクトを生成しました。");
  m_gpu.trace("GL device: " + m_context.description());
  if (!make_target(m_back_fbo, m_back_texture)) {
    m_gpu.trace("バックバッファサーフェス取得に失敗しました。");
    release();
    return 1;
  }
  m_gpu.trace("バックバッファサーフェス取得しました。");
  m_gpu.trace("Direct3D初期化完了");

  char line[96];
  std::snprintf(line, sizeof line, "GL device: largest texture %d x %d", m_context.max_texture_size(),
                m_context.max_texture_size());
  m_gpu.trace(line);
  // A tile is uploaded as a single texture, so a device whose limit is below the configured tile
  // width cannot hold one.
  if (m_context.max_texture_size() < kConfiguredTileWidth) {
    m_gpu.trace("GL device: textures smaller than the tiles");
    release();
    return 1;
  }
  m_gpu.trace("VGA情報取得完了");

  if (!make_target(m_capture_fbo, m_capture_texture)) {
    m_gpu.trace("GetSS テクスチャを生成できませんでした。");
    release();
    return 1;
  }
  glGenFramebuffers(1, &m_scratch_fbo);
  m_gpu.trace("デバイス設定完了");
  // These one-texel textures are bound to unit 1 in draw_layer when a tile has no mask or partner
  // tile: white for the mask pass, black for the cross-fade.
  PixelBuffer one;
  one.allocate(1, 1);
  *one.pixels32(0) = 0xFFFFFFFFu;
  m_white = create_texture(1, 1, &one, 0, 0, false);
  if (!m_white) {
    m_gpu.trace("WHITETEXBUF ERROR.");
    release();
    return 1;
  }
  *one.pixels32(0) = 0xFF000000u;
  m_black = create_texture(1, 1, &one, 0, 0, false);
  if (!m_black) {
    m_gpu.trace("BLACKTEXBUF ERROR.");
    release();
    return 1;
  }
  m_gpu.trace("Direct3D設定初期化完了");

  while (glGetError() != GL_NO_ERROR) {
  }
  glGenVertexArrays(1, &m_vao);
  glGenBuffers(1, &m_vbo);
  glBindVertexArray(m_vao);
  glBindBuffer(GL_ARRAY_BUFFER, m_vbo);
  // Room for one quad: four vertices of four floats each, x and y in screen pixels then u and v.
  // This matches the 16 floats draw_layer writes, with a stride of 16 bytes and uv at byte 8.
  glBufferData(GL_ARRAY_BUFFER, sizeof(float) * 16, nullptr, GL_DYNAMIC_DRAW);
  glEnableVertexAttribArray(0);
  glEnableVertexAttribArray(1);
  glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, sizeof(float) * 4, nullptr);
  glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, sizeof(float) * 4, reinterpret_cast<void*>(sizeof(float) * 2));
  if (glGetError() != GL_NO_ERROR) {
    m_gpu.trace("CreateVertexDeclaration Error.");
    release();
    return 1;
  }
  if (!build_program(why)) {
    // A device whose shaders fail is no device for this path: draw with the CPU.
    m_gpu.trace("[エラー] Shader Init Error.");
    m_gpu.trace("GL device: shader error: " + why);
    release();
    return 1;
  }
  m_gpu.trace("PixelShader初期化完了");
  restore_state();
  return 0;
}

// The shaders can be deleted right after linking, because the program keeps them until it is
// deleted itself. A uniform the linker drops gets location -1, and glUniform calls with -1 are
// ignored.
bool Renderer::build_program(std::string& why) {
  GLuint vs = compile(GL_VERTEX_SHADER, kVertexShader, why);
  if (!vs) return false;
  GLuint fs = compile(GL_FRAGMENT_SHADER, kFragmentShader, why);
  if (!fs) {
    glDeleteShader(vs);
    return false;
  }
  m_program = glCreateProgram();
  glAttachShader(m_program, vs);
  glAttachShader(m_program, fs);
  glLinkProgram(m_program);
  glDeleteShader(vs);
  glDeleteShader(fs);
  GLint ok = 0;
  glGetProgramiv(m_program, GL_LINK_STATUS, &ok);
  if (!ok) {
    why = "link failed";
    glDeleteProgram(m_program);
    m_program = 0;
    return false;
  }
  m_u_screen = glGetUniformLocation(m_program, "u_screen");
  m_u_tex1 = glGetUniformLocation(m_program, "u_tex1");
  m_u_tex2 = glGetUniformLocation(m_program, "u_tex2");
  m_u_pass = glGetUniformLocation(m_program, "u_pass");
  m_u_alpha = glGetUniformLocation(m_program, "u_alpha");
  m_u_fade = glGetUniformLocation(m_program, "u_fade");
  m_u_fade2 = glGetUniformLocation(m_program, "u_fade2");
  m_u_colour_op = glGetUniformLocation(m_program, "u_colour_op");
  return true;
}

// With render_target true the texture stays 8-bit whatever the 16-bit setting. On failure the
// names already made stay in fbo and texture, so release() deletes them.
bool Renderer::make_target(uint32_t& fbo, uint32_t& texture) {
  texture = create_texture(m_gpu.screen_width(), m_gpu.screen_height(), nullptr, 0, 0, true);
  if (!texture) return false;
  glGenFramebuffers(1, &fbo);
  glBindFramebuffer(GL_FRAMEBUFFER, fbo);
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
  const bool ok = glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  return ok;
}

// GL objects can only be deleted with the context current; otherwise the names are only forgotten.
// GL ignores deletes of name 0, so objects that were never made need no check. glFinish lets
// queued work end before the context is destroyed.
void Renderer::release() {
  const bool bound = m_context.valid() && m_context.make_current();
  if (m_context.valid() && !bound) m_gpu.trace("GL device: released without its context, which another thread holds");
  if (bound) {
    const GLuint textures[] = {m_back_texture, m_capture_texture, m_white, m_black};
    glDeleteTextures(4, textures);
    const GLuint fbos[] = {m_back_fbo, m_capture_fbo, m_scratch_fbo};
    glDeleteFramebuffers(3, fbos);
    if (m_vbo) glDeleteBuffers(1, &m_vbo);
    if (m_vao) glDeleteVertexArrays(1, &m_vao);
    if (m_program) glDeleteProgram(m_program);
    glFinish();
    m_gpu.trace("GL device: released");
  }
  m_back_texture = m_capture_texture = m_white = m_black = 0;
  m_back_fbo = m_capture_fbo = m_scratch_fbo = 0;
  m_vbo = m_vao = m_program = 0;
  m_context.destroy();
}

uint32_t Renderer::create_texture(int width, int height, const PixelBuffer* pixels, int src_x, int src_y,
                                  bool render_target) {
  // Draining errors first lets the check after glTexImage2D report only a failure of this
  // allocation.
  if (width <= 0 || height <= 0 || width > max_texture_size() || height > max_texture_size()) return 0;
  while (glGetError() != GL_NO_ERROR) {
  }
  GLuint texture = 0;
  glGenTextures(1, &texture);
  glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, texture);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
  const bool sixteen = m_gpu.settings().textures_16bit && !render_target;
  if (sixteen) {
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA4, width, height, 0, GL_RGBA, GL_UNSIGNED_SHORT_4_4_4_4, nullptr);
  } else {
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
  }
  if (glGetError() != GL_NO_ERROR) {
    glDeleteTextures(1, &texture);
    return 0;
  }
  if (pixels && !upload(texture, width, height, *pixels, src_x, src_y)) {
    glDeleteTextures(1, &texture);
    return 0;
  }
  if (!pixels) {
    // A cleared texture: render targets start transparent.
    m_staging.assign(size_t(width) * size_t(height) * 4, 0);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, m_staging.data());
  }
  return texture;
}

bool Renderer::upload(uint32_t texture, int width, int height, const PixelBuffer& pixels, int src_x, int src_y) {
  // The tile's part of the image, transparent where the tile reaches past the image.
  m_staging.assign(size_t(width) * size_t(height) * 4, 0);
  // Example: for an image 1000 pixels wide, a tile 256 wide at src_x 768 gives copy_w 232, and its
  // last 24 columns stay transparent. A src_x at or past the image's width gives 0 and a wholly
  // transparent tile.
  const int copy_w = std::clamp(pixels.width() - src_x, 0, width);
  const int copy_h = std::clamp(pixels.height() - src_y, 0, height);
  for (int y = 0; y < copy_h; ++y) {
    std::memcpy(&m_staging[size_t(y) * size_t(width) * 4], pixels.row(src_y + y) + size_t(src_x) * 4,
                size_t(copy_w) * 4);
  }
  glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, texture);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
  glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
  while (glGetError() != GL_NO_ERROR) {
  }
  if (m_gpu.settings().textures_16bit) {
    std::vector<uint16_t> packed;
    // In 16-bit mode each upload is converted, and dithered if the setting asks. The 2-byte texels
    // need alignment 2, and alignment 4 is set again for later 8-bit uploads.
    to_16bit(m_staging.data(), width, height, m_gpu.settings().dither, packed);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 2);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, width, height, GL_RGBA, GL_UNSIGNED_SHORT_4_4_4_4, packed.data());
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
  } else {
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, m_staging.data());
  }
  return glGetError() == GL_NO_ERROR;
}

// The list is emptied even when the context cannot be made current.
void Renderer::delete_textures(std::vector<uint32_t>& textures) {
  if (!textures.empty() && m_context.valid() && m_context.make_current())
    glDeleteTextures(GLsizei(textures.size()), textures.data());
  textures.clear();
}

// Sets again everything a player may change: program, vertex array, tests, blending, colour mask,
// the sampler units (u_tex1 on 0, u_tex2 on 1) and the full-screen viewport.
void Renderer::restore_state() {
  glUseProgram(m_program);
  glBindVertexArray(m_vao);
  glBindBuffer(GL_ARRAY_BUFFER, m_vbo);
  glDisable(GL_SCISSOR_TEST);
  glDisable(GL_DEPTH_TEST);
  glDisable(GL_STENCIL_TEST);
  glDisable(GL_CULL_FACE);
  glDisable(GL_DITHER);
  glEnable(GL_BLEND);
  glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  glUniform2f(m_u_screen, float(m_gpu.screen_width()), float(m_gpu.screen_height()));
  glUniform1i(m_u_tex1, 0);
  glUniform1i(m_u_tex2, 1);
  glViewport(0, 0, m_gpu.screen_width(), m_gpu.screen_height());
}

bool Renderer::bind_target(Target target) {
  glBindFramebuffer(GL_FRAMEBUFFER, target == Target::BackBuffer ? m_back_fbo : m_capture_fbo);
  glViewport(0, 0, m_gpu.screen_width(), m_gpu.screen_height());
  return glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
}

// The viewport spans the whole screen, so the texture has to be screen size. It is cleared to
// transparent before the player draws.
bool Renderer::bind_texture_target(uint32_t texture) {
  glBindFramebuffer(GL_FRAMEBUFFER, m_scratch_fbo);
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
  if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) return false;
  glViewport(0, 0, m_gpu.screen_width(), m_gpu.screen_height());
  glClearColor(0, 0, 0, 0);
  glClear(GL_COLOR_BUFFER_BIT);
  return true;
}

bool Renderer::begin(Target target) {
  // The context is made current here because frames may be drawn on a different thread from the
  // one that made the device.
  if (!ready() || !make_current()) return false;
  restore_state();
  if (!bind_target(target)) return false;
  glClearColor(0, 0, 0, 0);
  glClear(GL_COLOR_BUFFER_BIT);
  return true;
}

void Renderer::draw_layer(const graphics::LayerRecord& layer, const graphics::LayerRecord* mask,
                          const graphics::LayerRecord* partner) {
  const graphics::TextureTileGrid& grid = layer.tiles;
  if (grid.textures.empty()) return;
  const BlendState blend = blend_state(layer.blend_mode);
  // Only colour uses the mode. Alpha always blends as "over" (ONE, ONE_MINUS_SRC_ALPHA, add), so
  // coverage accumulates the same way in every mode.
  glBlendFuncSeparate(blend.source, blend.destination, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
  glBlendEquationSeparate(blend.equation, GL_FUNC_ADD);
  glUniform1i(m_u_colour_op, blend.colour_op);

  // A mask takes precedence over a partner. Requiring a softness of at least 1 also keeps the
  // division below away from zero.
  const bool mask_pass = mask && layer.mask_softness >= 1 && !mask->tiles.textures.empty();
  const bool fade_pass = !mask_pass && partner && !partner->tiles.textures.empty();
  // Alpha is clamped to 0..256. The mask and cross-fade passes treat 256 as opaque, while the
  // plain pass caps at 255 and divides by 255, so both 255 and 256 give 1.0.
  const float alpha = float(std::clamp<int>(layer.alpha, 0, 256));
  if (mask_pass) {
    const float level = float(layer.mask_level), softness = float(layer.mask_softness);
    glUniform1i(m_u_pass, 1);
    glUniform1f(m_u_alpha, alpha / 256.0f);
    // Worked case: level 128 and softness 2 give u_fade = 128 x (128 + 128) / 65536 = 0.5. The
    // shader's factor (0.5 - 0.5 x mask) x 2 is then 1 where the mask is 0 and 0 where it is full.
    glUniform1f(m_u_fade, level * (256.0f / softness + 128.0f) / 65536.0f);
    glUniform1f(m_u_fade2, softness);
  } else if (fade_pass) {
    glUniform1i(m_u_pass, 0);
    glUniform1f(m_u_alpha, alpha / 256.0f);
    glUniform1f(m_u_fade, float(layer.crossfade_amount) / 256.0f);
  } else {
    glUniform1i(m_u_pass, 2);
    glUniform1f(m_u_alpha, std::min(alpha, 255.0f) / 255.0f);
  }
  const graphics::LayerRecord* second = mask_pass ? mask : fade_pass ? partner : nullptr;
  const QuadTransform transform = layer_transform(layer);
  int y0 = 0;
  // Tile positions accumulate from the column widths and row heights, so tiles of differing size
  // sit edge to edge. Widths of 256, 256 and 88 put the columns at 0, 256 and 512, and a missing
  // texture still advances the position.
  for (int row = 0; row < grid.rows; ++row) {
    int x0 = 0;
    for (int column = 0; column < grid.columns; ++column) {
      const size_t index = size_t(row) * size_t(grid.columns) + size_t(column);
      const int w = grid.tile_widths[size_t(column)], h = grid.tile_heights[size_t(row)];
      if (index < grid.textures.size()) {
        float v[16];
        const double corners[4][2] = {{double(x0), double(y0)},
                                      {double(x0 + w), double(y0)},
                                      {double(x0), double(y0 + h)},
                                      {double(x0 + w), double(y0 + h)}};
        // The corners run top-left, top-right, bottom-left, bottom-right, the order a four-vertex
        // triangle strip needs to cover the tile with two triangles.
        const float uv[4][2] = {{0, 0}, {1, 0}, {0, 1}, {1, 1}};
        for (int k = 0; k < 4; ++k) {
          transform.apply(corners[k][0], corners[k][1], v[k * 4], v[k * 4 + 1]);
          v[k * 4 + 2] = uv[k][0];
          v[k * 4 + 3] = uv[k][1];
        }
        glBufferSubData(GL_ARRAY_BUFFER, 0, sizeof v, v);
        glActiveTexture(GL_TEXTURE0);
        glBindTexture(GL_TEXTURE_2D, grid.textures[index]);
        glActiveTexture(GL_TEXTURE1);
        GLuint other = mask_pass ? m_white : m_black;
        if (second) {
          const graphics::TextureTileGrid& sg = second->tiles;
          // The second layer's index uses its own column count, so tiles pair by row and column. A
          // tile outside its grid falls back to the white or black texel.
          const size_t si = size_t(row) * size_t(sg.columns) + size_t(column);
          if (row < sg.rows && column < sg.columns && si < sg.textures.size()) other = sg.textures[si];
        }
        glBindTexture(GL_TEXTURE_2D, other);
        glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
      }
      x0 += w;
    }
    y0 += grid.tile_heights[size_t(row)];
  }
  glActiveTexture(GL_TEXTURE0);
}

bool Renderer::read_back(PixelBuffer& out) {
  const int w = m_gpu.screen_width(), h = m_gpu.screen_height();
  if (out.width() != w || out.height() != h) return false;
  glPixelStorei(GL_PACK_ALIGNMENT, 4);
  while (glGetError() != GL_NO_ERROR) {
  }
  // glReadPixels writes h rows of w x 4 bytes back to back from out.data(), row 0 first; the size
  // check above keeps it within the buffer.
  glReadPixels(0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, out.data());
  if (glGetError() != GL_NO_ERROR) return false;
  for (int y = 0; y < h; ++y) {
    uint8_t* p = out.row(y);
    for (int x = 0; x < w; ++x, p += 4) {
      const int a = p[3];
      // Premultiplied colours are divided by alpha with rounding: a = 128 with a channel of 64
      // gives (64 x 255 + 64) / 128 = 128. Alpha 0 and 255 need no change and are skipped, which
      // also avoids dividing by zero.
      if (a == 0 || a == 255) continue;
      for (int c = 0; c < 3; ++c) p[c] = uint8_t(std::min(255, (p[c] * 255 + a / 2) / a));
    }
  }
  return true;
}

}  // namespace koromi::gpu
