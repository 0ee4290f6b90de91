#pragma once
// The script side of input: the input settings command (49), the cursor command (69) and
// the system variables that expose the key slots, the key-code table, the joysticks, the
// mouse, the click flags, the last key and the dropped files.
namespace koromi::vm {
class Vm;
}

namespace koromi::window {

inline constexpr int kCommandInputSettings = 49;
inline constexpr int kCommandCursor = 69;

// Registers the two commands and the input system variables. The handlers reach Input
// through Context::input, which must be set before any script runs.
void register_input(vm::Vm& vm);

}  // namespace koromi::window
