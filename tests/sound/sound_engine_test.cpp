// What a player hears: game scripts run by the headless engine with --audio-capture, the
// capture read back and measured (onset, level, channels, passes, pitch).
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <map>
#include <sstream>

#include "shell/engine_fixture.h"
#include "sound_samples.h"

namespace koromi::sound {
namespace {

using testing::Capture;

// Sample indices into the 48 kHz capture are written as milliseconds times kMs, so 500 * kMs is
// sample 24000; engine frames run at 60 per second here, so `wait 30` is 500 ms and 90 frames are
// 1.5 s.
constexpr int kRate = 48000;
constexpr size_t kMs = kRate / 1000;

// What one headless run leaves behind: the captured audio, the dumped variables and the engine's
// last error code.
struct GameRun {
  Capture capture;
  std::map<std::string, std::string> variables;  // by name: the printed value
  // Read from the engine's error reporter after the run; the tests take 0 to mean no error was
  // reported.
  int last_error = 0;
};

// Runs `script` (its SYSTEM_START part; an idle loop follows) for `frames` frames with
// `files` in the game folder, and the timed input events of `input` (an input script).
GameRun run_game(const std::string& script, const std::map<std::string, std::vector<uint8_t>>& files, int frames,
                 const std::string& input = {}) {
  GameRun run;
  koromi::testing::GameFolder game(320, 240);
  kmc::CompileOptions options;
  // The idle loop keeps the script waiting frame after frame, so the run lasts until frame_limit
  // instead of running off the end of the start script.
  const std::string source = script + "\nlabel idle\nwait 1\njump idle\n";
  kmc::CompileResult compiled = kmc::compile({{"start.kms", source}}, options);
  EXPECT_TRUE(compiled.ok());
  for (const auto& [name, bytes] : compiled.files)
    if (name != "kmcfg.kbn") game.write("kmbin/" + name, bytes);
  // Test files go in the game folder's top level under their given names, next to kmbin/.
  for (const auto& [name, bytes] : files) game.write(name, bytes);
  {
    auto host = std::make_unique<platform::HeadlessHost>();
    host->headless_boxes().set_echo(platform::HeadlessMessageBoxes::Echo::Silent);
    shell::EngineOptions o;
    o.program_path = "/opt/koromi-test/koromi";
    o.game_dir = game.str();
    o.frame_limit = frames;
    o.audio_capture = game.file("capture.wav");
    o.dump_variables = game.file("variables.txt");
    if (!input.empty()) {
      game.write("input.txt", std::vector<uint8_t>(input.begin(), input.end()));
      o.input_script = game.file("input.txt");
    }
    shell::Engine engine(std::move(host), std::move(o));
    engine.run();
    // Read while the engine still exists, since the reporter belongs to it.
    run.last_error = engine.errors().last_code();
  }
  // Gives ok == false if the engine wrote no capture or the file does not start with RIFF.
  run.capture = testing::read_capture(game.file("capture.wav"));
  std::ifstream in(game.file("variables.txt"));
  std::string line, name;
  // Unindented lines are headers whose second field is the variable name; each indented line that
  // holds " = " stores its right side under the latest name, keeping the printed form (a text
  // prints with its quotes, "\"music.ogg\""). A header "3 done" followed by an indented line
  // ending in " = 0" gives variables["done"] == "0"; indented lines before any header are dropped,
  // and later ones for the same name overwrite earlier ones.
  while (std::getline(in, line)) {
    if (line.rfind("  ", 0) == 0) {
      const size_t eq = line.find(" = ");
      if (eq != std::string::npos && !name.empty()) run.variables[name] = line.substr(eq + 3);
      continue;
    }
    std::istringstream fields(line);
    std::string number;
    fields >> number >> name;
  }
  return run;
}

// Built once and shared by every test; the 0.5 amplitude is the peak a full-volume play should
// reach.
const std::vector<uint8_t>& tone_wav() {  // 2 s of 1 kHz at half scale, 48 kHz mono
  static const std::vector<uint8_t> w = testing::pcm_wav(testing::sine(1, kRate, 1000, 2.0, 0.5), 16);
  return w;
}

TEST(SoundEngine, ToneStartsWhenPlayedAtItsVolume) {
  struct Case {
    const char* what;
    std::string before_play;
    double level;
  };
  // `level` is the expected peak of the played tone: 0.5 at full volume, a quarter of that at
  // volume 128.
  const Case cases[] = {
      {"full volume", "", 0.5},
      {"volume 128 is -12.04 dB", "sound \"tone\", volume = 128\n", 0.125},
      {"volume 0 is silent", "sound \"tone\", volume = 0\n", 0.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const GameRun r = run_game("label SYSTEM_START\nsound \"tone\", file = \"tone.wav\"\n" + c.before_play +
                                   "wait 30\nsound \"tone\", play = 1\n",
                               {{"tone.wav", tone_wav()}}, 90);
    ASSERT_TRUE(r.capture.ok);
    const auto& left = r.capture.left;
    // The checks below reach 800 ms past a 500 ms onset, so at least 1400 ms of capture is needed.
    ASSERT_GE(left.size(), 1400 * kMs);
    // Stops 20 ms before the play at 500 ms.
    EXPECT_LT(testing::peak(left, 0, 480 * kMs), 1e-4) << "silent before the play";
    // A silent case checks the whole capture and skips the onset, which would come back as
    // left.size().
    if (c.level == 0.0) {
      EXPECT_LT(testing::peak(left, 0, left.size()), 1e-4);
      continue;
    }
    const size_t start = testing::onset(left, 0.001);
    // Frame 31 starts after 30 frames of 1000/60 ms, at 500 ms; the 17 ms tolerance is about one
    // frame.
    EXPECT_NEAR(double(start), 500.0 * kMs, 17.0 * kMs) << "the 31st frame";
    // The window starts 20 ms after the onset, past the first 5 ms mix blocks that the pass test
    // below shows are still reaching the volume.
    EXPECT_NEAR(testing::peak(left, start + 20 * kMs, start + 800 * kMs), c.level, 0.003);
    EXPECT_NEAR(testing::peak(r.capture.right, start + 20 * kMs, start + 800 * kMs), c.level, 0.003);
    EXPECT_NEAR(testing::zero_crossing_hz(left, start + 20 * kMs, start + 800 * kMs, kRate), 1000.0, 0.5);
  }
}

// Fade in over 1000 ms from the first frame, then at 90 frames (1.5 s) a 500 ms fade out; the run
// lasts 150 frames, 2.5 s.
TEST(SoundEngine, FadeInReachesItsTargetAndFadeOutEndsTheSound) {
  const GameRun r = run_game(
      "label SYSTEM_START\nsound \"tone\", file = \"tone.wav\"\nsound \"tone\", play = 1, fade = 1000\n"
      "wait 90\nsound \"tone\", play = 0, fade = 500\n",
      {{"tone.wav", tone_wav()}}, 150);
  ASSERT_TRUE(r.capture.ok);
  const auto& s = r.capture.left;
  const size_t start = 0;  // played in the first frame, before any sound was mixed
  // Linear in volume units, so half way (volume 128) is a quarter of the amplitude.
  EXPECT_NEAR(testing::peak(s, start + 495 * kMs, start + 505 * kMs), 0.125, 0.01);
  // Still under 85 % of full at 880–900 ms, so the fade has not reached its target early.
  EXPECT_LT(testing::peak(s, start + 880 * kMs, start + 900 * kMs), 0.5 * 0.85);
  // From 1010 ms the fade is done and the tone plays at its full 0.5.
  EXPECT_NEAR(testing::peak(s, start + 1010 * kMs, start + 1400 * kMs), 0.5, 0.003);
  // The fade out starts at 1.5 s and ends the sound 0.5 s later.
  EXPECT_NEAR(testing::peak(s, 1480 * kMs, 1490 * kMs), 0.5, 0.01);
  // Around 1770 ms the fade out is past half way and the peak is below 60 % of full.
  EXPECT_LT(testing::peak(s, 1760 * kMs, 1780 * kMs), 0.5 * 0.6);
  // 30 ms after the fade out's end at 2000 ms nothing more is heard.
  EXPECT_LT(testing::peak(s, 2030 * kMs, s.size()), 1e-4);
}

TEST(SoundEngine, PanGroupVolumeAndGroupSwitchScaleTheRightChannel) {
  struct Case {
    const char* what;
    std::string script;
    double left, right;
  };
  // The group "g/" is created before the leaf "g/tone" is given its file.
  const std::string load_in_group = "sound \"g/\"\nsound \"g/tone\", file = \"tone.wav\"\n";
  // The switched-off cases play for 5 frames (about 83 ms) first; only the 300–900 ms window is
  // measured, so it has to stay silent afterwards.
  const Case cases[] = {
      {"pan 0: left only", "sound \"tone\", file = \"tone.wav\"\nsound \"tone\", pan = 0\nsound \"tone\", play = 1\n",
       0.5, 0.0},
      {"pan 512: right only",
       "sound \"tone\", file = \"tone.wav\"\nsound \"tone\", pan = 512\nsound \"tone\", play = 1\n", 0.0, 0.5},
      {"pan 384: right, left lowered",
       "sound \"tone\", file = \"tone.wav\"\nsound \"tone\", pan = 384\nsound \"tone\", play = 1\n", 0.125, 0.5},
      {"group volume 128", load_in_group + "sound \"g/\", volume = 128\nsound \"g/tone\", play = 1\n", 0.125, 0.125},
      {"group switched off", load_in_group + "sound \"g/tone\", play = 1\nwait 5\nsound \"g/\", enabled = 0\n", 0.0,
       0.0},
      {"object switched off",
       "sound \"tone\", file = \"tone.wav\"\nsound \"tone\", play = 1\nwait 5\nsound \"tone\", enabled = 0\n", 0.0,
       0.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // 60 frames give 1 s of capture; the 300–900 ms window avoids the start of the play.
    const GameRun r = run_game("label SYSTEM_START\n" + c.script, {{"tone.wav", tone_wav()}}, 60);
    ASSERT_TRUE(r.capture.ok);
    EXPECT_NEAR(testing::peak(r.capture.left, 300 * kMs, 900 * kMs), c.left, 0.003);
    EXPECT_NEAR(testing::peak(r.capture.right, 300 * kMs, 900 * kMs), c.right, 0.003);
  }
}

TEST(SoundEngine, LoopWithPassesRepeatsExactlyThenStops) {
  // 0.2 s at 750 Hz and 48 kHz is 9600 samples holding exactly 150 cycles of 64 samples; three
  // passes end at 600 ms.
  const std::vector<uint8_t> short_tone = testing::pcm_wav(testing::sine(1, kRate, 750, 0.2, 0.5), 16);
  const GameRun r = run_game(
      "global int done\nglobal int playing\nlabel SYSTEM_START\nsound \"t\", file = \"t.wav\"\n"
      "sound \"t\", plays = 3\nsound \"t\", play = 1\nwait 60\n"
      "sound.query \"t\", plays_done, into = done\nsound.query \"t\", playing, into = playing\n",
      {{"t.wav", short_tone}}, 70);
  ASSERT_TRUE(r.capture.ok);
  const auto& s = r.capture.left;
  // Played in the first frame: the passes count from there; a fade time of 0 reaches
  // its volume with the second 5 ms block.
  const size_t start = 0;
  // 5 * kMs + 1 is sample 241: nothing above 0.001 during the first 240 samples, one 5 ms block.
  EXPECT_EQ(testing::onset(s, 0.001), 5 * kMs + 1);
  // Each pass is the file again, sample for sample.
  for (size_t k = 10 * kMs; k < 200 * kMs; ++k) {
    ASSERT_NEAR(s[start + k], s[start + 200 * kMs + k], 1e-6) << k;
    ASSERT_NEAR(s[start + k], s[start + 400 * kMs + k], 1e-6) << k;
  }
  // Full level up to 20 samples before 600 ms and silence from 50 samples after it: exactly three
  // passes, no fourth.
  EXPECT_NEAR(testing::peak(s, start + 590 * kMs, start + 600 * kMs - 20), 0.5, 0.01);
  EXPECT_LT(testing::peak(s, start + 600 * kMs + 50, s.size()), 1e-4);
  EXPECT_EQ(r.variables.at("playing"), "0");
  EXPECT_EQ(r.variables.at("done"), "0");  // reset when the last pass ends
}

// Pause at frame 31 (500 ms), resume at frame 61 (1000 ms); each measured window keeps 20–30 ms
// away from those switches.
TEST(SoundEngine, PauseLeavesSilenceAndResumeGoesOnWhereItWas) {
  const GameRun r = run_game(
      "global int paused\nlabel SYSTEM_START\nsound \"tone\", file = \"tone.wav\"\nsound \"tone\", play = 1\nwait 30\n"
      "sound \"tone\", pause = 1\nsound.query \"tone\", paused, into = paused\nwait 30\nsound \"tone\", pause = 0\n",
      {{"tone.wav", tone_wav()}}, 90);
  ASSERT_TRUE(r.capture.ok);
  const auto& s = r.capture.left;
  EXPECT_NEAR(testing::peak(s, 100 * kMs, 480 * kMs), 0.5, 0.003);
  EXPECT_LT(testing::peak(s, 520 * kMs, 990 * kMs), 1e-4);
  EXPECT_NEAR(testing::peak(s, 1030 * kMs, 1450 * kMs), 0.5, 0.003);
  // Queried in the same frame as the pause, so the paused state is already visible to the script.
  EXPECT_EQ(r.variables.at("paused"), "1");
}

TEST(SoundEngine, LosingTheFocusKeepsTheSoundOfAGameThatRunsInTheBackground) {
  // The window loses the focus in frame 31 (500 ms) and gets it back in frame 61 (1000 ms).
  // (A game that does not run in the background stops its frames while away, so a
  // headless run has no frame clock to hear the silence by; the sound thread's own test
  // covers that pause.)
  const GameRun r = run_game(
      "label SYSTEM_START\nwindow.settings background = 1\n"
      "sound \"tone\", file = \"tone.wav\"\nsound \"tone\", play = 1\n",
      {{"tone.wav", tone_wav()}}, 90, "31 deactivate\n61 activate\n");
  ASSERT_TRUE(r.capture.ok);
  const auto& s = r.capture.left;
  // 100 to 1450 ms spans both focus changes, at 500 ms and 1000 ms.
  EXPECT_NEAR(testing::peak(s, 100 * kMs, 1450 * kMs), 0.5, 0.003);
  EXPECT_GT(s.size(), 1450 * kMs);
  // 135 windows of 10 ms each have to reach 0.45, so even a gap of a few milliseconds fails the
  // test.
  for (size_t at = 100 * kMs; at < 1450 * kMs; at += 10 * kMs)
    ASSERT_GT(testing::peak(s, at, at + 10 * kMs), 0.45) << "a gap at " << at / kMs << " ms";
}

TEST(SoundEngine, SpeedChangesThePitch) {
  // A stereo 44.1 kHz source, so the 48 kHz capture must still measure 440 Hz at speed 256.
  const std::vector<uint8_t> a440 = testing::pcm_wav(testing::sine(2, 44100, 440, 2.0, 0.5), 16);
  const struct {
    int speed;
    double hz;
  } cases[] = {{256, 440}, {512, 660}, {0, 220}, {384, 550}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.speed);
    const GameRun r =
        run_game("label SYSTEM_START\nsound \"a\", file = \"a.wav\"\nsound \"a\", speed = " + std::to_string(c.speed) +
                     "\nsound \"a\", play = 1\n",
                 {{"a.wav", a440}}, 60);
    ASSERT_TRUE(r.capture.ok);
    EXPECT_NEAR(testing::zero_crossing_hz(r.capture.left, 100 * kMs, 900 * kMs, kRate), c.hz, c.hz * 0.001);
    EXPECT_NEAR(testing::peak(r.capture.left, 100 * kMs, 900 * kMs), 0.5, 0.01);
  }
}

TEST(SoundEngine, OggPlaysAndQueriesReportTheFile) {
  // 1.5 s of stereo 440 Hz at 44.1 kHz, which the length, channels and rate queries must report as
  // 1500, 2 and 44100.
  const std::vector<uint8_t> ogg = testing::ogg_vorbis(testing::sine(2, 44100, 440, 1.5, 0.4));
  // `file = "music"` names no extension, yet the name query expects "music.ogg"; `missing` is set
  // to 7 first so that the 0 expected for an unknown object shows the query wrote it.
  const GameRun r = run_game(
      "global int len\nglobal int ch\nglobal int rate\nglobal int kind\nglobal int dk\nglobal text name\n"
      "global int pos\nglobal int missing\n"
      "label SYSTEM_START\nsound \"m\", file = \"music\"\n"
      "sound.query \"m\", length, into = len\nsound.query \"m\", channels, into = ch\n"
      "sound.query \"m\", rate, into = rate\nsound.query \"m\", kind, into = kind\n"
      "sound.query \"m\", decode_kind, into = dk\nsound.query \"m\", file, into = name\n"
      "missing = 7\nsound.query \"nothing\", loaded, into = missing\n"
      "sound \"m\", play = 1\nwait 30\nsound.query \"m\", position, into = pos\n",
      {{"music.ogg", ogg}}, 45);
  ASSERT_TRUE(r.capture.ok);
  EXPECT_EQ(r.variables.at("len"), "1500");
  EXPECT_EQ(r.variables.at("ch"), "2");
  EXPECT_EQ(r.variables.at("rate"), "44100");
  EXPECT_EQ(r.variables.at("kind"), "1");
  EXPECT_EQ(r.variables.at("dk"), "1");
  EXPECT_EQ(r.variables.at("name"), "\"music.ogg\"");
  EXPECT_EQ(r.variables.at("missing"), "0");
  // After 30 frames the position should be about 500 ms.
  EXPECT_NEAR(std::stoi(r.variables.at("pos")), 500, 20);
  EXPECT_NEAR(testing::zero_crossing_hz(r.capture.left, 100 * kMs, 600 * kMs, kRate), 440.0, 0.5);
}

TEST(SoundEngine, DeleteStopsTheSoundAndRemovesIt) {
  const struct {
    const char* what;
    std::string path_played, path_deleted;
  } cases[] = {
      {"the object", "tone", "tone"},
      {"its group", "g/tone", "g/"},
      {"everything in the base set", "tone", ":S0/"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The group "g/" is always created, so each case differs only in which path is played and
    // which is deleted; `loaded` starts at 5 so the 0 expected afterwards must come from the
    // query.
    const GameRun r = run_game("global int loaded = 5\nlabel SYSTEM_START\nsound \"g/\"\nsound \"" + c.path_played +
                                   "\", file = \"tone.wav\"\nsound \"" + c.path_played + "\", play = 1\nwait 30\n" +
                                   "sound.delete \"" + c.path_deleted + "\"\nsound.query \"" + c.path_played +
                                   "\", loaded, into = loaded\n",
                               {{"tone.wav", tone_wav()}}, 60);
    ASSERT_TRUE(r.capture.ok);
    EXPECT_NEAR(testing::peak(r.capture.left, 100 * kMs, 480 * kMs), 0.5, 0.003);
    // From 20 ms after the delete at 500 ms, the capture must be silent to its end.
    EXPECT_LT(testing::peak(r.capture.left, 520 * kMs, r.capture.left.size()), 1e-4);
    EXPECT_EQ(r.variables.at("loaded"), "0");
    // Neither the delete nor querying the deleted path may report an error.
    EXPECT_EQ(r.last_error, 0);
  }
}

TEST(SoundEngine, AGroupCannotLoadAFileAndMissingFilesAreSkipped) {
  const GameRun bad =
      run_game("label SYSTEM_START\nsound \"g/\", file = \"tone.wav\"\n", {{"tone.wav", tone_wav()}}, 5);
  EXPECT_EQ(bad.last_error, 101292);
  // A missing file is no error: the object just stays unloaded, and the query overwrites the
  // initial 5 with 0.
  const GameRun missing = run_game(
      "global int loaded = 5\nlabel SYSTEM_START\nsound \"x\", file = \"nowhere\"\n"
      "sound.query \"x\", loaded, into = loaded\n",
      {}, 5);
  EXPECT_EQ(missing.last_error, 0);
  EXPECT_EQ(missing.variables.at("loaded"), "0");
}

}  // namespace
}  // namespace koromi::sound
