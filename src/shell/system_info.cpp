/*
 * Maps a system build number to an OS level, and reads a screen-saver's command-line arguments
 * into the action to take. Both functions depend only on their input.
 */
#include "shell/system_info.h"

namespace koromi::shell {

// Only the low 16 bits of the build are compared, and the first matching row wins. For example,
// 0x10000 + 950 matches the row for 950 and gives 1, while a value found in no row gives
// kNewestOsLevel.
uint8_t os_level_for_build(uint32_t build) {
  struct Row {
    uint16_t build;
    uint8_t level;
  };
  static constexpr Row kBuilds[] = {
      {950, 1},   {1111, 2},  {1212, 3},  {1214, 4},  {1057, 12}, {1381, 13}, {1998, 20}, {2222, 21},
      {3000, 30}, {2195, 40}, {2211, 45}, {2223, 45}, {2239, 45}, {2247, 45}, {2250, 45}, {2257, 45},
      {2600, 50}, {3790, 60}, {5219, 65}, {5260, 65}, {5270, 65}, {5381, 65}, {5384, 65}, {5536, 65},
      {5568, 65}, {5600, 65}, {5743, 65}, {6000, 70}, {6001, 70}, {6002, 70}, {6801, 80}, {7000, 80},
      {7100, 80}, {7600, 80}, {8158, 90}, {8250, 90}, {8375, 90}, {9200, 90}, {9374, 91}, {9600, 91},
  };
  const uint16_t low = uint16_t(build & 0xFFFF);
  for (const Row& r : kBuilds)
    if (r.build == low) return r.level;
  return kNewestOsLevel;
}

namespace {

// An option is at least two characters starting with '/' or '-'; its letter in either case.
char option_letter(const std::string& a) {
  if (a.size() < 2 || (a[0] != '/' && a[0] != '-')) return 0;
  char c = a[1];
  return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
}

}  // namespace

// Option letters are compared in lower case. With exactly two arguments, a first 'p' gives Preview
// and 'a' gives Exit; a single 'c' option gives ShowInfo. Anything else, such as a lone "/p" or
// "/s", gives Continue.
ScreenSaverAction screen_saver_action(const std::vector<std::string>& arguments) {
  if (arguments.empty()) return ScreenSaverAction::ShowInfo;
  if (arguments.size() == 2) {
    char c = option_letter(arguments[0]);
    if (c == 'p') return ScreenSaverAction::Preview;
    if (c == 'a') return ScreenSaverAction::Exit;
  }
  if (arguments.size() == 1 && option_letter(arguments[0]) == 'c') return ScreenSaverAction::ShowInfo;
  return ScreenSaverAction::Continue;
}

}  // namespace koromi::shell
