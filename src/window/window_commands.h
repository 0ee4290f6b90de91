#pragma once
// The script side of the windows: the window settings command (93), the window command
// (105), hiding (106) and querying (107) windows, and the message box command (10).
#include "core/error_codes.h"

namespace koromi::vm {
class Vm;
}

namespace koromi::window {

inline constexpr int kCommandDialog = 10;
inline constexpr int kCommandWindowSettings = 93;
inline constexpr int kCommandWindow = 105;
inline constexpr int kCommandWindowHide = 106;
inline constexpr int kCommandWindowQuery = 107;

inline constexpr int kErrorMainWindowRefuses = 101310;
inline constexpr int kErrorNewWindowWithoutTitle = 101320;
inline constexpr int kErrorHideMainWindow = 101330;

// Registers the commands. The handlers reach the windows through Context::windows (and
// the VM, graphics and input through theirs), which must be set before any script runs.
void register_window_commands(vm::Vm& vm);

}  // namespace koromi::window
