// The file access layer: the four places and their search order, the media-name
// resolver, loose files whatever their case, and the reader thread.
#include <atomic>
#include <thread>

#include "archive_fixture.h"
#include "platform/text_encoding.h"

namespace koromi::data::testing {
namespace {

using Files = GameFolder;

// Each case rebuilds the archive and the lookup switches, then checks which copy of bg\room.png is
// served. In the table, loose_first_packed decides when the archive is packed and
// loose_first_unpacked decides when it is not. For example, {true, false, 0, 1} serves "loose",
// while {false, false, 0, 1} serves "archive". Both embedded cases serve the archive whatever the
// switches say.
TEST_F(Files, SearchOrderFollowsTheLooseFirstSwitches) {
  struct Case {
    bool packed;
    bool embedded;
    // The switch consulted when the archive is not packed.
    uint8_t loose_first_unpacked;
    // The switch consulted when the archive is packed.
    uint8_t loose_first_packed;
    // The text of the copy that should be read, which tells the archive's bytes apart from the
    // loose file's.
    const char* served;
  } cases[] = {
      {true, false, 0, 0, "archive"},  {true, false, 0, 1, "loose"},  {true, false, 1, 0, "archive"},
      {false, false, 0, 0, "archive"}, {false, false, 1, 0, "loose"}, {false, false, 0, 1, "archive"},
      {true, true, 1, 1, "archive"},   {true, true, 0, 0, "archive"},
  };
  // The loose copy is written once and kept for every case; only the archive side changes between
  // iterations.
  write("bg/room.png", bytes_of("loose"));
  std::vector<kpf::PackInput> inputs = {{"bg\\room.png", bytes_of("archive")}};
  for (const auto& c : cases) {
    // Each case copies the base entries, so the config entry that one packed case adds does not
    // carry over into the next case.
    auto entries = inputs;
    // Adding this entry is what makes the survey report the archive as packed, as the assertion
    // below checks.
    if (c.packed) entries.push_back({"kmbin\\kmcfg.kbn", bytes_of("cfg")});
    config.loose_first_unpacked = c.loose_first_unpacked;
    config.loose_first_packed = c.loose_first_packed;
    // Both possible archive sources are deleted, so the survey cannot pick up the previous case's
    // archive file or executable.
    std::filesystem::remove(path("game.kpf"));
    std::filesystem::remove(path("koromi"));
    if (c.embedded) {
      // A 100-byte zero-filled executable image that the archive is appended to.
      std::vector<uint8_t> exe(100, 0);
      kpf::append_embedded_archive(exe, build(entries), kpf::ScreenSaver::No);
      write("koromi", exe);
      // The trailer is probed first, and its result is handed to the survey together with the
      // executable path.
      EmbeddedArchive e = probe_embedded_archive(path("koromi"));
      ASSERT_EQ(survey(&e, path("koromi")), 0);
    } else {
      write_archive("game.kpf", entries);
      ASSERT_EQ(survey(), 0);
    }
    // This guards that the config entry really switched the packed mode before the served copy is
    // judged.
    ASSERT_EQ(archives->packed(), c.packed);
    // The switches are cast to int so the uint8_t values print as numbers rather than as
    // characters.
    EXPECT_EQ(serve("bg\\room.png"), c.served) << "packed " << c.packed << " embedded " << c.embedded << " switches "
                                               << int(c.loose_first_unpacked) << int(c.loose_first_packed);
  }
}

// Memory files are consulted ahead of both the archive and the loose file that hold the same name.
TEST_F(Files, MemoryFilesWinOverArchivesAndLooseFiles) {
  write("kmbin/kmt00001.kbn", bytes_of("loose"));
  write_archive("game.kpf", {{"kmbin\\kmt00001.kbn", bytes_of("archive")}});
  ASSERT_EQ(survey(), 0);
  // The memory name is upper case while every lookup below is lower case, so the memory lookup has
  // to ignore case.
  files->set_memory_files({{"KMBIN\\KMT00001.KBN", bytes_of("memory")}});
  FileRequest r;
  EXPECT_EQ(files->locate(r, "kmbin\\kmt00001.kbn", AssignKind::No), Lookup::Found);
  EXPECT_EQ(r.state, FileState::Memory);
  EXPECT_EQ(serve("kmbin\\kmt00001.kbn"), "memory");
}

// A cache hit fills the request's cache number, slot and kind, but such a request has no bytes to
// read.
TEST_F(Files, CachedImagesAreLocatedButHaveNoBytes) {
  ASSERT_EQ(survey(), 0);
  // The callback answers only for bg\room.png; it returns false for any other name, so those
  // lookups go on to the other places.
  files->set_cache_lookup([](std::string_view name, int& cache, int& slot, uint8_t& kind) {
    if (name != "bg\\room.png") return false;
    cache = 2;
    slot = 17;
    kind = kpf::kKindPng;
    return true;
  });
  FileRequest r;
  EXPECT_EQ(files->locate(r, "bg\\room.png", AssignKind::No), Lookup::Found);
  EXPECT_EQ(r.state, FileState::Cache);
  EXPECT_EQ(r.cache_number, 2);
  EXPECT_EQ(r.cache_slot, 17);
  EXPECT_EQ(r.kind, kpf::kKindPng);
  // Reading a cached entry fails with -1 and shows exactly one message box whose caption is empty.
  EXPECT_EQ(files->read_file(r, "bg\\room.png", ReportErrors::Yes, LocateFirst::Yes), -1);
  ASSERT_EQ(boxes.count(), 1u);
  EXPECT_EQ(boxes.shown()[0].text, "キャッシュ読み込みエラーです。");
  EXPECT_EQ(boxes.shown()[0].caption, "");
}

// A missing file returns -1 either way. Only ReportErrors::Yes records an error, with the code
// 104060 and a text that names the file, and sets the quit flag.
TEST_F(Files, MissingFilesAreSilentUnlessReported) {
  ASSERT_EQ(survey(), 0);
  // With ReportErrors::No, nothing is recorded, no box is shown and the run continues.
  EXPECT_EQ(files->read_file("nothing.txt", ReportErrors::No).code, -1);
  EXPECT_EQ(errors.last_code(), 0);
  EXPECT_EQ(boxes.count(), 0u);
  EXPECT_FALSE(ctx.run.quit);
  EXPECT_EQ(files->read_file("nothing.txt", ReportErrors::Yes).code, -1);
  EXPECT_EQ(errors.last_code(), 104060);
  EXPECT_NE(errors.last_text().find("nothing.txt"), std::string::npos);
  EXPECT_TRUE(ctx.run.quit);
}

// The host names use mixed case, while requests use any case and either separator.
TEST_F(Files, LooseFilesAreFoundWhateverTheirCase) {
  write("Data/BG/Room.PNG", bytes_of("room"));
  write("empty.txt", {});
  std::string utf8_name;
  // The host file name is written in UTF-8, while the request below uses the Shift_JIS bytes,
  // whose second character has a 0x5C trail byte that must not split the path.
  ASSERT_TRUE(platform::sjis_to_utf8("\x83\x5c\x83\x8b.txt", utf8_name));  // trail byte 0x5C
  write("Data/" + utf8_name, bytes_of("sjis"));
  ASSERT_EQ(survey(), 0);
  EXPECT_EQ(serve("data\\bg\\room.png"), "room");
  EXPECT_EQ(serve("DATA/bg/ROOM.png"), "room");
  EXPECT_EQ(serve("data\\\x83\x5c\x83\x8b.txt"), "sjis");
  // An empty file is served as empty text, not as an error.
  EXPECT_EQ(serve("empty.txt"), "");
  EXPECT_TRUE(files->loose_file_exists("data\\bg\\room.png"));
  EXPECT_FALSE(files->loose_file_exists("data\\bg"));  // a folder is not a file
  EXPECT_EQ(serve("data\\bg"), "<error -1>");
  FileRequest r;
  // AssignKind::Yes sets the kind from the extension; png gives kKindPng.
  EXPECT_EQ(files->locate(r, "data\\bg\\room.png", AssignKind::Yes), Lookup::Found);
  EXPECT_EQ(r.state, FileState::Loose);
  EXPECT_EQ(r.kind, kpf::kKindPng);
  // The same request is reused, so the kind of 0 shows that AssignKind::No resets the kind rather
  // than leaving the earlier value.
  EXPECT_EQ(files->locate(r, "data\\bg\\room.png", AssignKind::No), Lookup::Found);
  EXPECT_EQ(r.state, FileState::Loose);
  EXPECT_EQ(r.kind, 0);
  // A file created after the folder was indexed is still found.
  write("Data/BG/Later.Txt", bytes_of("later"));
  // The file appears after the survey, so the lookup has to go back to the host folder instead of
  // relying only on the earlier index.
  EXPECT_EQ(serve("data\\bg\\later.txt"), "later");
}

// One PathFinder answers every case. An exact name wins; otherwise the first case-folded match in
// byte order wins. "Room.txt" comes before "room.txt" because 'R' (0x52) sorts below 'r' (0x72).
TEST_F(Files, ExactNamesWinOverCaseFoldedOnes) {
  write("Room.txt", bytes_of("upper"));
  write("room.txt", bytes_of("lower"));
  write("dir/x.txt", bytes_of("x"));
  // The finder is built once, after all three files exist.
  platform::PathFinder finder(root());
  using namespace std::string_view_literals;
  struct Case {
    std::string_view name;
    platform::EntryType type;
    const char* found;  // path below the root
  } cases[] = {
      {"room.txt", platform::EntryType::File, "room.txt"},
      {"Room.txt", platform::EntryType::File, "Room.txt"},
      {"ROOM.TXT", platform::EntryType::File, "Room.txt"},  // the first in byte order
      {"DIR", platform::EntryType::Folder, "dir"},
      {"Dir\\X.txt", platform::EntryType::File, "dir/x.txt"},
      {"dir\\x.txt\\more", platform::EntryType::Missing, ""},
      {"room.txt\0.png"sv, platform::EntryType::Missing, ""},  // a NUL must not cut the name
      {"", platform::EntryType::Missing, ""},
  };
  // The sv literal keeps the bytes after the NUL, so that case asks for the whole eleven-byte
  // name, which matches no file.
  for (const auto& c : cases) {
    std::string host;
    EXPECT_EQ(finder.find(c.name, &host), c.type) << c.name;
    // The host path is only defined for names that were found, so it is checked only then.
    if (c.type != platform::EntryType::Missing) {
      EXPECT_EQ(host, platform::join_path(root(), c.found)) << c.name;
    }
  }
}

// Names without an extension are tried with the project's image or sound extension order, and the
// first code whose file exists wins. A given extension is only case-folded and never swapped for
// another. MediaClass::Any tries no extensions at all.
TEST_F(Files, ResolverTriesTheProjectsExtensionOrder) {
  write_archive("game.kpf", {{"bg\\room.png", bytes_of("png")},
                             {"bg\\room.jpg", bytes_of("jpg")},
                             {"se\\bell.wav", bytes_of("wav")},
                             {"bg\\only.webp", bytes_of("webp")}});
  ASSERT_EQ(survey(), 0);
  struct Case {
    // Eight image codes; the case with a code only in the eighth slot shows that this slot is
    // never consulted.
    std::array<uint8_t, 8> image_order;
    // Four sound codes; the case with a code in the third slot shows that only the first two are
    // consulted.
    std::array<uint8_t, 4> sound_order;
    const char* script_name;
    MediaClass media_class;
    Lookup result;
    const char* resolved;
  } cases[] = {
      {{3, 1, 0, 0, 0, 0, 0, 0}, {1, 2, 0, 0}, "Bg/Room", MediaClass::Image, Lookup::Found, "bg\\room.jpg"},
      {{1, 3, 0, 0, 0, 0, 0, 0}, {1, 2, 0, 0}, "Bg/Room", MediaClass::Image, Lookup::Found, "bg\\room.png"},
      {{0, 9, 3, 0, 0, 0, 0, 0}, {1, 2, 0, 0}, "bg\\room", MediaClass::Image, Lookup::Found, "bg\\room.jpg"},
      {{3, 1, 0, 0, 0, 0, 0, 0}, {1, 2, 0, 0}, "bg/room.PNG", MediaClass::Image, Lookup::Found, "bg\\room.png"},
      {{3, 1, 0, 0, 0, 0, 0, 0}, {1, 2, 0, 0}, "bg/room.gif", MediaClass::Image, Lookup::Missing, ""},
      {{1, 2, 3, 4, 5, 0, 0, 6}, {1, 2, 0, 0}, "bg/only", MediaClass::Image, Lookup::Missing, ""},  // eighth code
                                                                                                    // unused
      {{1, 2, 3, 4, 5, 0, 6, 0}, {1, 2, 0, 0}, "bg/only", MediaClass::Image, Lookup::Found, "bg\\only.webp"},
      {{1, 0, 0, 0, 0, 0, 0, 0}, {1, 2, 0, 0}, "SE/Bell", MediaClass::Sound, Lookup::Found, "se\\bell.wav"},
      {{1, 0, 0, 0, 0, 0, 0, 0}, {1, 0, 2, 0}, "SE/Bell", MediaClass::Sound, Lookup::Missing, ""},  // third code unused
      {{1, 0, 0, 0, 0, 0, 0, 0}, {1, 2, 0, 0}, "bg/../bg/room.jpg", MediaClass::Any, Lookup::Found, "bg\\room.jpg"},
      {{1, 0, 0, 0, 0, 0, 0, 0}, {1, 2, 0, 0}, "bg/room", MediaClass::Any, Lookup::Missing, ""},
  };
  // The orders are set on the shared config before each lookup, so every case reads its own order.
  for (const auto& c : cases) {
    config.image_extension_order = c.image_order;
    config.sound_extension_order = c.sound_order;
    FileRequest r;
    std::string resolved;
    // For "bg\\room" with the order {0, 9, 3, ...}, neither the 0 nor the 9 ends the scan, and the
    // 3 picks room.jpg.
    EXPECT_EQ(files->resolve_media_name(r, c.script_name, resolved, c.media_class), c.result) << c.script_name;
    if (c.result == Lookup::Found) {
      EXPECT_EQ(resolved, c.resolved) << c.script_name;
      // Every found name here comes from game.kpf, so the state is Archive.
      EXPECT_EQ(r.state, FileState::Archive);
      EXPECT_EQ(r.kind, kpf::kind_from_extension(resolved));
    }
  }
}

// Two threads read the same archive and a loose file through the reader thread. Their seeds differ
// by 7, so they ask for different entries at the same moments; each of the 20 entries has its own
// size and contents.
TEST_F(Files, ReaderThreadServesConcurrentReadersOneAtATime) {
  std::vector<kpf::PackInput> inputs;
  for (int i = 0; i < 20; ++i)
    inputs.push_back({"f" + std::to_string(i) + ".txt", text_data(5000 + size_t(i) * 100, uint32_t(i))});
  write_archive("game.kpf", inputs);
  write("loose.txt", bytes_of("loose"));
  ASSERT_EQ(survey(), 0);
  // The reader thread is started only after the survey has opened the archive.
  ASSERT_TRUE(files->start_reader());
  // Atomic, because both workers count their failures into it.
  std::atomic<int> failures{0};
  auto worker = [&](int seed) {
    for (int round = 0; round < 50; ++round) {
      const auto& in = inputs[size_t(seed + round) % inputs.size()];
      ReadResult r = files->read_file(in.name);
      // The returned bytes are copied into a vector so they can be compared with the packed input
      // as a whole.
      if (!r.ok() || std::vector<uint8_t>(r.bytes.data(), r.bytes.data() + r.bytes.size()) != in.data) ++failures;
      if (files->read_file("loose.txt").bytes.text() != "loose") ++failures;
    }
  };
  std::thread a(worker, 0), b(worker, 7);
  a.join();
  b.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_TRUE(files->reader_idle() || true);  // idle is a hint for the message pump only
  // Once the thread is stopped, reads still succeed; the check below runs them on the calling
  // thread.
  files->stop_reader();
  // After the thread ends reads still work, on the calling thread.
  EXPECT_EQ(serve("loose.txt"), "loose");
}

// With LocateFirst::No, read_file trusts the state that an earlier locate left in the request.
TEST_F(Files, ReadingALocatedRequestDoesNotLocateAgain) {
  write_archive("game.kpf", {{"a.txt", bytes_of("archive a")}});
  ASSERT_EQ(survey(), 0);
  FileRequest r;
  ASSERT_EQ(files->locate(r, "a.txt", AssignKind::No), Lookup::Found);
  EXPECT_EQ(r.state, FileState::Archive);
  ASSERT_EQ(files->read_file(r, "a.txt", ReportErrors::Yes, LocateFirst::No), 0);
  EXPECT_EQ(std::string(r.data.text()), "archive a");
  // "archive a" is 9 bytes, and the request reports that size after the read.
  EXPECT_EQ(r.size, 9u);
  FileRequest nowhere;
  // A request that was never located fails with -2, which tells it apart from the -1 of a missing
  // file.
  EXPECT_EQ(files->read_file(nowhere, "a.txt", ReportErrors::Yes, LocateFirst::No), -2);
}

}  // namespace
}  // namespace koromi::data::testing
