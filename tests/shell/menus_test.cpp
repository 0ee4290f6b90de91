// The menus the engine draws: the main window's menu bar and the pop-up menus, driven by
// scripted mouse and keys on the headless host, with what the scripts read of the choices.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/object_tree.h"
#include "platform/headless/headless_window.h"
#include "shell/script_run.h"
#include "window/menu_ui.h"
#include "window/menus.h"

namespace koromi::shell {
namespace {

using window::MenuEntry;
using window::MenuUi;

// A menu tree "main/" with two groups, and a script that logs every menu command it sees
// (up to 8) and counts the presses the game itself saw.
const char* const kMenuGame = R"(int seen[8]
int n = 0
int presses = 0
label SYSTEM_START
menu.item path = "main/", order = 1
menu.item path = "main/File/", order = 1
menu.item path = "main/File/open", text = "&Open", order = 1, command = 101
menu.item path = "main/File/hidden", text = "Hidden", order = 2, shown = 0, command = 102
menu.item path = "main/File/sep", text = "", order = 3
menu.item path = "main/File/off", text = "Off", order = 4, enabled = 0, command = 104
menu.item path = "main/File/quit", text = "Quit\tCtrl+Q", order = 5, command = 0x12345
menu.item path = "main/Edit/", order = 2
menu.item path = "main/Edit/undo", text = "Undo", order = 1, command = 201
menu.item path = "main/Edit/More/", order = 2
menu.item path = "main/Edit/More/deep", text = "Deep", order = 1, command = 301
menu.item path = "main/help", text = "Help", order = 3, command = 401
window 0, menu = "main/"
loop {
  if $menu_command != 0 {
    seen[n] = $menu_command
    n += 1
    $menu_command = 0
  }
  if $click != 0 {
    presses += 1
    $click = 0
  }
  wait 1
}
)";

// The places of the layout: the bar's entries are "File" (x 0..47), "Edit" (48..95) and
// the plain item "Help" (96..143);
// File's menu starts at y 22 with Open (22..41), the separator (42..49), Off (50..69) and
// Quit (70..89); Edit's menu at x 48 holds Undo (22..41) and More (42..61), whose
// submenu opens to its right.
std::vector<int64_t> seen(ScriptRun& r) {
  std::vector<int64_t> out;
  for (int64_t k = 0; k < r.i(1001); ++k) out.push_back(r.engine->subsystems().vm->variables().read_int(1000, k));
  return out;
}

TEST(Menus, TheBarReportsChoicesMadeWithTheMouse) {
  struct Case {
    const char* what;
    const char* input;
    std::vector<int64_t> seen;
    int64_t presses;  // what reached the game
  };
  const Case cases[] = {
      {"an item of a bar menu", "2 mouse move 300 300\n3 mouse click left 20 10\n5 mouse click left 20 30\n", {101}, 0},
      {"a disabled item and a separator choose nothing and keep the menu open",
       "3 mouse click left 20 10\n5 mouse click left 20 60\n7 mouse click left 20 45\n9 mouse click left 20 80\n",
       {0x2345},
       0},
      {"moving along the bar switches menus; a submenu opens on hover",
       "3 mouse click left 20 10\n5 mouse move 60 10\n7 mouse move 70 50\n9 mouse click left 160 50\n",
       {301},
       0},
      {"a press beside the menus closes them and reaches nothing",
       "3 mouse click left 20 10\n5 mouse click left 400 400\n8 mouse click left 400 400\n",
       {},
       1},
      {"the bar shows only near the top: a press below it is the game's", "3 mouse click left 20 30\n", {}, 1},
      {"a plain item on the bar", "3 mouse click left 100 10\n", {401}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScriptRun r(kMenuGame, c.input, 14);
    ASSERT_TRUE(r.run());
    EXPECT_EQ(r.engine->errors().last_code(), 0);
    EXPECT_EQ(seen(r), c.seen);
    EXPECT_EQ(r.i(1002), c.presses);
  }
}

TEST(Menus, KeysNavigateMenusAndShortcutsChooseDirectly) {
  struct Case {
    const char* what;
    const char* input;
    std::vector<int64_t> seen;
  };
  const Case cases[] = {
      {"arrows walk past the separator, enter chooses",
       "3 mouse click left 20 10\n5 key press down\n6 key press down\n7 key press down\n8 key press enter\n",
       {0x2345}},
      {"a mnemonic chooses its item", "3 mouse click left 20 10\n5 key press o\n", {101}},
      {"right passes over a bar item without a menu",
       "3 mouse click left 60 10\n5 key press right\n6 key press enter\n",
       {101}},
      {"right moves to the next bar menu, escape closes it",
       "3 mouse click left 20 10\n5 key press right\n6 key press enter\n8 mouse click left 20 10\n9 key press escape\n"
       "10 key press enter\n",
       {201}},
      {"a shortcut written after a tab", "3 key down ctrl\n4 key press q\n5 key up ctrl\n6 key press q\n", {0x2345}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScriptRun r(kMenuGame, c.input, 14);
    ASSERT_TRUE(r.run());
    EXPECT_EQ(seen(r), c.seen);
  }
}

// The bar and an open menu drawn over the game's picture, in the presented frame.
TEST(Menus, TheBarAndItsMenuAreDrawnOverThePicture) {
  ScriptRun r(kMenuGame, "3 mouse move 300 300\n5 mouse click left 20 10\n7 mouse move 20 30\n", 9);
  std::vector<uint8_t> before;
  auto& w = static_cast<platform::HeadlessWindow&>(r.host->window());
  r.engine->hooks().begin_frame = [&] {
    if (r.frames() == 3) before = w.last_frame();
  };
  ASSERT_TRUE(r.run());
  auto pixel = [](const std::vector<uint8_t>& f, int x, int y) {
    const size_t at = (size_t(y) * 640 + size_t(x)) * 4;
    return uint32_t(f[at]) | uint32_t(f[at + 1]) << 8 | uint32_t(f[at + 2]) << 16;
  };
  ASSERT_EQ(before.size(), 640u * 480 * 4);
  EXPECT_EQ(pixel(before, 300, 5), 0x000000u) << "no bar while the cursor is away from it";
  const std::vector<uint8_t>& after = w.last_frame();
  ASSERT_EQ(after.size(), 640u * 480 * 4);
  EXPECT_EQ(pixel(after, 300, 5), 0xF0F0F0u) << "the bar across the top";
  EXPECT_EQ(pixel(after, 2, 5), 0x3399FFu) << "the open entry highlighted";
  EXPECT_EQ(pixel(after, 60, 24), 0x3399FFu) << "the item under the cursor highlighted";
  EXPECT_EQ(pixel(after, 60, 55), 0xF0F0F0u) << "a disabled item is not";
  EXPECT_EQ(pixel(after, 300, 300), 0x000000u) << "the picture beside the menu";
}

const char* const kPopupGame = R"(int seen[4]
int n = 0
label SYSTEM_START
menu.item path = "pop/", order = 1
menu.item path = "pop/a", text = "A", order = 1, command = 11
menu.item path = "pop/b", text = "B", order = 2, command = 12
menu.item path = "empty/", order = 2
loop {
  $menu_command = -1
  menu.popup path = "pop/", now = 1
  while $menu_command == -1 {
    wait 1
  }
  seen[n] = $menu_command
  n += 1
  if n == 2 {
    $menu_command = -1
    menu.popup path = "empty/", now = 1
    seen[n] = $menu_command
    n += 1
    $menu_command = -1
    menu.popup path = "pop/", now = 0
    seen[n] = $menu_command
    n += 1
    loop {
      wait 1
    }
  }
}
)";

TEST(Menus, PopupMenusReportTheChoiceOrZero) {
  // The pop-up opens one pixel off the cursor at (200, 200): A at y 203..222, B below.
  ScriptRun r(kPopupGame, "1 mouse move 200 200\n3 mouse click left 230 230\n6 mouse click right 10 10\n", 12);
  ASSERT_TRUE(r.run());
  EXPECT_EQ(r.engine->errors().last_code(), 0);
  // B; nothing (a press beside it); an empty group at once; `now` other than 1 does nothing.
  EXPECT_EQ(seen(r), (std::vector<int64_t>{12, 0, 0, -1}));
}

TEST(Menus, APopupIgnoresTheReleaseOfThePressThatOpenedIt) {
  const char* game = R"(int seen[4]
int n = 0
label SYSTEM_START
menu.item path = "pop/", order = 1
menu.item path = "pop/a", text = "A", order = 1, command = 11
$menu_command = -1
loop {
  if $click != 0 {
    $click = 0
    menu.popup path = "pop/", now = 1
  }
  if $menu_command != -1 {
    seen[n] = $menu_command
    n += 1
    $menu_command = -1
  }
  wait 1
}
)";
  // The right button goes down at frame 3 and up at 6, over where the pop-up opens.
  ScriptRun r(game, "3 mouse down right 100 100\n6 mouse up right\n", 10);
  ASSERT_TRUE(r.run());
  EXPECT_EQ(seen(r), std::vector<int64_t>{});
  EXPECT_EQ(r.windows().menu_ui().open_depth(), 1);
}

// The tray icon has no notification area to live in: its menu opens from the window's
// context-menu key while the icon is added.
TEST(Menus, TheTrayMenuOpensFromTheContextMenuKey) {
  struct Case {
    const char* what;
    int action;
    std::vector<int64_t> seen;
  };
  const Case cases[] = {{"icon added", 1, {21}}, {"icon removed", 0, {}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScriptRun r(
        "int seen[4]\nint n = 0\nint presses = 0\nlabel SYSTEM_START\n"
        "menu.item path = \"tray/\", order = 1\n"
        "menu.item path = \"tray/show\", text = \"Show\", order = 1, command = 21\n"
        "tray action = " +
            std::to_string(c.action) +
            ", tip = \"game\", menu = \"tray/\"\n"
            "loop {\n  if $menu_command != 0 {\n    seen[n] = $menu_command\n    n += 1\n"
            "    $menu_command = 0\n  }\n  wait 1\n}\n",
        "2 mouse move 100 100\n3 key press 0x5D\n5 mouse click left 130 110\n", 8);
    ASSERT_TRUE(r.run());
    EXPECT_EQ(seen(r), c.seen);
  }
}

TEST(Menus, BadMenuPathsAndTreesTooLargeForASet) {
  struct Case {
    const char* what;
    std::string lines;
    int code;
  };
  // 130 groups with an item each: with the pop-up menu itself, more menus than a set holds.
  const std::string wide =
      "menu.item path = \"g/\", order = 1\nwhile k < 130 {\n"
      "  menu.item path = \"g/s\" + text(k) + \"/\", order = 1\n"
      "  menu.item path = \"g/s\" + text(k) + \"/x\", text = \"x\", order = 1\n  k += 1\n}\n"
      "window 0, menu = \"g/\"\nmenu.popup path = \"g/\", now = 1\n";
  const Case cases[] = {
      {"a pop-up of no group", "menu.popup path = \"none/\", now = 1\n", 101250},
      {"a pop-up of an item", "menu.item path = \"it\", text = \"x\", order = 1\nmenu.popup path = \"it\", now = 1\n",
       101250},
      {"a bar of no group", "window 0, menu = \"none/\"\n", 101250},
      {"more than 127 menus: no bar and no pop-up", wide, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScriptRun r("int after = 0\nint k = 0\nlabel SYSTEM_START\n" + c.lines + "after = 1\nloop {\n  wait 1\n}\n", "", 4);
    ASSERT_TRUE(r.run());
    EXPECT_EQ(r.engine->errors().last_code(), c.code);
    if (c.code == 0) {
      EXPECT_EQ(r.i(1000), 1);
      EXPECT_FALSE(r.windows().menu_ui().has_bar());
      EXPECT_EQ(r.windows().menu_ui().open_depth(), 0);
    }
  }
}

TEST(Menus, LargeMenusOpenAndAreCutAtTheWindowsEdge) {
  std::string lines = "menu.item path = \"big/\", order = 1\n";
  const std::string long_text(4095, 'W');
  lines += "menu.item path = \"big/long\", text = \"" + long_text + "\", order = 1, command = 7\n";
  lines +=
      "while k < 3000 {\n  menu.item path = \"big/i\" + text(k), text = \"item\", order = 2, command = 8\n"
      "  k += 1\n}\n";
  ScriptRun r("int k = 0\nlabel SYSTEM_START\n" + lines + "menu.popup path = \"big/\", now = 1\nloop {\n  wait 1\n}\n",
              "1 mouse move 600 470\n4 mouse click left 5 5\n", 8);
  ASSERT_TRUE(r.run());
  EXPECT_EQ(r.engine->errors().last_code(), 0);
  // The menu is wider and taller than the window: it starts at the client's corner, so the
  // press at (5, 5) lands on its first item.
  EXPECT_EQ(r.windows().request(window::Windows::kMenuCommand), 7);
}

TEST(Menus, CaptionsGiveMnemonicsAndShortcuts) {
  struct Case {
    const char* caption;
    std::string text;
    int underline;
    int mnemonic;
    std::string shortcut;
    int key;
    bool ctrl, shift;
  };
  const Case cases[] = {
      {"&File", "File", 0, 'F', "", 0, false, false},
      {"Save &As\tCtrl+Shift+S", "Save As", 5, 'A', "Ctrl+Shift+S", 'S', true, true},
      {"Fish && Chips", "Fish & Chips", -1, 0, "", 0, false, false},
      {"\x8f\x49\x97\xb9(&X)", "\x8f\x49\x97\xb9(X)", 5, 'X', "", 0, false, false},  // 終了(&X)
      {"Reload\tF5", "Reload", -1, 0, "F5", 0x74, false, false},
      {"Odd\tCtrl+", "Odd", -1, 0, "Ctrl+", 0, false, false},
      {"End&", "End&", -1, 0, "", 0, false, false},
      // A trail byte that looks like '&' is part of its character, not a mark.
      {"\x83\x26x", "\x83\x26x", -1, 0, "", 0, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.caption);
    MenuEntry e;
    MenuUi::parse_caption(c.caption, e);
    EXPECT_EQ(e.text, c.text);
    EXPECT_EQ(e.underline, c.underline);
    EXPECT_EQ(e.mnemonic, c.mnemonic);
    EXPECT_EQ(e.shortcut, c.shortcut);
    EXPECT_EQ(e.shortcut_key, c.key);
    EXPECT_EQ(e.shortcut_ctrl, c.ctrl);
    EXPECT_EQ(e.shortcut_shift, c.shift);
  }
}

}  // namespace
}  // namespace koromi::shell
