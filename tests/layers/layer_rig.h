#pragma once
// Runs a few lines of script, compiled with the in-tree compiler, on a headless VM with
// the layer tree, the layer commands and an image loader over pictures made in the test.
// Each frame runs the tasks, composes window 0 and ends the frame, as the frame step does.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/context.h"
#include "core/error_reporter.h"
#include "data/image_loader.h"
#include "graphics/graphics.h"
#include "graphics/layer_commands.h"
#include "kmc/compiler.h"
#include "platform/headless/headless_host.h"
#include "vm/vm.h"

namespace koromi::graphics::testing {

// A picture as 0xAARRGGBB, rows top to bottom.
struct Picture {
  int width = 0;
  int height = 0;
  std::vector<uint32_t> pixels;
  static Picture filled(int w, int h, uint32_t argb) { return {w, h, std::vector<uint32_t>(size_t(w) * h, argb)}; }
  uint32_t& at(int x, int y) { return pixels[size_t(y) * width + x]; }
};

// A bottom-up BI_RGB bitmap: 24 bits (opaque, no alpha channel) or 32 bits (alpha kept).
inline std::vector<uint8_t> bmp_bytes(const Picture& p, int bits) {
  const size_t stride = ((size_t(p.width) * bits + 31) / 32) * 4;
  const size_t size = 54 + stride * p.height;
  std::vector<uint8_t> b(size, 0);
  auto u16 = [&](size_t at, uint32_t v) { b[at] = uint8_t(v), b[at + 1] = uint8_t(v >> 8); };
  auto u32 = [&](size_t at, uint32_t v) { u16(at, v & 0xFFFF), u16(at + 2, v >> 16); };
  b[0] = 'B', b[1] = 'M';
  u32(2, uint32_t(size));
  u32(10, 54);
  u32(14, 40);
  u32(18, uint32_t(p.width));
  u32(22, uint32_t(p.height));
  u16(26, 1);
  u16(28, uint16_t(bits));
  u32(34, uint32_t(stride * p.height));
  for (int y = 0; y < p.height; ++y) {
    uint8_t* row = b.data() + 54 + stride * size_t(p.height - 1 - y);
    for (int x = 0; x < p.width; ++x) {
      const uint32_t v = p.pixels[size_t(y) * p.width + x];
      uint8_t* px = row + size_t(x) * (bits / 8);
      px[0] = uint8_t(v), px[1] = uint8_t(v >> 8), px[2] = uint8_t(v >> 16);
      if (bits == 32) px[3] = uint8_t(v >> 24);
    }
  }
  return b;
}

// Image files served from memory, the way the file layer resolves and reads them.
class MemoryImageFiles final : public data::ImageFiles {
 public:
  data::Lookup resolve_image(std::string_view script_name, data::ImageLocation& out) override {
    out.name = std::string(script_name);
    auto it = files.find(out.name);
    if (it == files.end()) return data::Lookup::Missing;
    out.request.state = data::FileState::Archive;
    out.request.kind = uint8_t(data::kKindBmp);
    return data::Lookup::Found;
  }
  int read_located(data::ImageLocation& where, data::OwnedBytes& out) override {
    if (unreadable.count(where.name)) return -3;
    const std::vector<uint8_t>& bytes = files.at(where.name);
    if (!out.allocate(bytes.size())) return -1;
    std::copy(bytes.begin(), bytes.end(), out.data());
    return 0;
  }
  std::map<std::string, std::vector<uint8_t>> files;
  std::set<std::string> unreadable;  // resolved, but their bytes cannot be read
};

struct LayerRigBase {
  LayerRigBase() {
    ctx.errors = &errors;
    ctx.host = &host;
    host.headless_boxes().set_echo(platform::HeadlessMessageBoxes::Echo::Silent);
  }
  Context ctx;
  ErrorReporter errors{ctx.run};
  platform::HeadlessHost host;
};

class LayerRig : public LayerRigBase {
 public:
  static constexpr int kScreenWidth = 64;
  static constexpr int kScreenHeight = 48;

  LayerRig()
      : vm(ctx),
        graphics(ctx),
        images(errors, image_files, [this](const std::string& t) { loader_messages.push_back(t); }) {
    ctx.vm = &vm;
    ctx.graphics = &graphics;
    ctx.images = &images;
    errors.set_log([this](int code, const std::string& text) {
      codes.push_back(code);
      texts.push_back(text);
    });
    vm.set_clock(&host.virtual_clock());
    vm.set_file_reader([this](const std::string& name, std::vector<uint8_t>& out) {
      auto it = files.find(name);
      if (it == files.end()) {
        errors.report_formatted(104060, Stop::Yes, {name});
        return false;
      }
      out = it->second;
      return true;
    });
    EXPECT_EQ(graphics.init(kScreenWidth, kScreenHeight), 0);
    graphics.window(0).shown = true;
    images.start(data::Images::Preloader::Manual);
    register_layer_commands(vm);
  }
  ~LayerRig() { images.stop(); }

  // An image file the scripts can load: 24 bits draws opaque, 32 bits with its alpha.
  void image(const std::string& name, const Picture& p, int bits = 24) { image_files.files[name] = bmp_bytes(p, bits); }

  // Compiles `body` after "label SYSTEM_START", starts it and runs `frames` frames. The
  // script then waits rather than ending, so the quit flag tells of errors alone.
  bool run(const std::string& body, int frames = 1) {
    kmc::CompileOptions options;
    kmc::CompileResult r = kmc::compile({{"start.kms", "label SYSTEM_START\n" + body + "\nwait 1000000\n"}}, options);
    if (!r.ok()) {
      std::string why;
      for (const auto& d : r.diagnostics.items()) why += kmc::format_diagnostic(d);
      ADD_FAILURE() << "script does not compile:\n" << body << "\n" << why;
      return false;
    }
    for (auto& [name, bytes] : r.files) files["kmbin\\" + name] = bytes;
    if (vm.load_project() != 0 || vm.start_script() != 0) return false;
    for (int k = 0; k < frames && !ctx.run.quit; ++k) frame();
    return true;
  }

  void frame() {
    ++ctx.run.frame_counter;
    vm.run_tasks();
    graphics.compose_window(0);
    graphics.end_of_frame();
    host.virtual_clock().advance(16);
  }

  // The composed screen (window 0's display buffer) as 0xAARRGGBB.
  uint32_t screen(int x, int y) const {
    const PixelBuffer* b = const_cast<Graphics&>(graphics).display_buffer(0);
    return b ? b->pixels32(y)[x] : 0xDEADBEEF;
  }
  ObjectNode* node(const std::string& path) { return find_node(graphics.layer_root(), path, FindMode::Any); }
  LayerRecord* layer(const std::string& name) { return Graphics::record(node("W0/" + name)); }
  uint32_t pixel(const std::string& name, int x, int y) {
    LayerRecord* r = layer(name);
    return r && !r->base_pixels.empty() ? r->base_pixels.pixels32(y)[x] : 0xDEADBEEF;
  }

  // User variables are numbered from 1000 in declaration order.
  int64_t i(uint32_t n) { return vm.variables().read_int(n, 0); }
  std::string s(uint32_t n) { return std::string(vm.variables().read_text(n, 0)); }
  int first_code() const { return codes.empty() ? 0 : codes.front(); }
  std::vector<std::string> boxes() const {
    std::vector<std::string> out;
    for (const auto& b : const_cast<platform::HeadlessHost&>(host).headless_boxes().shown()) out.push_back(b.text);
    return out;
  }

  vm::Vm vm;
  Graphics graphics;
  MemoryImageFiles image_files;
  data::Images images;
  std::map<std::string, std::vector<uint8_t>> files;
  std::vector<int> codes;
  std::vector<std::string> texts;
  std::vector<std::string> loader_messages;
};

}  // namespace koromi::graphics::testing
