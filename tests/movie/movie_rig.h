#pragma once
// A game folder with a script of the test's own, run frame by frame by a headless engine,
// with the pictures the movie tests need.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine_fixture.h"
#include "graphics/graphics.h"
#include "graphics/layer.h"
#include "kcg_codec.h"
#include "vm/vm.h"

namespace koromi::movie::testing {

using koromi::testing::GameFolder;
using koromi::testing::HeadlessEngine;

// A picture of one colour (0xAARRGGBB).
inline kcgtool::Image flat(int width, int height, uint32_t argb) {
  kcgtool::Image image{width, height, std::vector<uint8_t>(size_t(width) * height * 4), true};
  for (size_t i = 0; i < image.bgra.size(); i += 4) std::memcpy(&image.bgra[i], &argb, 4);
  return image;
}

// Channels of two colours differ by at most `tolerance`.
inline bool near_colour(uint32_t a, uint32_t b, int tolerance) {
  for (int shift = 0; shift < 32; shift += 8)
    if (std::abs(int((a >> shift) & 0xFF) - int((b >> shift) & 0xFF)) > tolerance) return false;
  return true;
}

class ScriptGame {
 public:
  // `script`: the body of start.kms (it must define SYSTEM_START).
  explicit ScriptGame(const std::string& script, int width = 160, int height = 120) : game(width, height) {
    kmc::CompileOptions options;
    options.config.width = width;
    options.config.height = height;
    auto result = kmc::compile({{"start.kms", script}}, options);
    for (const auto& d : result.diagnostics.items()) ADD_FAILURE() << kmc::format_diagnostic(d);
    for (const auto& [name, bytes] : result.files) game.write("kmbin/" + name, bytes);
    game.write_config(width, height, "test");
  }

  // Starts the engine (writing what it plays to `audio_capture` when given); false when
  // start-up failed.
  bool start(const std::string& audio_capture = {}) {
    engine = std::make_unique<HeadlessEngine>(game.str());
    if (!audio_capture.empty()) {
      auto host = std::make_unique<platform::HeadlessHost>();
      host->headless_boxes().set_echo(platform::HeadlessMessageBoxes::Echo::Silent);
      shell::EngineOptions options = (*engine)->options();
      options.audio_capture = audio_capture;
      engine->host = host.get();
      engine->engine = std::make_unique<shell::Engine>(std::move(host), std::move(options));
    }
    if ((*engine)->enter() != -1) return false;
    return (*engine)->initialize() == shell::StepResult::Continue;
  }
  // Shuts the engine down (a capture is complete after this).
  void stop() {
    if (engine) (*engine)->shutdown();
    engine.reset();
  }
  ~ScriptGame() { stop(); }
  // One frame step; false once the program must close.
  bool step() { return (*engine)->frame_step() == 0; }
  uint32_t now() { return engine->host->virtual_clock().now_ms(); }
  // Global integers, numbered in declaration order from 0.
  int64_t global(uint32_t n) { return (*engine)->context().vm->read_int(vm::kFirstUserVariable + n, 0); }
  std::string text(uint32_t n) {
    return std::string((*engine)->context().vm->variables().read_text(vm::kFirstUserVariable + n, 0));
  }
  int last_error() { return (*engine)->errors().last_code(); }
  std::vector<platform::HeadlessMessageBoxes::Shown> boxes() { return engine->boxes(); }

  // The record of a layer by its script name, or null.
  graphics::LayerRecord* layer(const std::string& name) {
    graphics::Graphics& g = *(*engine)->context().graphics;
    std::string path;
    if (g.resolve_layer_name(path, name, SpacesInNames::Refused) & kResolveFailed) return nullptr;
    return graphics::Graphics::record(find_node(g.layer_root(), path, FindMode::Index));
  }
  // The composed picture of the main window (what a screenshot shows).
  const PixelBuffer& screen() { return *(*engine)->context().graphics->display_buffer(0); }

  GameFolder game;
  std::unique_ptr<HeadlessEngine> engine;
};

}  // namespace koromi::movie::testing
