// The font table built from pinned font files, and from the installed fonts.
#include "text/font_table.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "text_test_support.h"

namespace koromi::text {
namespace {

using testing::entry_named;
using testing::sjis;

// Each test first checks that every pinned font file exists, so an absent file stops the test with
// a pointer to the install script instead of showing up later as a failed name lookup. A fatal
// assertion in SetUp skips the test body, so the tests never read a half-built table.
class PinnedFonts : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const std::string& f : {testing::kIpaGothic, testing::kIpaPGothic, testing::kDejaVuSans})
      ASSERT_TRUE(std::filesystem::exists(f)) << f << " is missing: run scripts/install-deps.sh";
    table = testing::pinned_fonts();
  }
  // SetUp fills this table and every test of the fixture reads it.
  FontTable table;
};

TEST_F(PinnedFonts, EveryFamilyNameGetsItsEntriesJapaneseFirst) {
  // IPA Gothic carries a Latin and a Japanese name; both are families of their own.
  for (const char* name : {"IPAGothic", "IPAゴシック", "IPAPGothic", "IPA Pゴシック"}) {
    // The index found must be the family's script-0 entry, and the script-1 entry of the same name
    // must follow right after it.
    int i = entry_named(table, name);
    ASSERT_GE(i, 0);
    EXPECT_EQ(table.entry(i).script, 0) << name << ": first entry is the Japanese one";
    EXPECT_EQ(table.entry(i).script_name, sjis("日本語"));
    // This guards the read of entry i + 1 below.
    ASSERT_LT(i + 1, table.size());
    EXPECT_EQ(table.entry(i + 1).name, table.entry(i).name) << name << ": one entry per script";
    EXPECT_EQ(table.entry(i + 1).script, 1);
  }
  int dejavu = entry_named(table, "DejaVu Sans");
  ASSERT_GE(dejavu, 0);
  // Every entry is scanned, not just the one found, because a face with no Japanese coverage must
  // have no script-0 entry anywhere in the table.
  for (int i = 0; i < table.size(); ++i) {
    if (table.entry(i).name == "DejaVu Sans") {
      EXPECT_EQ(table.entry(i).script, 1) << "DejaVu covers no Japanese";
    }
  }
  EXPECT_FALSE(table.family(table.entry(dejavu).family).japanese);
}

TEST_F(PinnedFonts, PitchFlags) {
  // The dual-width gothic measures like a fixed-pitch face; the others are proportional.
  EXPECT_EQ(table.entry(entry_named(table, "IPAゴシック")).pitch, Pitch::Fixed);
  EXPECT_EQ(table.entry(entry_named(table, "IPAPGothic")).pitch, Pitch::Proportional);
  EXPECT_EQ(table.entry(entry_named(table, "DejaVu Sans")).pitch, Pitch::Proportional);
}

// Lookup is exact, so a change of case, a trailing space and the empty name all return -1.
TEST_F(PinnedFonts, LookupIsByteForByte) {
  EXPECT_EQ(table.find("ipagothic"), -1);
  EXPECT_EQ(table.find("IPAGothic "), -1);
  EXPECT_EQ(table.find(""), -1);
}

TEST_F(PinnedFonts, DefaultFaceFallsBackToAnInstalledJapaneseGothic) {
  // None of the usual system faces is among the pinned files.
  int d = table.default_entry();
  ASSERT_GE(d, 0);
  EXPECT_EQ(table.entry(d).name, sjis("IPAゴシック"));
  EXPECT_EQ(table.entry(d).script, 0);
}

TEST(FontTable, DefaultWithoutAnyJapaneseFaceIsTheFirstEntry) {
  const std::vector<std::string> files = {testing::kDejaVuSans};
  FontTable t = FontTable::from_files(files);
  ASSERT_GT(t.size(), 0);
  // With no Japanese family at all, the default is index 0 rather than -1.
  EXPECT_EQ(t.default_entry(), 0);
}

TEST(FontTable, UnreadableFilesAreSkipped) {
  const std::vector<std::string> files = {"/nonexistent/font.ttf",
                                          std::string(KOROMI_TEST_DATA) + "/text/CMakeLists.txt"};
  // A path that does not exist and a file that is not a font are both dropped without an error,
  // which leaves the table empty.
  FontTable t = FontTable::from_files(files);
  EXPECT_TRUE(t.empty());
  EXPECT_EQ(t.default_entry(), -1);
  EXPECT_EQ(t.face_for(0, FontWeight::Normal, nullptr), nullptr);
}

TEST_F(PinnedFonts, FallbackFindsAFaceHavingTheCharacter) {
  const FontFace* f = table.fallback_face(U'あ', nullptr);
  ASSERT_NE(f, nullptr);
  EXPECT_TRUE(f->path == testing::kIpaGothic || f->path == testing::kIpaPGothic);
  // The last code point of plane 16 is covered by no pinned face, so the fallback returns null.
  EXPECT_EQ(table.fallback_face(U'\U0010FFFD', nullptr), nullptr);  // no pinned face has it
}

TEST(FontTable, InstalledFontsIncludeAJapaneseFamily) {
  // This test depends on the fonts installed on the machine. Every entry name must be non-empty
  // and at most 31 bytes.
  FontTable t = FontTable::from_system();
  ASSERT_GT(t.size(), 0);
  int d = t.default_entry();
  ASSERT_GE(d, 0);
  EXPECT_TRUE(t.family(t.entry(d).family).japanese);
  for (const FontEntry& e : t.entries()) {
    EXPECT_LE(e.name.size(), 31u);
    EXPECT_FALSE(e.name.empty());
  }
}

}  // namespace
}  // namespace koromi::text
