/*
 * Reads the settings files in the program folder, works out the save folder and writes back the
 * one field the debug console changes. load_engine_settings fills m_fields and m_settings from
 * kmcfg.dat. determine_save_folder sets m_save_mode and m_save_folder, which create_save_folder
 * builds on; before it runs, the default "save/" is used. Failures are shown through the message
 * boxes given at construction and returned as -1 or false.
 */
#include "persist/settings_store.h"

#include <filesystem>
#include <system_error>

#include "platform/file_write.h"
#include "platform/message_box.h"

namespace koromi::persist {

namespace {

constexpr char kCannotRead[] = "設定データファイル [ kmcfg.dat ] を読み込めませんでした。";
constexpr char kCannotWrite[] =
    "設定データファイルに設定を保存できませんでした。\r\n\r\n[ kmcfg.dat "
    "]ファイルが読み取り専用になっている可能性があります。";

// The view borrows the storage of `s`, so it must not outlive `s`.
format::Bytes as_bytes(const std::string& s) {
  return format::Bytes(reinterpret_cast<const uint8_t*>(s.data()), s.size());
}

}  // namespace

std::string_view save_maker_name() { return KOROMI_SAVE_MAKER; }
std::string_view save_game_name() { return KOROMI_SAVE_GAME; }

// Example: mode 2 with documents "/d", maker "M" and game "G" gives "/d/M_SaveData/G/save/". Mode
// 0 and any unknown mode give the relative "save/", which create_save_folder joins to the data
// folder.
std::string compose_save_folder(int mode, const UserFolders& folders, std::string_view maker, std::string_view game) {
  std::string tail = "/" + std::string(maker) + "_SaveData/" + std::string(game) + "/save/";
  switch (mode) {
    case 1:
      return folders.data_home + tail;
    case 2:
      return folders.documents + tail;
    case 3:
      return folders.documents + "/My Games" + tail;
    default:
      return "save/";
  }
}

// The error_code overload keeps a missing or unreadable folder from throwing; that case returns 0,
// the same as a full volume.
uint64_t free_disk_space(const std::string& folder) {
  std::error_code ec;
  auto info = std::filesystem::space(folder, ec);
  return ec ? 0 : uint64_t(info.available);
}

SettingsStore::SettingsStore(std::string program_folder, platform::MessageBoxes& boxes)
    : m_program_folder(std::move(program_folder)), m_boxes(boxes) {}

std::string SettingsStore::engine_settings_path() const { return m_program_folder + "/" + kEngineSettingsFile; }
std::string SettingsStore::save_folder_settings_path() const {
  return m_program_folder + "/" + kSaveFolderSettingsFile;
}

void SettingsStore::show(const char* text_utf8) const {
  platform::MessageBoxRequest box;
  box.text = text_utf8;
  m_boxes.show(box);
}

int SettingsStore::load_engine_settings() {
  std::string bytes;
  // A file shorter than kSettingsFileSize still loads. Only failing to open or read it shows the
  // message, and that message names the program folder in the command it suggests.
  if (!platform::read_file_prefix(engine_settings_path(), format::kSettingsFileSize, bytes)) {
    // The engine never makes this file; whoever starts a game without it (an author's first
    // run, a batch job) is told what does.
    const std::string text = std::string(kCannotRead) +
                             "\n\nkmcfg.dat is made by the settings tool: run `kmconfig init --dir " +
                             m_program_folder + "` (or `koromi " + m_program_folder + " /kmcfg`).";
    show(text.c_str());
    return -1;
  }
  m_fields = format::parse_settings_fields(as_bytes(bytes));
  m_settings = format::interpret_engine_settings(m_fields);
  return 0;
}

void SettingsStore::determine_save_folder(const UserFolders& folders) {
  std::string bytes;
  // Reset first so that a missing or unreadable kmsfs.dat gives mode 0, even on a second call.
  m_save_mode = 0;
  if (platform::read_file_prefix(save_folder_settings_path(), format::kSettingsFileSize, bytes))
    m_save_mode = format::save_folder_mode(format::parse_settings_fields(as_bytes(bytes)), 0);
  m_save_folder = compose_save_folder(m_save_mode, folders, save_maker_name(), save_game_name());
}

void SettingsStore::test_data_folder(const std::string& data_folder) {
  // The result is only recorded here; nothing in this file refuses a write because of it.
  m_read_only = !platform::folder_takes_files(data_folder, "ini");
}

int SettingsStore::save_debug_console_option(uint8_t option) {
  m_settings.debug_console = option;
  std::string bytes;
  // Rereads the file instead of writing m_fields, so every other field keeps whatever the file
  // holds now.
  if (!platform::read_file_prefix(engine_settings_path(), format::kSettingsFileSize, bytes)) {
    show(kCannotRead);
    return -1;
  }
  format::SettingsFields fields = format::parse_settings_fields(as_bytes(bytes));
  fields[format::kFieldDebugConsole] = option;
  // The whole file goes through a temporary and a rename, so a kill mid-write leaves the
  // old settings in place rather than a cut file.
  if (!platform::write_file_atomic(engine_settings_path(), format::write_settings_fields(fields))) {
    show(kCannotWrite);
    return -1;
  }
  // m_fields follows the file only after the write succeeded.
  m_fields = fields;
  return 0;
}

bool SettingsStore::create_save_folder(const std::string& data_folder) const {
  std::error_code ec;
  // An absolute folder (modes 1-3) is used as it is; a relative one (mode 0) is joined to
  // data_folder below.
  if (!m_save_folder.empty() && m_save_folder[0] == '/') {
    // The user's own folders: nothing else would create the maker and game levels.
    std::filesystem::create_directories(m_save_folder, ec);
    return !ec && std::filesystem::is_directory(m_save_folder, ec);
  }
  std::string path = data_folder + "/" + m_save_folder;
  // Only the last level is made, so a missing data_folder makes this fail, and is_directory then
  // returns false.
  std::filesystem::create_directory(path, ec);
  return !ec && std::filesystem::is_directory(path, ec);
}

}  // namespace koromi::persist
