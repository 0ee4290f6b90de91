// debuglog.txt: the run's first write, appends, the 10 MB warning and a log that cannot be
// written.
#include <gtest/gtest.h>

#include <filesystem>

#include "devtools/debug_log.h"
#include "platform/temp_folder.h"

namespace koromi::testing {
namespace {

// A fixed clock makes the header text predictable.
const devtools::LogTime kTime{2009, 3, 7, 8, 5, 9};

std::string read_all(const TempFolder& f, const std::string& name) {
  auto b = f.read(name);
  return std::string(b.begin(), b.end());
}

TEST(DebugLog, FirstWriteReplacesTheOldLogWithADatedHeader) {
  TempFolder folder;
  folder.write("debuglog.txt", {'o', 'l', 'd', '\n'});
  std::vector<std::string> boxes;
  // The arguments are the folder, a receiver for message-box text, and the clock.
  devtools::DebugLog log(
      folder.str(), [&](const std::string& t) { boxes.push_back(t); }, [] { return kTime; });
  ASSERT_TRUE(log.append("one"));
  // Every append gets a "\n", even after a trailing "\r", as the expected text shows.
  ASSERT_TRUE(log.append("two\r"));
  const std::string rule = "//----------------------------------------------------------------------------";
  // The expected file is the rule line, the header line with the clock's time, the rule line
  // again, then each append. The old "old" line is gone.
  EXPECT_EQ(read_all(folder, "debuglog.txt"), rule +
                                                  "\n//\x81\xa1"
                                                  "09/03/07 time=08:05:09\n" +
                                                  rule + "\none\ntwo\r\n");
  EXPECT_TRUE(boxes.empty());
}

TEST(DebugLog, YearKeepsTwoDigitsPastTheCentury) {
  // A year past the century prints 00, so only the last two digits of the year are used.
  EXPECT_NE(devtools::log_header({2100, 12, 31, 23, 59, 58}).find("00/12/31 time=23:59:58"), std::string::npos);
}

TEST(DebugLog, EachAppendIsInTheFileAtOnce) {
  TempFolder folder;
  devtools::DebugLog log(folder.str(), nullptr, [] { return kTime; });
  log.append("before a crash");
  // Read back while the log object lives: nothing waits in a buffer of ours.
  EXPECT_NE(read_all(folder, "debuglog.txt").find("before a crash\n"), std::string::npos);
}

TEST(DebugLog, DeletingStartsANewFileAtTheNextWrite) {
  TempFolder folder;
  devtools::DebugLog log(folder.str(), nullptr, [] { return kTime; });
  log.append("first");
  log.remove();
  EXPECT_FALSE(std::filesystem::exists(folder.path() / "debuglog.txt"));
  log.append("second");
  const std::string text = read_all(folder, "debuglog.txt");
  EXPECT_EQ(text.find("first"), std::string::npos);
  // The new file starts with a rule line again, so the next write after remove() writes a fresh
  // header.
  EXPECT_EQ(text.rfind("//----", 0), 0u);
}

TEST(DebugLog, WarnsAtEveryWriteOnceTenMegabytesAreWritten) {
  TempFolder folder;
  std::vector<std::string> boxes;
  devtools::DebugLog log(
      folder.str(), [&](const std::string& t) { boxes.push_back(t); }, [] { return kTime; });
  // Stops 400 bytes short of the warning size, so this append and the next one stay below it.
  log.append(std::string(devtools::kLogWarningBytes - 400, 'x'));
  EXPECT_TRUE(boxes.empty());
  log.append("still below");
  EXPECT_TRUE(boxes.empty());
  // This append crosses the limit, so it and every later append each raise a box. That makes two
  // boxes.
  log.append(std::string(400, 'y'));
  log.append("after");
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(boxes[0].rfind("log \x82\xaa 10MB", 0), 0u);
  EXPECT_NE(boxes[0].find("debuglog.txt \x82\xf0"), std::string::npos);
  const std::string text = read_all(folder, "debuglog.txt");
  // The warning text is also written into the log, right after the line that triggered it.
  EXPECT_NE(text.find("after\nlog \x82\xaa 10MB"), std::string::npos);
}

TEST(DebugLog, ALogThatCannotBeWrittenIsToldOnceAndNothingElseBreaks) {
  TempFolder folder;
  // A folder with something in it stands where the log should be.
  folder.write("debuglog.txt/keep", {'k'});
  std::vector<std::string> boxes;
  devtools::DebugLog log(
      folder.str(), [&](const std::string& t) { boxes.push_back(t); }, [] { return kTime; });
  // Both appends fail, but only the first one shows a box.
  EXPECT_FALSE(log.append("one"));
  EXPECT_FALSE(log.append("two"));
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_NE(boxes[0].find("debuglog.txt"), std::string::npos);

  // A log in a missing folder, built without a clock, adds exactly one box of its own.
  devtools::DebugLog nowhere(folder.str() + "/missing/folder", [&](const std::string& t) { boxes.push_back(t); });
  EXPECT_FALSE(nowhere.append("three"));
  EXPECT_EQ(boxes.size(), 2u);
}

}  // namespace
}  // namespace koromi::testing
