// The utility command run by scripts on the headless engine.
#include <gtest/gtest.h>

#include <filesystem>

#include "devtools/devtools.h"
#include "devtools_rig.h"
#include "format/engine_settings.h"
#include "persist/host_commands.h"
#include "platform/headless/headless_host.h"
#include "window/main_window.h"
#include "persist/registry_store.h"
#include "platform/headless/headless_window.h"
#include "platform/process.h"
#include "window/input.h"

namespace koromi::testing {
namespace {

// A script that runs `body` once, then waits.
std::string once(const std::string& declarations, const std::string& body) {
  // Declarations go before SYSTEM_START, the body runs once, and the idle loop then waits a frame
  // at a time forever, so the game keeps running while the test reads its variables.
  return declarations + "\nlabel SYSTEM_START\n" + body + "\nlabel idle\nwait 1\njump idle\n";
}

// One script run per row: the declarations, a body of util calls, and the variable whose dumped
// value is compared.
struct ResultCase {
  const char* name;
  const char* declarations;
  const char* body;
  const char* variable;
  std::string expected;  // as the variable dump prints it
};

TEST(UtilCommand, FunctionsGiveTheirResults) {
  // The administrator row expects whatever this process reports, so the test holds with or without
  // the rights.
  const std::string admin = platform::running_as_administrator() ? "1" : "0";
  // Worked rows: for function 23, names holds texts at 0, 1, 3 and 5, and counting from element 1
  // finds those at 1, 3 and 5, giving 3. For function 22, a += 12 // note splits into a, +=, 12
  // and the comment, giving 4, with both arrays filled from element 0 since i2 and i4 are zero.
  // Arrays are passed as references taken with @ into int variables.
  const ResultCase cases[] = {
      {"version", "global int r = -1", "util 1, into = r", "r", "502"},
      {"release data flag of a project run from its sources", "global int r = -1", "util 29, into = r", "r", "0"},
      {"administrator", "global int r = -1", "util 38, into = r", "r", admin},
      {"settings A and C start at 0", "global int r = -1\nglobal int c = -1", "util 56, into = r\nutil 20021, into = c",
       "c", "0"},
      {"edit box text set and read", "global text a = \"first\"\nglobal text b = \"second\"\nglobal text r",
       "util 10102, s1 = a\nutil 10104, s1 = b\nutil 10105, into = r", "r", "\"second\""},
      {"closed edit box reads empty", "global text a = \"first\"\nglobal text r = \"x\"",
       "util 10102, s1 = a\nutil 10103\nutil 10105, into = r", "r", "\"\""},
      {"no Windows folder", "global text r = \"x\"", "util 21031, into = r", "r", "\"\""},
      {"an unknown function does nothing", "global int r = 5", "util 4242, into = r", "r", "5"},
      {"count of non-empty texts from a start",
       "global text names[6]\nglobal int ref = 0\nglobal int from = 1\nglobal int r = -1",
       "names[0] = \"a\"\nnames[1] = \"b\"\nnames[3] = \"c\"\nnames[5] = \"d\"\nref = @names\nutil 23, into = r, i1 = "
       "ref, i2 = from",
       "r", "3"},
      {"token count of a source line",
       "global int kinds[16]\nglobal text texts[16]\nglobal int kref = 0\nglobal int tref = 0\nglobal int zero = 0\n"
       "global text line = \"a += 12 // note\"\nglobal int r = -1",
       "kref = @kinds\ntref = @texts\nutil 22, into = r, s1 = line, i1 = kref, i2 = zero, i3 = tref, i4 = zero", "r",
       "4"},
  };
  for (const ResultCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Every row gets a fresh project folder and game, so no variable or setting carries over from
    // the row before.
    ProjectFolder folder(once(c.declarations, c.body));
    Game game(folder.str());
    ASSERT_TRUE(game.start());
    // Two frames let the body under SYSTEM_START run before the variable is read.
    game.frames(2);
    EXPECT_EQ(game.value(c.variable), c.expected);
    // None of the functions, the unknown one included, may end the game.
    EXPECT_FALSE(game.engine->run_state().quit);
  }
}

// Function 22 with different starts for the two arrays. Kinds are written from element 2 (k0) and
// texts from element 1 (t0), so the line's five tokens land in kinds[2..6] and texts[1..5].
TEST(UtilCommand, TokensLandInTheTwoArraysFromTheirStarts) {
  ProjectFolder folder(
      once("global int kinds[8]\nglobal text texts[8]\nglobal int kref = 0\nglobal int tref = 0\nglobal int k0 = 2\n"
           "global int t0 = 1\nglobal text line = \"x++ \\\"a b\\\" /* c */ 0x1F\"\nglobal int r = -1",
           "kref = @kinds\ntref = @texts\nutil 22, into = r, s1 = line, i1 = kref, i2 = k0, i3 = tref, i4 = t0"));
  Game game(folder.str());
  ASSERT_TRUE(game.start());
  game.frames(2);
  EXPECT_EQ(game.value("r"), "5");
  // The elements are looked for as substrings of the whole variable dump rather than read one by
  // one.
  const std::string dump = game.vm().dump_variables();
  // kinds from element 2: name, operator, text, comment, number.
  for (const char* expected : {"[2] = 2", "[3] = 4", "[4] = 3", "[5] = 5", "[6] = 1"})
    EXPECT_NE(dump.find(expected), std::string::npos) << expected;
  // Token texts keep their source form: the quoted string keeps its quotes and the comment keeps
  // its markers.
  for (const char* expected :
       {"[1] = \"x\"", "[2] = \"++\"", "[3] = \"\\\"a b\\\"\"", "[4] = \"/* c */\"", "[5] = \"0x1F\""})
    EXPECT_NE(dump.find(expected), std::string::npos) << expected << "\n" << dump;
}

// Function 2 shows its text after "= ", and functions 10, 30 and 31 each show a box naming their
// number.
TEST(UtilCommand, MessageBoxesOfTheMessageAndTheRetiredFunctions) {
  ProjectFolder folder(once("global text m = \"hello\"", "util 2, s1 = m\nutil 10\nutil 30\nutil 31"));
  Game game(folder.str());
  ASSERT_TRUE(game.start());
  game.frames(2);
  std::vector<std::string> texts;
  for (const auto& b : game.boxes()) {
    EXPECT_EQ(b.caption, "");
    texts.push_back(b.text);
  }
  // The boxes come in the order of the instructions.
  EXPECT_EQ(texts, (std::vector<std::string>{"= hello", "COM:10 Deleted.", "COM:30 Deleted.", "COM:31 Deleted."}));
}

// Function 15 writes a text with a CRLF line end, 12 copies a file byte for byte, and 32 changes
// the current folder, after which the second write with a bare name lands in out/. The backslash
// in out\\note.txt is read back as a folder separator.
TEST(UtilCommand, WritesCopiesAndChangesFolder) {
  ProjectFolder folder(once(
      "global text out = \"out\\\\note.txt\"\nglobal text body = \"line one\"\nglobal text src = \"data/item.bin\"\n"
      "global text dst = \"copy.bin\"\nglobal text sub = \"out\"\nglobal text rel = \"rel.txt\"",
      "util 15, s1 = out, s2 = body\nutil 12, s1 = src, s2 = dst\nutil 32, s1 = sub\nutil 15, s1 = rel, s2 = body"));
  // The source holds a zero byte, so the string is built with its length, and the copy must keep
  // all four bytes.
  folder.write_text("data/item.bin", std::string("\x01\x02\x00\x03", 4));
  // The out folder exists before the run, ready for both writes into it.
  std::filesystem::create_directory(folder.path() / "out");
  Game game(folder.str());
  ASSERT_TRUE(game.start());
  game.frames(2);
  // Function 32 moved the process's current folder into the project folder, so the test moves it
  // to the temporary folder before going on.
  std::filesystem::current_path(std::filesystem::temp_directory_path());
  EXPECT_EQ(folder.read_text("out/note.txt"), "line one\r\n");
  EXPECT_EQ(folder.read_text("copy.bin"), std::string("\x01\x02\x00\x03", 4));
  // After function 32 relative paths start in the new current folder.
  EXPECT_EQ(folder.read_text("out/rel.txt"), "line one\r\n");
}

// A copy whose source is missing shows no box, creates no target and lets the script go on to r =
// 1.
TEST(UtilCommand, CopyOfAMissingFileIsSilent) {
  ProjectFolder folder(once("global text src = \"nothing.bin\"\nglobal text dst = \"copy.bin\"\nglobal int r = 0",
                            "util 12, s1 = src, s2 = dst\nr = 1"));
  Game game(folder.str());
  ASSERT_TRUE(game.start());
  game.frames(2);
  EXPECT_EQ(game.value("r"), "1");
  EXPECT_TRUE(game.boxes().empty());
  EXPECT_FALSE(std::filesystem::exists(folder.path() / "copy.bin"));
}

// One listing: the util function, its relative and folders flags, the extension filter, and the
// names expected in the dropped-file list.
struct ListCase {
  const char* name;
  int function;
  int relative;
  int folders;
  const char* extension;
  std::vector<std::string> expected;
};

// Listings fill the input's dropped-file list. With pics holding a.png, b.PNG, c.txt and the
// folder sub, the rows show three things: the filter takes the extension without its dot and in
// any case, folders come with a trailing slash and pass any filter, and sub/x.png is not listed.
TEST(UtilCommand, FolderListingsFillTheDroppedFileList) {
  const ListCase cases[] = {
      {"every file, no folders", 21, 1, 0, "", {"a.png", "b.PNG", "c.txt"}},
      {"by extension, any case", 21, 1, 0, "png", {"a.png", "b.PNG"}},
      {"folders too", 21, 1, 1, "txt", {"c.txt", "sub/"}},
  };
  for (const ListCase& c : cases) {
    SCOPED_TRACE(c.name);
    ProjectFolder folder(once("global text dir = \"pics\"\nglobal text ext = \"" + std::string(c.extension) +
                                  "\"\nglobal int rel = " + std::to_string(c.relative) +
                                  "\nglobal int dirs = " + std::to_string(c.folders),
                              "util " + std::to_string(c.function) + ", s1 = dir, s2 = ext, i1 = rel, i2 = dirs"));
    for (const char* f : {"pics/a.png", "pics/b.PNG", "pics/c.txt", "pics/sub/x.png"}) folder.write_text(f, "x");
    Game game(folder.str());
    ASSERT_TRUE(game.start());
    game.frames(2);
    window::Input& input = *game.engine->context().input;
    std::vector<std::string> listed;
    std::string name;
    // dropped_file returns false past the last name, which ends the loop.
    for (int64_t i = 0; input.dropped_file(i, name); ++i) listed.push_back(name);
    EXPECT_EQ(listed, c.expected);
  }
}

// Creates one file more than kMaxListedNames: the list stops at the limit, and the message box is
// shown once, not once for each file left over.
TEST(UtilCommand, ListingStopsAtItsLimitWithOneMessage) {
  ProjectFolder folder(
      once("global text dir = \"many\"\nglobal text ext\nglobal int rel = 1", "util 21, s1 = dir, s2 = ext, i1 = rel"));
  std::filesystem::create_directory(folder.path() / "many");
  for (size_t i = 0; i <= devtools::kMaxListedNames; ++i) {
    // Each stream creates an empty file and closes it at the end of the loop body.
    std::ofstream f(folder.path() / "many" / ("f" + std::to_string(i)));
  }
  Game game(folder.str());
  ASSERT_TRUE(game.start());
  game.frames(2);
  EXPECT_EQ(game.engine->context().input->dropped_count(), devtools::kMaxListedNames);
  ASSERT_EQ(game.boxes().size(), 1u);
  EXPECT_EQ(game.boxes()[0].text, "リストが 8192 個に達しました. 取得を中断します。");
}

// Three frames are run because the body waits one frame before its functions. Of these calls only
// 57 carries a value, and that 2 is checked in the debug-console field of kmcfg.dat read from
// disk.
TEST(UtilCommand, SwitchesWindowAndTimerPause) {
  ProjectFolder folder(
      once("global int two = 2", "wait 1\nutil 27\nutil 80\nutil 20011\nutil 20013\nutil 100\nutil 57, i1 = two"));
  Game game(folder.str());
  ASSERT_TRUE(game.start());
  game.frames(3);
  const devtools::Devtools& dt = *game.engine->context().devtools;
  EXPECT_TRUE(dt.draw_layers_during_video);
  EXPECT_TRUE(dt.switch_b);
  EXPECT_TRUE(dt.pause_while_dragging);
  EXPECT_EQ(game.vm().m_timers.manual, 1);
  EXPECT_FALSE(static_cast<platform::HeadlessWindow&>(game.engine->host().window()).shown());
  // Setting A is the debug-console option, saved in kmcfg.dat at once.
  const auto fields = format::parse_settings_fields(format::Bytes(folder.read("kmcfg.dat")));
  EXPECT_EQ(fields[format::kFieldDebugConsole], 2u);
}

// The body follows each function of the previous test with its neighbour number (28, 81, 20012,
// 20014, 110), so all switches end off and the window is shown again. With no wait in the body,
// one frame is enough.
TEST(UtilCommand, SwitchesTurnBackOff) {
  ProjectFolder folder(once("",
                            "util 27\nutil 28\nutil 80\nutil 81\nutil 20011\nutil 20012\nutil 20013\nutil 20014\n"
                            "util 100\nutil 110"));
  Game game(folder.str());
  ASSERT_TRUE(game.start());
  game.frames(1);
  const devtools::Devtools& dt = *game.engine->context().devtools;
  EXPECT_FALSE(dt.draw_layers_during_video);
  EXPECT_FALSE(dt.switch_b);
  EXPECT_FALSE(dt.pause_while_dragging);
  EXPECT_EQ(game.vm().m_timers.manual, 0);
  EXPECT_TRUE(static_cast<platform::HeadlessWindow&>(game.engine->host().window()).shown());
}

// The wait 1 in the body keeps function 120 from running before the start_program hook below is
// replaced.
TEST(UtilCommand, WebPageGoesToTheDesktopOpenerAsOneArgument) {
  ProjectFolder folder(once("global text url = \"https://example.org/a b;rm -rf x\"", "wait 1\nutil 120, s1 = url"));
  Game game(folder.str());
  ASSERT_TRUE(game.start());
  std::vector<std::vector<std::string>> started;
  // The hook records each argument vector instead of starting a program, and reports success.
  game.engine->context().devtools->hooks().start_program = [&](const std::vector<std::string>& argv) {
    started.push_back(argv);
    return true;
  };
  game.frames(3);
  ASSERT_EQ(started.size(), 1u);
  // The address, with its space and semicolon, reaches xdg-open as a single argument.
  EXPECT_EQ(started[0], (std::vector<std::string>{"xdg-open", "https://example.org/a b;rm -rf x"}));
}

// Functions 25, 26, 10201 and 21000 ask through the engine's input dialog: the script waits
// at the instruction until the player answers.
TEST(UtilCommand, DialogsAskThroughTheInputDialog) {
  // r and t are the expected values of the script variables n and t once the dialog is answered.
  struct Case {
    const char* what;
    const char* body;
    const char* typed;  // null: nothing typed
    int key;            // the key that answers
    std::string r, t;   // the variables afterwards
  };
  // Enter (0x0D) answers OK and Escape (0x1B) cancels. The edit dialog starts with a's text, so
  // typing abc gives firstabc and n = 1, while cancelling gives n = 0 and an empty t. The save
  // dialog appends the typed .bmp to first and leaves n at -1. The folder dialog, answered at
  // once, returns its starting folder a.
  const Case cases[] = {
      {"edit dialog, OK", "util 10201, into = n, s1 = a\nutil 10205, into = t", "abc", 0x0D, "1", "\"firstabc\""},
      {"edit dialog, cancelled", "util 10201, into = n, s1 = a\nutil 10205, into = t", "abc", 0x1B, "0", "\"\""},
      {"save dialog, OK", "util 25, into = t, s1 = a", ".bmp", 0x0D, "-1", "\"first.bmp\""},
      {"save dialog, cancelled leaves the variable", "util 26, into = t, s1 = a", nullptr, 0x1B, "-1", "\"kept\""},
      {"folder dialog, OK with the starting folder", "util 21000, into = t, s1 = a, s2 = b", nullptr, 0x0D, "-1",
       "\"first\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ProjectFolder folder(
        once("global text a = \"first\"\nglobal text b = \"title\"\nglobal int n = -1\n"
             "global text t = \"kept\"\nglobal int after = 0",
             std::string(c.body) + "\nafter = 1"));
    Game game(folder.str());
    ASSERT_TRUE(game.start());
    game.frames(3);
    // The instruction holds the script while the dialog is open, so the line after it has not run
    // yet.
    EXPECT_EQ(game.value("after"), "0") << "the script waits for the answer";
    ASSERT_TRUE(game.engine->subsystems().windows->dialog().is_open());
    auto& events = game.host->headless_events();
    if (c.typed) {
      platform::Event typed{platform::EventType::TextInput};
      typed.text = c.typed;
      events.push(typed);
    }
    platform::Event key{platform::EventType::KeyDown};
    key.key = c.key;
    events.push(key);
    key.type = platform::EventType::KeyUp;
    events.push(key);
    // Queued events are handled only here, as between two frames, so the typed text and the key
    // are pushed first; the key goes down and then up.
    game.engine->pump_events_while_paused();  // the main loop's turn between two frames
    game.frames(2);
    EXPECT_EQ(game.value("after"), "1");
    EXPECT_EQ(game.value("n"), c.r);
    EXPECT_EQ(game.value("t"), c.t);
  }
}

// The edit box's place in the tests below: 120 x 22 at (20, 30).
constexpr const char* kEditBoxPlace = "global int x = 20\nglobal int y = 30\nglobal int w = 120\nglobal int h = 22\n";

// The edit box is drawn over the main window; a click in it gives it the focus (and the
// host's text input), typing edits it at the caret, a click elsewhere takes the focus away
// and goes on to the game.
TEST(UtilCommand, TheEditBoxIsDrawnAndEditedWhileItHasTheFocus) {
  // The idle loop reads the box's text into t every frame and counts the clicks that reach the
  // script through $click, clearing it each time.
  ProjectFolder folder(
      "global text a = \"abc\"\nglobal text t = \"\"\nglobal int clicks = 0\n" + std::string(kEditBoxPlace) +
      "label SYSTEM_START\nutil 10102, s1 = a, i1 = x, i2 = y, i3 = w, i4 = h\n"
      "label idle\nutil 10105, into = t\nif $click != 0 {\n  clicks += 1\n  $click = 0\n}\nwait 1\njump idle\n");
  Game game(folder.str());
  ASSERT_TRUE(game.start());
  game.frames(2);
  auto& window = game.host->headless_window();
  EXPECT_EQ(game.value("t"), "\"abc\"");
  // The box's corner (20, 30) shows the grey edge; (21, 50) lies inside the 22-pixel height and
  // shows the white field.
  EXPECT_EQ(window.pixel(20, 30), 0xFF808080u) << "the edge";
  EXPECT_EQ(window.pixel(21, 50), 0xFFFFFFFFu) << "the field";
  EXPECT_FALSE(window.text_input());

  auto& events = game.host->headless_events();
  auto click = [&](int x, int y) {
    platform::Event e{platform::EventType::MouseButton};
    e.button = platform::MouseButton::Left;
    e.x = x;
    e.y = y;
    e.down = true;
    events.push(e);
    e.down = false;
    events.push(e);
  };
  auto type = [&](const char* text) {
    platform::Event e{platform::EventType::TextInput};
    e.text = text;
    events.push(e);
  };
  auto key = [&](int code) {
    platform::Event e{platform::EventType::KeyDown};
    e.key = code;
    events.push(e);
    e.type = platform::EventType::KeyUp;
    events.push(e);
  };
  // Traced: the click puts the caret after abc, and typing makes abcxy. Left moves the caret
  // before y, z makes abcxzy, backspace removes z and delete removes y, leaving abcx.
  click(100, 40);  // right of the text: the caret at its end
  type("xy");
  key(0x25);  // left
  type("z");
  key(0x08);  // backspace takes the z
  key(0x2E);  // delete takes the y
  game.engine->pump_events_while_paused();
  game.frames(2);
  EXPECT_EQ(game.value("t"), "\"abcx\"");
  EXPECT_TRUE(window.text_input());
  EXPECT_EQ(window.pixel(20, 30), 0xFF3399FFu) << "the edge of the box with the focus";
  EXPECT_EQ(game.value("clicks"), "0") << "the click in the box is the box's";

  // 300 more characters are offered but only 252 fit: abcx is 4 of the box's 256.
  type(std::string(300, 'q').c_str());
  game.engine->pump_events_while_paused();
  game.frames(1);
  EXPECT_EQ(game.value("t"), "\"abcx" + std::string(252, 'q') + "\"") << "256 characters at most";

  // (300, 200) lies outside the box, so the box loses the focus and the host's text input, the
  // edge turns grey again and the click reaches the script.
  click(300, 200);
  game.engine->pump_events_while_paused();
  game.frames(2);
  EXPECT_FALSE(window.text_input());
  EXPECT_EQ(game.value("clicks"), "1") << "a click elsewhere reaches the game";
  EXPECT_EQ(window.pixel(20, 30), 0xFF808080u);
}

// The script gives the focus, replaces the text and closes the box.
TEST(UtilCommand, TheScriptFocusesSetsAndClosesTheEditBox) {
  // The script's timeline: open the box and focus it with 20005, wait, set b's text and read it
  // into t, wait, close the box and read it into u, then ask for the focus again.
  ProjectFolder folder(
      once("global text a = \"abc\"\nglobal text b = \"new\"\nglobal text t = \"\"\nglobal text u = \"x\"\n" +
               std::string(kEditBoxPlace),
           "util 10102, s1 = a, i1 = x, i2 = y, i3 = w, i4 = h\nutil 20005\nwait 3\nutil 10104, s1 = b\n"
           "util 10105, into = t\nwait 3\nutil 10103\nutil 10105, into = u\nutil 20005"));
  Game game(folder.str());
  ASSERT_TRUE(game.start());
  auto& window = game.host->headless_window();
  // The host's text input follows at the main loop's next turn between frames.
  game.frames(2);
  game.engine->pump_events_while_paused();
  EXPECT_TRUE(window.text_input());
  game.frames(3);
  EXPECT_EQ(game.value("t"), "\"new\"");
  // Four frames pass the second wait, the close, the read into u and the last focus request, whose
  // effect again needs the pump.
  game.frames(4);
  game.engine->pump_events_while_paused();
  EXPECT_EQ(game.value("u"), "\"\"");
  EXPECT_FALSE(window.text_input()) << "a closed box cannot take the focus";
  EXPECT_FALSE(game.engine->subsystems().windows->edit_box().is_open());
  EXPECT_NE(window.pixel(21, 50), 0xFFFFFFFFu) << "the box is gone from the picture";
}

// Functions 33, 36 and 37 on the registry store, keys relative to HKEY_CURRENT_USER.
TEST(UtilCommand, RegistryCleanUpDeletesValuesAndLoneKeys) {
  // Script keys lack the root, which is taken as HKEY_CURRENT_USER, and forward slashes as in
  // Software/Maker/Old work like backslashes. The last two calls, with an empty key, must change
  // nothing.
  ProjectFolder folder(
      once("global text game = \"Software\\\\Maker\\\\Game\"\nglobal text slashed = \"Software/Maker/Old\"\n"
           "global text parent = \"Software\\\\Maker\\\\Tree\"\nglobal text volume = \"Volume\"\n"
           "global text name = \"Name\"\nglobal text none = \"\"",
           "wait 1\nutil 36, s1 = game, s2 = volume\nutil 33, s1 = slashed, s2 = name\nutil 37, s1 = parent\n"
           "util 37, s1 = none\nutil 33, s1 = none, s2 = name"));
  Game game(folder.str());
  ASSERT_TRUE(game.start());
  persist::RegistryStore& store = game.engine->context().host_services->registry;
  // The store is redirected into the project folder and filled after start but before any frame,
  // which the wait 1 at the head of the body allows for.
  store.set_path((folder.path() / "registry.ini").string());
  const std::string hkcu = "HKEY_CURRENT_USER\\Software\\Maker\\";
  ASSERT_TRUE(store.write(hkcu + "Game", "Volume", "80"));
  ASSERT_TRUE(store.write(hkcu + "Game", "Name", "kept"));
  ASSERT_TRUE(store.write(hkcu + "Old", "Name", "x"));
  ASSERT_TRUE(store.write(hkcu + "Old", "Other", "y"));
  ASSERT_TRUE(store.write(hkcu + "Tree", "Top", "1"));
  ASSERT_TRUE(store.write(hkcu + "Tree\\Sub", "Deep", "2"));
  ASSERT_TRUE(store.write("HKEY_LOCAL_MACHINE\\Software\\Maker\\Game", "Volume", "10"));
  game.frames(3);
  struct Case {
    std::string key, name;
    bool present;
  };
  const Case cases[] = {
      {hkcu + "Game", "Volume", false},  // 36: the value goes
      {hkcu + "Game", "Name", true},     // its neighbour and the key stay
      {hkcu + "Old", "Name", false},     // 33: the value, then the key with what was left in it
      {hkcu + "Old", "Other", false},
      {hkcu + "Tree", "Top", true},  // 37 leaves a key that has keys below it
      {hkcu + "Tree\\Sub", "Deep", true},
      {"HKEY_LOCAL_MACHINE\\Software\\Maker\\Game", "Volume", true},  // other roots are never touched
  };
  for (const Case& c : cases) {
    std::string value;
    EXPECT_EQ(store.read(c.key, c.name, value), c.present) << c.key << " " << c.name;
  }
  EXPECT_FALSE(game.engine->run_state().quit);
}

TEST(UtilCommand, FreeSpaceOfTheGameVolume) {
  ProjectFolder folder(once("global text drive = \"C:\\\\\"\nglobal int r = -1", "util 34, into = r, s1 = drive"));
  Game game(folder.str());
  ASSERT_TRUE(game.start());
  game.frames(2);
  const auto space = std::filesystem::space(folder.path());
  const int64_t reported = std::stoll(game.value("r"));
  EXPECT_GT(reported, 0);
  // Other processes change the free space during the run, so a 64 MiB gap is allowed.
  EXPECT_NEAR(double(reported), double(space.available), 64.0 * 1024 * 1024);
}

// Function 52 writes a line to debuglog.txt and 51 deletes the file, so only the line written
// after the delete survives.
TEST(UtilCommand, LogWritesThroughTheScript) {
  ProjectFolder folder(
      once("global text a = \"first 100%%\"\nglobal text b = \"second\"", "util 52, s1 = a\nutil 51\nutil 52, s1 = b"));
  // A log from an earlier run must be gone after function 51.
  folder.write_text("debuglog.txt", "from an earlier run\n");
  Game game(folder.str());
  ASSERT_TRUE(game.start());
  game.frames(2);
  const std::string log = folder.read_text("debuglog.txt");
  // Deleting the log starts a new file with its header at the next write.
  EXPECT_EQ(log.find("earlier"), std::string::npos);
  // a's line went to the file that 51 deleted.
  EXPECT_EQ(log.find("first"), std::string::npos);
  EXPECT_EQ(log.rfind("//----", 0), 0u);
  EXPECT_NE(log.find("\nsecond\n"), std::string::npos);
}

}  // namespace
}  // namespace koromi::testing
