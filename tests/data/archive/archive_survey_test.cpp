// The archive survey: which files become archives, in which order, with which limits,
// and how update archives replace entries of earlier ones.
#include <unordered_map>

#include "archive_fixture.h"
#include "format/hash.h"

namespace koromi::data::testing {
namespace {

using Survey = GameFolder;

// Wraps a name and text into a PackInput with the default store mode.
kpf::PackInput file(std::string name, std::string_view text) { return {std::move(name), bytes_of(text)}; }

TEST_F(Survey, OnlyArchivesInTheProgramFolderAndItsPacFolderAreFound) {
  write_archive("a.kpf", {file("a.txt", "A")});
  write_archive("PAC/B.KPF", {file("b.txt", "B")});
  write_archive("other/c.kpf", {file("c.txt", "C")});
  write_archive("pac/deeper/d.kpf", {file("d.txt", "D")});
  write_archive("pac/pac/e.kpf", {file("e.txt", "E")});
  write("x.kpf", bytes_of("not an archive at all, just text"));
  write("short.kpf", bytes_of("KPF"));
  write_archive("f.kpfx", {file("f.txt", "F")});
  ASSERT_EQ(survey(), 0);
  // Only a.kpf and PAC/B.KPF count. Sub-folders of pac, other folders, the .kpfx extension and
  // .kpf files that are not archives are passed over, and a last_code of 0 shows that skipping
  // them raises no error.
  EXPECT_EQ(archives->archive_count(), 2);
  EXPECT_EQ(serve("a.txt"), "A");
  EXPECT_EQ(serve("b.txt"), "B");
  for (auto name : {"c.txt", "d.txt", "e.txt", "f.txt"}) EXPECT_EQ(serve(name), "<error -1>") << name;
  EXPECT_EQ(errors.last_code(), 0);
  // Registered paths are kept lowercase with backslashes, relative to the program folder; a.kpf
  // took index 0.
  EXPECT_EQ(archives->archive_path(1), ".\\pac\\b.kpf");
  // packed stays false because no archive holds the project configuration entry.
  EXPECT_FALSE(archives->packed());
}

TEST_F(Survey, OldVersionsAreRefused) {
  // Version 234 is accepted. The second survey adds a version-233 archive and must fail with
  // 104120, name that archive in the message and set the quit flag.
  write_archive("a.kpf", {file("a.txt", "A")}, {234});
  ASSERT_EQ(survey(), 0);
  EXPECT_EQ(serve("a.txt"), "A");
  write_archive("b.kpf", {file("b.txt", "B")}, {233});
  EXPECT_EQ(survey(), -1);
  EXPECT_EQ(errors.last_code(), 104120);
  EXPECT_NE(errors.last_text().find(".\\b.kpf"), std::string::npos);
  EXPECT_TRUE(ctx.run.quit);
}

TEST_F(Survey, TwoOrdinaryArchivesMayNotShareAName) {
  // Two non-update archives holding the same name make the survey return -1, with code 104150 and
  // the clashing name in the message.
  write_archive("a.kpf", {file("same.txt", "1")});
  write_archive("b.kpf", {file("same.txt", "2")});
  EXPECT_EQ(survey(), -1);
  EXPECT_EQ(errors.last_code(), 104150);
  EXPECT_NE(errors.last_text().find("same.txt"), std::string::npos);
  EXPECT_FALSE(ctx.run.quit);  // reported without shutdown; start-up stops on the result
}

TEST_F(Survey, UpdateArchivesReplaceEntriesInNumberOrder) {
  // update2 lives in pac and update1 is named in upper case, yet update1 is still registered first
  // and later numbers win: x comes from update2, y from update1, and z stays from a.kpf.
  write_archive("a.kpf", {file("x.txt", "a"), file("y.txt", "a"), file("z.txt", "a")});
  write_archive("pac/update2.kpf", {file("x.txt", "u2")});
  write_archive("Update1.KPF", {file("x.txt", "u1"), file("y.txt", "u1")});
  ASSERT_EQ(survey(), 0);
  EXPECT_EQ(serve("x.txt"), "u2");
  EXPECT_EQ(serve("y.txt"), "u1");
  EXPECT_EQ(serve("z.txt"), "a");
  // Update archives are registered after the others, in number order.
  EXPECT_EQ(archives->archive_path(1), ".\\update1.kpf");
  EXPECT_EQ(archives->archive_path(2), ".\\pac\\update2.kpf");
}

TEST_F(Survey, AnUpdateArchiveFoundTwiceRegistersTheOneFoundLast) {
  // The same update name in the program folder and in pac yields one registered archive, and the
  // pac copy's contents are the ones served.
  write_archive("update3.kpf", {file("x.txt", "root")});
  write_archive("pac/update3.kpf", {file("x.txt", "pac")});
  ASSERT_EQ(survey(), 0);
  EXPECT_EQ(archives->archive_count(), 1);
  EXPECT_EQ(serve("x.txt"), "pac");
}

TEST_F(Survey, ProjectIsPackedWhenAnArchiveHoldsTheProjectConfiguration) {
  // The project counts as packed when an archive holds the configuration entry, written here in
  // upper case.
  write_archive("a.kpf", {file("KMBIN\\KMCFG.KBN", "cfg")});
  ASSERT_EQ(survey(), 0);
  EXPECT_TRUE(archives->packed());
}

TEST_F(Survey, LookUpHashesTheNameAsRequested) {
  write_archive("a.kpf", {file("cg\\title.png", "png")});
  ASSERT_EQ(survey(), 0);
  FileRequest r;
  // The lookup hashes the name exactly as given, so a different letter case misses.
  EXPECT_EQ(archives->look_up(r, "CG\\Title.png"), Lookup::Missing);
  EXPECT_EQ(archives->look_up(r, "cg\\title.png"), Lookup::Found);
  // A found entry fills the request with its kind and marks its state as Archive.
  EXPECT_EQ(r.kind, kpf::kKindPng);
  EXPECT_EQ(r.state, FileState::Archive);
}

TEST_F(Survey, NamesSharingAHashAreEachFoundByTheirOwnName) {
  // Find two short names with equal MurmurHash2 values.
  std::unordered_map<uint32_t, std::string> seen;
  std::string first, second;
  // Tries n0, n1 and so on until emplace reports the hash already taken; by the birthday bound, a
  // 32-bit collision turns up after roughly 2^16 names.
  for (uint32_t i = 0; first.empty(); ++i) {
    std::string name = "n" + std::to_string(i);
    auto [it, fresh] = seen.emplace(format::murmur2(name), name);
    if (!fresh) {
      first = it->second;
      second = name;
    }
  }
  // Each colliding name goes into its own archive, and each must still be served its own text.
  write_archive("a.kpf", {file(first, "first")});
  write_archive("b.kpf", {file(second, "second")});
  ASSERT_EQ(survey(), 0);
  EXPECT_EQ(serve(first), "first");
  EXPECT_EQ(serve(second), "second");
}

TEST_F(Survey, ADirectoryOfEqualHashesIsSurveyedInLinearTime) {
  // Hashes forged equal: the duplicate check must not compare every pair from disk.
  std::vector<kpf::PackInput> inputs;
  // Empty entries keep the 60000-entry archive small, and RepairMode::None adds no repair block.
  for (int i = 0; i < 60000; ++i) inputs.push_back({"n" + std::to_string(i), {}});
  std::vector<uint8_t> bytes = build(inputs, {kpf::kVersion, kpf::RepairMode::None});
  format::Reader r(bytes);
  r.seek(kpf::kHeaderSize);
  // read_entry serves only to step r from one entry start to the next. store_u32 writes 0x1234
  // over the hash at that start in bytes, the buffer that is then written to disk.
  for (size_t i = 0; i < inputs.size(); ++i) {
    format::store_u32(bytes.data() + r.pos(), 0x1234);
    kpf::Entry e;
    ASSERT_TRUE(kpf::read_entry(r, e));
  }
  write("a.kpf", bytes);
  write_archive("update1.kpf", {file("n5", "new")});
  ASSERT_EQ(survey(), 0);
  // 60000 forged entries plus the update entry; replacing n5 does not shrink the count.
  EXPECT_EQ(archives->entry_count(), 60001u);
  EXPECT_EQ(serve("n5"), "new");
}

TEST_F(Survey, TheHundredAndFirstArchiveStopsStartUp) {
  // 100 archives in pac fill the limit. A hundred-and-first in the program folder makes the next
  // survey fail with 104130 and a message mentioning 100.
  for (int i = 0; i < 100; ++i)
    write_archive("pac/a" + std::to_string(i) + ".kpf", {file("f" + std::to_string(i), "x")});
  ASSERT_EQ(survey(), 0);
  EXPECT_EQ(archives->archive_count(), 100);
  write_archive("z.kpf", {file("z", "z")});
  EXPECT_EQ(survey(), -1);
  EXPECT_EQ(errors.last_code(), 104130);
  EXPECT_NE(errors.last_text().find("100"), std::string::npos);
}

TEST_F(Survey, MoreThanTwoHundredThousandEntriesStopStartUp) {
  std::vector<kpf::PackInput> inputs;
  // 200000 empty entries exactly reach the limit, and the last one is still served as an empty
  // string.
  for (int i = 0; i < 200000; ++i) inputs.push_back({"e" + std::to_string(i), {}});
  write_archive("big.kpf", inputs, {kpf::kVersion, kpf::RepairMode::None});
  ASSERT_EQ(survey(), 0);
  EXPECT_EQ(archives->entry_count(), 200000u);
  EXPECT_EQ(serve("e199999"), "");
  // One more entry anywhere, even in an archive whose directory is never read.
  write_archive("one.kpf", {file("one", "1")});
  EXPECT_EQ(survey(), -1);
  EXPECT_EQ(errors.last_code(), 104140);
  EXPECT_NE(errors.last_text().find("200000"), std::string::npos);
}

TEST_F(Survey, AHeaderClaimingHugeCountsIsRefusedBeforeAnythingIsRead) {
  std::vector<uint8_t> bytes = build({file("a", "a")});
  // Byte offset 8 of the header holds the entry count; 0xFFFFFFFF must be refused with the same
  // code used for exceeding the entry limit.
  format::store_u32(bytes.data() + 8, 0xFFFFFFFF);  // entry count
  write("a.kpf", bytes);
  EXPECT_EQ(survey(), -1);
  EXPECT_EQ(errors.last_code(), 104140);
}

TEST_F(Survey, LyingDirectoriesFailTheSurveyWithItsMessage) {
  std::vector<uint8_t> good = build({file("abc.txt", "data"), file("def.txt", "more")});
  struct Case {
    const char* what;
    std::function<void(std::vector<uint8_t>&)> damage;
  } cases[] = {
      {"directory larger than the file", [](auto& b) { format::store_u32(b.data() + 12, 0x7FFFFFFF); }},
      {"more entries than the directory holds", [](auto& b) { format::store_u32(b.data() + 8, 3); }},
      {"name longer than the directory", [](auto& b) { b[32 + 4] = kpf::encode_name_length(255); }},
      {"truncated inside the directory", [](auto& b) { b.resize(40); }},
  };
  // Each case damages a fresh copy of a valid two-entry archive. The targets are the directory
  // size at offset 12, the entry count at 8, the first name's length byte just after its 4-byte
  // hash at 32, or a cut to 40 bytes.
  for (const auto& c : cases) {
    std::vector<uint8_t> bytes = good;
    c.damage(bytes);
    write("a.kpf", bytes);
    size_t boxes_before = boxes.count();
    EXPECT_EQ(survey(), -1) << c.what;
    // Every lying directory must fail the survey and show exactly one message box, always with the
    // same fixed text.
    ASSERT_EQ(boxes.count(), boxes_before + 1) << c.what;
    EXPECT_EQ(boxes.shown().back().text, "パックファイルの調査に失敗しました。") << c.what;
  }
}

TEST_F(Survey, ListNamesMatchesTheFirstNineCharactersOnce) {
  write_archive("a.kpf", {file("kmbin\\kmt00001.kbn", "1"), file("kmbin\\kmt00002.kbn", "2"),
                          file("kmbin\\kml.kbn", "l"), file("bg\\x.png", "x")});
  // The update archive repeats kmt00002 in upper case, yet the expected list holds it only once;
  // the pattern leaves out kml.kbn and bg\x.png.
  write_archive("update1.kpf", {file("KMBIN\\KMT00002.KBN", "2")});
  ASSERT_EQ(survey(), 0);
  std::vector<std::string> list;
  ASSERT_EQ(archives->list_names("kmbin\\kmt*.kbn", list), 0);
  EXPECT_EQ(list, (std::vector<std::string>{"kmbin\\kmt00001.kbn", "kmbin\\kmt00002.kbn"}));
}

TEST_F(Survey, ListNamesStopsAtItsLimitWithAMessage) {
  std::vector<kpf::PackInput> inputs;
  // Builds kMaxListedNames + 1 names; adding 100000 to i keeps the numbers at six digits while i
  // stays below 900000.
  for (size_t i = 0; i <= kMaxListedNames; ++i) inputs.push_back({"kmbin\\kmt" + std::to_string(100000 + i), {}});
  write_archive("a.kpf", inputs, {kpf::kVersion, kpf::RepairMode::None});
  ASSERT_EQ(survey(), 0);
  std::vector<std::string> list;
  // A pattern with no wildcard still matches all these names. The call returns 0, stops at
  // kMaxListedNames entries and shows one message box.
  EXPECT_EQ(archives->list_names("kmbin\\kmt", list), 0);
  EXPECT_EQ(list.size(), kMaxListedNames);
  ASSERT_EQ(boxes.count(), 1u);
  EXPECT_EQ(boxes.shown()[0].text, "リストが 8192 個に達しました. 取得を中断します。");
}

TEST_F(Survey, AnArchiveCutShortAfterTheSurveyFailsThroughTheErrorPath) {
  write_archive("a.kpf", {{"a.txt", text_data(5000)}, {"b.txt", text_data(5000, 2)}});
  ASSERT_EQ(survey(), 0);
  FileRequest located;
  // Locating with AssignKind::No finds b.txt in the archive before the archive is damaged.
  ASSERT_EQ(files->locate(located, "b.txt", AssignKind::No), Lookup::Found);
  EXPECT_EQ(located.state, FileState::Archive);
  // 40 bytes ends inside the directory, as in the truncated-directory survey case.
  std::filesystem::resize_file(path("a.kpf"), 40);
  // The name can no longer be read back: the look-up fails as if the archive were gone.
  EXPECT_EQ(files->read_file("a.txt").code, -1);
  EXPECT_EQ(errors.last_code(), 901040);
  // An entry located before the cut cannot be extracted.
  EXPECT_EQ(files->read_file(located, "b.txt", ReportErrors::Yes, LocateFirst::No), -2);
  EXPECT_EQ(errors.last_code(), 104100);
}

TEST(EmbeddedProbe, DecidesFromTheTrailerAndTheBlock) {
  // A 4096-byte filler image stands for the executable. An embedded archive is expected to start
  // after it plus one kEmbeddedBlockSize block.
  std::vector<uint8_t> image(4096, 0xCC);
  std::vector<uint8_t> archive = build({{"kmbin\\kmcfg.kbn", bytes_of("cfg")}});
  struct Case {
    const char* what;
    std::function<std::vector<uint8_t>()> exe;
    bool used;
  } cases[] = {
      {"no trailer", [&] { return image; }, false},
      {"embedded",
       [&] {
         auto e = image;
         kpf::append_embedded_archive(e, archive, kpf::ScreenSaver::No);
         return e;
       },
       true},
      {"trailer naming 4",
       [&] {
         auto e = image;
         format::Writer w;
         kpf::write_trailer(w, 4);
         e.insert(e.end(), w.data().begin(), w.data().end());
         return e;
       },
       false},
      {"trailer past the end",
       [&] {
         auto e = image;
         format::Writer w;
         // The trailer points beyond the end of the file.
         kpf::write_trailer(w, 1 << 20);
         e.insert(e.end(), w.data().begin(), w.data().end());
         return e;
       },
       false},
      {"block without magic",
       [&] {
         auto e = image;
         kpf::append_embedded_archive(e, archive, kpf::ScreenSaver::No);
         // Overwrites the first byte after the filler, the start of the appended block, so its
         // magic no longer matches.
         e[4096] = 'X';
         return e;
       },
       false},
      {"tiny file",
       [] {
         return std::vector<uint8_t>{1, 2, 3};
       },
       false},
  };
  // A plain TEST has no fixture, so it makes and removes its own temporary folder.
  auto dir = std::filesystem::temp_directory_path() / ("koromi-probe-" + std::to_string(std::random_device{}()));
  std::filesystem::create_directories(dir);
  for (const auto& c : cases) {
    auto bytes = c.exe();
    // Each case overwrites the same file; an ofstream opened for output truncates the previous
    // contents.
    std::ofstream((dir / "exe").string(), std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    EmbeddedArchive e = probe_embedded_archive((dir / "exe").string());
    EXPECT_EQ(e.used, c.used) << c.what;
    if (e.used) {
      // archive_start is checked only when the probe reports the archive as used.
      EXPECT_EQ(e.archive_start, 4096 + kpf::kEmbeddedBlockSize) << c.what;
    }
  }
  std::filesystem::remove_all(dir);
}

TEST_F(Survey, TheEmbeddedArchiveIsTheOnlyOne) {
  write_archive("a.kpf", {file("folder.txt", "F")});
  std::vector<uint8_t> exe(3000, 0x90);
  kpf::append_embedded_archive(exe, build({file("inside.txt", "I")}), kpf::ScreenSaver::Yes);
  write("koromi", exe);
  EmbeddedArchive e = probe_embedded_archive(path("koromi"));
  ASSERT_TRUE(e.used);
  // With an embedded archive passed in, folder archives are ignored. Only one archive is
  // registered and a.kpf's entry is missing. packed and screen_saver follow from the embedded
  // archive, even though it holds no configuration entry.
  ASSERT_EQ(survey(&e, path("koromi")), 0);
  EXPECT_EQ(archives->archive_count(), 1);
  EXPECT_TRUE(archives->packed());
  EXPECT_TRUE(archives->screen_saver());
  EXPECT_EQ(serve("inside.txt"), "I");
  EXPECT_EQ(serve("folder.txt"), "<error -1>");
}

}  // namespace
}  // namespace koromi::data::testing
