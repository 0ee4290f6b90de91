// The host commands run by game scripts in a headless engine, on temporary game folders:
// clipboard, text files, files and folders, saving layer images, preloading, the file
// query and the registry.
#include <gtest/gtest.h>

#include <spng.h>
#include <webp/decode.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/error_reporter.h"
#include "data/image_loader.h"
#include "persist/host_commands.h"
#include "shell/engine_fixture.h"
#include "shell/subsystems.h"
#include "text/message_record.h"
#include "text/text.h"
#include "text/png_io.h"
#include "vm/vm.h"

namespace koromi::persist {
namespace {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;

// Copies the characters of s byte for byte, so test data written with byte escapes reaches files
// and comparisons unchanged.
std::vector<uint8_t> bytes_of(std::string_view s) { return {s.begin(), s.end()}; }

// A game whose SYSTEM_START runs `body` once and then waits; the declarations come first,
// so the first declared variable is number 1000, the next 1001, and so on.
class ScriptRun {
 public:
  // Compiles one script file made of the declarations, the SYSTEM_START label, the body and an
  // idle loop that waits a frame and jumps back. After the body the task therefore keeps waiting,
  // and later frames re-run nothing. Setting preload writes a kmcfg.dat; the preloading test
  // expects images to be cached only when it is set.
  ScriptRun(const std::string& declarations, const std::string& body, bool preload = false) {
    kmc::CompileOptions options;
    auto compiled = kmc::compile(
        {{"start.kms", declarations + "\nlabel SYSTEM_START\n" + body + "\nlabel idle\nwait 1\njump idle\n"}}, options);
    // A failed compile is recorded but construction goes on, leaving the game folder without
    // script binaries, so the later checks fail too.
    EXPECT_TRUE(compiled.ok()) << (compiled.ok() ? "" : "does not compile");
    for (const auto& [name, bytes] : compiled.files)
      if (name != "kmcfg.kbn") game.write("kmbin/" + name, bytes);
    if (preload) {
      format::SettingsFields fields{};
      // Only field 3 is set; the others keep the zeros from value-initialisation.
      fields[3] = 1;
      game.write("kmcfg.dat", format::write_settings_fields(fields));
    }
  }
  // Starts the engine (files the test wrote before are there) and runs `frames` frames.
  void run(int frames = 1) {
    // The engine is built at the first run, so files the test writes and a before_first_frame hook
    // set after construction are in place. Later calls only step more frames on the same engine
    // and variables.
    if (!engine) {
      engine = std::make_unique<koromi::testing::HeadlessEngine>(game.str(), std::vector<std::string>{}, 50);
      // enter() returning -1 and initialize() returning Continue are what a normal start gives; if
      // either differs, run stops before any frame.
      ASSERT_EQ((*engine)->enter(), -1);
      ASSERT_EQ((*engine)->initialize(), shell::StepResult::Continue);
      // Pointed into the game folder before the hook runs, so the hook's registry writes, the
      // script's reads and the file the registry test inspects are all the same file.
      services().registry.set_path(game.file("config/registry.ini"));
      // Runs after initialisation but before the first frame step, so clipboard text, variable
      // values or message record contents it sets are what the script's first commands see.
      if (before_first_frame) before_first_frame(*this);
    }
    for (int i = 0; i < frames; ++i) (*engine)->frame_step();
  }
  HostServices& services() { return *(*engine)->subsystems().host_services; }
  vm::Variables& vars() { return (*engine)->subsystems().vm->variables(); }
  int64_t int_at(uint32_t n, int64_t i = 0) { return vars().read_int(n, i); }
  double float_at(uint32_t n, int64_t i = 0) { return vars().read_float(n, i); }
  std::string text_at(uint32_t n, int64_t i = 0) { return std::string(vars().read_text(n, i)); }
  // Reads elements 0 to count-1 of variable n, so a whole array can be compared in one
  // expectation.
  Strings texts(uint32_t n, int count) {
    Strings out;
    for (int i = 0; i < count; ++i) out.push_back(text_at(n, i));
    return out;
  }
  // Tests compare this with 0 when no command should have failed.
  int error() { return (*engine)->errors().last_code(); }
  std::vector<platform::HeadlessMessageBoxes::Shown> boxes() { return engine->boxes(); }
  platform::HeadlessHost& host() { return *engine->host; }

  koromi::testing::GameFolder game;
  std::unique_ptr<koromi::testing::HeadlessEngine> engine;
  // Empty unless a test sets it; run calls it at most once, when the engine is created.
  std::function<void(ScriptRun&)> before_first_frame;
};

// ----- clipboard ----------------------------------------------------------------------------

TEST(ClipboardCommands, SetGivesTheHostUtf8AndGetTakesItBack) {
  // back is variable 1000: the script puts the text on the clipboard and reads it back into it
  // within the first frame.
  ScriptRun r("text back = \"unset\"", "clipboard.set text = \"コピー a;b\"\nclipboard.get into = back");
  r.run();
  std::string host_text;
  // The host side holds UTF-8, while the variable gets Shift-JIS bytes for the same characters, so
  // the commands convert in both directions.
  ASSERT_TRUE(r.host().memory_clipboard().get_text(host_text));
  EXPECT_EQ(host_text, "コピー a;b");
  EXPECT_EQ(r.text_at(1000), "\x83\x52\x83\x73\x81\x5b a;b");
  EXPECT_EQ(r.error(), 0);
}

TEST(ClipboardCommands, GetDropsControlsKeepsCharactersWholeAndStopsAt1024Bytes) {
  struct Case {
    std::string clipboard;
    std::string expected;
  };
  std::string long_ascii(2000, 'x');
  std::string wide;  // 700 x "あ": 1400 bytes in Shift-JIS
  for (int i = 0; i < 700; ++i) wide += "あ";
  std::string odd = "z" + wide;  // 1 + 2k bytes: the character at byte 1023 does not fit
  // In the fourth case the newlines are dropped, yet "tail" is lost too. Counting them, the text
  // is 1000 + 100 + 4 = 1104 bytes, so the 1024-byte cut falls among the newlines and nothing
  // after them survives.
  const Case cases[] = {
      {"a\tb", "ab"},
      {"line1\r\nline2", "line1line2"},
      {long_ascii, std::string(1024, 'x')},
      {std::string(1000, 'c') + std::string(100, '\n') + "tail", std::string(1000, 'c')},
      {wide,
       [] {
         std::string s;
         // 512 two-byte characters fill exactly 1024 bytes; the remaining 188 of the 700 are cut.
         for (int i = 0; i < 512; ++i) s += "\x82\xa0";
         return s;
       }()},
      {odd,
       [] {
         std::string s = "z";
         // 1 + 511 × 2 = 1023 bytes. The next character would need bytes 1023 and 1024, so it is
         // left out whole rather than split.
         for (int i = 0; i < 511; ++i) s += "\x82\xa0";
         return s;
       }()},
      {"snow ☃ man", "snow ? man"},  // not in Shift-JIS
      {"", ""},
  };
  for (const Case& c : cases) {
    ScriptRun r("text back = \"unset\"", "clipboard.get into = back");
    // Each case gets a fresh engine, and the hook puts its clipboard text in place before the
    // command runs; capturing c by reference is fine because run finishes within the loop body.
    r.before_first_frame = [&c](ScriptRun& run) { run.host().memory_clipboard().set_text(c.clipboard); };
    r.run();
    // The first 40 bytes of the clipboard text identify the failing case.
    EXPECT_EQ(r.text_at(1000), c.expected) << c.clipboard.substr(0, 40);
  }
}

TEST(ClipboardCommands, GetWithoutTextWaitsAFrameAndStoresNothing) {
  ScriptRun r("text back = \"unset\"\nint after = 0", "clipboard.get into = back\nafter = 1");
  // No clipboard text was set, so the command yields for the frame and leaves back as declared.
  r.run();
  EXPECT_EQ(r.text_at(1000), "unset");
  EXPECT_EQ(r.int_at(1001), 0);  // the task yielded at the command
  r.run();
  EXPECT_EQ(r.int_at(1001), 1);  // and goes on at the next frame
  EXPECT_EQ(r.text_at(1000), "unset");
}

// ----- text files ---------------------------------------------------------------------------

TEST(TextFileCommands, FieldsCountAndLinesFillTheArray) {
  // f is 1000, n 1001, l 1002 and nf 1003. The first path uses backslashes and capitals but must
  // find data/table.csv, written in lower case with forward slashes.
  ScriptRun r("text f[8]\nint n = 0\ntext l[8]\nfloat nf = 0.0",
              "file.fields \"Data\\\\Table.CSV\", into = f\n"
              "file.field_count \"data/table.csv\", into = n\n"
              "file.field_count \"data/table.csv\", into = nf\n"
              "file.lines \"data/table.csv\", into = l\n");
  // Two lines: a leading blank, a quoted comma and two double-byte characters test the splitting
  // rules.
  r.game.write("data/table.csv", bytes_of("x, y,\"a,b\"\r\n\x88\x9f,\x82\xa0"));
  r.run();
  EXPECT_EQ(r.error(), 0);
  // Leading blanks are trimmed, quotes stay with their comma as text, and the line end splits
  // fields just as commas do, giving five fields.
  EXPECT_EQ(r.texts(1000, 7), (Strings{"x", "y", "\"a,b\"", "\x88\x9f", "\x82\xa0", "", ""}));
  EXPECT_EQ(r.int_at(1001), 5);
  // The count goes into a float variable just as into an int.
  EXPECT_EQ(r.float_at(1003), 5.0);
  // Each line is stored with a carriage return in place of its line end, and the elements after
  // the last line read empty.
  EXPECT_EQ(r.texts(1002, 5), (Strings{"x, y,\"a,b\"\r", "\x88\x9f,\x82\xa0\r", "", "", ""}));
}

TEST(TextFileCommands, ArraysStopAtTheirEndAndStartAtTheNamedElement) {
  ScriptRun r("text small[3]\ntext tail[4]",
              "file.lines \"many.txt\", into = small\nfile.fields \"many.txt\", into = tail[2]\n");
  // 50000 lines, far more than either array holds.
  std::string many;
  for (int i = 0; i < 50000; ++i) many += "line" + std::to_string(i) + "\n";
  r.game.write("many.txt", bytes_of(many));
  r.run();
  EXPECT_EQ(r.error(), 0);
  // Only three lines fit in small; the rest are dropped without an error.
  EXPECT_EQ(r.texts(1000, 3), (Strings{"line0\r", "line1\r", "line2\r"}));
  // Filling starts at element 2, so elements 0 and 1 keep their empty values. Each line has no
  // comma and so becomes one field, without the carriage return that file.lines adds, and only two
  // fit.
  EXPECT_EQ(r.texts(1001, 4), (Strings{"", "", "line0", "line1"}));
}

TEST(TextFileCommands, BadFilesAndTargetsReportNumberedErrors) {
  struct Case {
    std::string body;
    int error;
  };
  // A missing path or a folder gives 104060, whatever the command; a target variable of the wrong
  // kind gives 101140.
  const Case cases[] = {
      {"file.lines \"missing.txt\", into = t", 104060},
      {"file.fields \"missing.txt\", into = t", 104060},
      {"file.field_count \"missing.txt\", into = n", 104060},
      {"file.lines \"folder\", into = t", 104060},  // a folder where a file is expected
      {"file.lines \"ok.txt\", into = n", 101140},  // lines into a number
      {"file.fields \"ok.txt\", into = n", 101140},
      {"file.field_count \"ok.txt\", into = t", 101140},
  };
  for (const Case& c : cases) {
    ScriptRun r("text t[4]\nint n = 0", c.body);
    // Each case gets a fresh game folder holding both a readable file and a folder, so only the
    // command line differs.
    r.game.write("ok.txt", bytes_of("a,b\n"));
    fs::create_directories(r.game.path() / "folder");
    r.run();
    EXPECT_EQ(r.error(), c.error) << c.body;
  }
}

TEST(TextFileCommands, InvalidShiftJisIsStoredAsBytes) {
  ScriptRun r("text t[6]", "file.lines \"bad.txt\", into = t");
  // 0xFF and 0xFE are not valid lead bytes, and the lead byte 0x81 is followed by a line end it
  // must not swallow; the last lead byte has no trail byte at all.
  r.game.write("bad.txt", bytes_of("\xff\xfe\x81\n\x82"));
  r.run();
  EXPECT_EQ(r.error(), 0);
  // The bytes are kept as they are, and each line still gets its carriage return.
  EXPECT_EQ(r.texts(1000, 4), (Strings{"\xff\xfe\x81\r", "\x82\r", "", ""}));
}

TEST(TextFileCommands, LinesCanClearTheMessageRecord) {
  for (int clear : {0, 1}) {
    ScriptRun r("text t[2]", "file.lines \"a.txt\", into = t, clear_message = " + std::to_string(clear));
    r.game.write("a.txt", bytes_of("a"));
    // Copies five characters and the NUL into the record, and one code, so clearing shows as both
    // lengths dropping to zero.
    r.before_first_frame = [](ScriptRun& run) {
      text::MessageRecord& m = (*run.engine)->subsystems().text->message();
      std::memcpy(m.text.data(), "hello", 6);
      m.text_length = 5;
      m.codes[0] = 'E';
      m.code_length = 1;
    };
    r.run();
    const text::MessageRecord& m = (*r.engine)->subsystems().text->message();
    // With clear_message = 0 the record is left exactly as the hook filled it.
    EXPECT_EQ(m.text_length, clear ? 0 : 5);
    EXPECT_EQ(m.code_length, clear ? 0 : 1);
  }
}

// ----- files and folders --------------------------------------------------------------------

TEST(FileCommand, CreatesCopiesAndDeletes) {
  // The script has no variables. The two commands on missing.txt must fail quietly, with no error
  // code and no message box.
  ScriptRun r("",
              "file folder = \"made/Deeper/still\", make_folder\n"
              "file \"src.TXT\", path2 = \"made/deeper/copy.txt\", copy\n"
              "file \"old.txt\", path2 = \"made/deeper/over.txt\", copy\n"
              "file \"gone.txt\", delete\n"
              "file folder = \"empty\", delete\n"
              "file folder = \"full\", delete\n"
              "file \"missing.txt\", path2 = \"nowhere/x.txt\", copy\n"
              "file \"missing.txt\", delete\n");
  r.game.write("src.txt", bytes_of("source"));
  r.game.write("old.txt", bytes_of("new content"));
  // Writing over.txt first creates made/deeper, which the make_folder and copy paths must match
  // regardless of case.
  r.game.write("made/deeper/over.txt", bytes_of("old"));
  r.game.write("gone.txt", bytes_of("x"));
  r.game.write("full/keep.txt", bytes_of("x"));
  fs::create_directories(r.game.path() / "empty");
  r.run();
  EXPECT_EQ(r.error(), 0);
  // made/Deeper resolves to the existing lower-case folder instead of making a second one.
  EXPECT_TRUE(fs::is_directory(r.game.path() / "made/deeper/still"));  // the existing "deeper" is reused
  EXPECT_FALSE(fs::exists(r.game.path() / "made/Deeper"));
  EXPECT_EQ(r.game.read("made/deeper/copy.txt"), bytes_of("source"));
  // Copying replaces the content of an existing destination.
  EXPECT_EQ(r.game.read("made/deeper/over.txt"), bytes_of("new content"));
  EXPECT_FALSE(fs::exists(r.game.path() / "gone.txt"));
  EXPECT_FALSE(fs::exists(r.game.path() / "empty"));
  EXPECT_TRUE(fs::exists(r.game.path() / "full/keep.txt"));  // only empty folders go
  // A failed copy does not create the destination's folder.
  EXPECT_FALSE(fs::exists(r.game.path() / "nowhere"));
  EXPECT_TRUE(r.boxes().empty());
}

TEST(FileCommand, RunPassesAwkwardParametersAsSeparateArguments) {
  // The child program sits under a name with a space, named by an absolute path.
  koromi::testing::TempFolder tools;
  // The child is copied to a file name with a space, which must reach the system as one path, not
  // two words.
  fs::copy_file(KOROMI_ARGV_DUMP, tools.path() / "Argv Dump");
  const std::string out = tools.file("out.bin");
  // out goes first in params, so the child writes to that file and every later parameter shows up
  // in it. The rest mixes double quotes, escaped quotes and shell characters.
  ScriptRun r("int after = 0", "file \"" + tools.file("Argv Dump") + "\", run, params = \"" + out +
                                   " \\\"two words\\\" a;b 'q' $HOME \\\\\\\"quote\\\\\\\" `id` > x\"\nafter = 1");
  r.run();
  // after is set in the same first frame, so the command waited for the child before the script
  // went on.
  EXPECT_EQ(r.int_at(1000), 1);  // the engine waited for the program and went on
  std::ifstream in(out, std::ios::binary);
  std::string got((std::istreambuf_iterator<char>(in)), {});
  Strings args;
  // The child ends every argument with a NUL, so each slice runs from one NUL to the next.
  for (size_t start = 0; start < got.size();) {
    size_t end = got.find('\0', start);
    args.push_back(got.substr(start, end - start));
    start = end + 1;
  }
  // Double quotes group words and are removed, an escaped quote becomes a plain one, and ;, $,
  // backquotes and > pass through as ordinary text.
  EXPECT_EQ(args, (Strings{"two words", "a;b", "'q'", "$HOME", "\"quote\"", "`id`", ">", "x"}));
  // > and x arrived as arguments, so no redirection created a file x in either folder.
  EXPECT_FALSE(fs::exists(tools.path() / "x"));
  EXPECT_FALSE(fs::exists(r.game.path() / "x"));
}

// ----- file query ---------------------------------------------------------------------------

TEST(FileQuery, ExistsSizeAndProgram) {
  // e is 1000, fe 1001, s 1002, p 1003, pn 1004 and pf 1005.
  ScriptRun r("int e[8]\nfloat fe = 9.0\nint s[4]\ntext p = \"unset\"\nint pn = 5\ntext pf = \"unset\"",
              "file.query folder = \"Sub\", exists, into = e[0]\n"
              "file.query folder = \"sub/\", exists, into = e[1]\n"
              "file.query folder = \"a.txt\", exists, into = e[2]\n"
              "file.query file = \"SUB/A.TXT\", exists, into = e[3]\n"
              "file.query file = \"nothing.txt\", exists, into = e[4]\n"
              "file.query image = \"pic\", exists, into = e[5]\n"
              "file.query sound = \"pic\", exists, into = e[6]\n"
              "file.query file = \"sub/a.txt\", exists, into = fe\n"
              "file.query file = \"sub/a.txt\", size, into = s[0]\n"
              "file.query file = \"sub\", size, into = s[1]\n"
              "file.query file = \"missing\", size, into = s[2]\n"
              "file.query image = \"sub/a.txt\", size, into = s[3]\n"
              "file.query file = \"missing\", program, into = p\n"
              "file.query file = \"sub/a.txt\", program, into = pn\n"
              "file.query folder = \"sub\", program, into = pf\n"
              "file.query file = \"sub/a.txt\", exists, into = e[7]\n");
  r.game.write("sub/a.txt", bytes_of("12345"));
  // A 2×2 opaque white image, enough for the image query to find pic.png from the bare name pic.
  ASSERT_TRUE(text::testing::write_png(r.game.file("pic.png"), std::vector<uint8_t>(16, 255), 2, 2));
  r.run();
  EXPECT_EQ(r.error(), 0);
  // Folder names match regardless of case and a trailing slash. A folder query on a file gives 0,
  // and pic is found as an image but not as a sound.
  const int64_t exists[] = {1, 1, 0, 1, 0, 1, 0};
  for (int i = 0; i < 7; ++i) EXPECT_EQ(r.int_at(1000, i), exists[i]) << i;
  EXPECT_EQ(r.float_at(1001), 1.0);
  // Only an existing file has a size; a folder, a missing file and a text file queried as an image
  // all give 0.
  const int64_t sizes[] = {5, 0, 0, 0};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(r.int_at(1002, i), sizes[i]) << i;
  // No program is found for any of these, so text targets get an empty string and pn drops from 5
  // to 0.
  EXPECT_EQ(r.text_at(1003), "");
  EXPECT_EQ(r.int_at(1004), 0);
  EXPECT_EQ(r.text_at(1005), "");
}

TEST(FileQuery, ExistenceIntoTextIsAnError) {
  ScriptRun r("text t = \"\"", "file.query file = \"x\", exists, into = t");
  r.run();
  EXPECT_EQ(r.error(), 101140);
}

// ----- saving layer images -------------------------------------------------------------------

constexpr int kW = 6, kH = 4;

// 6×4 opaque pixels whose red follows x and green follows y, and blue follows both, so a swapped
// channel, flipped row or shifted column changes the result. The largest values are 5 × 40 = 200
// and 3 × 60 = 180, so no channel wraps.
std::vector<uint8_t> layer_rgba() {
  std::vector<uint8_t> rgba;
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) rgba.insert(rgba.end(), {uint8_t(x * 40), uint8_t(y * 60), uint8_t(100 + x + y), 255});
  return rgba;
}

// Without a selector the layer is saved as PNG. The capitalised P.PNG already ends in the PNG
// extension.
TEST(SaveLayerImage, EveryFormatDecodesToTheLayersPixels) {
  ScriptRun r("",
              "layer.set \"cg\", priority = 1, image = \"pic.png\"\n"
              "file \"shots/plain\", layer = \"cg\"\n"
              "file \"shots/b\", layer = \"cg\", bmp = 1\n"
              "file \"shots/P.PNG\", layer = \"cg\", png = 1, quality = 0\n"
              "file \"shots/j\", layer = \"cg\", jpeg = 1\n"
              "file \"shots/w\", layer = \"cg\", webp = 1, quality = 150\n"
              "file \"shots/last\", layer = \"cg\", jpeg = 1, bmp = 1\n");
  ASSERT_TRUE(text::testing::write_png(r.game.file("pic.png"), layer_rgba(), kW, kH));
  // The shots folder must exist; saving into a missing folder fails, as the failure test shows.
  fs::create_directories(r.game.path() / "shots");
  r.run();
  ASSERT_EQ(r.error(), 0);
  EXPECT_TRUE(r.boxes().empty());
  const std::vector<uint8_t> expected = layer_rgba();

  // Names are lower-cased, and one that already ends in the extension keeps it alone.
  for (const char* name : {"shots/plain.png", "shots/p.png"}) {
    std::vector<uint8_t> rgba;
    int w = 0, h = 0;
    // read_png returns RGBA in the same layout as layer_rgba, so the whole buffer compares
    // directly.
    ASSERT_TRUE(text::testing::read_png(r.game.file(name), rgba, w, h)) << name;
    EXPECT_EQ(w, kW);
    EXPECT_EQ(rgba, expected) << name;
  }
  EXPECT_FALSE(fs::exists(r.game.path() / "shots/p.png.png"));

  // Of several selectors the last in the order BMP, PNG, JPEG, WebP wins.
  EXPECT_FALSE(fs::exists(r.game.path() / "shots/last.bmp"));
  // jpeg = 1 with bmp = 1 gives a .jpg file, and no .bmp is written.
  EXPECT_TRUE(fs::exists(r.game.path() / "shots/last.jpg"));
  for (const char* name : {"shots/b.bmp"}) {
    const std::vector<uint8_t> bmp = r.game.read(name);
    // 6 pixels × 3 bytes = 18 bytes per row, padded to a multiple of four.
    ASSERT_EQ(bmp.size(), 54u + 4u * 20u) << name;  // 18-byte rows padded to 20
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) {
        // Rows are stored bottom up, so image row 0 starts at byte 54 + 3 × 20. Each pixel is
        // three bytes in blue, green, red order, which is why p is read backwards.
        const uint8_t* p = &bmp[54 + size_t(kH - 1 - y) * 20 + size_t(x) * 3];
        const uint8_t* e = &expected[(size_t(y) * kW + size_t(x)) * 4];
        ASSERT_EQ((std::array<uint8_t, 3>{p[2], p[1], p[0]}), (std::array<uint8_t, 3>{e[0], e[1], e[2]}));
      }
  }

  const std::vector<uint8_t> jpeg = r.game.read("shots/j.jpg");
  // Lossy output is checked only for the JPEG start marker.
  ASSERT_GT(jpeg.size(), 2u);
  EXPECT_EQ(jpeg[0], 0xFF);
  EXPECT_EQ(jpeg[1], 0xD8);

  // Quality 150 is the lossless request: the pixels come back exactly.
  const std::vector<uint8_t> webp = r.game.read("shots/w.webp");
  int w = 0, h = 0;
  // WebPFree releases the buffer that WebPDecodeRGBA allocated.
  std::unique_ptr<uint8_t, void (*)(void*)> decoded(WebPDecodeRGBA(webp.data(), webp.size(), &w, &h), WebPFree);
  ASSERT_TRUE(decoded);
  ASSERT_EQ(w, kW);
  // Compares the first expected.size() bytes, which is 6 × 4 × 4 pixels' worth.
  EXPECT_EQ(std::vector<uint8_t>(decoded.get(), decoded.get() + expected.size()), expected);
  WebPBitstreamFeatures features;
  ASSERT_EQ(WebPGetFeatures(webp.data(), webp.size(), &features), VP8_STATUS_OK);
  EXPECT_EQ(features.format, 2);  // lossless
}

TEST(SaveLayerImage, FailuresReportOrShowTheirMessages) {
  struct Case {
    std::string args;
    int error;
    std::string box;
  };
  // A missing layer gives error 101250 and no box. A file that cannot be created leaves the error
  // at 0 and shows one box. The PNG and WebP boxes carry a tag and the path with backslashes and
  // the added extension; the BMP and JPEG ones carry only the message.
  const Case cases[] = {
      {"layer = \"nothing\"", 101250, ""},
      {"layer = \"cg\", png = 1, path = \"no/such/folder/x\"", 0,
       "[SavePNG] File Create Error.\r\n\r\nno\\such\\folder\\x.png"},
      {"layer = \"cg\", bmp = 1, path = \"no/such/folder/x\"", 0, "File Create Error."},
      {"layer = \"cg\", jpeg = 1, path = \"no/such/folder/x\"", 0, "File Create Error."},
      {"layer = \"cg\", webp = 1, path = \"no/such/folder/x\"", 0,
       "[SaveWEBP] File Create Error.\r\n\r\nno\\such\\folder\\x.webp"},
  };
  for (const Case& c : cases) {
    ScriptRun r("", "layer.set \"cg\", priority = 1, image = \"pic.png\"\nfile " + c.args);
    ASSERT_TRUE(text::testing::write_png(r.game.file("pic.png"), layer_rgba(), kW, kH));
    r.run();
    EXPECT_EQ(r.error(), c.error) << c.args;
    // Cases without a box check only the error code.
    if (c.box.empty()) continue;
    const auto boxes = r.boxes();
    // Exactly one box per failing save.
    ASSERT_EQ(boxes.size(), 1u) << c.args;
    EXPECT_EQ(boxes[0].text, c.box);
  }
}

// ----- preloading --------------------------------------------------------------------------

TEST(FileCommand, PreloadFillsTheNamedCache) {
  for (bool setting : {true, false}) {
    // The third argument writes the settings file that switches preloading on or off.
    ScriptRun r("", "file \"pic.png\", preload = 3\nfile \"pic.png\", preload = 9", setting);
    ASSERT_TRUE(text::testing::write_png(r.game.file("pic.png"), layer_rgba(), kW, kH));
    r.run();
    data::Images& images = *(*r.engine)->subsystems().images;
    // The preloader thread fills the cache on its own time.
    for (int i = 0; i < 500 && images.cache_count(2) == 0 && setting; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // With preloading on, only cache 2 ends with an entry. The wait above runs only in that case,
    // up to 500 × 10 ms. With preloading off, nothing is cached at all.
    EXPECT_EQ(images.cache_count(2), setting ? 1 : 0);
    // The other caches stay empty even though the second command names 9.
    for (int c : {0, 1, 3}) EXPECT_EQ(images.cache_count(c), 0) << c;
    EXPECT_EQ(r.error(), 0);
  }
}

// ----- registry -----------------------------------------------------------------------------

TEST(RegistryCommand, ReadsTheStoreWithTheRootNameExact) {
  // v is 1000, n 1001 and f 1002. The reads mix forward slashes, backslashes and a lower-case root
  // name.
  ScriptRun r("text v[6]\nint n[3]\nfloat f = 7.5",
              "registry.read key = \"HKEY_CURRENT_USER/Software/Maker/Game\", value = \"Name\", into = v[0]\n"
              "registry.read key = \"hkey_current_user\\\\Software\\\\Maker\\\\Game\", value = \"Name\", into = v[1]\n"
              "registry.read key = \"HKEY_CURRENT_USER\\\\Software\\\\Maker\\\\Game\", value = \"None\", into = v[2]\n"
              "registry.read key = \"HKEY_CURRENT_USER\\\\Software\\\\Maker\\\\Game\", value = \"Long\", into = v[3]\n"
              "registry.read key = \"HKEY_CURRENT_USER\\\\Software\\\\Maker\\\\Game\", value = \"Name\", into = n[0]\n"
              "registry.read key = \"HKEY_CURRENT_USER\\\\Software\\\\Maker\\\\Game\", value = \"None\", into = n[1]\n"
              "registry.read key = \"Software\\\\Maker\\\\Game\", value = \"None\", into = n[2]\n"
              "registry.read key = \"HKEY_USERS\\\\Nothing\", value = \"x\", into = f\n");
  // The store already points at config/registry.ini when the hook runs, so its writes land in the
  // file the script reads.
  r.before_first_frame = [](ScriptRun& run) {
    RegistryStore& store = run.services().registry;
    ASSERT_TRUE(store.write("HKEY_CURRENT_USER\\Software\\Maker\\Game", "Name", "\x83\x52\x83\x73"));
    ASSERT_TRUE(store.write("HKEY_CURRENT_USER\\Software\\Maker\\Game", "Long", std::string(1024, 'L')));
    // Preset values show which reads change their target: v[1] must stay "kept", while v[2] and
    // v[3] must be cleared.
    run.vars().write_text(1000, 1, "kept");
    run.vars().write_text(1000, 2, "cleared");
    run.vars().write_text(1000, 3, "cleared");
    for (int i = 0; i < 3; ++i) run.vars().write_int(1001, i, 9);
  };
  r.run();
  EXPECT_EQ(r.error(), 0);
  // A lower-case root finds nothing and leaves v[1] alone. A missing value clears its text, and
  // the 1024-byte value comes back empty just like a missing one.
  EXPECT_EQ(r.texts(1000, 4), (Strings{"\x83\x52\x83\x73", "kept", "", ""}));
  EXPECT_EQ(r.int_at(1001, 0), 9);  // found: numbers are left alone
  EXPECT_EQ(r.int_at(1001, 1), 0);  // missing: numbers become 0
  EXPECT_EQ(r.int_at(1001, 2), 9);  // no root name: nothing happens
  // A missing key sets the float to 0.0, not leaving it at 7.5.
  EXPECT_EQ(r.float_at(1002), 0.0);
  // The store is a readable file where it was said to be.
  std::ifstream in(r.game.file("config/registry.ini"));
  std::string first;
  std::getline(in, first);
  // Keys are written as bracketed section headers, with backslashes between the parts.
  EXPECT_EQ(first, "[HKEY_CURRENT_USER\\Software\\Maker\\Game]");
}

}  // namespace
}  // namespace koromi::persist
