// The kpf tool against the engine: what `kpf pack` writes is what the engine reads, and
// what the engine would find damaged `kpf verify` reports.
#include <sys/wait.h>

#include <cstdlib>
#include <map>

#include "archive_fixture.h"
#include "platform/text_encoding.h"
#include "tools/kpf/kpf_lib.h"

namespace koromi::data::testing {
namespace {

namespace tool = koromi::tools::kpf;

class KpfTool : public GameFolder {
 protected:
  // Runs the command line tool; returns its exit status.
  int run(const std::string& args) {
    // Both stdout and stderr go to out.txt, so output() sees the tool's messages and errors in one
    // text, and each run overwrites the previous run's output.
    std::string command = std::string(KPF_BINARY) + " " + args + " >" + path("out.txt") + " 2>&1";
    int status = std::system(command.c_str());
    // A tool killed by a signal gives -1, which matches none of the exit codes the tests expect
    // (0, 1 or 2), so a crash always fails the check.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  // The same with files limited to a few kilobytes: a write past that fails as it would
  // on a full disk.
  int run_on_a_small_disk(const std::string& args) {
    // The subshell confines the file-size limit to the tool, and exec makes the tool's exit status
    // the subshell's. With SIGXFSZ ignored, a write past 16 blocks fails with EFBIG ("File too
    // large") instead of killing the process, so the tool must report it itself.
    std::string command = "( trap '' XFSZ; ulimit -f 16; exec " + std::string(KPF_BINARY) + " " + args + " ) >" +
                          path("out.txt") + " 2>&1";
    int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  std::string output() {
    auto b = read("out.txt");
    return std::string(b.begin(), b.end());
  }
  // Single quotes keep paths with spaces or Japanese characters as one shell word.
  std::string q(const std::string& relative) { return "'" + path(relative) + "'"; }
};

TEST_F(KpfTool, PackedFolderIsServedByTheEngine) {
  // Names on disk are UTF-8 and of any case; the engine asks in Shift-JIS, lower case.
  write("src/Kmbin/KMCFG.kbn", bytes_of("config"));
  write("src/BG/Room.PNG", random_data(5000));
  write("src/text/スクリプト.txt", text_data(20000));
  write("src/empty.dat", {});
  // On failure the tool's own message is printed, so a broken pack shows why.
  ASSERT_EQ(run("pack " + q("src") + " -o " + q("game.kpf")), 0) << output();
  // With the sources gone, every serve() below can only come from game.kpf.
  std::filesystem::remove_all(path("src"));
  ASSERT_EQ(survey(), 0);
  EXPECT_TRUE(archives->packed());
  EXPECT_EQ(serve("kmbin\\kmcfg.kbn"), "config");
  std::string sjis_name;
  // The archive keys names in Shift-JIS, so the UTF-8 name is converted before it is looked up or
  // compared with listing entries.
  ASSERT_TRUE(platform::utf8_to_sjis("text\\スクリプト.txt", sjis_name));
  auto text = text_data(20000);
  EXPECT_EQ(serve(sjis_name), std::string(text.begin(), text.end()));
  auto room = random_data(5000);
  EXPECT_EQ(serve("bg\\room.png"), std::string(room.begin(), room.end()));
  EXPECT_EQ(serve("empty.dat"), "");

  tool::ArchiveListing listing;
  std::string error;
  ASSERT_TRUE(tool::read_listing(path("game.kpf"), listing, error)) << error;
  // Only two entries are checked here: a PNG must be stored (compression 0, kind PNG) and the text
  // must be compressed (compression 1).
  for (const auto& e : listing.entries) {
    if (e.name == "bg\\room.png") {
      EXPECT_EQ(e.compression, 0) << "already-compressed kinds stay stored";
      EXPECT_EQ(e.kind, kpf::kKindPng);
    }
    if (e.name == sjis_name) {
      EXPECT_EQ(e.compression, 1);
    }
  }
  ASSERT_EQ(run("list " + q("game.kpf")), 0);
  // list prints names back in UTF-8 with forward slashes, not in the stored Shift-JIS with
  // backslashes.
  EXPECT_NE(output().find("text/スクリプト.txt"), std::string::npos);
}

TEST_F(KpfTool, RepackingIntoThePackedFolderLeavesTheOldArchiveOut) {
  write("src/a.txt", bytes_of("a"));
  ASSERT_EQ(run("pack " + q("src") + " -o " + q("src/game.kpf")), 0) << output();
  // The second pack sees the first game.kpf inside src; exactly one entry, a.txt, proves the
  // output file was skipped as a source.
  ASSERT_EQ(run("pack " + q("src") + " -o " + q("src/game.kpf")), 0) << output();
  tool::ArchiveListing listing;
  std::string error;
  ASSERT_TRUE(tool::read_listing(path("src/game.kpf"), listing, error));
  ASSERT_EQ(listing.entries.size(), 1u);
  EXPECT_EQ(listing.entries[0].name, "a.txt");
}

TEST_F(KpfTool, StoreSwitchesAndOldFormatVersions) {
  write("src/a.txt", text_data(3000));
  // --store forces compression 0 even for compressible text, and --format-version writes an older
  // header version.
  ASSERT_EQ(run("pack " + q("src") + " -o " + q("game.kpf") + " --store --format-version 233"), 0) << output();
  tool::ArchiveListing listing;
  std::string error;
  ASSERT_TRUE(tool::read_listing(path("game.kpf"), listing, error));
  EXPECT_EQ(listing.entries.at(0).compression, 0);
  EXPECT_EQ(listing.header.version, 233u);
  // The engine's survey refuses version 233 with 104120, while the tool's own reader still accepts
  // it.
  EXPECT_EQ(survey(), -1);
  EXPECT_EQ(errors.last_code(), 104120);
  // --zlib with no version switch restores compression 1 for the same text.
  EXPECT_EQ(run("pack " + q("src") + " -o " + q("game.kpf") + " --zlib"), 0);
  ASSERT_TRUE(tool::read_listing(path("game.kpf"), listing, error));
  EXPECT_EQ(listing.entries.at(0).compression, 1);
}

TEST_F(KpfTool, VerifyReportsDamageAndWhetherItCanBeRebuilt) {
  write("src/one.bin", random_data(8000, 1));
  write("src/two.txt", text_data(200000, 2));
  write("src/three.bin", random_data(8000, 3));
  ASSERT_EQ(run("pack " + q("src") + " -o " + q("game.kpf")), 0);
  ASSERT_EQ(run("verify " + q("game.kpf")), 0) << output();
  tool::ArchiveListing listing;
  std::string error;
  ASSERT_TRUE(tool::read_listing(path("game.kpf"), listing, error));
  auto archive = read("game.kpf");
  for (const auto& e : listing.entries) {
    // Each flipped byte is chosen relative to the entry's data offset from the listing, so the
    // damage lands inside that entry's stored bytes.
    if (e.name == "one.bin") archive[e.offset + 1500] ^= 0xFF;  // one block: repairable
    if (e.name == "two.txt") archive[e.offset + 3000] ^= 0xFF;
    if (e.name == "three.bin") {  // same column of two blocks: not repairable
      // The two flips are 1024 bytes apart, which the comment above calls the same column of two
      // blocks; one.bin and two.txt get a single flip each.
      archive[e.offset + 10] ^= 0xFF;
      archive[e.offset + 1034] ^= 0xFF;
    }
  }
  write("game.kpf", archive);
  std::vector<tool::EntryCheck> checks;
  // verify_archive returns true for a readable archive even when entries are damaged; the outcome
  // per entry is in checks.
  ASSERT_TRUE(tool::verify_archive(path("game.kpf"), checks, error)) << error;
  ASSERT_EQ(checks.size(), 3u);
  std::map<std::string, tool::Health> health;
  for (const auto& c : checks) health[c.name] = c.health;
  EXPECT_EQ(health["one.bin"], tool::Health::Repairable);
  EXPECT_EQ(health["two.txt"], tool::Health::Repairable);
  EXPECT_EQ(health["three.bin"], tool::Health::Damaged);
  // Exit status 1 comes with three.bin named as damaged, while the two repairable entries are not
  // reported that way.
  EXPECT_EQ(run("verify " + q("game.kpf")), 1);
  EXPECT_NE(output().find("damaged: three.bin"), std::string::npos) << output();

  // The engine agrees.
  ASSERT_EQ(survey(), 0);
  auto one = random_data(8000, 1);
  EXPECT_EQ(serve("one.bin"), std::string(one.begin(), one.end()));
  // The unrepairable entry fails its read with -2 and reports 104100, the same verdict verify
  // gave.
  EXPECT_EQ(files->read_file("three.bin", ReportErrors::Yes).code, -2);
  EXPECT_EQ(errors.last_code(), 104100);
}

TEST_F(KpfTool, ExtractWritesEveryEntryBackAndStaysInsideItsFolder) {
  write("src/a/b.txt", text_data(5000));
  write("src/名前.bin", random_data(100));
  ASSERT_EQ(run("pack " + q("src") + " -o " + q("game.kpf")), 0);
  ASSERT_EQ(run("extract " + q("game.kpf") + " -C " + q("out")), 0) << output();
  EXPECT_EQ(read("out/a/b.txt"), text_data(5000));
  EXPECT_EQ(read("out/名前.bin"), random_data(100));
  // The name is matched without regard to case or slash direction, and only that entry is written.
  ASSERT_EQ(run("extract " + q("game.kpf") + " -C " + q("one") + " A/B.TXT"), 0) << output();
  EXPECT_TRUE(std::filesystem::exists(path("one/a/b.txt")));
  EXPECT_FALSE(std::filesystem::exists(path("one/名前.bin")));
  // Asking for a name the archive lacks makes extract exit with 1.
  EXPECT_EQ(run("extract " + q("game.kpf") + " -C " + q("one") + " missing.txt"), 1);

  // A hand-made archive whose entry climbs out of the folder is refused.
  write("evil.kpf", build({{"..\\escape.txt", bytes_of("x")}}));
  EXPECT_EQ(run("extract " + q("evil.kpf") + " -C " + q("out2")), 1);
  // Nothing may appear beside the -C folder, not even a partial file.
  EXPECT_FALSE(std::filesystem::exists(path("escape.txt")));
}

TEST_F(KpfTool, PackRefusesNamesTheEngineCouldNotTellApart) {
  write("src/Same.txt", bytes_of("1"));
  write("src/same.TXT", bytes_of("2"));
  std::vector<tool::PackSource> sources;
  std::string error;
  // Same.txt and same.TXT would be one name to the engine, which asks in lower case, so collection
  // fails and names the reason.
  EXPECT_FALSE(tool::collect_folder(path("src"), sources, error));
  EXPECT_NE(error.find("ignore case"), std::string::npos) << error;
  std::filesystem::remove_all(path("src"));
  // These four bytes are UTF-8 for a character with no Shift-JIS form, so the name cannot be
  // stored.
  write("src/\xF0\x9F\x98\x80.txt", bytes_of("emoji"));  // no Shift-JIS form
  EXPECT_FALSE(tool::collect_folder(path("src"), sources, error));
  EXPECT_NE(error.find("Shift-JIS"), std::string::npos) << error;
}

TEST_F(KpfTool, EmbeddedArchiveIsFoundByTheEngineAndListedByTheTool) {
  write("src/kmbin/kmcfg.kbn", bytes_of("cfg"));
  write("src/inside.txt", bytes_of("inside"));
  write("engine", random_data(20000));
  ASSERT_EQ(run("pack " + q("src") + " -o " + q("game.kpf")), 0);
  // The packed archive is appended to a copy of the engine file, with the screen-saver flag set.
  ASSERT_EQ(run("embed " + q("engine") + " " + q("game.kpf") + " -o " + q("game") + " --screen-saver"), 0) << output();
  // Embedding again replaces the archive instead of stacking a second one.
  ASSERT_EQ(run("embed " + q("game") + " " + q("game.kpf") + " -o " + q("game2")), 0) << output();
  // Equal sizes show that the archive already inside game was replaced, not kept under a second
  // one.
  EXPECT_EQ(std::filesystem::file_size(path("game")), std::filesystem::file_size(path("game2")));
  // The loose archive is removed, so the survey can only find the embedded one.
  std::filesystem::remove(path("game.kpf"));
  EmbeddedArchive e = probe_embedded_archive(path("game"));
  ASSERT_TRUE(e.used);
  EXPECT_TRUE(e.screen_saver);
  // game2 was embedded without --screen-saver, so its flag is clear.
  EXPECT_FALSE(probe_embedded_archive(path("game2")).screen_saver);
  ASSERT_EQ(survey(&e, path("game")), 0);
  EXPECT_EQ(serve("inside.txt"), "inside");
  ASSERT_EQ(run("list " + q("game")), 0);
  EXPECT_NE(output().find("inside.txt"), std::string::npos);
  EXPECT_EQ(run("verify " + q("game")), 0) << output();
}

TEST_F(KpfTool, VerifyRefusesWhatTheEngineSurveyRefuses) {
  // Every entry is intact in each of these; the archive as a whole is what the engine
  // stops on (or reads only in part), and verify must say so.
  const std::vector<kpf::PackInput> two = {{"a.txt", bytes_of("a")}, {"b.txt", bytes_of("b")}};
  // Each case pairs the engine's survey result with what verify must print: a code of 0 means the
  // survey passes, a null refusal means verify exits 0.
  struct Case {
    const char* what;
    const char* file;
    std::vector<uint8_t> archive;
    int engine_code;      // what the survey stops with; 0: it passes
    const char* refusal;  // in verify's output; null: none
  } cases[] = {
      {"a repeated name", "game.kpf", build({{"a.txt", bytes_of("a")}, {"a.txt", bytes_of("again")}}), 104150,
       "refused: error 104150: a.txt appears more than once"},
      {"a repeated name in an update archive", "update1.kpf",
       build({{"a.txt", bytes_of("a")}, {"a.txt", bytes_of("again")}}), 0, nullptr},
      {"version 233", "game.kpf", build(two, {233, kpf::RepairMode::Every}), 104120,
       "refused: error 104120: format version 233"},
      {"an entry count one too small", "game.kpf",
       [&] {
         auto a = build(two);
         // The archive holds two entries; overwriting the header field at offset 8 with 1 is the
         // count this case names one too small.
         format::store_u32(a.data() + 8, 1);
         return a;
       }(),
       0, "the entry count is too small"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(path("game.kpf"));
    std::filesystem::remove(path("update1.kpf"));
    write(c.file, c.archive);
    // Only a nonzero engine code is expected to make survey return -1; the duplicate in
    // update1.kpf passes.
    EXPECT_EQ(survey(), c.engine_code ? -1 : 0);
    if (c.engine_code) {
      EXPECT_EQ(errors.last_code(), c.engine_code);
    }
    EXPECT_EQ(run("verify " + q(c.file)), c.refusal ? 1 : 0) << output();
    if (c.refusal) {
      EXPECT_NE(output().find(c.refusal), std::string::npos) << output();
      // Every refusal must also say that the engine would not use the archive, not just give the
      // error.
      EXPECT_NE(output().find("the engine would not use this archive"), std::string::npos) << output();
    }
  }
}

TEST_F(KpfTool, PackingOntoAFullDiskLeavesThePreviousArchiveWhole) {
  write("src/a.bin", random_data(2000, 1));
  std::filesystem::create_directories(path("out"));
  ASSERT_EQ(run("pack " + q("src") + " -o " + q("out/game.kpf")), 0) << output();
  // This snapshot must survive the failed pack byte for byte.
  const std::vector<uint8_t> before = read("out/game.kpf");
  // 200000 bytes are well past the 16-block limit, so the second pack must fail partway through
  // writing.
  write("src/b.bin", random_data(200000, 2));
  EXPECT_EQ(run_on_a_small_disk("pack " + q("src") + " -o " + q("out/game.kpf")), 1);
  EXPECT_NE(output().find(path("out/game.kpf") + ": File too large"), std::string::npos) << output();
  EXPECT_EQ(read("out/game.kpf"), before);
  size_t files = 0;
  // Only out/game.kpf may remain, so whatever the failed pack wrote is gone.
  for (const auto& e : std::filesystem::directory_iterator(path("out"))) files += e.is_regular_file();
  EXPECT_EQ(files, 1u) << "no temporary is left behind";
  // With no archive before, none appears.
  EXPECT_EQ(run_on_a_small_disk("pack " + q("src") + " -o " + q("fresh.kpf")), 1);
  EXPECT_FALSE(std::filesystem::exists(path("fresh.kpf")));
}

TEST_F(KpfTool, UsageErrorsAndBadArchives) {
  // Exit status 2 marks misuse: no command, a command missing its arguments, or an unknown
  // command.
  EXPECT_EQ(run(""), 2);
  EXPECT_EQ(run("pack"), 2);
  EXPECT_EQ(run("frobnicate x"), 2);
  write("junk.kpf", bytes_of("this is not an archive"));
  // A file that is not an archive gives exit status 1, apart from the usage errors.
  EXPECT_EQ(run("list " + q("junk.kpf")), 1);
  EXPECT_NE(output().find("not a pack archive"), std::string::npos);
  auto lying = build({{"a.txt", bytes_of("a")}});
  // The header field at offset 12 becomes 2^30 = 1073741824, far beyond this small file, which
  // verify must report as past the end.
  format::store_u32(lying.data() + 12, 1u << 30);
  write("lying.kpf", lying);
  EXPECT_EQ(run("verify " + q("lying.kpf")), 1);
  EXPECT_NE(output().find("past the end"), std::string::npos) << output();
}

}  // namespace
}  // namespace koromi::data::testing
