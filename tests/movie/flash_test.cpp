// Flash movies cannot be created on this platform: the command keeps its state, shows the
// missing-component message when asked to play, and the game goes on.
#include <gtest/gtest.h>

#include "movie_rig.h"

namespace koromi::movie::testing {
namespace {

// Globals are numbered in declaration order: fl_playing 0, fl_x 1, fl_width 2, fl_height 3,
// fl_frames 4, after 5. Playing and frames start at 9, so a query that writes 0 shows up.
TEST(FlashScript, PlayingFailsWithItsMessageAndTheStateStays) {
  ScriptGame game(
      "global int fl_playing = 9\nglobal int fl_x = 0\nglobal int fl_width = 0\nglobal int fl_height = 0\n"
      "global int fl_frames = 9\nglobal int after = 0\n"
      "label SYSTEM_START\n"
      "flash \"anim/intro.swf\", play = 1, x = 10, value = 5\n"
      "flash x += 5\n"
      "flash.query playing = 1, into = fl_playing\n"
      "flash.query x = 1, into = fl_x\n"
      "flash.query width = 1, into = fl_width\n"
      "flash.query height = 1, into = fl_height\n"
      "flash.query frames = 1, into = fl_frames\n"
      "after = 1\n"
      "label spin\nwait 1\njump spin\n");
  // The movie file exists, so the failure seen here is not the 104060 of a missing file that the
  // next test expects.
  game.game.write("anim/intro.swf", std::vector<uint8_t>{'F', 'W', 'S', 9});
  ASSERT_TRUE(game.start());
  ASSERT_TRUE(game.step());
  ASSERT_TRUE(game.step());
  EXPECT_EQ(game.last_error(), 0);
  EXPECT_EQ(game.global(5), 1) << "the game goes on";
  EXPECT_EQ(game.global(0), 0);
  // x = 10 and then x += 5 gives 15, so the command keeps its values although playing failed.
  EXPECT_EQ(game.global(1), 15);
  EXPECT_EQ(game.global(2), 160) << "absent sizes take the screen's";
  EXPECT_EQ(game.global(3), 120);
  EXPECT_EQ(game.global(4), 0) << "no running movie, no frame count";
  auto boxes = game.boxes();
  ASSERT_EQ(boxes.size(), 1u);
  // Exactly one message box is shown, and it holds the missing-component text.
  EXPECT_EQ(boxes[0].text, "ATL.DLLが見つかりませんでした。");
}

TEST(FlashScript, AMissingMovieFileIsReported) {
  ScriptGame game(
      "global int after = 0\nlabel SYSTEM_START\nflash \"none.swf\", play = 1\nafter = 1\n"
      "label spin\nwait 1\njump spin\n");
  ASSERT_TRUE(game.start());
  game.step();
  // 104060 is the missing-file error, and after stays 0, so the error stopped the script.
  EXPECT_EQ(game.last_error(), 104060);
  EXPECT_EQ(game.global(0), 0);
}

}  // namespace
}  // namespace koromi::movie::testing
