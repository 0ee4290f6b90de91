/*
 * Converts between the 128-byte settings files and their 32 raw u32 fields, turns the engine
 * file's fields into EngineSettings, and gives the settings tool a table of field names. Raw
 * fields come in through parse_settings_fields and go out through write_settings_fields.
 * interpret_engine_settings, pixel_worker_count and save_folder_mode read only that raw array, so
 * a caller parses once and may then interpret the same fields any number of times. The name table
 * is static data, searched by name or read whole.
 */
#include "format/engine_settings.h"

namespace koromi::format {

SettingsFields parse_settings_fields(Bytes file) {
  SettingsFields fields{};
  // Clamping to 128 bytes ignores trailing data. Example: a 10-byte file reads fields 0 and 1 from
  // bytes 0..7; field 2 would need bytes 8..11, so it and every later field stay 0.
  size_t usable = file.size() < kSettingsFileSize ? file.size() : kSettingsFileSize;
  // A field cut short by the end of the file counts as missing, like the rest.
  for (size_t i = 0; i < kSettingsFieldCount && (i + 1) * 4 <= usable; ++i) fields[i] = load_u32(file.data() + i * 4);
  return fields;
}

std::vector<uint8_t> write_settings_fields(const SettingsFields& fields) {
  // The output is always the full 128 bytes, so a file that was shorter on disk is written back
  // whole.
  std::vector<uint8_t> out(kSettingsFileSize);
  for (size_t i = 0; i < kSettingsFieldCount; ++i) store_u32(out.data() + i * 4, fields[i]);
  return out;
}

EngineSettings interpret_engine_settings(const SettingsFields& f) {
  EngineSettings s;
  // A value above 1 leaves the default untouched rather than counting as on: 2 in field 0 keeps
  // vmr9 false.
  auto flag = [&](size_t field, bool& out) {
    if (f[field] <= 1) out = f[field] == 1;
  };
  flag(kFieldVmr9, s.vmr9);
  if (f[kFieldUnused1] <= 1) s.unused1 = uint8_t(f[kFieldUnused1]);
  flag(kFieldSse, s.sse);
  flag(kFieldSse2, s.sse2);
  // Unlike the other flags, any nonzero value turns this on, 7 included.
  s.multi_worker = f[kFieldMultiWorker] != 0;
  if (f[kFieldUnused5] <= 1) s.unused5 = uint8_t(f[kFieldUnused5]);
  // The stored field means keep, so it is inverted: 0 gives change_resolution true and 1 gives
  // false.
  if (f[kFieldKeepResolution] <= 1) s.change_resolution = f[kFieldKeepResolution] == 0;
  // Field value 0 becomes engine mode 1 and 3 becomes 0; a value of 4 or more keeps the default
  // mode 1.
  static constexpr uint8_t kScalingMode[4] = {1, 2, 3, 0};
  if (f[kFieldFullScreenScaling] <= 3) s.full_screen_scaling = kScalingMode[f[kFieldFullScreenScaling]];
  // The three settings derived from field 8 change together or not at all. A value of 2 gives
  // drawing_method 2, gpu_allowed false and smooth_scaling true; 9 keeps 0, true and true.
  if (f[kFieldDrawingMethod] <= 3) {
    s.drawing_method = uint8_t(f[kFieldDrawingMethod]);
    s.gpu_allowed = s.drawing_method <= 1;
    s.smooth_scaling = s.drawing_method != 3;
  }
  flag(kFieldTitleDoubleClick, s.title_double_click);
  flag(kFieldScriptFlag, s.script_flag);
  flag(kFieldMixedVertexProcessing, s.mixed_vertex_processing);
  flag(kFieldTextures16, s.textures_16bit);
  flag(kFieldDither, s.dither);
  if (f[kFieldUnused15] <= 2) s.unused15 = uint8_t(f[kFieldUnused15]);
  flag(kFieldNoDesktopComposition, s.no_desktop_composition);
  if (f[kFieldDebugConsole] <= 3) s.debug_console = uint8_t(f[kFieldDebugConsole]);
  return s;
}

// Example: with multi_worker on, 8 processors give 4, 3 give 3, and 0 or a negative count gives 1.
int pixel_worker_count(const EngineSettings& settings, int processors) {
  if (!settings.multi_worker) return 1;
  if (processors < 1) return 1;
  return processors > 4 ? 4 : processors;
}

int save_folder_mode(const SettingsFields& fields, int current) {
  uint32_t mode = fields[kFieldSaveFolderMode];
  return mode <= 3 ? int(mode) : current;
}

namespace {

constexpr SettingsFile E = SettingsFile::EngineSettings;
// Each engine row's index equals the EngineSettingsField value of the same meaning. max_value
// mirrors the upper bound interpret_engine_settings checks, except for multi_worker, where any
// nonzero value counts. Fields 11, 16 to 21 and 24 to 31 of the engine file have no row.
constexpr SettingsFieldInfo kFields[] = {
    {E, 0, "vmr9", 1, 0, "movies through the video mixing renderer (1 = on)"},
    {E, 1, "field1", 1, 0, "kept for the settings tool; no effect"},
    {E, 2, "sse", 1, 1, "use the SSE pixel routines when the processor has them"},
    {E, 3, "sse2", 1, 1, "use the SSE2 pixel routines and preloading when the processor has them"},
    {E, 4, "multi_worker", 1, 1, "0 = one pixel worker, else one per processor (at most 4)"},
    {E, 5, "field5", 1, 0, "kept for the settings tool; no effect"},
    {E, 6, "keep_resolution", 1, 0, "full screen: 0 = change the display resolution, 1 = keep it"},
    {E, 7, "full_screen_scaling", 3, 0, "full-screen scaling mode 0..3"},
    {E, 8, "drawing_method", 3, 2, "0, 1 = GPU when possible, 2 = CPU bilinear, 3 = CPU nearest"},
    {E, 9, "title_double_click", 1, 0, "title-bar double-click option"},
    {E, 10, "script_flag", 1, 0, "flag that scripts read as system variable 121"},
    {E, 12, "mixed_vertex_processing", 1, 0, "GPU device: 1 = mixed vertex processing at once"},
    {E, 13, "textures_16bit", 1, 0, "GPU: 1 = 16-bit textures"},
    {E, 14, "dither", 1, 0, "GPU with 16-bit textures: 1 = error-diffusion dithering"},
    {E, 15, "field15", 2, 0, "kept for the settings tool; no effect"},
    {E, 22, "no_desktop_composition", 1, 0, "turn off desktop composition at start-up"},
    {E, 23, "debug_console", 3, 0, "debug console option 0..3 (the debug console writes it back)"},
    {SettingsFile::SaveFolder, 21, "save_folder", 3, 0,
     "0 = save/ in the game folder, 1 = data folder, 2 = documents, 3 = documents/My Games"},
};

}  // namespace

std::span<const SettingsFieldInfo> settings_field_table() { return kFields; }

// A linear search over the table; the names are all distinct, so at most one row matches, and an
// unknown name gives nullptr.
const SettingsFieldInfo* find_settings_field(std::string_view name) {
  for (const SettingsFieldInfo& f : kFields)
    if (f.name == name) return &f;
  return nullptr;
}

}  // namespace koromi::format
