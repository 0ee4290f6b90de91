// What an author sees when a game goes wrong: each mistake is run through the koromi program
// as a batch job would run it, and must end in time with a status a script can test and a
// standard-error text that says what and where.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "engine_fixture.h"
#include "platform/process.h"

namespace koromi::shell {
namespace {

using koromi::testing::GameFolder;

struct Outcome {
  int status;
  std::string output;  // standard output and standard error together
  double seconds;
};

Outcome run_koromi(const std::vector<std::string>& args) {
  // A run that hangs ends with timeout's status 124 rather than holding up the suite.
  std::string command = "exec timeout 60 \"$0\"";
  for (size_t i = 0; i < args.size(); ++i) command += " \"$" + std::to_string(i + 1) + "\"";
  command += " 2>&1";
  std::vector<std::string> argv{"sh", "-c", command, std::string(KOROMI_BIN_DIR) + "/koromi"};
  argv.insert(argv.end(), args.begin(), args.end());
  Outcome o;
  const auto start = std::chrono::steady_clock::now();
  o.status = platform::run_capture(argv, o.output);
  o.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return o;
}

enum class Settings { Present, Missing };

struct Mistake {
  const char* what;
  const char* script;
  kmc::MessageLanguage messages;
  bool debug;
  Settings settings;
  std::vector<std::string> options;  // before the game folder
  int status;
  std::vector<std::string> expected;  // each must appear in the output
  double within_seconds;
};

TEST(AuthorMistakes, EachEndsInTimeWithAStatusAndAMessageThatSaysWhere) {
  const Mistake mistakes[] = {
      {"an index past the end of an array, messages in Japanese",
       "int seen[3]\nint k = 5\nlabel SYSTEM_START\nseen[k] = 1\nwait 1\njump SYSTEM_START\n",
       kmc::MessageLanguage::kJapanese,
       false,
       Settings::Present,
       {"--frames", "20"},
       1,
       {"[error 107010] [対象ファイル]\nstart.kms\n\n[場所]\n4 行目\n\n[内容]\n\n[seen]の添字 5 "
        "は範囲外です。\n(要素数 3)\n"},
       20},
      {"the same in English: the header follows the messages",
       "int seen[3]\nint i = -1\nlabel SYSTEM_START\nseen[i] = 1\nwait 1\njump SYSTEM_START\n",
       kmc::MessageLanguage::kEnglish,
       false,
       Settings::Present,
       {"--frames", "20"},
       1,
       {"[error 107010] [File]\nstart.kms\n\n[Place]\nline 4\n\n[Message]\n\n[seen]: index -1 is out of range.\n"
        "(3 elements)\n"},
       20},
      {"a stop error in the third frame still fails the run",
       "int n = 0\nlabel SYSTEM_START\nn += 1\nif n == 3 {\n  jump (\"nowhere\" + text(n))\n}\nwait 1\n"
       "jump SYSTEM_START\n",
       kmc::MessageLanguage::kEnglish,
       false,
       Settings::Present,
       {"--frames", "20"},
       1,
       {"[error 108180] [File]\nstart.kms\n\n[Place]\nline 5\n", "The label [nowhere3] was not found."},
       20},
      {"an image name that names no file",
       "label SYSTEM_START\nlayer.set \"bg\", image = \"bg/no_such_picture\", priority = 1\nwait 1\n"
       "jump SYSTEM_START\n",
       kmc::MessageLanguage::kJapanese,
       false,
       Settings::Present,
       {"--frames", "5"},
       0,
       {"koromi: warning: start.kms:2: layer.set: no image file for \"bg/no_such_picture\""},
       20},
      {"a loop that never waits, headless",
       "int n = 0\nlabel SYSTEM_START\nwait 1\nwhile 1 {\n  n += 1\n}\n",
       kmc::MessageLanguage::kEnglish,
       false,
       Settings::Present,
       {"--frames", "20", "--watchdog", "1"},
       1,
       {"[error] [watchdog] the scripts of one frame have run for 1 s without waiting: task SYSTEM at start.kms:"},
       20},
      {"no settings file",
       "label SYSTEM_START\nwait 1\njump SYSTEM_START\n",
       kmc::MessageLanguage::kJapanese,
       false,
       Settings::Missing,
       {"--frames", "5"},
       1,
       {"kmconfig init --dir "},
       20},
  };
  for (const Mistake& m : mistakes) {
    SCOPED_TRACE(m.what);
    kmc::CompileOptions options;
    options.messages = m.messages;
    options.config.width = 320;
    options.config.height = 240;
    options.config.debug_mode = m.debug ? 1 : 0;
    const kmc::CompileResult compiled = kmc::compile({{"start.kms", m.script}}, options);
    ASSERT_TRUE(compiled.ok());
    GameFolder game;
    for (const auto& [name, bytes] : compiled.files) game.write("kmbin/" + name, bytes);
    if (m.settings == Settings::Missing) std::filesystem::remove(game.file("kmcfg.dat"));
    std::vector<std::string> args{"--headless"};
    args.insert(args.end(), m.options.begin(), m.options.end());
    args.push_back(game.str());
    const Outcome o = run_koromi(args);
    EXPECT_EQ(o.status, m.status) << o.output;
    for (const std::string& part : m.expected) EXPECT_NE(o.output.find(part), std::string::npos) << o.output;
    EXPECT_EQ(o.output.find("\\n"), std::string::npos) << "line breaks are real ones: " << o.output;
    EXPECT_LT(o.seconds, m.within_seconds);
  }
}

TEST(AuthorMistakes, HeadlessRunsOfOneGameDoNotShutEachOtherOut) {
  // The first run (given the argument "spin") loops without waiting, watchdog off, and
  // holds the game until it is killed; a second headless run of the same folder still
  // plays its frames.
  const kmc::CompileResult compiled = kmc::compile(
      {{"start.kms",
        "int n = 0\nlabel SYSTEM_START\nif $cmdline[1] == \"spin\" {\n  while 1 {\n    n += 1\n  }\n}\nwait 1\n"
        "jump SYSTEM_START\n"}},
      {});
  ASSERT_TRUE(compiled.ok());
  GameFolder game;
  for (const auto& [name, bytes] : compiled.files) game.write("kmbin/" + name, bytes);
  const std::string bin = std::string(KOROMI_BIN_DIR) + "/koromi";
  std::string output;
  // The first run is given a second to take its place before the second one starts, and
  // is waited for until `timeout` kills it: killing `timeout` itself would leave the
  // spinning game running on after the test.
  const int status = platform::run_capture(
      {"sh", "-c",
       "timeout -s KILL 5 \"$0\" --headless --watchdog 0 \"$1\" spin >/dev/null 2>&1 & sleep 1; "
       "\"$0\" --headless --frames 3 --dump-variables \"$1/vars.txt\" \"$1\" 2>&1; s=$?; wait $!; exit $s",
       bin, game.str()},
      output);
  EXPECT_EQ(status, 0) << output;
  EXPECT_TRUE(std::filesystem::exists(game.file("vars.txt"))) << "the second run did not play: " << output;
}

}  // namespace
}  // namespace koromi::shell
