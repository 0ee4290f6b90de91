/*
 * Turns a project settings file into ProjectSettings and loads the scripts it names.
 * parse_project_file reads the text as UTF-8 'key = value' lines and reports each bad line without
 * stopping, so every good line still takes effect. load_project finds the file, parses it, takes
 * the file's directory as the include root, and uses either the listed scripts or every *.kms file
 * there. It then reads each script's bytes and succeeds only when the diagnostics hold no error.
 */
#include "project.h"
#include "source.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace koromi::kmc {
namespace {

namespace fs = std::filesystem;

// Strips spaces, tabs and the '\r' that getline leaves on CRLF lines; a line of only blanks
// becomes empty.
std::string trim(std::string s) {
  const size_t b = s.find_first_not_of(" \t\r");
  if (b == std::string::npos) return {};
  const size_t e = s.find_last_not_of(" \t\r");
  return s.substr(b, e - b + 1);
}

// Splits on commas, spaces and tabs alike, dropping empty items; the appended ',' flushes the last
// item, so "a.kms, b.kms,,c" gives a.kms, b.kms, c.
std::vector<std::string> split_list(const std::string& v) {
  std::vector<std::string> out;
  std::string cur;
  for (char c : v + ",") {
    if (c == ',' || c == ' ' || c == '\t') {
      if (!cur.empty()) out.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  return out;
}

bool read_file(const fs::path& p, std::string& out, std::string& why) { return read_source_file(p.string(), out, why); }

}  // namespace

ProjectSettings parse_project_file(const std::string& name, const std::string& text, Diagnostics& diag) {
  ProjectSettings s;
  format::ProjectConfig& c = s.options.config;
  c.caption = "KOROMI";
  // The project file is read as UTF-8 whatever the scripts are in. One written in
  // Shift-JIS would otherwise show as a caption that cannot be converted, with no line.
  if (const size_t bad = first_invalid_utf8(text); bad != std::string::npos) {
    // Finds the start of the line holding the first bad byte; the bad == 0 test keeps bad - 1 from
    // wrapping.
    const SourcePos at = utf8_position(text, bad);
    const size_t newline = bad == 0 ? std::string::npos : text.rfind('\n', bad - 1);
    const size_t line_start = newline == std::string::npos ? 0 : newline + 1;
    std::string shown;
    const size_t line_end = text.find('\n', line_start);
    // The line is shown converted from Shift-JIS, since that is the likely encoding of a non-UTF-8
    // file.
    sjis_to_utf8(
        trim(text.substr(line_start, line_end == std::string::npos ? std::string::npos : line_end - line_start)),
        shown);
    diag.error(name, at,
               "this file is not UTF-8; save project.kmp as UTF-8 (it is always read as UTF-8, whatever the "
               "scripts' encoding)",
               shown);
    // Returns the defaults without reading any setting, so a wrongly encoded file sets nothing.
    return s;
  }
  std::istringstream in(text);
  std::string line;
  int line_no = 0;
  while (std::getline(in, line)) {
    ++line_no;
    const std::string raw = line;
    // Everything from the first "//" on is dropped, even inside a value.
    if (size_t cmt = line.find("//"); cmt != std::string::npos) line.resize(cmt);
    line = trim(line);
    if (line.empty()) continue;
    const size_t eq = line.find('=');
    // Errors point at column 1 and quote the untrimmed line.
    auto fail = [&](const std::string& msg) { diag.error(name, {line_no, 1}, msg, raw); };
    if (eq == std::string::npos) {
      fail("expected 'key = value'");
      continue;
    }
    const std::string key = trim(line.substr(0, eq));
    const std::string value = trim(line.substr(eq + 1));
    // Base 0 accepts "0x20" as 32 and "010" as octal 8; trailing text, an empty value or an
    // out-of-range one is reported and gives lo, so "width = 9000" reports and sets 0.
    auto number = [&](long lo, long hi) -> long {
      char* end = nullptr;
      const long v = std::strtol(value.c_str(), &end, 0);
      if (value.empty() || *end != 0 || v < lo || v > hi) {
        fail("'" + key + "' must be a number from " + std::to_string(lo) + " to " + std::to_string(hi));
        return lo;
      }
      return v;
    };
    // A key that appears twice keeps its last value.
    if (key == "caption")
      c.caption = value;
    else if (key == "width")
      c.width = int32_t(number(0, 8192));
    else if (key == "height")
      c.height = int32_t(number(0, 8192));
    else if (key == "show_window")
      c.start_show_mode = uint8_t(number(0, 1));
    else if (key == "frame_thread")
      c.frame_thread_mode = int32_t(number(0, 1));
    else if (key == "debug")
      c.debug_mode = uint8_t(number(0, 1));
    else if (key == "sound")
      c.sound_enabled = uint8_t(number(0, 1));
    else if (key == "resizable")
      c.resizable = uint8_t(number(0, 1));
    else if (key == "framed")
      c.framed = uint8_t(number(0, 1));
    else if (key == "loose_first_unpacked")
      c.loose_first_unpacked = uint8_t(number(0, 1));
    else if (key == "loose_first_packed")
      c.loose_first_packed = uint8_t(number(0, 1));
    else if (key == "project_value")
      s.options.project_value = int32_t(number(INT32_MIN, INT32_MAX));
    else if (key == "messages") {
      if (value == "ja")
        s.options.messages = MessageLanguage::kJapanese;
      else if (value == "en")
        s.options.messages = MessageLanguage::kEnglish;
      else
        fail("'messages' must be ja or en");
    } else if (key == "encoding") {
      if (value == "utf-8")
        s.options.encoding = SourceEncoding::kUtf8;
      else if (value == "shift-jis")
        s.options.encoding = SourceEncoding::kShiftJis;
      else
        fail("'encoding' must be utf-8 or shift-jis");
    } else if (key == "scripts") {
      // Replaces any earlier list rather than adding to it.
      s.scripts = split_list(value);
    } else if (key == "image_order" || key == "sound_order") {
      const bool image = key == "image_order";
      const std::vector<std::string> names = image ? std::vector<std::string>{"png", "bmp", "jpg", "gif", "psb", "webp"}
                                                   : std::vector<std::string>{"ogg", "wav"};
      std::vector<uint8_t> codes;
      for (const std::string& ext : split_list(value)) {
        auto it = std::find(names.begin(), names.end(), ext);
        if (it == names.end())
          fail("unknown extension '" + ext + "' in " + key);
        else
          codes.push_back(uint8_t(it - names.begin() + 1));
      }
      const size_t slots = image ? c.image_extension_order.size() : c.sound_extension_order.size();
      // Extra entries are reported, then dropped by the resize, which also pads the unused slots
      // with 0.
      if (codes.size() > slots) fail(key + " has more than " + std::to_string(slots) + " entries");
      codes.resize(slots, 0);
      if (image)
        std::copy(codes.begin(), codes.end(), c.image_extension_order.begin());
      else
        std::copy(codes.begin(), codes.end(), c.sound_extension_order.begin());
    } else {
      fail("unknown setting '" + key + "'");
    }
  }
  // Only 0 x 0 means the desktop size; width 0 with height 600 still fails because 0 < 128.
  const bool desktop = c.width == 0 && c.height == 0;
  if (!desktop && (c.width < 128 || c.height < 16))
    diag.error(name, {}, "the screen must be 0 x 0 (the desktop size) or 128..8192 x 16..8192");
  return s;
}

bool load_project(const std::string& path, ProjectSettings& settings, std::vector<SourceFile>& scripts,
                  Diagnostics& diag) {
  fs::path file = path;
  std::error_code ec;
  // Errors are ignored here, so a path that cannot be checked is treated as the file itself.
  if (fs::is_directory(file, ec)) file /= "project.kmp";
  std::string text, why;
  if (!read_file(file, text, why)) {
    diag.error(file.generic_string(), {}, "cannot read the project file: it " + why);
    return false;
  }
  settings = parse_project_file(file.generic_string(), text, diag);
  const fs::path root = file.parent_path();
  // Includes resolve from the project file's directory.
  settings.options.include_root = root.generic_string();
  if (settings.scripts.empty()) {
    // With no scripts listed, every *.kms file in that directory is taken; an empty root means the
    // current directory.
    for (const auto& entry : fs::directory_iterator(root.empty() ? fs::path(".") : root, ec))
      if (entry.is_regular_file() && entry.path().extension() == ".kms")
        settings.scripts.push_back(entry.path().filename().generic_string());
    // Sorting gives a fixed order, independent of the order the directory listing returns.
    std::sort(settings.scripts.begin(), settings.scripts.end());
  }
  if (settings.scripts.empty()) diag.error(file.generic_string(), {}, "the project has no scripts (*.kms)");
  for (const std::string& name : settings.scripts) {
    SourceFile f;
    f.name = name;
    // Script names are relative to the project directory; an unreadable one is reported and
    // skipped so the rest are still checked.
    if (!read_file(root / name, f.bytes, why)) {
      diag.error(name, {}, "cannot read the script: it " + why);
      continue;
    }
    scripts.push_back(std::move(f));
  }
  // Any error counts here, including parse errors from the settings.
  return !diag.has_errors();
}

}  // namespace koromi::kmc
