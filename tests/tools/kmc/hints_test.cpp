// What kmc tells an author about a bad source: one row per mistake, with the place it must
// point at and the hint it must give.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kmc/compiler.h"

using namespace koromi::kmc;

namespace {

// One row of the table below: the source bytes, how they are to be read, and the error kmc must
// give for them, with a label shown when a row fails.
struct BadSource {
  const char* what;
  std::string bytes;
  SourceEncoding encoding;
  const char* place;  // "file:line:col"
  const char* hint;   // part of that error's message
};

// Each row must give exactly one error. It must start with "place: error: " and contain the row's
// hint. Columns count from 1: in "jump SYSTEM_STRAT" the name starts after five characters, so it
// is at 3:6; in "wait frames = 1.5" the number is at 2:15.
TEST(KmcHints, EachBadSourceGetsOneErrorAtItsPlaceWithAHint) {
  // 「テスト」 in Shift-JIS: valid Shift-JIS, not UTF-8.
  const std::string sjis_text = "\x81\x75\x83\x65\x83\x58\x83\x67\x81\x76";
  // FF FE is the little-endian byte-order mark; each ASCII character followed by a zero byte is
  // its UTF-16LE form.
  std::string utf16 = "\xFF\xFE";
  for (char c : std::string("label SYSTEM_START\nwait 1\n")) utf16 += c, utf16 += '\0';
  // The same little-endian layout with no mark, so the zero bytes alone must reveal UTF-16.
  std::string utf16_no_mark;
  for (char c : std::string("label SYSTEM_START\n")) utf16_no_mark += c, utf16_no_mark += '\0';
  // The block row points at the '{' of "if x == 1 {" (column 11), where the block opened, not at
  // the end of the file. The grid row points at column 9, the second index in "grid[1][3]".
  const BadSource rows[] = {
      {"a Shift-JIS line read as UTF-8 (the label is in the file all the same)",
       "label SYSTEM_START\nwait 1\n" + sjis_text + "\n" + sjis_text + "\nend\n", SourceEncoding::kUtf8,
       "start.kms:3:1", "this file is not UTF-8; use `--sjis`"},
      {"a Shift-JIS character after ASCII on its line", "label SYSTEM_START\n> ab" + sjis_text + "\n",
       SourceEncoding::kUtf8, "start.kms:2:5", "this file is not UTF-8; use `--sjis`"},
      {"UTF-16 with its byte-order mark", utf16, SourceEncoding::kUtf8, "start.kms:1:1", "this file is UTF-16"},
      {"UTF-16 without a mark", utf16_no_mark, SourceEncoding::kUtf8, "start.kms:1:1", "this file is UTF-16"},
      {"UTF-16 given as Shift-JIS", utf16, SourceEncoding::kShiftJis, "start.kms:1:1", "this file is UTF-16"},
      {"a misspelt label", "label SYSTEM_START\nwait 1\njump SYSTEM_STRAT\n", SourceEncoding::kUtf8, "start.kms:3:6",
       "unknown label 'SYSTEM_STRAT' (did you mean 'SYSTEM_START'?)"},
      {"a misspelt argument", "label SYSTEM_START\nwait framse = 3\n", SourceEncoding::kUtf8, "start.kms:2:6",
       "'wait' has no argument 'framse' (did you mean 'frames'?)"},
      {"a misspelt variable", "int score = 0\nlabel SYSTEM_START\nscroe = 1\n", SourceEncoding::kUtf8, "start.kms:3:1",
       "unknown variable 'scroe' (did you mean 'score'?)"},
      {"a misspelt command", "label SYSTEM_START\nlayer.sett \"bg\"\n", SourceEncoding::kUtf8, "start.kms:2:1",
       "unknown command 'layer.sett' (did you mean 'layer.set'?)"},
      {"a misspelt command before words", "label SYSTEM_START\nwiat frames 3\n", SourceEncoding::kUtf8, "start.kms:2:1",
       "unknown command or statement 'wiat' (did you mean 'wait'?)"},
      {"a block never closed: where it opened", "label SYSTEM_START\nint x = 0\nif x == 1 {\n  wait 1\n\nwait 2\n",
       SourceEncoding::kUtf8, "start.kms:3:11", "the block opened here is not closed with '}'"},
      {"a line of text without its '>'", "label SYSTEM_START\nHello there, how are you?\nwait 1\n",
       SourceEncoding::kUtf8, "start.kms:2:1", "a line of text to show starts with '>'"},
      {"a fraction into an integer argument", "label SYSTEM_START\nwait frames = 1.5\n", SourceEncoding::kUtf8,
       "start.kms:2:15", "argument 'frames' holds whole numbers; 1.5 would lose its fraction"},
      {"a fraction into an integer variable", "int x = 0\nlabel SYSTEM_START\nx = 2.5\n", SourceEncoding::kUtf8,
       "start.kms:3:5", "'x' holds whole numbers; 2.5 would lose its fraction"},
      {"a negative index of a fixed array", "global int seen[4]\nlabel SYSTEM_START\nseen[-1] = 1\n",
       SourceEncoding::kUtf8, "start.kms:3:6", "index -1 is outside 'seen' (4 elements: 0 to 3)"},
      {"an index past a fixed array's second size", "global int grid[2][3]\nlabel SYSTEM_START\ngrid[1][3] = 1\n",
       SourceEncoding::kUtf8, "start.kms:3:9", "index 3 is outside 'grid' (3 elements: 0 to 2)"},
  };
  // SCOPED_TRACE tags every failure inside the loop with the row's description.
  for (const BadSource& row : rows) {
    SCOPED_TRACE(row.what);
    CompileOptions options;
    options.encoding = row.encoding;
    // check() takes a list of {file name, bytes} pairs; the file name is the one that appears in
    // the expected place.
    const CompileResult r = check({{"start.kms", row.bytes}}, options);
    // When the count is wrong, the message shows an extra error: if there is more than one error,
    // index 1 exists.
    ASSERT_EQ(r.diagnostics.items().size(), 1u)
        << (r.diagnostics.items().empty() ? std::string("no error") : format_diagnostic(r.diagnostics.items()[1]));
    const std::string text = format_diagnostic(r.diagnostics.items()[0]);
    // rfind with start 0 can only match at position 0, so this tests that the text begins with the
    // place and "error".
    EXPECT_EQ(text.rfind(std::string(row.place) + ": error: ", 0), 0u) << text;
    // Only part of the message must match, so the wording around the hint may change.
    EXPECT_NE(text.find(row.hint), std::string::npos) << text;
  }
}

// What looks like the mistakes above but is meant: none of these is refused.
TEST(KmcHints, LookalikesOfTheMistakesCompile) {
  // These come close to the rows above: fractions reach integers only through a float variable,
  // arithmetic, int(), or a whole 2.0. Indices stay inside sizes the program itself changed. The
  // text line has its '>'.
  const char* const sources[] = {
      "int x = 0\nfloat f = 0.5\nlabel SYSTEM_START\nx = 2.0\nx += 1.5\nx *= f\nx = f\nwait x / 2.0\nwait frames = "
      "3.0\n",
      "int x = 0\nlabel SYSTEM_START\nx = int(1.5)\nwait frames = int(2.5)\n",
      // A one-dimensional array may be resized (here through a reference) before the
      // index is used; a 'dim' statement may size it anew.
      "global int seen[4]\nglobal int r = 0\nlabel SYSTEM_START\nr = @seen\narray r, resize = 10\nseen[9] = 1\n",
      "global int n = 9\nglobal int grown[2]\nlabel SYSTEM_START\ndim global int grown[n]\ngrown[8] = 1\n",
      "global int seen[4]\nlabel SYSTEM_START\nseen[3] = 1\nwait frames = seen[0]\n",
      "label SYSTEM_START\nif 1 == 1 {\n  wait 1\n}\n> Hello there, how are you?\nwait frames = 2\n",
  };
  for (const char* source : sources) {
    SCOPED_TRACE(source);
    CompileOptions options;
    const CompileResult r = check({{"start.kms", source}}, options);
    // Any diagnostic at all, warnings included, fails the test and prints the diagnostic.
    for (const Diagnostic& d : r.diagnostics.items()) ADD_FAILURE() << format_diagnostic(d);
  }
}

// The caret under a line with wide (full-width) characters: two columns each.
TEST(KmcHints, TheCaretLandsUnderTheErrorPastWideCharacters) {
  // The line ends in '+' with nothing after it, so the error falls just past the '+'.
  CompileOptions options;
  const CompileResult r = check({{"start.kms", "label SYSTEM_START\nglobal text t = \"テスト\" +\n"}}, options);
  ASSERT_EQ(r.diagnostics.items().size(), 1u);
  const std::string text = format_diagnostic(r.diagnostics.items()[0]);
  // The diagnostic repeats the source line with a two-space indent.
  const std::string source_line = "  global text t = \"テスト\" +\n";
  ASSERT_NE(text.find(source_line), std::string::npos) << text;
  // Everything after the repeated line must be exactly the caret line. That needs 28 spaces: the
  // wide katakana count two columns each, so the caret sits one column past the '+'.
  const std::string caret = text.substr(text.find(source_line) + source_line.size());
  // Two of indent, 17 narrow characters, three wide ones (six columns), '"', ' ', '+'.
  EXPECT_EQ(caret, std::string(2 + 17 + 6 + 3, ' ') + "^\n") << text;
}

// The text mixes two-, three- and four-byte UTF-8 sequences. None may be taken for a sign of
// Shift-JIS.
TEST(KmcHints, WellFormedUtf8IsNotRefused) {
  // Every length of UTF-8 sequence, and Japanese text lines.
  CompileOptions options;
  const CompileResult r =
      check({{"start.kms", "label SYSTEM_START\n「テスト」\n> é ü 𝄞 are not Shift-JIS\nend\n"}}, options);
  // The third line must still give at least one error, so the loop below does check something.
  ASSERT_FALSE(r.diagnostics.items().empty()) << "the last line holds characters Shift-JIS lacks";
  for (const Diagnostic& d : r.diagnostics.items()) {
    const std::string text = format_diagnostic(d);
    EXPECT_EQ(text.find("not UTF-8"), std::string::npos) << text;
    EXPECT_EQ(d.pos.line, 3) << text;
  }
}

}  // namespace
