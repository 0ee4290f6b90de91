#pragma once
// What start-up learns about the machine: the OS level and the screen-saver switches.
#include <cstdint>
#include <string>
#include <vector>

namespace koromi::shell {

// The OS level of a system build number. Unknown builds are the newest system (255).
// This host always reports the newest level, but the mapping and the refusal of levels
// 1..19 are kept so the rule lives in one place.
uint8_t os_level_for_build(uint32_t build);
inline constexpr uint8_t kNewestOsLevel = 255;
inline bool os_level_refused(uint8_t level) { return level >= 1 && level <= 19; }

// What a screen-saver executable does with its arguments.
enum class ScreenSaverAction {
  Continue,  // run normally (the "s" option, or anything not listed)
  Exit,      // leave at once ("a": password change, which has no meaning here)
  Preview,   // "p <window>": draw into the given window, then exit
  ShowInfo,  // "c" or no argument: the information box, then exit
};
ScreenSaverAction screen_saver_action(const std::vector<std::string>& arguments);

}  // namespace koromi::shell
