#pragma once
// Runs a few lines of script, compiled with the in-tree compiler, on a headless VM with
// the text subsystem on the pinned fonts, and records every reported error code.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "core/context.h"
#include "core/error_reporter.h"
#include "kmc/compiler.h"
#include "platform/headless/virtual_clock.h"
#include "text/text.h"
#include "text/text_commands.h"
#include "text_test_support.h"
#include "vm/vm.h"

namespace koromi::text::testing {

// The context and reporter exist before the VM, which looks at them when it is built.
struct ScriptRigBase {
  ScriptRigBase() { ctx.errors = &errors; }
  Context ctx;
  ErrorReporter errors{ctx.run};
};

class ScriptRig : public ScriptRigBase {
 public:
  ScriptRig() : vm(ctx), text(errors, pinned_fonts()) {
    ctx.vm = &vm;
    ctx.text = &text;
    errors.set_log([this](int code, const std::string&) { codes.push_back(code); });
    vm.set_clock(&clock);
    vm.set_file_reader([this](const std::string& name, std::vector<uint8_t>& out) {
      auto it = files.find(name);
      if (it == files.end()) {
        errors.report_formatted(104060, Stop::Yes, {name});
        return false;
      }
      out = it->second;
      return true;
    });
    register_text_commands(vm, text);
  }

  // Compiles `source` (UTF-8) as the only script, starts it and runs `frames` frames.
  bool run(const std::string& source, int frames = 1) {
    kmc::CompileOptions options;
    kmc::CompileResult r = kmc::compile({{"start.kms", source}}, options);
    if (!r.ok()) {
      std::string why;
      for (const kmc::Diagnostic& d : r.diagnostics.items()) why += kmc::format_diagnostic(d);
      ADD_FAILURE() << "script does not compile:\n" << source << why;
      return false;
    }
    for (auto& [name, bytes] : r.files) files["kmbin\\" + name] = bytes;
    if (vm.load_project() != 0 || vm.start_script() != 0) return false;
    for (int k = 0; k < frames && !ctx.run.quit; ++k) {
      ++ctx.run.frame_counter;
      vm.run_tasks();
      clock.advance(16);
    }
    return true;
  }

  // User variables are numbered from 1000 in declaration order.
  int64_t i(uint32_t n) { return vm.variables().read_int(n, 0); }
  std::string s(uint32_t n) { return std::string(vm.variables().read_text(n, 0)); }
  int last_code() const { return codes.empty() ? 0 : codes.back(); }

  platform::VirtualClock clock{1000};
  vm::Vm vm;
  Text text;
  std::map<std::string, std::vector<uint8_t>> files;
  std::vector<int> codes;
};

}  // namespace koromi::text::testing
