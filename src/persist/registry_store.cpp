/*
 * Implements the registry store's read, write and delete calls on an INI-like text file. Each call
 * rereads the file, up to the byte limit below, and splits it into lines. The calls that change
 * the file rebuild the whole text line by line and hand it to write_file_atomic. Keys and names
 * come in as Shift-JIS and are converted to UTF-8 before matching, and a value that is read is
 * converted back. Section headers match through same_key, value names match after ASCII case
 * folding, and blank and comment lines are skipped when matching but kept when the file is
 * rewritten.
 */
#include "persist/registry_store.h"

#include <cstdlib>
#include <vector>

#include "platform/desktop.h"
#include "platform/file_write.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/text_encoding.h"

namespace koromi::persist {

namespace {

// The byte limit passed to read_file_prefix by every call, 1 MiB (1 << 20).
constexpr size_t kFileLimit = 1u << 20;  // a larger file is not a settings store

// Strips spaces, tabs and carriage returns from both ends, so " Volume \r" becomes "Volume".
std::string trim(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t' || s[b] == '\r')) ++b;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\r')) --e;
  return std::string(s.substr(b, e - b));
}

// Splits on '\n' only, so lines of a CRLF file keep their '\r' for trim or the value reader to
// drop. A final '\n' adds no empty line: "a\n\nb\n" gives "a", "", "b", and empty text gives no
// lines.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// The root name exactly, the rest without ASCII case.
bool same_key(std::string_view a, std::string_view b) {
  // The part before the first backslash is the root name and must match byte for byte.
  const size_t ra = a.find('\\'), rb = b.find('\\');
  if (a.substr(0, ra) != b.substr(0, rb)) return false;
  // If either key has no backslash, both must be bare roots: "HKCU" matches "HKCU" but not
  // "HKCU\x".
  if (ra == std::string_view::npos || rb == std::string_view::npos) return ra == rb;
  // Trailing backslashes are dropped before folding, so "HKCU\Software\" equals "HKCU\software".
  std::string ta(a.substr(ra)), tb(b.substr(rb));
  while (!ta.empty() && ta.back() == '\\') ta.pop_back();
  while (!tb.empty() && tb.back() == '\\') tb.pop_back();
  return platform::fold_ascii_case(ta) == platform::fold_ascii_case(tb);
}

// True for top itself or for any key that goes on past top after a backslash. With top "R\A",
// "R\A\B" is below it but "R\AB" is not, because the character at t.size() must be the separator.
// The size test requires at least one character after that separator.
bool key_at_or_below(std::string_view key, std::string_view top) {
  if (same_key(key, top)) return true;
  std::string t(top);
  while (!t.empty() && t.back() == '\\') t.pop_back();
  return key.size() > t.size() + 1 && key[t.size()] == '\\' && same_key(key.substr(0, t.size()), t);
}

// The trimmed line must be at least two characters long and bracketed; "[]" gives an empty name.
bool section_name(const std::string& line, std::string& name) {
  const std::string t = trim(line);
  if (t.size() < 2 || t.front() != '[' || t.back() != ']') return false;
  name = t.substr(1, t.size() - 2);
  return true;
}

// Only "\\", "\n" and "\r" are translated. Any other backslash, including a trailing one, is kept,
// so "a\tb" stays as written.
std::string unescape(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 1 < s.size()) {
      const char n = s[i + 1];
      if (n == '\\' || n == 'n' || n == 'r') {
        out += n == '\\' ? '\\' : (n == 'n' ? '\n' : '\r');
        ++i;
        continue;
      }
    }
    out += s[i];
  }
  return out;
}

// Backslash, LF and CR each become a two-character sequence, so a value stays on one line and
// unescape restores it exactly.
std::string escape(std::string_view s) {
  std::string out;
  for (char c : s) {
    if (c == '\\')
      out += "\\\\";
    else if (c == '\n')
      out += "\\n";
    else if (c == '\r')
      out += "\\r";
    else
      out += c;
  }
  return out;
}

bool to_utf8(std::string_view sjis, std::string& utf8) { return platform::sjis_to_utf8(sjis, utf8); }

}  // namespace

// XDG_CONFIG_HOME is used only when it holds an absolute path; an unset, empty or relative value
// falls back to ~/.config.
std::string RegistryStore::default_path() {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  const std::string base = config && *config == '/' ? std::string(config) : platform::home_dir() + "/.config";
  return base + "/koromi/registry.ini";
}

bool RegistryStore::read(std::string_view key, std::string_view name, std::string& value) const {
  std::string key8, name8, text;
  // A key or name that cannot be converted from Shift-JIS is treated as not found.
  if (!to_utf8(key, key8) || !to_utf8(name, name8)) return false;
  if (!platform::read_file_prefix(m_path, kFileLimit, text)) return false;
  const std::string folded_name = platform::fold_ascii_case(name8);
  bool in_key = false;
  for (const std::string& line : lines_of(text)) {
    std::string section;
    if (section_name(line, section)) {
      // Every header decides whether the lines after it belong to the wanted key, so a repeated
      // section with the same key is searched too.
      in_key = same_key(section, key8);
      continue;
    }
    const std::string t = trim(line);
    // Lines before the first header, blank lines and ';' or '#' comments are skipped.
    if (!in_key || t.empty() || t[0] == ';' || t[0] == '#') continue;
    const size_t eq = t.find('=');
    if (eq == std::string::npos) continue;
    // The first matching line returns, so the first value of a name wins.
    if (platform::fold_ascii_case(trim(std::string_view(t).substr(0, eq))) != folded_name) continue;
    // The value keeps its own blanks after '='.
    const size_t raw_eq = line.find('=');
    std::string raw = line.substr(raw_eq + 1);
    if (!raw.empty() && raw.back() == '\r') raw.pop_back();
    // False when the unescaped text has characters Shift-JIS cannot hold.
    return platform::utf8_to_sjis(unescape(raw), value);
  }
  return false;
}

bool RegistryStore::write(std::string_view key, std::string_view name, std::string_view value) const {
  std::string key8, name8, value8, text;
  if (!to_utf8(key, key8) || !to_utf8(name, name8) || !to_utf8(value, value8)) return false;
  // The result is ignored: a missing file starts as empty text, and the key and value are created.
  platform::read_file_prefix(m_path, kFileLimit, text);
  std::vector<std::string> lines = lines_of(text);
  const std::string entry = name8 + "=" + escape(value8);
  const std::string folded_name = platform::fold_ascii_case(name8);
  bool in_key = false, done = false;
  // Index just after the header or last non-comment line of the first matching section; a new
  // entry is inserted there.
  size_t key_end = std::string::npos;
  for (size_t i = 0; i < lines.size() && !done; ++i) {
    std::string section;
    if (section_name(lines[i], section)) {
      // Only the first matching section is searched; the scan stops at the next header.
      if (in_key) break;
      in_key = same_key(section, key8);
      if (in_key) key_end = i + 1;
      continue;
    }
    if (!in_key) continue;
    const std::string t = trim(lines[i]);
    // Comment lines do not move key_end, so a new entry goes after the last real line rather than
    // after trailing comments.
    if (!t.empty() && t[0] != ';' && t[0] != '#') key_end = i + 1;
    const size_t eq = t.find('=');
    if (eq != std::string::npos && platform::fold_ascii_case(trim(std::string_view(t).substr(0, eq))) == folded_name) {
      // The whole line is replaced, so the old spelling of the name gives way to the one passed
      // in.
      lines[i] = entry;
      done = true;
    }
  }
  if (!done) {
    // No section matched: a new header and entry are appended at the end.
    if (key_end == std::string::npos) {
      lines.push_back("[" + key8 + "]");
      lines.push_back(entry);
    } else {
      lines.insert(lines.begin() + std::ptrdiff_t(key_end), entry);
    }
  }
  std::string out;
  for (const std::string& l : lines) out += l + "\n";
  // Creates the parent folder so the first write works on a fresh config folder.
  if (!platform::make_folders(platform::parent_folder(m_path))) return false;
  return platform::write_file_atomic(m_path, std::span(reinterpret_cast<const uint8_t*>(out.data()), out.size()));
}

bool RegistryStore::delete_key(std::string_view key, Subkeys subkeys) const {
  std::string key8, text;
  if (!to_utf8(key, key8)) return false;
  // Without a readable file there is nothing to delete, which counts as success.
  if (!platform::read_file_prefix(m_path, kFileLimit, text)) return true;
  const std::vector<std::string> lines = lines_of(text);
  if (subkeys == Subkeys::Keep) {
    for (const std::string& line : lines) {
      std::string section;
      // Keep mode refuses when any section lies strictly below the key, and it checks before
      // anything is written.
      if (section_name(line, section) && !same_key(section, key8) && key_at_or_below(section, key8)) return false;
    }
  }
  std::string out;
  bool skipping = false, changed = false;
  for (const std::string& line : lines) {
    std::string section;
    // A header turns skipping on for the key and its subkeys and off for any other section. Every
    // section of the key goes, and lines before the first header are never skipped.
    if (section_name(line, section)) skipping = key_at_or_below(section, key8);
    if (skipping) {
      changed = true;
      continue;
    }
    out += line + "\n";
  }
  // An unchanged file is not rewritten.
  if (!changed) return true;
  return platform::write_file_atomic(m_path, std::span(reinterpret_cast<const uint8_t*>(out.data()), out.size()));
}

bool RegistryStore::delete_value(std::string_view key, std::string_view name) const {
  std::string key8, name8, text;
  if (!to_utf8(key, key8) || !to_utf8(name, name8)) return false;
  if (!platform::read_file_prefix(m_path, kFileLimit, text)) return true;
  const std::string folded_name = platform::fold_ascii_case(name8);
  std::string out;
  bool in_key = false, changed = false;
  for (const std::string& line : lines_of(text)) {
    std::string section;
    if (section_name(line, section)) {
      in_key = same_key(section, key8);
    } else if (in_key) {
      const std::string t = trim(line);
      const size_t eq = t.find('=');
      // Drops every line of that name in every section of the key, including duplicates that read
      // never sees.
      if (!t.empty() && t[0] != ';' && t[0] != '#' && eq != std::string::npos &&
          platform::fold_ascii_case(trim(std::string_view(t).substr(0, eq))) == folded_name) {
        changed = true;
        continue;
      }
    }
    out += line + "\n";
  }
  if (!changed) return true;
  return platform::write_file_atomic(m_path, std::span(reinterpret_cast<const uint8_t*>(out.data()), out.size()));
}

}  // namespace koromi::persist
