/*
 * Drives the kmconfig tool through run_kmconfig, always pointed at a temporary folder, and checks
 * both its exit status and the two 128-byte settings files it writes, kmcfg.dat and kmsfs.dat.
 * Covers init with and without --force, set by field name or by "kmcfg.N", show, and the "/kmcfg"
 * program mode. It also checks that a bad request leaves the files unchanged. Status 0 means
 * success, 2 a refused request and 1 a failed show of a missing folder.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "format/engine_settings.h"
#include "platform/temp_folder.h"  // tests/platform
#include "tools/kmconfig/kmconfig.h"

namespace koromi::tools {
namespace {

using koromi::testing::TempFolder;

// The exit status and the text written to each stream.
struct Result {
  int status;
  std::string out, err;
};

// args arrives by value, so adding "--dir" here leaves the caller's list unchanged and aims every
// call at the test's folder.
Result kmconfig(const TempFolder& dir, std::vector<std::string> args) {
  args.push_back("--dir");
  args.push_back(dir.str());
  std::ostringstream out, err;
  int status = run_kmconfig(args, out, err);
  return {status, out.str(), err.str()};
}

// Every settings file must be exactly 128 bytes, even if it was shorter before kmconfig rewrote
// it. The parsed fields are indexed by field number.
format::SettingsFields fields_of(const TempFolder& dir, const std::string& name) {
  auto bytes = dir.read(name);
  EXPECT_EQ(bytes.size(), 128u) << name;
  return format::parse_settings_fields(format::Bytes(bytes.data(), bytes.size()));
}

TEST(Kmconfig, InitWritesDefaultsAndLeavesExistingFilesAlone) {
  TempFolder dir;
  ASSERT_EQ(kmconfig(dir, {"init"}).status, 0);
  auto f = fields_of(dir, "kmcfg.dat");
  EXPECT_EQ(f[format::kFieldDrawingMethod], 2u);
  EXPECT_EQ(f[format::kFieldMultiWorker], 1u);
  EXPECT_EQ(fields_of(dir, "kmsfs.dat")[format::kFieldSaveFolderMode], 0u);

  // After a change, a second init without --force must keep the file and say so. --force then puts
  // the default 2 back.
  ASSERT_EQ(kmconfig(dir, {"set", "drawing_method=3"}).status, 0);
  Result again = kmconfig(dir, {"init"});
  EXPECT_EQ(again.status, 0);
  EXPECT_NE(again.out.find("left as it is"), std::string::npos);
  EXPECT_EQ(fields_of(dir, "kmcfg.dat")[format::kFieldDrawingMethod], 3u);
  ASSERT_EQ(kmconfig(dir, {"init", "--force"}).status, 0);
  EXPECT_EQ(fields_of(dir, "kmcfg.dat")[format::kFieldDrawingMethod], 2u);
}

TEST(Kmconfig, SetChangesFieldsOfBothFilesByNameOrNumber) {
  TempFolder dir;
  // A 40-byte file of zeros: set must keep its fields and pad it to 128 bytes.
  dir.write("kmcfg.dat", std::vector<uint8_t>(40, 0));  // a short file written elsewhere
  // One call changes fields in both files: save_folder belongs to kmsfs.dat.
  Result r = kmconfig(dir, {"set", "debug_console=3", "save_folder=2", "kmcfg.30=77"});
  ASSERT_EQ(r.status, 0) << r.err;
  auto f = fields_of(dir, "kmcfg.dat");
  EXPECT_EQ(f[format::kFieldDebugConsole], 3u);
  EXPECT_EQ(f[30], 77u);
  EXPECT_EQ(f[format::kFieldDrawingMethod], 0u) << "fields of the existing file are kept";
  EXPECT_EQ(fields_of(dir, "kmsfs.dat")[format::kFieldSaveFolderMode], 2u);

  Result shown = kmconfig(dir, {"show"});
  EXPECT_EQ(shown.status, 0);
  EXPECT_NE(shown.out.find("debug_console = 3"), std::string::npos) << shown.out;
  EXPECT_NE(shown.out.find("save_folder = 2"), std::string::npos) << shown.out;
  EXPECT_NE(shown.out.find("kmcfg.30 = 77"), std::string::npos) << shown.out;
}

TEST(Kmconfig, BadRequestsChangeNothing) {
  TempFolder dir;
  ASSERT_EQ(kmconfig(dir, {"init"}).status, 0);
  const auto before = dir.read("kmcfg.dat");
  // In the first request one assignment is valid and one is out of range, and neither may be
  // written. Field 32 is refused by number where field 30 is accepted.
  const std::vector<std::vector<std::string>> bad{
      {"set", "sse=1", "drawing_method=4"},  // out of range: the valid one is not written either
      {"set", "no_such_field=1"},
      {"set", "sse"},
      {"set", "sse=-1"},
      {"set", "kmcfg.32=1"},
      {"frobnicate"},
      {},
  };
  for (const auto& args : bad) {
    Result r = kmconfig(dir, args);
    EXPECT_EQ(r.status, 2) << ::testing::PrintToString(args);
    EXPECT_FALSE(r.err.empty());
  }
  EXPECT_EQ(dir.read("kmcfg.dat"), before);
  std::ostringstream out, err;
  // A folder that does not exist makes show return 1, unlike the 2 for a bad request.
  EXPECT_EQ(run_kmconfig({"show", "--dir", dir.file("missing")}, out, err), 1);
}

TEST(Kmconfig, SettingsProgramModeCreatesAMissingFile) {
  TempFolder dir;
  // This mode creates kmcfg.dat with defaults and reports kmsfs.dat as missing instead of failing.
  Result r = kmconfig(dir, {"/kmcfg"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(fields_of(dir, "kmcfg.dat")[format::kFieldDrawingMethod], 2u);
  EXPECT_NE(r.out.find("kmsfs.dat (missing)"), std::string::npos) << r.out;
}

TEST(Kmconfig, HelpIsAnAnswerNotAnError) {
  TempFolder dir;
  // Both spellings print the usage to out with status 0 and nothing on err.
  for (const char* flag : {"--help", "-h"}) {
    Result r = kmconfig(dir, {flag});
    EXPECT_EQ(r.status, 0) << flag;
    EXPECT_NE(r.out.find("usage: kmconfig show"), std::string::npos) << r.out;
    EXPECT_TRUE(r.err.empty()) << r.err;
  }
}

}  // namespace
}  // namespace koromi::tools
