// The demo game played from start to finish by the koromi program itself: headless,
// driven by the committed input files, with screenshots of chosen frames compared pixel
// for pixel with the reference pictures in reference/. Composition is deterministic
// under the headless clock, so any difference is a change in what a player would see.
//
// To look at a failure: the pictures of a failed run stay in the test's build folder
// (e2e_out/PLAY/NNNNN.png, every 100th frame), and the message names the differing
// area and its first pixel. After a deliberate change of what the game shows, copy the
// new pictures of the listed frames over reference/PLAY/ once you have looked at them.
#include <gtest/gtest.h>
#include <spng.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "platform/process.h"

namespace {

namespace fs = std::filesystem;

struct Picture {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> rgba;  // 4 bytes a pixel, rows top to bottom
};

// Reads a PNG as 8-bit RGBA; an empty string, or the reason it could not.
std::string read_png(const fs::path& path, Picture& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return "cannot open " + path.string();
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::unique_ptr<spng_ctx, void (*)(spng_ctx*)> ctx(spng_ctx_new(0), spng_ctx_free);
  if (!ctx) return "out of memory";
  spng_set_png_buffer(ctx.get(), bytes.data(), bytes.size());
  spng_ihdr ihdr{};
  if (int rc = spng_get_ihdr(ctx.get(), &ihdr)) return path.string() + ": " + spng_strerror(rc);
  size_t size = 0;
  if (int rc = spng_decoded_image_size(ctx.get(), SPNG_FMT_RGBA8, &size))
    return path.string() + ": " + spng_strerror(rc);
  out.width = ihdr.width;
  out.height = ihdr.height;
  out.rgba.resize(size);
  if (int rc = spng_decode_image(ctx.get(), out.rgba.data(), size, SPNG_FMT_RGBA8, 0))
    return path.string() + ": " + spng_strerror(rc);
  return {};
}

// Empty when the two pictures are the same, pixel for pixel; otherwise what differs.
std::string compare(const Picture& got, const Picture& want) {
  if (got.width != want.width || got.height != want.height) {
    return "size " + std::to_string(got.width) + "x" + std::to_string(got.height) + ", reference " +
           std::to_string(want.width) + "x" + std::to_string(want.height);
  }
  size_t differing = 0;
  size_t first = 0;
  uint32_t left = want.width, top = want.height, right = 0, bottom = 0;
  for (size_t p = 0; p < size_t(want.width) * want.height; ++p) {
    if (std::equal(&got.rgba[p * 4], &got.rgba[p * 4 + 4], &want.rgba[p * 4])) continue;
    if (differing++ == 0) first = p;
    const uint32_t x = uint32_t(p % want.width), y = uint32_t(p / want.width);
    left = std::min(left, x);
    right = std::max(right, x);
    top = std::min(top, y);
    bottom = std::max(bottom, y);
  }
  if (differing == 0) return {};
  auto hex = [](const uint8_t* px) {
    char s[16];
    std::snprintf(s, sizeof s, "#%02X%02X%02X%02X", px[0], px[1], px[2], px[3]);
    return std::string(s);
  };
  return std::to_string(differing) + " pixels differ within (" + std::to_string(left) + "," + std::to_string(top) +
         ")-(" + std::to_string(right) + "," + std::to_string(bottom) + "); first at (" +
         std::to_string(first % want.width) + "," + std::to_string(first / want.width) +
         "): " + hex(&got.rgba[first * 4]) + ", reference " + hex(&want.rgba[first * 4]);
}

size_t count_of(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// One play-through: an input file, how many frames it lasts, and the frames whose
// pictures have references (reference/PLAY/NNNNN.png).
struct Play {
  const char* name;
  int64_t frames;
  std::vector<int64_t> shots;
  bool keep_game = false;  // leave the game folder (and its saves) for a following run
};

// The name of the screenshot of frame n (the program fills the frame number into the
// --screenshot pattern) and of its reference.
std::string shot_name(int64_t frame) {
  char s[32];
  std::snprintf(s, sizeof s, "%05lld.png", (long long)frame);
  return s;
}

class DemoPlay : public ::testing::Test {
 protected:
  // Runs koromi on a copy of the demo game with the play's input file, writing a
  // screenshot every `every` frames into `out`; the status, and everything the program
  // wrote, in `output`. Each play has its own copy of the game folder: the engine lets
  // one game folder run only once at a time, and plays may run side by side.
  static int run(const Play& play, int64_t every, const fs::path& out, std::string& output,
                 const std::vector<std::string>& extra = {}) {
    fs::remove_all(out);
    const fs::path game = out / "game";
    fs::create_directories(game);
    for (const char* file : {"demo.kpf", "kmcfg.dat", "kmsfs.dat"})
      fs::copy_file(fs::path(KOROMI_DEMO_GAME_DIR) / file, game / file);
    return run_in(play, every, game, out, output, extra);
  }

  // The same in a game folder that already exists (a second run sees the first's saves).
  static int run_in(const Play& play, int64_t every, const fs::path& game, const fs::path& out, std::string& output,
                    const std::vector<std::string>& extra = {}) {
    fs::create_directories(out);
    const std::string input = std::string(KOROMI_DEMO_INPUT_DIR) + "/" + play.name + ".txt";
    const std::vector<std::string> argv{"sh",
                                        "-c",
                                        "exec \"$0\" \"$@\" 2>&1",
                                        std::string(KOROMI_BIN_DIR) + "/koromi",
                                        "--headless",
                                        "--frames",
                                        std::to_string(play.frames),
                                        "--input",
                                        input,
                                        "--screenshot",
                                        (out / "%05d.png").string(),
                                        "--screenshot-every",
                                        std::to_string(every)};
    std::vector<std::string> all = argv;
    all.insert(all.end(), extra.begin(), extra.end());
    all.push_back(game.string());
    return koromi::platform::run_capture(all, output);
  }

  static void play_and_compare(const Play& play) {
    ASSERT_FALSE(play.shots.empty());
    const fs::path out = fs::path(KOROMI_E2E_OUT_DIR) / play.name;
    const fs::path refs = fs::path(KOROMI_E2E_REFERENCE_DIR) / play.name;
    // Every frame with a reference is a multiple of this, so one run gives all of them.
    const int64_t every = 100;
    for (int64_t f : play.shots) ASSERT_EQ(f % every, 0) << "frame " << f;
    std::string output;
    const int status = run(play, every, out, output);
    ASSERT_EQ(status, 0) << output;
    // A clean play: no error report and no message box on the way.
    EXPECT_EQ(count_of(output, "[error"), 0u) << output;
    EXPECT_EQ(count_of(output, "[box]"), 0u) << output;
    // The run lasted all its frames: the last screenshot is there.
    EXPECT_TRUE(fs::exists(out / shot_name(play.frames / every * every))) << output;
    for (int64_t f : play.shots) {
      SCOPED_TRACE("frame " + std::to_string(f));
      Picture got, want;
      const std::string got_error = read_png(out / shot_name(f), got);
      ASSERT_EQ(got_error, "") << output;
      const std::string want_error = read_png(refs / shot_name(f), want);
      ASSERT_EQ(want_error, "");
      EXPECT_EQ(compare(got, want), "") << "picture of the run: " << (out / shot_name(f)).string();
    }
    // The pictures of a good run are not needed; those of a failed one stay for a look.
    if (!HasFailure() && !play.keep_game) fs::remove_all(out);
  }
};

// Title (mouse: pointing at Start lights it, a click starts), the town with both friends
// and Japanese text typing out, the choice taken with the mouse, the festival route, the
// ending, and back at the title screen.
TEST_F(DemoPlay, FestivalRouteWithTheMouse) {
  // 100: the opening movie; 200: the title, Quit lit under the pointer; 700: both
  // friends, Nanami's words half typed out; 1200: the choice, the festival lit; 1800:
  // the festival with Akari; 2800: the end.
  play_and_compare({"festival", 3000, {100, 200, 700, 1200, 1800, 2800}});
}

// The same story with the keyboard alone: Enter on the title, Down and Enter at the
// choice, so the lighthouse route is taken instead; Space advances the text.
TEST_F(DemoPlay, LighthouseRouteWithTheKeyboard) {
  // 1200: the choice, the lighthouse lit by Down; 1800: the lighthouse with Nanami;
  // 3000: the title screen again after the ending.
  play_and_compare({"lighthouse", 3000, {1200, 1800, 3000}});
}

// The left channel of a capture written by --audio-capture (16-bit stereo WAV), -1..1.
struct Capture {
  int rate = 0;
  std::vector<float> left;
};
std::string read_capture(const fs::path& path, Capture& out) {
  std::ifstream in(path, std::ios::binary);
  std::vector<char> d((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (d.size() < 44 || std::string(d.data(), 4) != "RIFF") return "no capture at " + path.string();
  uint32_t rate = 0;
  std::memcpy(&rate, &d[24], 4);
  out.rate = int(rate);
  for (size_t i = 44; i + 4 <= d.size(); i += 4) {
    int16_t l = 0;
    std::memcpy(&l, &d[i], 2);
    out.left.push_back(float(l) / 32767.0f);
  }
  return {};
}

// The largest level between two frames of the game (60 a second).
float peak_between(const Capture& c, double from_frame, double to_frame) {
  float p = 0;
  const size_t a = size_t(from_frame * c.rate / 60), b = std::min(c.left.size(), size_t(to_frame * c.rate / 60));
  for (size_t i = a; i < b; ++i) p = std::max(p, std::fabs(c.left[i]));
  return p;
}

// What the player hears: the title music fades in under the title screen, and the
// choice chime sounds when Start is clicked in frame 250, well above the music.
TEST_F(DemoPlay, TheTitleMusicAndTheChoiceChimeAreHeard) {
  const fs::path out = fs::path(KOROMI_E2E_OUT_DIR) / "audio";
  std::string output;
  ASSERT_EQ(run({"festival", 340, {}}, 100, out, output, {"--audio-capture", (out / "capture.wav").string()}), 0)
      << output;
  Capture c;
  ASSERT_EQ(read_capture(out / "capture.wav", c), "");
  ASSERT_GT(c.rate, 0);
  // Silence at the very start, then the music, fading in over its first second.
  EXPECT_LT(peak_between(c, 0, 3), 0.01f);
  const float music = peak_between(c, 180, 240);
  EXPECT_GT(music, 0.05f);
  EXPECT_LT(music, 0.3f);
  // The chime starts within a frame or two of the click and is louder than the music.
  size_t onset = 0;
  for (size_t i = size_t(240.0 * c.rate / 60); i < c.left.size(); ++i) {
    if (std::fabs(c.left[i]) > 0.3f) {
      onset = i;
      break;
    }
  }
  const double onset_frame = double(onset) * 60 / c.rate;
  EXPECT_GT(onset_frame, 247.0);
  EXPECT_LT(onset_frame, 253.0);
  if (!HasFailure()) fs::remove_all(out);
}

// Saving in slot 1 from the Save button under the text, ending the program, starting it
// again and loading slot 1 from the title screen brings back the very picture that was
// on screen when the player saved: the scene, the friend, the name plate and the message.
TEST_F(DemoPlay, ALoadedSaveShowsTheSceneAsItWasSaved) {
  const fs::path out = fs::path(KOROMI_E2E_OUT_DIR) / "save_load";
  std::string output;
  // 700: Akari's greeting, waiting for a click; the save follows at 710.
  ASSERT_EQ(run({"save", 1000, {}}, 50, out / "save", output), 0) << output;
  EXPECT_EQ(count_of(output, "[error"), 0u) << output;
  const fs::path game = out / "save" / "game";
  EXPECT_TRUE(fs::exists(game / "save" / "vn_slot1.sd"));
  EXPECT_TRUE(fs::exists(game / "save" / "vn_system.sd"));
  // 500: the load of slot 1 (clicked at 350) has replayed the story up to the message.
  ASSERT_EQ(run_in({"load", 500, {}}, 50, game, out / "load", output), 0) << output;
  EXPECT_EQ(count_of(output, "[error"), 0u) << output;
  Picture saved, loaded;
  ASSERT_EQ(read_png(out / "save" / shot_name(700), saved), "");
  ASSERT_EQ(read_png(out / "load" / shot_name(500), loaded), "");
  EXPECT_EQ(compare(loaded, saved), "");
  // A third run: the first three messages were read in the first one, so skip mode
  // started on the first message stops at the fourth, Nanami's, which types out.
  ASSERT_EQ(run_in({"skip", 500, {}}, 50, game, out / "skip", output), 0) << output;
  Picture skipped, want;
  ASSERT_EQ(read_png(out / "skip" / shot_name(450), skipped), "");
  ASSERT_EQ(read_png(fs::path(KOROMI_E2E_REFERENCE_DIR) / "skip" / shot_name(450), want), "");
  EXPECT_EQ(compare(skipped, want), "") << (out / "skip" / shot_name(450)).string();
  if (!HasFailure()) fs::remove_all(out);
}

// The menu bar: the pointer at the top shows it and its game menu opens (800, with the
// Japanese captions); Save there opens the save screen, and slot 1 loaded in a second run
// gives back the picture of the moment before the menu was used.
TEST_F(DemoPlay, TheMenuBarOpensAndSaves) {
  play_and_compare({"menu", 1000, {800}, true});
  if (HasFatalFailure()) return;
  const fs::path out = fs::path(KOROMI_E2E_OUT_DIR) / "menu";
  std::string output;
  ASSERT_TRUE(fs::exists(out / "game" / "save" / "vn_slot1.sd"));
  ASSERT_EQ(run_in({"load", 500, {}}, 50, out / "game", out / "load", output), 0) << output;
  EXPECT_EQ(count_of(output, "[error"), 0u) << output;
  Picture saved, loaded;
  ASSERT_EQ(read_png(out / shot_name(700), saved), "");
  ASSERT_EQ(read_png(out / "load" / shot_name(500), loaded), "");
  EXPECT_EQ(compare(loaded, saved), "");
  if (!HasFailure()) fs::remove_all(out);
}

// F5 saves in the quick slot and F9 loads it: after the next message (800) the greeting
// of the moment of saving (700) comes back.
TEST_F(DemoPlay, TheQuickKeysSaveAndLoad) {
  const fs::path out = fs::path(KOROMI_E2E_OUT_DIR) / "quick";
  std::string output;
  ASSERT_EQ(run({"quick", 1000, {}}, 50, out, output), 0) << output;
  EXPECT_EQ(count_of(output, "[error"), 0u) << output;
  EXPECT_TRUE(fs::exists(out / "game" / "save" / "vn_quick.sd"));
  Picture saved, next, loaded;
  ASSERT_EQ(read_png(out / shot_name(700), saved), "");
  ASSERT_EQ(read_png(out / shot_name(800), next), "");
  ASSERT_EQ(read_png(out / shot_name(1000), loaded), "");
  EXPECT_NE(compare(next, saved), "") << "the next message was shown";
  EXPECT_EQ(compare(loaded, saved), "");
  if (!HasFailure()) fs::remove_all(out);
}

// The backlog (600), the settings screen after two changes (800), the window hidden by
// the right button (1000) and auto mode having gone on to the next message by itself
// (1500); then a second run finds the changed settings in its save file.
TEST_F(DemoPlay, TheBacklogTheSettingsAndAutoMode) {
  play_and_compare({"screens", 1500, {600, 800, 1000, 1500}, true});
  if (HasFatalFailure()) return;
  const fs::path out = fs::path(KOROMI_E2E_OUT_DIR) / "screens";
  const fs::path dump = out / "again" / "variables.txt";
  std::string output;
  ASSERT_EQ(run_in({"quit", 10, {}}, 100, out / "game", out / "again", output, {"--dump-variables", dump.string()}), 0)
      << output;
  std::ifstream in(dump);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const size_t at = text.find(" vn_config ");
  ASSERT_NE(at, std::string::npos) << text.substr(0, 400);
  // Text speed 2 (fast), music volume 256 - 32.
  EXPECT_NE(text.find("[0] = 2\n", at), std::string::npos);
  EXPECT_NE(text.find("[2] = 224\n", at), std::string::npos);
  if (!HasFailure()) fs::remove_all(out);
}

// Every way out ends the program with status 0 and draws no frame after it (the runs
// would last 1000 frames otherwise): Quit on the title screen after its fade to black,
// the window's close button and the menu bar's Quit after their confirmation (answered
// Yes headless).
TEST_F(DemoPlay, QuitAndTheCloseButtonEndTheGame) {
  const struct {
    const char* input;
    size_t boxes;       // the confirmation, written to standard error headless
    int64_t last_shot;  // the last frame drawn of those every 100
  } ways[] = {{"quit", 0, 200}, {"close", 1, 200}, {"menuquit", 1, 100}};
  for (const auto& way : ways) {
    SCOPED_TRACE(way.input);
    const Play play{way.input, 1000, {}};
    const fs::path out = fs::path(KOROMI_E2E_OUT_DIR) / play.name;
    std::string output;
    ASSERT_EQ(run(play, 100, out, output), 0) << output;
    EXPECT_EQ(count_of(output, "[error"), 0u) << output;
    EXPECT_EQ(count_of(output, "[box]"), way.boxes) << output;
    if (way.boxes) {
      EXPECT_EQ(count_of(output, "終了します。よろしいですか？"), 1u) << output;
    }
    EXPECT_TRUE(fs::exists(out / shot_name(way.last_shot))) << output;
    EXPECT_FALSE(fs::exists(out / shot_name(way.last_shot + 100))) << output;
    if (!HasFailure()) fs::remove_all(out);
  }
}

}  // namespace
