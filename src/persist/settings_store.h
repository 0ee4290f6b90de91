#pragma once
// The player's machine settings: kmcfg.dat (engine settings), kmsfs.dat (where saves go),
// the save folder, and whether the data folder takes new files.
//
// Both files live in the program folder, which on this host is the game folder (one
// installed engine serves many games, each folder carrying its own settings). The engine
// reads kmcfg.dat but never creates it; only the debug console writes one field back.
//
// Main thread only.
#include <cstdint>
#include <string>
#include <string_view>

#include "format/engine_settings.h"

namespace koromi::platform {
class MessageBoxes;
}

namespace koromi::persist {

inline constexpr char kEngineSettingsFile[] = "kmcfg.dat";
inline constexpr char kSaveFolderSettingsFile[] = "kmsfs.dat";

// The user's folders that the save-folder modes name (UTF-8 host paths, no trailing '/').
struct UserFolders {
  std::string data_home;  // stands in for the application-data folder
  std::string documents;
};

// The build's maker and game folder names ("<maker>_SaveData/<game>/save/").
std::string_view save_maker_name();
std::string_view save_game_name();

// The save folder of a mode, ending in '/': 0 "save/" (relative to the data folder),
// 1 data home, 2 documents, 3 documents + "/My Games", each followed by
// "/<maker>_SaveData/<game>/save/". Any other mode is treated as 0.
std::string compose_save_folder(int mode, const UserFolders& folders, std::string_view maker, std::string_view game);

// Bytes free for this user on the volume of `folder`; 0 when it cannot be told.
uint64_t free_disk_space(const std::string& folder);

class SettingsStore {
 public:
  // `program_folder`: where kmcfg.dat and kmsfs.dat are. `boxes` shows the failures.
  SettingsStore(std::string program_folder, platform::MessageBoxes& boxes);

  // Reads up to 128 bytes of kmcfg.dat (missing fields are 0) and interprets them.
  // Returns -1 after the message box when the file cannot be opened or read.
  int load_engine_settings();
  // Reads kmsfs.dat when present (mode 0 without it) and composes the save folder.
  void determine_save_folder(const UserFolders& folders);
  // Sets the read-only flag when no file can be created in `data_folder`.
  void test_data_folder(const std::string& data_folder);
  // Rewrites field 23 of kmcfg.dat with `option` (0..3). The option stays changed in
  // memory even when the file cannot be written. Returns -1 after the message box.
  int save_debug_console_option(uint8_t option);
  // Creates the save folder below `data_folder` (mode 0: one level; the absolute folders
  // of modes 1-3 with every missing parent). An existing folder is not a failure.
  bool create_save_folder(const std::string& data_folder) const;

  const format::EngineSettings& settings() const { return m_settings; }
  const format::SettingsFields& fields() const { return m_fields; }
  int save_folder_mode() const { return m_save_mode; }
  const std::string& save_folder() const { return m_save_folder; }
  bool folder_read_only() const { return m_read_only; }
  std::string engine_settings_path() const;
  std::string save_folder_settings_path() const;

 private:
  void show(const char* text_utf8) const;

  std::string m_program_folder;
  platform::MessageBoxes& m_boxes;
  format::SettingsFields m_fields{};
  format::EngineSettings m_settings;
  int m_save_mode = 0;
  std::string m_save_folder = "save/";
  bool m_read_only = false;
};

}  // namespace koromi::persist
