/*
 * Tests format_checked and ErrorReporter. format_checked formats only when every conversion
 * matches its argument; otherwise it returns the format as it stands. The fixture's reporter shows
 * no dialog: set_dialog routes each one into `dialogs`. Stop requests land in the fixture's
 * RunState, whose quit flag the tests read.
 */
#include "core/error_reporter.h"

#include <gtest/gtest.h>

#include "core/context.h"
#include "platform/text_encoding.h"

namespace koromi {
namespace {

// Expected texts are written in UTF-8 here and converted, because the reporter's texts are
// Shift-JIS; a failed conversion fails the test.
std::string sjis(std::string_view utf8) {
  std::string out;
  EXPECT_TRUE(platform::utf8_to_sjis(utf8, out));
  return out;
}

TEST(FormatChecked, FormatsMatchingConversions) {
  struct Case {
    const char* format;
    std::vector<FormatArg> args;
    const char* expected;
  };
  const Case cases[] = {
      {"%s = %d", {FormatArg("x"), FormatArg(42)}, "x = 42"},
      {"%I64d/%lld/%d", {FormatArg(int64_t(-5000000000)), FormatArg(7LL), FormatArg(-1)}, "-5000000000/7/-1"},
      {"%5.1f|%-4s|%04X", {FormatArg(2.25), FormatArg("ab"), FormatArg(255)}, "  2.2|ab  |00FF"},
      {"100%% sure", {}, "100% sure"},
      {"%.2s", {FormatArg("abcdef")}, "ab"},
      {"%c", {FormatArg(65)}, "A"},
      // Extra arguments are ignored, as a message may leave some out.
      {"only %d", {FormatArg(1), FormatArg(2)}, "only 1"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(format_checked(c.format, std::span<const FormatArg>(c.args)), c.expected) << c.format;
  }
}

// Each case expects its own format string back untouched, never a partly filled text.
TEST(FormatChecked, MismatchedFormatsAreShownAsTheyStand) {
  struct Case {
    const char* format;
    std::vector<FormatArg> args;
  };
  const Case cases[] = {
      {"%s", {FormatArg(5)}},                 // text expected, integer given
      {"%d", {FormatArg("x")}},               // integer expected, text given
      {"%f", {FormatArg(1)}},                 // double expected, integer given
      {"%d %d", {FormatArg(1)}},              // more conversions than arguments
      {"%n", {FormatArg(1)}},                 // writes memory: refused
      {"%p", {FormatArg(1)}},                 // reads a pointer: refused
      {"%*d", {FormatArg(1), FormatArg(2)}},  // width from the arguments: refused
      {"%999999999d", {FormatArg(1)}},        // absurd width
      {"%s%s%s%s%s%s", {}},                   // the classic crash of an unchecked printf
      {"trailing %", {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(format_checked(c.format, std::span<const FormatArg>(c.args)), c.format) << c.format;
  }
}

class ErrorReporterTest : public ::testing::Test {
 protected:
  // run is declared before reporter, so it exists when the reporter is bound to it. The callback
  // touches dialogs only when a report is made, which is after construction.
  ErrorReporterTest() : reporter(run) {
    reporter.set_dialog([this](const std::string& title, const std::string& text, bool edit) {
      dialogs.push_back({title, text, edit});
    });
  }
  struct Dialog {
    std::string title, text;
    bool edit;
  };
  RunState run;
  ErrorReporter reporter;
  std::vector<Dialog> dialogs;
};

TEST_F(ErrorReporterTest, BuiltInTextWinsOverProjectText) {
  // 104060 has a built-in text, so the project's text for it is ignored. 200000 has none and uses
  // the project's. 123456 is in neither and gives the internal-error text.
  reporter.set_messages({{104060, "project text"}, {200000, "project %d"}});
  EXPECT_EQ(reporter.report_formatted_no_location(104060, Stop::No, {"a.png"}), -1);
  EXPECT_EQ(reporter.last_text(), sjis("[a.png]ファイルが\n存在しません。"));
  reporter.report_formatted_no_location(200000, Stop::No, {7});
  EXPECT_EQ(reporter.last_text(), "project 7");
  reporter.report_no_location(123456, Stop::No);
  EXPECT_EQ(reporter.last_text(),
            sjis("[内部エラー]\n\nエラー文字列の指定ミスです。\nシステム開発者までお問い合わせください。"));
}

TEST_F(ErrorReporterTest, DialogOnceAndStopFlagAlwaysApplies) {
  // Three reports give one dialog. Stop::Yes sets quit, and the later Stop::No leaves it set.
  reporter.report_no_location(100010, Stop::No);
  EXPECT_FALSE(run.quit);
  reporter.report_no_location(100010, Stop::Yes);
  EXPECT_TRUE(run.quit);
  reporter.report_no_location(100010, Stop::No);
  EXPECT_TRUE(run.quit) << "a later report without stop does not revive execution";
  ASSERT_EQ(dialogs.size(), 1u);
  EXPECT_EQ(dialogs[0].title, "KOROMI Debug Info.");
}

TEST_F(ErrorReporterTest, LocationHeaderAndEditButton) {
  reporter.set_messages({{300000, "bad %s"}});
  reporter.set_debug_mode(true);
  bool task_current = false;
  // The source gives a location only while task_current is true. The first report therefore has no
  // header, and the second gets the file and the line.
  reporter.set_location_source([&](std::string& script, int& line) {
    if (!task_current) return false;
    script = "main.kms";
    line = 12;
    return true;
  });
  reporter.report_formatted(300000, Stop::No, {"thing"});
  EXPECT_EQ(reporter.last_text(), "bad thing") << "no task current: no header";
  EXPECT_FALSE(dialogs.at(0).edit);

  task_current = true;
  // The argument's percent sign is put in as text, not read as a conversion.
  reporter.report_formatted(300000, Stop::No, {"100%"});
  EXPECT_EQ(reporter.last_text(), sjis("[対象ファイル]\nmain.kms\n\n[場所]\n12 行目\n\n[内容]\n\nbad 100%"));
  EXPECT_EQ(reporter.last_file(), "main.kms");
  EXPECT_EQ(reporter.last_line(), 12);
}

TEST_F(ErrorReporterTest, EditButtonOnlyInDebugModeWithLocation) {
  reporter.set_location_source([](std::string& script, int& line) {
    script = "a.kms";
    line = 3;
    return true;
  });
  // The fixture's reporter is not in debug mode, so a location alone gives no edit button. A
  // second reporter, with its own RunState, turns debug mode on and gets the button.
  reporter.report(100010, Stop::No);
  EXPECT_FALSE(dialogs.at(0).edit);

  RunState run2;
  ErrorReporter debug(run2);
  bool edit = false;
  debug.set_debug_mode(true);
  debug.set_dialog([&](const std::string&, const std::string&, bool e) { edit = e; });
  debug.set_location_source([](std::string& script, int& line) {
    script = "a.kms";
    line = 3;
    return true;
  });
  debug.report(100010, Stop::No);
  EXPECT_TRUE(edit);
}

TEST_F(ErrorReporterTest, LicenceNoticeIsAPlainText) {
  reporter.set_title("License Information");
  reporter.report_no_location(100000, Stop::Yes);
  ASSERT_EQ(dialogs.size(), 1u);
  EXPECT_EQ(dialogs[0].title, "License Information");
  std::string utf8 = platform::sjis_to_utf8(dialogs[0].text);
  // rfind from position 0 tests that the text starts with the heading.
  EXPECT_EQ(utf8.rfind("■ライセンスについて", 0), 0u);
  EXPECT_NE(utf8.find("zlib"), std::string::npos);
}

}  // namespace
}  // namespace koromi
