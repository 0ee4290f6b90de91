/*
 * Checks how the engine settings file is read and turned into settings, and how the settings store
 * loads files from a temporary folder. `fields_file` builds a settings image from chosen (field,
 * value) pairs at a chosen length. `parse_settings_fields` turns bytes into 32 four-byte fields,
 * low byte first. `interpret_engine_settings` maps those fields to named settings, keeping
 * defaults for values it rejects. The `SettingsStore` cases read kmcfg.dat and kmsfs.dat and
 * report failures as headless message boxes, whose count each case checks.
 */
#include <gtest/gtest.h>

#include "format/engine_settings.h"
#include "persist/settings_store.h"
#include "platform/headless/headless_boxes.h"
#include "platform/temp_folder.h"  // tests/platform

namespace koromi::persist {
namespace {

using koromi::testing::TempFolder;

// Every field not named stays zero. The image is then cut or zero-padded to `size`: 128 bytes hold
// fields 0..31, while 84 bytes keep only fields 0..20, so field 21 (bytes 84..87) is lost.
std::vector<uint8_t> fields_file(std::initializer_list<std::pair<size_t, uint32_t>> set, size_t size = 128) {
  format::SettingsFields f{};
  for (auto [i, v] : set) f[i] = v;
  auto bytes = format::write_settings_fields(f);
  bytes.resize(size);
  return bytes;
}

// `store` is declared after `dir` and `boxes` because its initializer uses both, and members are
// built in declaration order.
struct Store {
  TempFolder dir;
  platform::HeadlessMessageBoxes boxes;
  SettingsStore store{dir.str(), boxes};
  Store() { boxes.set_echo(platform::HeadlessMessageBoxes::Echo::Silent); }
};

// 40 bytes hold exactly fields 0..9, each set to its index plus one, so fields 10..31 must read
// zero.
TEST(EngineSettingsFile, AShortFileLeavesTheMissingFieldsZero) {
  std::vector<uint8_t> bytes(40, 0);
  for (size_t i = 0; i < 10; ++i) bytes[i * 4] = uint8_t(i + 1);
  auto f = format::parse_settings_fields(format::Bytes(bytes.data(), bytes.size()));
  for (size_t i = 0; i < 32; ++i) EXPECT_EQ(f[i], i < 10 ? i + 1 : 0u) << i;
  // A field cut in the middle counts as missing; bytes past 128 are ignored.
  bytes.resize(42, 0xFF);
  // Two 0xFF bytes now sit at 40..41, only half of field 10, so it still reads zero.
  EXPECT_EQ(format::parse_settings_fields(format::Bytes(bytes.data(), bytes.size()))[10], 0u);
  // In a 200-byte image field 31 sits at bytes 124..127 and is read, while bytes 128..199 are not.
  std::vector<uint8_t> longer = fields_file({{31, 7}}, 200);
  EXPECT_EQ(format::parse_settings_fields(format::Bytes(longer.data(), longer.size()))[31], 7u);
}

TEST(EngineSettingsFile, FieldsMapToSettingsAndOutOfRangeValuesKeepTheDefault) {
  struct Case {
    const char* what;
    std::initializer_list<std::pair<size_t, uint32_t>> fields;
    void (*check)(const format::EngineSettings&);
  };
  // Each case writes only its listed fields into a 128-byte image and checks the interpreted
  // settings; "all zero" pins the defaults that the out-of-range cases must keep.
  const Case cases[] = {
      {"all zero",
       {},
       [](const format::EngineSettings& s) {
         EXPECT_FALSE(s.multi_worker);
         EXPECT_TRUE(s.change_resolution);
         EXPECT_EQ(s.full_screen_scaling, 1);
         EXPECT_TRUE(s.gpu_allowed);
         EXPECT_TRUE(s.smooth_scaling);
       }},
      {"CPU nearest turns GPU and smoothing off",
       {{8, 3}},
       [](const format::EngineSettings& s) {
         // Field 8 is the drawing method: 3 turns off both the GPU and smoothing, 2 turns off only
         // the GPU, and 4 is rejected, leaving method 0 with the GPU allowed.
         EXPECT_FALSE(s.gpu_allowed);
         EXPECT_FALSE(s.smooth_scaling);
       }},
      {"CPU bilinear keeps smoothing",
       {{8, 2}},
       [](const format::EngineSettings& s) {
         EXPECT_FALSE(s.gpu_allowed);
         EXPECT_TRUE(s.smooth_scaling);
       }},
      {"drawing method 4 is ignored",
       {{8, 4}},
       [](const format::EngineSettings& s) {
         EXPECT_TRUE(s.gpu_allowed);
         EXPECT_EQ(s.drawing_method, 0);
       }},
      {"scaling 0,1,2,3 -> 1,2,3,0",
       {{7, 3}},
       [](const format::EngineSettings& s) { EXPECT_EQ(s.full_screen_scaling, 0); }},
      {"scaling 9 ignored", {{7, 9}}, [](const format::EngineSettings& s) { EXPECT_EQ(s.full_screen_scaling, 1); }},
      {"keep resolution", {{6, 1}}, [](const format::EngineSettings& s) { EXPECT_FALSE(s.change_resolution); }},
      {"flags",
       {{0, 1}, {2, 1}, {3, 1}, {10, 1}, {22, 1}, {23, 3}},
       [](const format::EngineSettings& s) {
         EXPECT_TRUE(s.vmr9 && s.sse && s.sse2 && s.script_flag && s.no_desktop_composition);
         EXPECT_EQ(s.debug_console, 3);
       }},
      {"flag value 2 ignored",
       {{2, 2}, {23, 4}},
       [](const format::EngineSettings& s) {
         EXPECT_FALSE(s.sse);
         EXPECT_EQ(s.debug_console, 0);
       }},
  };
  // `SCOPED_TRACE` names the case in any failure, since every case runs through the same checks.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto bytes = fields_file(c.fields);
    c.check(
        format::interpret_engine_settings(format::parse_settings_fields(format::Bytes(bytes.data(), bytes.size()))));
  }
}

// With field 4 at zero one worker is used even with 8 available. With field 4 at 1, 8 available
// gives 4, 2 gives 2, and 0 still gives 1.
TEST(EngineSettingsFile, WorkerCountFollowsField4) {
  format::SettingsFields f{};
  EXPECT_EQ(format::pixel_worker_count(format::interpret_engine_settings(f), 8), 1);
  f[4] = 1;
  auto s = format::interpret_engine_settings(f);
  EXPECT_EQ(format::pixel_worker_count(s, 8), 4);
  EXPECT_EQ(format::pixel_worker_count(s, 2), 2);
  EXPECT_EQ(format::pixel_worker_count(s, 0), 1);
}

// With no kmcfg.dat the load returns -1 and shows exactly one box. The `rfind(..., 0) == 0` check
// tests that the text starts with the fixed message naming kmcfg.dat.
TEST(SettingsStore, LoadsTheFileOrStopsWithTheMessage) {
  Store s;
  EXPECT_EQ(s.store.load_engine_settings(), -1);
  ASSERT_EQ(s.boxes.count(), 1u);
  const std::string text = s.boxes.shown()[0].text;
  EXPECT_EQ(text.rfind("設定データファイル [ kmcfg.dat ] を読み込めませんでした。\n\n", 0), 0u) << text;
  EXPECT_NE(text.find("kmconfig init --dir "), std::string::npos) << "names what makes the file: " << text;

  // A 100-byte file is enough for fields 8 and 23. A successful load adds no box, so the count
  // stays 1.
  s.dir.write("kmcfg.dat", fields_file({{8, 3}, {23, 2}}, 100));
  EXPECT_EQ(s.store.load_engine_settings(), 0);
  EXPECT_FALSE(s.store.settings().gpu_allowed);
  EXPECT_EQ(s.store.settings().debug_console, 2);
  EXPECT_EQ(s.boxes.count(), 1u);
}

// Field 21 of kmsfs.dat selects the save folder. Mode 0, a missing file, an unknown value such as
// 7, or a file too short to hold field 21 all give the relative "save/".
TEST(SettingsStore, SaveFolderModes) {
  const UserFolders folders{"/home/p/.local/share", "/home/p/Documents"};
  struct Case {
    const char* what;
    std::vector<uint8_t> kmsfs;  // empty: no file
    int mode;
    std::string folder;
  };
  // Modes 1 to 3 put `tail` under a user folder: `<maker>_SaveData/<game>/save/`.
  const std::string tail =
      "/" + std::string(save_maker_name()) + "_SaveData/" + std::string(save_game_name()) + "/save/";
  const Case cases[] = {
      {"no kmsfs.dat", {}, 0, "save/"},
      {"mode 0", fields_file({{21, 0}}), 0, "save/"},
      {"mode 1: data folder", fields_file({{21, 1}}), 1, "/home/p/.local/share" + tail},
      {"mode 2: documents", fields_file({{21, 2}}), 2, "/home/p/Documents" + tail},
      {"mode 3: My Games", fields_file({{21, 3}}), 3, "/home/p/Documents/My Games" + tail},
      {"mode 7 is not a mode", fields_file({{21, 7}}), 0, "save/"},
      {"file too short for field 21", fields_file({{21, 3}}, 84), 0, "save/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Store s;
    if (!c.kmsfs.empty()) s.dir.write("kmsfs.dat", c.kmsfs);
    s.store.determine_save_folder(folders);
    EXPECT_EQ(s.store.save_folder_mode(), c.mode);
    EXPECT_EQ(s.store.save_folder(), c.folder);
    EXPECT_EQ(s.boxes.count(), 0u);
  }
  // With explicit names, mode 3 under Documents gives ".../My
  // Games/Mossgate_SaveData/velnor7/save/", and the slot file name is appended directly.
  EXPECT_EQ(compose_save_folder(3, folders, "Mossgate", "velnor7") + "slot1.sd",
            "/home/p/Documents/My Games/Mossgate_SaveData/velnor7/save/slot1.sd");
}

// Calling the create twice shows that an existing folder counts as success. The relative mode-0
// folder lands under the folder passed in, while mode 3 creates the absolute, nested path.
TEST(SettingsStore, CreatesTheSaveFolder) {
  Store s;
  s.store.determine_save_folder({s.dir.file("data"), s.dir.file("docs")});
  EXPECT_TRUE(s.store.create_save_folder(s.dir.str()));
  EXPECT_TRUE(s.store.create_save_folder(s.dir.str())) << "an existing folder is fine";
  EXPECT_TRUE(std::filesystem::is_directory(s.dir.file("save")));

  s.dir.write("kmsfs.dat", fields_file({{21, 3}}));
  s.store.determine_save_folder({s.dir.file("data"), s.dir.file("docs")});
  EXPECT_TRUE(s.store.create_save_folder(s.dir.str()));
  EXPECT_TRUE(std::filesystem::is_directory(s.store.save_folder()));
}

// The probe must leave nothing behind in a writable folder, and /proc refuses new files, so it
// reads as read-only.
TEST(SettingsStore, DataFolderWritableTest) {
  Store s;
  s.store.test_data_folder(s.dir.str());
  EXPECT_FALSE(s.store.folder_read_only());
  EXPECT_TRUE(s.dir.entries().empty()) << "the probe file is gone";
  s.store.test_data_folder("/proc");
  EXPECT_TRUE(s.store.folder_read_only());
}

// Without kmcfg.dat the write-back fails with -1 and a box, yet the in-memory option still
// changes.
TEST(SettingsStore, DebugConsoleOptionIsWrittenBackWholeAndSafely) {
  Store s;
  EXPECT_EQ(s.store.save_debug_console_option(2), -1);
  EXPECT_EQ(s.boxes.shown().back().text, "設定データファイル [ kmcfg.dat ] を読み込めませんでした。");
  EXPECT_EQ(s.store.settings().debug_console, 2) << "the option stays changed for this run";

  // A 40-byte file is written back at the full 128 bytes. Only field 23 changes, and no temporary
  // file remains.
  s.dir.write("kmcfg.dat", fields_file({{8, 3}, {23, 1}}, 40));
  ASSERT_EQ(s.store.save_debug_console_option(3), 0);
  auto bytes = s.dir.read("kmcfg.dat");
  ASSERT_EQ(bytes.size(), 128u);
  auto f = format::parse_settings_fields(format::Bytes(bytes.data(), bytes.size()));
  EXPECT_EQ(f[23], 3u);
  EXPECT_EQ(f[8], 3u) << "other fields kept";
  EXPECT_EQ(s.dir.entries(), std::vector<std::string>{"kmcfg.dat"}) << "no temporary left behind";
}

// A missing path reports 0 bytes free rather than failing.
TEST(SettingsStore, FreeDiskSpace) {
  TempFolder dir;
  EXPECT_GT(free_disk_space(dir.str()), 0u);
  EXPECT_EQ(free_disk_space(dir.file("missing")), 0u);
}

}  // namespace
}  // namespace koromi::persist
