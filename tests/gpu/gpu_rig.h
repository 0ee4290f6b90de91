#pragma once
// A game of the test's own script run frame by frame by a headless engine whose GPU path
// draws with Mesa's software rasterizer, with pictures written as PNG files and the GPU's
// log lines kept.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <mutex>
#include <string>
#include <vector>

#include "engine_fixture.h"
#include "gpu/gpu.h"
#include "graphics/graphics.h"
#include "graphics/layer.h"
#include "graphics/png_writer.h"
#include "vm/vm.h"

namespace koromi::gpu::testing {

using koromi::testing::GameFolder;

// Channels of two colours (0xAARRGGBB) differ by at most `tolerance`.
inline bool near_colour(uint32_t a, uint32_t b, int tolerance) {
  for (int shift = 0; shift < 32; shift += 8)
    if (std::abs(int((a >> shift) & 0xFF) - int((b >> shift) & 0xFF)) > tolerance) return false;
  return true;
}

inline std::string hex(uint32_t v) {
  char text[16];
  std::snprintf(text, sizeof text, "%08X", v);
  return text;
}

// A picture whose pixel (x, y) is colour(x, y).
template <typename Fn>
PixelBuffer picture(int width, int height, Fn&& colour) {
  PixelBuffer b;
  b.allocate(width, height);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) b.pixels32(y)[x] = colour(x, y);
  return b;
}

// A character file of the test player's format: rectangles of a colour, a size, a
// top-left corner relative to the screen's centre and a speed in pixels per frame.
struct TestQuad {
  uint32_t colour;
  float w, h, x, y, vx, vy;
};
inline std::vector<uint8_t> character(std::initializer_list<TestQuad> quads) {
  std::vector<uint8_t> out = {'K', 'M', 'Q', '1'};
  auto put = [&out](uint32_t v) {
    for (int k = 0; k < 4; ++k) out.push_back(uint8_t(v >> (8 * k)));
  };
  auto put_float = [&put](float f) {
    uint32_t v;
    std::memcpy(&v, &f, 4);
    put(v);
  };
  put(uint32_t(quads.size()));
  for (const TestQuad& q : quads) {
    put(q.colour);
    for (float f : {q.w, q.h, q.x, q.y, q.vx, q.vy}) put_float(f);
  }
  return out;
}

struct GpuGameOptions {
  std::string program_folder = "/opt/koromi-test";  // where the player library is looked for
  bool refuse_context = false;
  uint32_t drawing_method = 0;
  uint32_t textures_16bit = 0;
  uint32_t dither = 0;
  int32_t frame_thread_mode = 0;  // 1: frame steps run on the frame thread (run_frames)
  int64_t frame_limit = -1;
};

class GpuGame {
 public:
  // `script`: the body of start.kms (it must define SYSTEM_START).
  explicit GpuGame(const std::string& script, GpuGameOptions options = {}, int width = 160, int height = 120)
      : game(width, height), m_options(std::move(options)) {
    kmc::CompileOptions compile;
    compile.config.width = width;
    compile.config.height = height;
    auto result = kmc::compile({{"start.kms", script}}, compile);
    for (const auto& d : result.diagnostics.items()) ADD_FAILURE() << kmc::format_diagnostic(d);
    for (const auto& [name, bytes] : result.files) game.write("kmbin/" + name, bytes);
    game.write_config(width, height, "test", m_options.frame_thread_mode);
    format::SettingsFields fields{};
    fields[format::kFieldDrawingMethod] = m_options.drawing_method;
    fields[format::kFieldTextures16] = m_options.textures_16bit;
    fields[format::kFieldDither] = m_options.dither;
    game.write("kmcfg.dat", format::write_settings_fields(fields));
  }
  ~GpuGame() {
    if (engine) engine->shutdown();
  }

  void write_png(const std::string& name, const PixelBuffer& pixels) {
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(graphics::encode_png(pixels, graphics::PngAlpha::Keep, bytes));
    game.write(name, bytes);
  }

  // Starts the engine; false when start-up failed.
  bool start() {
    auto h = std::make_unique<platform::HeadlessHost>();
    host = h.get();
    host->headless_boxes().set_echo(platform::HeadlessMessageBoxes::Echo::Silent);
    shell::EngineOptions options;
    options.program_path = m_options.program_folder + "/koromi";
    options.game_dir = game.str();
    options.refuse_gpu_context = m_options.refuse_context;
    options.frame_limit = m_options.frame_limit;
    // From the GPU's making on, start-up included; in frame-thread mode the lines come
    // from the frame thread.
    options.gpu_trace = [this](std::string_view line) {
      std::lock_guard lock(m_trace_mutex);
      trace.emplace_back(line);
    };
    // Every game of these tests runs as the same program (the folder holding the test
    // player), and ctest runs them side by side: like any batch run, they take no
    // instance lock, which would make all but the first leave at once.
    options.single_instance = false;
    engine = std::make_unique<shell::Engine>(std::move(h), std::move(options));
    if (engine->enter() != -1) return false;
    return engine->initialize() == shell::StepResult::Continue;
  }
  // Frame-thread mode: the main loop until the frame thread has run the frame limit and
  // the window closed; the frame thread is then joined.
  void run_frames() { engine->main_loop(); }
  // Frame steps; false once the program must close.
  bool step(int frames = 1) {
    for (int k = 0; k < frames; ++k)
      if (engine->frame_step() != 0) return false;
    return true;
  }
  Gpu* gpu() { return engine->context().gpu; }
  int64_t global(uint32_t n) { return engine->context().vm->read_int(vm::kFirstUserVariable + n, 0); }
  std::vector<platform::HeadlessMessageBoxes::Shown> boxes() { return host->headless_boxes().shown(); }
  bool traced(std::string_view line) {
    std::lock_guard lock(m_trace_mutex);
    for (const std::string& t : trace)
      if (t == line) return true;
    return false;
  }
  graphics::LayerRecord* layer(const std::string& name) {
    graphics::Graphics& g = *engine->context().graphics;
    std::string path;
    if (g.resolve_layer_name(path, name, SpacesInNames::Refused) & kResolveFailed) return nullptr;
    return graphics::Graphics::record(find_node(g.layer_root(), path, FindMode::Index));
  }
  // Pixel (x, y) of a layer's image, 0 outside.
  uint32_t pixel(const std::string& name, int x, int y) {
    graphics::LayerRecord* r = layer(name);
    if (!r || x < 0 || y < 0 || x >= r->base_pixels.width() || y >= r->base_pixels.height()) return 0;
    return r->base_pixels.pixels32(y)[x];
  }
  // The composed picture of the main window (what a screenshot shows).
  uint32_t screen(int x, int y) { return engine->context().graphics->display_buffer(0)->pixels32(y)[x]; }

  GameFolder game;
  platform::HeadlessHost* host = nullptr;
  std::unique_ptr<shell::Engine> engine;
  std::vector<std::string> trace;

 private:
  GpuGameOptions m_options;
  std::mutex m_trace_mutex;
};

}  // namespace koromi::gpu::testing
