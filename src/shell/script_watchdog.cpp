#include "shell/script_watchdog.h"

#include <cstdio>
#include <string>

#include "platform/termination.h"
#include "platform/text_encoding.h"
#include "shell/engine.h"
#include "vm/vm.h"

namespace koromi::shell {

namespace {

// Often enough that a stuck loop is seen within a fraction of a second of the limit, rarely
// enough that reading the clock costs nothing beside the instructions.
constexpr uint64_t kSamplePeriod = 1024;

void report_overrun(Engine& e, vm::Vm& v, const ScriptWatchdog& watchdog) {
  std::string task = "(no task)";
  if (ObjectNode* node = v.current_node(); node && node->name_bytes)
    task = platform::sjis_to_utf8(std::string_view(node->name_bytes.get(), size_t(node->name_length)));
  std::string script;
  int line = 1;
  const bool located = e.errors().current_location(script, line);
  const std::string place = located ? " at " + platform::sjis_to_utf8(script) + ":" + std::to_string(line) : "";
  char seconds[32];
  std::snprintf(seconds, sizeof seconds, "%g", double(watchdog.limit_ms()) / 1000.0);
  const std::string what = "the scripts of one frame have run for " + std::string(seconds) +
                           " s without waiting: task " + task + place + " (a loop that never waits?)";
  // A player's game is never stopped for it: the loop may be slow work that ends. A debug
  // run or a headless one (a batch job, CI) stops, so that the author hears of it.
  const bool stop = e.project_config().debug_mode != 0 || e.host().backend() == platform::Backend::Headless;
  if (!stop) {
    e.errors().warn(what + "; the game goes on", false);
    return;
  }
  std::string text;
  if (!platform::utf8_to_sjis("[watchdog] " + what, text)) text = "[watchdog] " + what;
  e.errors().report_text(std::move(text), located ? script : std::string(), line, e.project_config().debug_mode != 0);
}

}  // namespace

void install_instruction_sampler(Engine& e, vm::Vm& v, ScriptWatchdog& watchdog) {
  const bool corners = e.project_config().debug_mode != 0;
  // Installed even with the watchdog off and outside debug mode: a termination signal must
  // reach a script that loops without waiting. Every 1024th instruction costs nothing.
  v.set_instruction_sampler(kSamplePeriod, [&e, &v, &watchdog, corners] {
    // The cursor's place on the desktop feeds the corner-exit check, so that even a script
    // stuck in a loop can be left.
    if (corners) {
      int x = 0, y = 0;
      if (e.host().cursor().desktop_position(x, y)) e.check_corner_exit(x, y);
    }
    if (watchdog.overran()) report_overrun(e, v, watchdog);
    // A termination signal reaches a script that loops without waiting here: the close
    // ends the task's run at its next instruction.
    if (!e.run_state().quit && platform::termination_signal() != 0) e.request_close();
  });
}

}  // namespace koromi::shell
