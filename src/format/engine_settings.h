#pragma once
// The two settings files of a player's machine, written by the settings tool:
//   kmcfg.dat  engine settings: 128 bytes, 32 little-endian u32 fields (field n at 4n)
//   kmsfs.dat  save-folder settings: the same shape; only field 21 (the mode) is read
// A shorter file leaves the missing fields 0; bytes past 128 are ignored.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "format/bytes.h"

namespace koromi::format {

inline constexpr size_t kSettingsFieldCount = 32;
inline constexpr size_t kSettingsFileSize = kSettingsFieldCount * 4;

using SettingsFields = std::array<uint32_t, kSettingsFieldCount>;

SettingsFields parse_settings_fields(Bytes file);
std::vector<uint8_t> write_settings_fields(const SettingsFields& fields);

// Field numbers of kmcfg.dat.
enum EngineSettingsField : uint8_t {
  kFieldVmr9 = 0,
  kFieldUnused1 = 1,
  kFieldSse = 2,
  kFieldSse2 = 3,
  kFieldMultiWorker = 4,
  kFieldUnused5 = 5,
  kFieldKeepResolution = 6,
  kFieldFullScreenScaling = 7,
  kFieldDrawingMethod = 8,
  kFieldTitleDoubleClick = 9,
  kFieldScriptFlag = 10,
  kFieldMixedVertexProcessing = 12,
  kFieldTextures16 = 13,
  kFieldDither = 14,
  kFieldUnused15 = 15,
  kFieldNoDesktopComposition = 22,
  kFieldDebugConsole = 23,
};
inline constexpr size_t kFieldSaveFolderMode = 21;  // of kmsfs.dat

// What the engine makes of kmcfg.dat. A field value outside its listed range leaves the
// setting at its default.
struct EngineSettings {
  bool vmr9 = false;                     // field 0
  uint8_t unused1 = 0;                   // field 1, read and kept, used by nothing
  bool sse = false;                      // field 2
  bool sse2 = false;                     // field 3; also enables preload requests
  bool multi_worker = false;             // field 4: 0 limits the pixel worker pool to one
  uint8_t unused5 = 0;                   // field 5
  bool change_resolution = true;         // field 6: 0 = change the display mode for full screen
  uint8_t full_screen_scaling = 1;       // field 7 0,1,2,3 -> engine mode 1,2,3,0
  uint8_t drawing_method = 0;            // field 8 (0..3)
  bool gpu_allowed = true;               // field 8: 2 and 3 turn GPU drawing off
  bool smooth_scaling = true;            // field 8: off only for 3 (CPU nearest)
  bool title_double_click = false;       // field 9
  bool script_flag = false;              // field 10, read by scripts as system variable 121
  bool mixed_vertex_processing = false;  // field 12
  bool textures_16bit = false;           // field 13
  bool dither = false;                   // field 14
  uint8_t unused15 = 0;                  // field 15 (0..2)
  bool no_desktop_composition = false;   // field 22
  uint8_t debug_console = 0;             // field 23 (0..3)
};

EngineSettings interpret_engine_settings(const SettingsFields& fields);

// Pixel workers for a machine with `processors` processors: one when field 4 is 0, else as
// many as processors, at most 4 (and at least 1).
int pixel_worker_count(const EngineSettings& settings, int processors);

// Save-folder mode of kmsfs.dat: field 21 when it is 0..3, else `current`.
int save_folder_mode(const SettingsFields& fields, int current = 0);

// Readable names for the settings tool, one row per field that has a meaning.
enum class SettingsFile { EngineSettings, SaveFolder };
struct SettingsFieldInfo {
  SettingsFile file;
  uint8_t index;
  std::string_view name;
  uint32_t max_value;      // values 0..max_value are meaningful
  uint32_t default_value;  // what the settings tool writes for a new file
  std::string_view meaning;
};
std::span<const SettingsFieldInfo> settings_field_table();
const SettingsFieldInfo* find_settings_field(std::string_view name);

}  // namespace koromi::format
