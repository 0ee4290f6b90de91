// Extraction: stored and compressed entries come back byte for byte, damage is repaired
// from the repair block where it can be, and entries that lie about their sizes or
// offsets are refused through the error path.
#include "archive_fixture.h"

namespace koromi::data::testing {
namespace {

using Extract = GameFolder;

// Where an entry's stored bytes start inside the archive file.
kpf::Entry entry_of(const std::vector<uint8_t>& archive, std::string_view name) {
  // Entries have variable-length names, so the directory is walked from kHeaderSize one entry at a
  // time. parse_header supplies entry_count to bound the walk, and read_entry moves r past each
  // entry it decodes.
  format::Reader r(archive);
  kpf::Header h;
  EXPECT_TRUE(kpf::parse_header(archive, h));
  r.seek(kpf::kHeaderSize);
  for (uint32_t i = 0; i < h.entry_count; ++i) {
    kpf::Entry e;
    EXPECT_TRUE(kpf::read_entry(r, e));
    if (e.name == name) return e;
  }
  // A missing name records a test failure and returns a value-initialized Entry, so the caller
  // carries on with offset zero instead of stopping.
  ADD_FAILURE() << "no entry " << name;
  return {};
}

// Covers the default mode, forced zlib on 300000 compressible bytes, stored random bytes, empty
// entries under Auto and Zlib, and a name whose 0x5C trail byte equals the backslash used as the
// path separator.
TEST_F(Extract, RoundTripsStoredCompressedEmptyAndShiftJisEntries) {
  std::string sjis_name = "cg\\\x83\x5c\x83\x8b\x82\xa0.txt";  // trail byte 0x5C inside
  std::vector<kpf::PackInput> inputs = {
      {"kmbin\\kmcfg.kbn", text_data(100)},
      {"big.txt", text_data(300000), kpf::StoreMode::Zlib},
      {"noise.bin", random_data(70000), kpf::StoreMode::Stored},
      {"empty.txt", {}, kpf::StoreMode::Auto},
      {"empty.z", {}, kpf::StoreMode::Zlib},
      {sjis_name, bytes_of("shift-jis")},
  };
  write_archive("game.kpf", inputs);
  ASSERT_EQ(survey(), 0);
  // Each entry is read back by its own name and compared byte for byte with what was packed; a
  // last_code of 0 afterwards shows that no read raised an error.
  for (const auto& in : inputs) {
    ReadResult r = files->read_file(in.name);
    ASSERT_TRUE(r.ok()) << in.name;
    EXPECT_EQ(std::vector<uint8_t>(r.bytes.data(), r.bytes.data() + r.bytes.size()), in.data) << in.name;
  }
  EXPECT_EQ(errors.last_code(), 0);
}

// One damage scenario: how the entry is stored, the byte runs to corrupt relative to its stored
// bytes, and whether the repair block is expected to restore them.
struct DamageCase {
  const char* what;
  kpf::StoreMode store;
  std::vector<std::pair<size_t, size_t>> runs;  // (offset into stored bytes, length)
  bool repairable;
};

TEST_F(Extract, OneDamagedKilobyteIsRepairedTwoInTheSameColumnAreNot) {
  // The unrepairable runs sit at 100 and 3172 (3172 - 100 = 3072) or at 1500 and 2524 (a
  // difference of 1024). Each pair therefore lands at the same place in different kilobytes, while
  // each repairable run covers one whole kilobyte.
  const DamageCase cases[] = {
      {"stored, one kilobyte", kpf::StoreMode::Stored, {{2048, 1024}}, true},
      {"stored, two blocks same column", kpf::StoreMode::Stored, {{100, 1}, {3172, 1}}, false},
      {"compressed, one kilobyte", kpf::StoreMode::Zlib, {{1024, 1024}}, true},
      {"compressed, two blocks same column", kpf::StoreMode::Zlib, {{1500, 4}, {2524, 4}}, false},
  };
  for (const auto& c : cases) {
    // Compressible text for zlib and random bytes for stored both give more than 4096 stored
    // bytes. The ASSERT below checks this, so every damaged run, the furthest ending at byte 3173,
    // lies inside the entry.
    std::vector<uint8_t> data = c.store == kpf::StoreMode::Zlib ? text_data(400000) : random_data(9000);
    std::vector<uint8_t> archive = build({{"victim.dat", data, c.store}});
    kpf::Entry e = entry_of(archive, "victim.dat");
    ASSERT_GT(e.stored_size, 4096u) << c.what;
    for (auto [offset, length] : c.runs)
      for (size_t k = 0; k < length; ++k) archive[e.offset + offset + k] ^= 0x5A;
    write("game.kpf", archive);
    ASSERT_EQ(survey(), 0);
    ReadResult r = files->read_file("victim.dat", ReportErrors::Yes);
    if (c.repairable) {
      ASSERT_TRUE(r.ok()) << c.what;
      EXPECT_EQ(std::vector<uint8_t>(r.bytes.data(), r.bytes.data() + r.bytes.size()), data) << c.what;
    } else {
      // The failure must come back as -2 with code 104100, and the message must name both the
      // entry and the archive path in the form the engine writes it.
      EXPECT_EQ(r.code, -2) << c.what;
      EXPECT_EQ(errors.last_code(), 104100) << c.what;
      EXPECT_NE(errors.last_text().find("victim.dat"), std::string::npos);
      EXPECT_NE(errors.last_text().find(".\\game.kpf"), std::string::npos);
    }
  }
}

TEST_F(Extract, DamageWithoutRepairDataIs104100) {
  // RepairMode::None leaves no repair block, so even one flipped bit at stored byte 5 cannot be
  // corrected.
  std::vector<uint8_t> archive =
      build({{"a.bin", random_data(3000), kpf::StoreMode::Stored}}, {kpf::kVersion, kpf::RepairMode::None});
  archive[entry_of(archive, "a.bin").offset + 5] ^= 1;
  write("game.kpf", archive);
  ASSERT_EQ(survey(), 0);
  // read_file called without an explicit ReportErrors reports the failure, which the test sees as
  // code 104100 and the quit flag set.
  EXPECT_EQ(files->read_file("a.bin").code, -2);
  EXPECT_EQ(errors.last_code(), 104100);
  EXPECT_TRUE(ctx.run.quit);
}

TEST_F(Extract, AReadThatReportsNothingLeavesTheQuitFlagAlone) {
  // A caller that reads without reports (an optional file) gets the failure's code; no
  // error is raised behind its back, so nothing asks the engine to shut down.
  struct Case {
    const char* what;
    void (*damage)(std::vector<uint8_t>& archive, const kpf::Entry& e);
    int result;
  } cases[] = {
      {"checksum", [](std::vector<uint8_t>& a, const kpf::Entry& e) { a[e.offset + 5] ^= 1; }, -2},
      {"data past the end", [](std::vector<uint8_t>& a, const kpf::Entry&) { a.resize(a.size() - 100); }, -2},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> archive =
        build({{"a.bin", random_data(3000), kpf::StoreMode::Stored}}, {kpf::kVersion, kpf::RepairMode::None});
    // Both damages hit a single-entry archive built without repair data, so each read must fail
    // with -2.
    c.damage(archive, entry_of(archive, "a.bin"));
    write("game.kpf", archive);
    ASSERT_EQ(survey(), 0) << c.what;
    // With ReportErrors::No, last_code must stay 0, quit must stay false and no message box may be
    // shown.
    EXPECT_EQ(files->read_file("a.bin", ReportErrors::No).code, c.result) << c.what;
    EXPECT_EQ(errors.last_code(), 0) << c.what;
    EXPECT_FALSE(ctx.run.quit) << c.what;
    EXPECT_TRUE(boxes.shown().empty()) << c.what;
  }
}

// Rewrites one field of the entry "a.bin" (offsets counted from the compression byte).
void patch_entry(std::vector<uint8_t>& archive, size_t field, size_t width, uint64_t value) {
  // Worked example: field 9 with width 8 starts at kHeaderSize + 20. The cases use field 0 for the
  // compression byte, 1 for the size, 5 for the stored size and 9 for the offset. These positions
  // hold only while "a.bin" is the first entry.
  size_t at = kpf::kHeaderSize + 4 + 1 + 5 + 1 + field;  // hash, length byte, "a.bin", kind
  // Writes value little-endian, lowest byte first.
  for (size_t i = 0; i < width; ++i) archive[at + i] = uint8_t(value >> (8 * i));
}

TEST_F(Extract, EntriesThatLieAreRefusedCleanly) {
  // result is what read_file must return, and code is the error code the reporter must hold
  // afterwards.
  struct Case {
    const char* what;
    kpf::StoreMode store;
    std::function<void(std::vector<uint8_t>&)> damage;
    int result;
    int code;
  } cases[] = {
      {"offset past the end", kpf::StoreMode::Stored, [](auto& a) { patch_entry(a, 9, 8, 1ull << 40); }, -2, 104100},
      {"stored size past the end", kpf::StoreMode::Stored, [](auto& a) { patch_entry(a, 5, 4, 0xFFFFFF00u); }, -2,
       104100},
      {"stored size differs from size", kpf::StoreMode::Stored, [](auto& a) { patch_entry(a, 1, 4, 10); }, -2, 104100},
      {"absurd decompressed size", kpf::StoreMode::Zlib, [](auto& a) { patch_entry(a, 1, 4, 0xFFFFFFF0u); }, -2,
       104100},
      {"decompressed size too small", kpf::StoreMode::Zlib, [](auto& a) { patch_entry(a, 1, 4, 100); }, -2, 900040},
      {"decompressed size too large", kpf::StoreMode::Zlib, [](auto& a) { patch_entry(a, 1, 4, 20000); }, -2, 900040},
      {"unknown compression", kpf::StoreMode::Stored, [](auto& a) { patch_entry(a, 0, 1, 7); }, -3, 901040},
      {"archive truncated inside the data", kpf::StoreMode::Stored, [](auto& a) { a.resize(a.size() - 5000); }, -2,
       104100},
  };
  for (const auto& c : cases) {
    // Every case starts from a fresh archive holding 10000 bytes of text, so one case's damage
    // never carries into the next.
    std::vector<uint8_t> archive = build({{"a.bin", text_data(10000), c.store}});
    c.damage(archive);
    write("game.kpf", archive);
    ASSERT_EQ(survey(), 0) << c.what;
    ReadResult r = files->read_file("a.bin");
    EXPECT_EQ(r.code, c.result) << c.what;
    EXPECT_EQ(errors.last_code(), c.code) << c.what;
    // Whatever the failure, no partial bytes may be handed back.
    EXPECT_TRUE(r.bytes.empty()) << c.what;
  }
}

TEST_F(Extract, TruncatedArchivesAtEveryLengthNeverCrash) {
  std::vector<uint8_t> archive = build({{"a.txt", text_data(3000)}, {"b.bin", random_data(2000)}});
  // Cuts step by 97 from 0, which writes an empty file, up to short of the full archive size.
  for (size_t cut = 0; cut < archive.size(); cut += 97) {
    write("game.kpf", std::vector<uint8_t>(archive.begin(), archive.begin() + std::ptrdiff_t(cut)));
    // A cut that makes the survey itself fail leaves nothing to read through, so it is skipped.
    if (survey() != 0) continue;
    for (auto name : {"a.txt", "b.bin"}) {
      ReadResult r = files->read_file(name, ReportErrors::Yes);
      // Either the file was too short to be an archive at all, or the failure was reported.
      if (!r.ok() && archives->archive_count() > 0) {
        EXPECT_NE(errors.last_code(), 0) << cut << " " << name;
      }
    }
  }
}

}  // namespace
}  // namespace koromi::data::testing
