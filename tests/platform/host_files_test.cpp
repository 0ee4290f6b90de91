#include <gtest/gtest.h>

#include <sys/stat.h>

#include "platform/file_write.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/temp_folder.h"  // tests/platform

namespace koromi::platform {
namespace {

using koromi::testing::TempFolder;

TEST(WriteFileAtomic, ReplacesContentKeepsModeAndLeavesNoTemporary) {
  TempFolder dir;
  dir.write("settings.dat", {1, 2, 3});
  ::chmod(dir.file("settings.dat").c_str(), 0600);
  const std::vector<uint8_t> next{9, 8, 7, 6};
  ASSERT_TRUE(write_file_atomic(dir.file("settings.dat"), next));
  EXPECT_EQ(dir.read("settings.dat"), next);
  struct stat st;
  ASSERT_EQ(::stat(dir.file("settings.dat").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(dir.entries(), std::vector<std::string>{"settings.dat"});
}

TEST(WriteFileAtomic, FailsWithoutTouchingAnythingWhenTheFolderIsMissing) {
  TempFolder dir;
  EXPECT_FALSE(write_file_atomic(dir.file("no/such/folder/x.dat"), std::vector<uint8_t>{1}));
  EXPECT_TRUE(dir.entries().empty());
}

TEST(FolderTakesFiles, TrueForAWritableFolderAndLeavesItClean) {
  TempFolder dir;
  EXPECT_TRUE(folder_takes_files(dir.str(), "ini"));
  EXPECT_TRUE(dir.entries().empty());
  EXPECT_FALSE(folder_takes_files(dir.file("missing"), "ini"));
  // /proc refuses new files even to root, like read-only media.
  EXPECT_FALSE(folder_takes_files("/proc", "ini"));
}

TEST(ReadFilePrefix, ReadsAtMostTheAskedBytes) {
  TempFolder dir;
  dir.write("f", std::vector<uint8_t>(300, 0xAB));
  std::string out;
  ASSERT_TRUE(read_file_prefix(dir.file("f"), 128, out));
  EXPECT_EQ(out.size(), 128u);
  EXPECT_FALSE(read_file_prefix(dir.file("missing"), 128, out));
  EXPECT_FALSE(read_file_prefix(dir.str(), 128, out)) << "a folder is not a file";
}

TEST(Process, RunsWithAnArgumentVectorAndReportsTheStatus) {
  // An argument full of shell syntax reaches the program unchanged.
  std::string out;
  EXPECT_EQ(run_capture({"printf", "%s", "a b; $(false) 'c'"}, out), 0);
  EXPECT_EQ(out, "a b; $(false) 'c'");
  EXPECT_EQ(run_and_wait({"sh", "-c", "exit 3"}), 3);
  EXPECT_EQ(run_and_wait({"/no/such/program"}), -1);
}

TEST(Paths, UserFoldersFollowTheEnvironment) {
  EXPECT_FALSE(executable_path().empty());
  EXPECT_EQ(parent_folder("/a/b/c"), "/a/b");
  EXPECT_EQ(parent_folder("/c"), "/");
  EXPECT_EQ(parent_folder("c"), ".");
  const char* saved = std::getenv("XDG_DATA_HOME");
  std::string keep = saved ? saved : "";
  setenv("XDG_DATA_HOME", "/srv/data/", 1);
  EXPECT_EQ(data_home(), "/srv/data");
  setenv("XDG_DATA_HOME", "relative/ignored", 1);
  EXPECT_EQ(data_home(), home_dir() + "/.local/share");
  if (saved) setenv("XDG_DATA_HOME", keep.c_str(), 1);
  else unsetenv("XDG_DATA_HOME");
}

}  // namespace
}  // namespace koromi::platform
