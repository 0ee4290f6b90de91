/*
 * Tests how the shell reads its own command line. parse_command_line is expected to split engine
 * options from the game folder and the game's arguments, and to report bad options in `error`.
 * Other tests cover the argument table handed to scripts, case-insensitive switch matching, the
 * build-number-to-OS-level mapping with its refused levels, screen-saver switches, and the
 * four-corner exit check.
 */
#include <gtest/gtest.h>

#include "platform/temp_folder.h"  // tests/platform
#include "shell/command_line.h"
#include "shell/system_info.h"

namespace koromi::shell {
namespace {

TEST(CommandLine, EngineOptionsGameFolderAndArguments) {
  // Gives the cases a folder that really exists.
  koromi::testing::TempFolder game;
  struct Case {
    std::vector<std::string> args;
    bool headless;
    // A missing frame count is compared through value_or(-1), so -1 in a case means "not given".
    int64_t frames;  // -1: not given
    std::string game_dir;
    std::vector<std::string> arguments;
  };
  // Both "--frames 3" and "--frames=0" forms are accepted, and "--" ends option parsing. In the
  // "/info" case a switch comes first, so even the existing folder after it is passed to the game
  // rather than taken as the game folder. The values after "--screenshot" and "--audio-capture"
  // are consumed by those options and are never taken as the folder.
  const Case cases[] = {
      {{}, false, -1, "", {}},
      {{"--headless", game.str(), "/info"}, true, -1, game.str(), {"/info"}},
      {{"--frames", "3", game.str()}, false, 3, game.str(), {}},
      {{"--frames=0", "--headless"}, true, 0, "", {}},
      // A lone switch is never a folder; without a folder everything is an argument.
      {{"/kmcfg"}, false, -1, "", {"/kmcfg"}},
      {{"/info", game.str()}, false, -1, "", {"/info", game.str()}},
      // A path that does not exist is still taken as the game folder (start-up then says
      // what is missing) rather than passed to the game as an argument.
      {{"/no/such/game", "/s"}, false, -1, "/no/such/game", {"/s"}},
      {{"--", "--headless"}, false, -1, "", {"--headless"}},
      {{"--screenshot", "/tmp/x.png", "--headless"}, true, -1, "", {}},
      {{"--audio-capture", "/tmp/x.wav", "--headless", game.str()}, true, -1, game.str(), {}},
  };
  for (const Case& c : cases) {
    CommandLine cl = parse_command_line(c.args);
    SCOPED_TRACE(::testing::PrintToString(c.args));
    EXPECT_TRUE(cl.error.empty()) << cl.error;
    EXPECT_EQ(cl.headless, c.headless);
    EXPECT_EQ(cl.frames.value_or(-1), c.frames);
    EXPECT_EQ(cl.game_dir, c.game_dir);
    EXPECT_EQ(cl.arguments, c.arguments);
  }
}

// Each of these must set a non-empty error instead of being passed on. The cases cover an option
// missing its value, a negative or non-numeric frame count, an empty value after "=", and options
// the parser does not know.
TEST(CommandLine, BadOptionsAreErrors) {
  for (std::vector<std::string> args : std::vector<std::vector<std::string>>{{"--frames"},
                                                                             {"--screenshot"},
                                                                             {"--frames", "-1"},
                                                                             {"--frames", "12x"},
                                                                             {"--frames="},
                                                                             {"--fullscreen"},
                                                                             {"--audio-capture"},
                                                                             {"--watch"}}) {
    EXPECT_FALSE(parse_command_line(args).error.empty()) << ::testing::PrintToString(args);
  }
}

TEST(ArgumentTable, KeepsTheProgramAndAtMostEightArguments) {
  // Slot 0 holds the program path, and slots 1 to count hold the arguments; the slots after those
  // read as empty strings.
  ArgumentTable t = make_argument_table("/usr/bin/koromi", {"a", "b"});
  EXPECT_EQ(t.count, 2);
  EXPECT_EQ(t.entries[0], "/usr/bin/koromi");
  EXPECT_EQ(t.entries[2], "b");
  EXPECT_EQ(t.entries[3], "");
  // Ten arguments are cut to eight, so count is 8 and slot 8 holds the eighth argument, "8".
  t = make_argument_table("p", {"1", "2", "3", "4", "5", "6", "7", "8", "9", "10"});
  EXPECT_EQ(t.count, 8);
  EXPECT_EQ(t.entries[8], "8");
  EXPECT_TRUE(equals_ignoring_case("/KmCfg", "/kmcfg"));
  // A matching prefix is not enough; the whole string must match.
  EXPECT_FALSE(equals_ignoring_case("/kmcfgx", "/kmcfg"));
}

TEST(SystemInfo, OsLevelsAndTheRefusedOnes) {
  struct Case {
    uint32_t build;
    uint8_t level;
  };
  // Build numbers that are not known (19045 and 0 here) give 255. A build with 0x00010000 added
  // still maps to the same level as 2600.
  for (Case c : {Case{950, 1}, Case{1381, 13}, Case{2195, 40}, Case{2600, 50}, Case{5743, 65}, Case{7600, 80},
                 Case{9600, 91}, Case{0x00010000u + 2600, 50}, Case{19045, 255}, Case{0, 255}}) {
    EXPECT_EQ(os_level_for_build(c.build), c.level) << c.build;
  }
  // Levels 1 and 13 are refused, while 20 and the newest level are accepted.
  EXPECT_TRUE(os_level_refused(1));
  EXPECT_TRUE(os_level_refused(13));
  EXPECT_FALSE(os_level_refused(20));
  EXPECT_FALSE(os_level_refused(kNewestOsLevel));
}

TEST(SystemInfo, ScreenSaverSwitches) {
  using A = ScreenSaverAction;
  struct Case {
    std::vector<std::string> args;
    A action;
  };
  // Info is shown for no arguments, a lone "/c" or the "-C:1234" form. "/p" with a number means
  // preview, and "/A" with a number means exit. Everything else continues, including "/c" with an
  // extra argument, "/p" without a number, and "c" without a slash.
  const Case cases[] = {
      {{}, A::ShowInfo},         {{"/c"}, A::ShowInfo}, {{"-C:1234"}, A::ShowInfo}, {{"/p", "1234"}, A::Preview},
      {{"/A", "1234"}, A::Exit}, {{"/s"}, A::Continue}, {{"/c", "x"}, A::Continue}, {{"/p"}, A::Continue},
      {{"c"}, A::Continue},
  };
  for (const Case& c : cases) EXPECT_EQ(screen_saver_action(c.args), c.action) << ::testing::PrintToString(c.args);
}

}  // namespace
}  // namespace koromi::shell

#include "shell/corner_exit.h"

namespace koromi::shell {
namespace {

// observe returns true only on the call that completes the set of four corners. After that the set
// is empty again, so the next corner starts a new round.
TEST(CornerExit, AllFourCornersInAnyOrderThenStartAgain) {
  CornerExitCheck c;
  const int w = 1920, h = 1080;
  // These cases put each corner zone nine pixels deep: x = 8 counts on the left but 9 does not,
  // and W-9 counts on the right.
  EXPECT_FALSE(c.observe(1911, 1071, w, h));  // bottom right (W-9, H-9)
  EXPECT_FALSE(c.observe(500, 4, w, h));      // top edge, no corner
  EXPECT_FALSE(c.observe(8, 8, w, h));        // top left
  EXPECT_FALSE(c.observe(8, 8, w, h));        // again: nothing new
  EXPECT_FALSE(c.observe(1919, 0, w, h));     // top right
  EXPECT_EQ(c.corners(), CornerExitCheck::kTopLeft | CornerExitCheck::kTopRight | CornerExitCheck::kBottomRight);
  EXPECT_FALSE(c.observe(9, 1079, w, h)) << "x = 9 is not the left corner";
  EXPECT_TRUE(c.observe(0, 1075, w, h));  // bottom left completes the set
  EXPECT_EQ(c.corners(), 0);
  EXPECT_FALSE(c.observe(0, 0, w, h));
}

}  // namespace
}  // namespace koromi::shell
