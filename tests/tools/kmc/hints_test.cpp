// What kmc tells an author about a bad source: one row per mistake, with the place it must
// point at and the hint it must give.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kmc/compiler.h"

using namespace koromi::kmc;

namespace {

struct BadSource {
  const char* what;
  std::string bytes;
  SourceEncoding encoding;
  const char* place;  // "file:line:col"
  const char* hint;   // part of that error's message
};

TEST(KmcHints, EachBadSourceGetsOneErrorAtItsPlaceWithAHint) {
  // 「テスト」 in Shift-JIS: valid Shift-JIS, not UTF-8.
  const std::string sjis_text = "\x81\x75\x83\x65\x83\x58\x83\x67\x81\x76";
  std::string utf16 = "\xFF\xFE";
  for (char c : std::string("label SYSTEM_START\nwait 1\n")) utf16 += c, utf16 += '\0';
  std::string utf16_no_mark;
  for (char c : std::string("label SYSTEM_START\n")) utf16_no_mark += c, utf16_no_mark += '\0';
  const BadSource rows[] = {
      {"a Shift-JIS line read as UTF-8 (the label is in the file all the same)",
       "label SYSTEM_START\nwait 1\n" + sjis_text + "\n" + sjis_text + "\nend\n", SourceEncoding::kUtf8,
       "start.kms:3:1", "this file is not UTF-8; use `--sjis`"},
      {"a Shift-JIS character after ASCII on its line",
       "label SYSTEM_START\n> ab" + sjis_text + "\n", SourceEncoding::kUtf8, "start.kms:2:5",
       "this file is not UTF-8; use `--sjis`"},
      {"UTF-16 with its byte-order mark", utf16, SourceEncoding::kUtf8, "start.kms:1:1", "this file is UTF-16"},
      {"UTF-16 without a mark", utf16_no_mark, SourceEncoding::kUtf8, "start.kms:1:1", "this file is UTF-16"},
      {"UTF-16 given as Shift-JIS", utf16, SourceEncoding::kShiftJis, "start.kms:1:1", "this file is UTF-16"},
      {"a misspelt label", "label SYSTEM_START\nwait 1\njump SYSTEM_STRAT\n", SourceEncoding::kUtf8, "start.kms:3:6",
       "unknown label 'SYSTEM_STRAT' (did you mean 'SYSTEM_START'?)"},
      {"a misspelt argument", "label SYSTEM_START\nwait framse = 3\n", SourceEncoding::kUtf8, "start.kms:2:6",
       "'wait' has no argument 'framse' (did you mean 'frames'?)"},
      {"a misspelt variable", "int score = 0\nlabel SYSTEM_START\nscroe = 1\n", SourceEncoding::kUtf8,
       "start.kms:3:1", "unknown variable 'scroe' (did you mean 'score'?)"},
      {"a misspelt command", "label SYSTEM_START\nlayer.sett \"bg\"\n", SourceEncoding::kUtf8, "start.kms:2:1",
       "unknown command 'layer.sett' (did you mean 'layer.set'?)"},
  };
  for (const BadSource& row : rows) {
    SCOPED_TRACE(row.what);
    CompileOptions options;
    options.encoding = row.encoding;
    const CompileResult r = check({{"start.kms", row.bytes}}, options);
    ASSERT_EQ(r.diagnostics.items().size(), 1u) << (r.diagnostics.items().empty()
                                                        ? std::string("no error")
                                                        : format_diagnostic(r.diagnostics.items()[1]));
    const std::string text = format_diagnostic(r.diagnostics.items()[0]);
    EXPECT_EQ(text.rfind(std::string(row.place) + ": error: ", 0), 0u) << text;
    EXPECT_NE(text.find(row.hint), std::string::npos) << text;
  }
}

TEST(KmcHints, WellFormedUtf8IsNotRefused) {
  // Every length of UTF-8 sequence, and Japanese text lines.
  CompileOptions options;
  const CompileResult r =
      check({{"start.kms", "label SYSTEM_START\n「テスト」\n> é ü 𝄞 are not Shift-JIS\nend\n"}}, options);
  ASSERT_FALSE(r.diagnostics.items().empty()) << "the last line holds characters Shift-JIS lacks";
  for (const Diagnostic& d : r.diagnostics.items()) {
    const std::string text = format_diagnostic(d);
    EXPECT_EQ(text.find("not UTF-8"), std::string::npos) << text;
    EXPECT_EQ(d.pos.line, 3) << text;
  }
}

}  // namespace
