#pragma once
// Runs a compiled script on a headless engine core with input wired the way the engine
// wires it: each frame the scripted input is fed, the host events drained into Input,
// the snapshot and the edge update taken, the tasks run and the cursor step done.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "core/context.h"
#include "core/error_reporter.h"
#include "graphics/graphics.h"
#include "kmc/compiler.h"
#include "platform/headless/headless_host.h"
#include "vm/vm.h"
#include "window/input.h"
#include "window/input_commands.h"
#include "window/input_script.h"

namespace koromi::window::testing {

inline WindowGeometry plain_window(int width, int height) {
  WindowGeometry g;
  g.exists = true;
  g.client_width = g.logical_width = g.presentation_width = width;
  g.client_height = g.logical_height = g.presentation_height = height;
  return g;
}

// The context and reporter exist before the VM, which looks at them when it is built.
struct InputRigBase {
  InputRigBase() {
    ctx.errors = &errors;
    ctx.host = &host;
  }
  Context ctx;
  ErrorReporter errors{ctx.run};
  platform::HeadlessHost host;
};

class InputRig : public InputRigBase {
 public:
  static constexpr uint32_t kFrameMs = 16;

  InputRig() : vm(ctx), input(ctx), graphics(ctx, 1) {
    ctx.vm = &vm;
    ctx.input = &input;
    ctx.graphics = &graphics;
    errors.set_log([this](int code, const std::string&) { codes.push_back(code); });
    host.headless_boxes().set_echo(platform::HeadlessMessageBoxes::Echo::Silent);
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
    register_input(vm);
    graphics.init(640, 480);
    host.headless_window().create("input", 640, 480);
    input.set_window_geometry(0, plain_window(640, 480));
  }

  // Compiles `source` (UTF-8) as the only script, takes `input_script` as the scripted
  // input and starts the script. Nothing runs until frames().
  bool start(const std::string& source, const std::string& input_script = "") {
    std::vector<InputScriptError> script_errors;
    InputScript scripted;
    if (!parse_input_script(input_script, scripted, script_errors)) {
      ADD_FAILURE() << "input script: " << format_input_script_error("input", script_errors.front());
      return false;
    }
    feeder = std::make_unique<InputScriptFeeder>(std::move(scripted));
    kmc::CompileOptions options;
    kmc::CompileResult r = kmc::compile({{"start.kms", source}}, options);
    if (!r.ok()) {
      std::string why;
      for (const kmc::Diagnostic& d : r.diagnostics.items()) why += kmc::format_diagnostic(d);
      ADD_FAILURE() << "script does not compile:\n" << why;
      return false;
    }
    for (auto& [name, bytes] : r.files) files["kmbin\\" + name] = bytes;
    return vm.load_project() == 0 && vm.start_script() == 0;
  }

  // One turn of the main loop and its frame step.
  void frame() {
    ++steps;
    if (feeder) feeder->feed(steps, input, host.headless_events());
    platform::Event e;
    while (host.headless_events().poll(e)) input.on_event(e);
    input.snapshot();
    input.update();
    ++ctx.run.frame_counter;
    vm.run_tasks();
    input.cursor_step();
    host.virtual_clock().advance(kFrameMs);
  }
  void frames(int n) {
    for (int k = 0; k < n && !ctx.run.quit; ++k) frame();
  }

  // User variables are numbered from 1000 in declaration order.
  int64_t i(uint32_t n, int64_t element = 0) { return vm.variables().read_int(n, element); }
  std::string s(uint32_t n, int64_t element = 0) { return std::string(vm.variables().read_text(n, element)); }
  std::vector<int64_t> ints(uint32_t n, int count) {
    std::vector<int64_t> v;
    for (int k = 0; k < count; ++k) v.push_back(i(n, k));
    return v;
  }

  vm::Vm vm;
  Input input;
  graphics::Graphics graphics;
  std::unique_ptr<InputScriptFeeder> feeder;
  std::map<std::string, std::vector<uint8_t>> files;
  std::vector<int> codes;
  uint64_t steps = 0;
};

// A script that writes `expression` into element f - 1 of array `v` in frame f, for
// `frames` frames, then idles.
inline std::string recorder(const std::vector<std::string>& expressions, int frames) {
  std::string s;
  for (size_t k = 0; k < expressions.size(); ++k)
    s += "global int v" + std::to_string(k) + "[" + std::to_string(frames) + "]\n";
  s += "label SYSTEM_START\nloop " + std::to_string(frames) + " {\n";
  for (size_t k = 0; k < expressions.size(); ++k)
    s += "  v" + std::to_string(k) + "[$loop_count - 1] = " + expressions[k] + "\n";
  s += "  wait 1\n}\nloop {\n  wait 1\n}\n";
  return s;
}

}  // namespace koromi::window::testing
