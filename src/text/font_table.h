#pragma once
// The table of installed fonts that scripts address by font number.
//
// Built once at start-up from fontconfig. Every family name an installed face carries
// (fonts often carry a Latin and a Japanese name) becomes a family; a family gets one
// table entry per writing script it covers (Japanese first, then Western, Central
// European, Cyrillic, ...), so one face usually has several entries, as scripts expect
// from the font list of the original host. Names are Shift-JIS (CP932), cut to 31 bytes
// on a character boundary; a name Shift-JIS cannot hold is left out. Families are sorted
// by name so that font numbers do not depend on the order fontconfig happens to list files.
//
// Only scalable faces are listed: glyphs are rendered at four times the text size.
//
// Threads: built and read on the main thread.
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace koromi::text {

// Pitch flag of a table entry: 1 proportional, 0 fixed pitch, -1 any other pitch value.
enum class Pitch : int8_t { Other = -1, Fixed = 0, Proportional = 1 };

// One face in one font file: a style of a family (Regular, Bold, Condensed, ...).
struct FontFace {
  std::string path;
  int index = 0;    // face index inside the file (font collections)
  int weight = 80;  // fontconfig scale: 80 regular, 200 bold
  bool italic = false;
  int width = 100;    // 100 = normal width
  int spacing = 0;    // fontconfig spacing: 0 proportional, 90 dual, 100 mono, 110 char cell
  std::string style;  // style name as fontconfig reports it (UTF-8)
  // The characters the face has (a fontconfig character set); null means unknown, and the
  // face is then asked directly when a glyph is rendered.
  std::shared_ptr<const void> coverage;

  bool has_char(char32_t code_point) const;
};

struct FontFamily {
  std::string name;  // CP932
  std::vector<FontFace> faces;
  Pitch pitch = Pitch::Proportional;
  bool japanese = false;  // covers the Japanese script
};

struct FontEntry {
  std::string name;         // CP932, at most 31 bytes
  std::string script_name;  // CP932, e.g. "日本語"
  Pitch pitch = Pitch::Proportional;
  int8_t script = 1;  // 0 for the Japanese-script entry of a family, 1 otherwise
  int family = 0;
};

enum class FontWeight { Normal, Bold };

class FontTable {
 public:
  FontTable() = default;

  // Every scalable font fontconfig knows.
  static FontTable from_system();
  // Exactly the faces of these files (tests pin their fonts this way). Unreadable files
  // are skipped.
  static FontTable from_files(std::span<const std::string> paths);

  int size() const { return int(m_entries.size()); }
  bool empty() const { return m_entries.empty(); }
  const FontEntry& entry(int index) const { return m_entries[size_t(index)]; }
  const std::vector<FontEntry>& entries() const { return m_entries; }
  const FontFamily& family(int index) const { return m_families[size_t(index)]; }
  int family_count() const { return int(m_families.size()); }

  // Index of the first entry whose name equals `name` byte for byte; -1 when none.
  int find(std::string_view name) const;

  // The entry every text style slot starts with: the first of the usual Japanese system
  // faces that is installed; else the first installed free CJK face from a list of common
  // ones; else the first family covering Japanese; else entry 0. -1 for an empty table.
  int default_entry() const;

  // The face of the entry's family that best fits the weight: normal width and upright
  // preferred, then the nearest weight. `synthesize_bold` is set when bold was asked for
  // and the family has no face of bold weight. Null for an index outside the table.
  const FontFace* face_for(int entry_index, FontWeight weight, bool* synthesize_bold) const;

  // A face that has the character, for text the slot's own face cannot show: the regular
  // face of the first family that has it, Japanese families first, then the others, in
  // table order; `skip` is not considered. Null when no installed face has it.
  const FontFace* fallback_face(char32_t code_point, const FontFace* skip) const;

 private:
  friend struct FontTableBuilder;
  std::vector<FontFamily> m_families;
  std::vector<FontEntry> m_entries;
};

}  // namespace koromi::text
