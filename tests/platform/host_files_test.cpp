/*
 * Checks host file helpers: atomic replacement, folder probing, prefix reads, running processes
 * and user paths. `write_file_atomic` and the streaming `AtomicFile` write to a temporary file
 * beside the target, named with `kTempMarker`, and replace the target only on commit. The
 * full-disk and crash cases run in a forked child with a file-size limit or a self-kill. The
 * parent then checks that the old file is intact and which temporary files are left.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <functional>

#include "platform/file_write.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/temp_folder.h"  // tests/platform

namespace koromi::platform {
namespace {

using koromi::testing::TempFolder;

// The replacement keeps the old file's 0600 mode, and only the target remains in the folder.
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

// When the parent folder is missing the write fails, and nothing is created in the folder.
TEST(WriteFileAtomic, FailsWithoutTouchingAnythingWhenTheFolderIsMissing) {
  TempFolder dir;
  EXPECT_FALSE(write_file_atomic(dir.file("no/such/folder/x.dat"), std::vector<uint8_t>{1}));
  EXPECT_TRUE(dir.entries().empty());
}

// Runs `body` in a child process whose files may grow to `limit` bytes at most: a write
// past it fails with EFBIG, as a full disk fails with ENOSPC. The child's exit status
// is returned (128 + signal when it was killed).
int in_child_with_file_limit(rlim_t limit, const std::function<int()>& body) {
  // The limit is set only in the child, so the test process keeps its own limits.
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    rlimit r{limit, limit};
    ::setrlimit(RLIMIT_FSIZE, &r);
    ::_exit(body());
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A signal death is reported as 128 + signal number, so SIGKILL (9) gives 137.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// With a 4096-byte limit, 100000 bytes cannot fit, nor can two 3000-byte streamed writes (6000 in
// total). Each distinct return code names which check failed.
TEST(WriteFileAtomic, AFullDiskLeavesTheOldFileAndNoTemporaryAndNamesTheFile) {
  TempFolder dir;
  const std::vector<uint8_t> old_bytes{1, 2, 3};
  dir.write("save.dat", old_bytes);
  const std::string path = dir.file("save.dat");
  const int status = in_child_with_file_limit(4096, [&] {
    std::string error;
    if (write_file_atomic(path, std::vector<uint8_t>(100000, 7), error)) return 1;
    if (error != path + ": " + std::strerror(EFBIG)) return 2;
    AtomicFile f;  // the streaming form fails the same way
    const std::vector<uint8_t> half(3000, 1);
    if (f.open(path) && f.write(half) && f.write(half) && f.commit()) return 3;
    return f.error().rfind(path + ": ", 0) == 0 ? 0 : 4;
  });
  EXPECT_EQ(status, 0);
  EXPECT_EQ(dir.read("save.dat"), old_bytes);
  EXPECT_EQ(dir.entries(), std::vector<std::string>{"save.dat"});
}

// With no size limit the child kills itself mid-write, so the temporary file is left beside the
// untouched original.
TEST(WriteFileAtomic, AKilledWriteLeavesTheOldFileAndItsTemporaryIsCleanedLater) {
  TempFolder dir;
  const std::vector<uint8_t> old_bytes{1, 2, 3};
  dir.write("kmcfg.dat", old_bytes);
  const std::string path = dir.file("kmcfg.dat");
  const int status = in_child_with_file_limit(RLIM_INFINITY, [&] {
    AtomicFile f;
    if (!f.open(path) || !f.write(std::vector<uint8_t>(5000, 9))) return 1;
    ::raise(SIGKILL);
    return 2;
  });
  EXPECT_EQ(status, 128 + SIGKILL);
  EXPECT_EQ(dir.read("kmcfg.dat"), old_bytes);
  std::vector<std::string> names = dir.entries();
  ASSERT_EQ(names.size(), 2u);
  const std::string stale = names[0] == "kmcfg.dat" ? names[1] : names[0];
  EXPECT_EQ(stale.rfind(std::string("kmcfg.dat") + kTempMarker, 0), 0u) << stale;

  // A recent temporary may belong to a writer still at work: it stays.
  ASSERT_TRUE(write_file_atomic(path, std::vector<uint8_t>{4}));
  // The temporary file is fresh, so it counts as possibly still being written and is kept.
  EXPECT_EQ(dir.entries().size(), 2u);
  // An old one is left from a killed run: the next write removes it.
  const timeval old_times[2] = {{::time(nullptr) - 3600, 0}, {::time(nullptr) - 3600, 0}};
  // Setting its times back an hour makes it count as left over, and the next write removes it.
  ASSERT_EQ(::utimes(dir.file(stale).c_str(), old_times), 0);
  ASSERT_TRUE(write_file_atomic(path, std::vector<uint8_t>{5, 6}));
  EXPECT_EQ(dir.entries(), std::vector<std::string>{"kmcfg.dat"});
  EXPECT_EQ(dir.read("kmcfg.dat"), (std::vector<uint8_t>{5, 6}));
}

// `write_at` overwrites already written bytes: {0,0,3,4} with {1,2} at offset 0 gives {1,2,3,4}. A
// file dropped without `commit` leaves the target and folder as they were.
TEST(AtomicFile, WritesAtOffsetsAndAnUncommittedFileChangesNothing) {
  TempFolder dir;
  {
    AtomicFile f;
    ASSERT_TRUE(f.open(dir.file("a.kpf")));
    ASSERT_TRUE(f.write(std::vector<uint8_t>{0, 0, 3, 4}));
    ASSERT_TRUE(f.write_at(0, std::vector<uint8_t>{1, 2}));
    ASSERT_TRUE(f.commit());
  }
  EXPECT_EQ(dir.read("a.kpf"), (std::vector<uint8_t>{1, 2, 3, 4}));
  {
    AtomicFile f;
    ASSERT_TRUE(f.open(dir.file("a.kpf")));
    ASSERT_TRUE(f.write(std::vector<uint8_t>{9}));
  }  // dropped without commit
  EXPECT_EQ(dir.read("a.kpf"), (std::vector<uint8_t>{1, 2, 3, 4}));
  EXPECT_EQ(dir.entries(), std::vector<std::string>{"a.kpf"});
  std::string error;
  EXPECT_FALSE(write_file_atomic(dir.file("missing/a.kpf"), std::vector<uint8_t>{1}, error));
  // The error text is the path, ": " and the system message for the failing errno.
  EXPECT_EQ(error, dir.file("missing/a.kpf") + ": " + std::strerror(ENOENT));
}

// The probe leaves no file in the folder, and it fails for a missing folder.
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
  // Only the asked 128 of the 300 bytes are read. A missing path or a folder returns false.
  ASSERT_TRUE(read_file_prefix(dir.file("f"), 128, out));
  EXPECT_EQ(out.size(), 128u);
  EXPECT_FALSE(read_file_prefix(dir.file("missing"), 128, out));
  EXPECT_FALSE(read_file_prefix(dir.str(), 128, out)) << "a folder is not a file";
}

// Arguments are passed as a vector, so `printf %s` prints the shell syntax verbatim. The exit
// status is returned, and a program that cannot start gives -1.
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
  // A name with no slash has "." as its parent.
  EXPECT_EQ(parent_folder("c"), ".");
  const char* saved = std::getenv("XDG_DATA_HOME");
  std::string keep = saved ? saved : "";
  setenv("XDG_DATA_HOME", "/srv/data/", 1);
  // A trailing slash is trimmed. A relative XDG_DATA_HOME is ignored in favour of ~/.local/share.
  EXPECT_EQ(data_home(), "/srv/data");
  setenv("XDG_DATA_HOME", "relative/ignored", 1);
  EXPECT_EQ(data_home(), home_dir() + "/.local/share");
  if (saved)
    setenv("XDG_DATA_HOME", keep.c_str(), 1);
  else
    unsetenv("XDG_DATA_HOME");
}

}  // namespace
}  // namespace koromi::platform
