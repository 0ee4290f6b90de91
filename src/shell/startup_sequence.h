#pragma once
// The start-up and shutdown sequences: ordered tables of named steps, each owned by the
// subsystem it brings up or takes down.
//
// Adding a subsystem means writing its step function (next to the others in
// startup_sequence.cpp, or in the subsystem's own shell glue) and putting one row in each
// table at the place the start-up order gives it. Every step may rely on all steps above
// it; a step of a subsystem that is not built yet has no row.
#include <span>
#include <string_view>

namespace koromi::shell {

class Engine;

enum class Subsystem { Shell, Persist, Data, Vm, Graphics, Text, Sound, Window, Movie, Devtools };
std::string_view subsystem_name(Subsystem s);

enum class StepResult {
  Continue,  // go on with the next step
  Fail,      // start-up failed (after its message); the process ends with status 1
  Exit,      // nothing is wrong but the engine is not to run (/info, /kmcfg, another
             // instance already runs the game); the process ends with status 0
};

struct StartupStep {
  std::string_view name;
  Subsystem owner;
  StepResult (*run)(Engine&);
};

struct ShutdownStep {
  std::string_view name;
  Subsystem owner;
  void (*run)(Engine&);  // must cope with its subsystem never having been started
};

std::span<const StartupStep> startup_steps();
std::span<const ShutdownStep> shutdown_steps();

}  // namespace koromi::shell
