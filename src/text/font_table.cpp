#include "text/font_table.h"

#include <fontconfig/fontconfig.h>
#include <fontconfig/fcfreetype.h>

#include <algorithm>
#include <cstdlib>
#include <map>

#include "core/sjis.h"
#include "platform/text_encoding.h"

namespace koromi::text {
namespace {

constexpr size_t kMaxFaceNameBytes = 31;

// The writing scripts an entry can stand for, with a language fontconfig uses to tell
// whether a face covers it. Japanese comes first so that a family's first entry, the one
// a face-name lookup finds, is its Japanese one.
struct ScriptKind {
  const char* name_utf8;
  const char* lang;
};
constexpr ScriptKind kScripts[] = {
    {"日本語", "ja"}, {"欧文", "en"},          {"中欧", "pl"},          {"キリル", "ru"},   {"ギリシャ", "el"},
    {"トルコ", "tr"}, {"バルト", "lt"},        {"ヘブライ", "he"},      {"アラビア", "ar"}, {"ベトナム", "vi"},
    {"タイ", "th"},   {"簡体中国語", "zh-cn"}, {"繁体中国語", "zh-tw"}, {"ハングル", "ko"},
};
constexpr size_t kJapaneseScript = 0;
// A family that covers none of the scripts above (symbol fonts) still gets one entry.
constexpr const char* kOtherScript = "その他";

// The usual Japanese system faces, in the order the default is chosen from.
constexpr const char* kSystemDefaults[] = {
    "ＭＳ ゴシック", "標準ゴシック", "ＭＳ Ｐゴシック", "ＭＳ 明朝", "標準明朝",
};
// Free CJK faces tried when none of those is installed; fixed-pitch gothic faces first,
// because they measure like the first system default.
constexpr const char* kFreeDefaults[] = {
    "IPAゴシック",
    "IPAGothic",
    "Noto Sans Mono CJK JP",
    "IPAexゴシック",
    "IPAexGothic",
    "VL ゴシック",
    "VL Gothic",
    "Takaoゴシック",
    "TakaoGothic",
    "Noto Sans CJK JP",
    "Source Han Sans JP",
    "IPAPゴシック",
    "IPAPGothic",
    "IPA明朝",
    "IPAMincho",
    "Noto Serif CJK JP",
};

std::string to_cp932(const char* utf8) {
  std::string out;
  if (!platform::utf8_to_sjis(utf8, out)) return {};
  return out;
}

// Cuts a CP932 name to at most 31 bytes without splitting a double-byte character.
std::string cut_face_name(std::string name) {
  if (name.size() <= kMaxFaceNameBytes) return name;
  size_t end = 0;
  while (end < name.size()) {
    size_t n = sjis::char_length(name, end);
    if (end + n > kMaxFaceNameBytes) break;
    end += n;
  }
  name.resize(end);
  return name;
}

Pitch pitch_from_spacing(int spacing) {
  switch (spacing) {
    case FC_PROPORTIONAL:
      return Pitch::Proportional;
    // Dual-width CJK faces (half-width Latin, full-width kana and kanji) measure as fixed
    // pitch: one-byte characters half a cell, two-byte characters a whole cell.
    case FC_DUAL:
    case FC_MONO:
    case FC_CHARCELL:
      return Pitch::Fixed;
    default:
      return Pitch::Other;
  }
}

const FontFace* best_face(const FontFamily& family, FontWeight weight, bool* synthesize_bold) {
  if (synthesize_bold) *synthesize_bold = false;
  int want = weight == FontWeight::Bold ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR;
  const FontFace* best = nullptr;
  long best_score = 0;
  for (const FontFace& face : family.faces) {
    // Width and slant matter more than weight: a condensed or italic face is never
    // preferred to an upright normal-width one of another weight.
    long score =
        long(std::abs(face.width - 100)) * 100000 + (face.italic ? 50000 : 0) + long(std::abs(face.weight - want)) * 10;
    // Between equally near weights prefer the lighter one for regular, the heavier for bold.
    if (weight == FontWeight::Normal && face.weight > want) score += 1;
    if (weight == FontWeight::Bold && face.weight < want) score += 1;
    if (!best || score < best_score) {
      best = &face;
      best_score = score;
    }
  }
  if (best && weight == FontWeight::Bold && synthesize_bold) *synthesize_bold = best->weight < FC_WEIGHT_DEMIBOLD;
  return best;
}

void destroy_charset(const void* p) { FcCharSetDestroy(static_cast<FcCharSet*>(const_cast<void*>(p))); }

}  // namespace

bool FontFace::has_char(char32_t code_point) const {
  if (!coverage) return true;
  return FcCharSetHasChar(static_cast<const FcCharSet*>(coverage.get()), FcChar32(code_point)) == FcTrue;
}

struct FontTableBuilder {
  struct Family {
    FontFamily family;
    uint32_t scripts = 0;
  };
  std::map<std::string, Family> families;  // keyed by CP932 name: sorted output

  void add_pattern(FcPattern* pattern) {
    FcBool scalable = FcFalse;
    if (FcPatternGetBool(pattern, FC_SCALABLE, 0, &scalable) == FcResultMatch && !scalable) return;
    FcChar8* file = nullptr;
    if (FcPatternGetString(pattern, FC_FILE, 0, &file) != FcResultMatch || !file) return;

    FontFace face;
    face.path = reinterpret_cast<const char*>(file);
    int value = 0;
    double real = 0;
    if (FcPatternGetInteger(pattern, FC_INDEX, 0, &value) == FcResultMatch) face.index = value;
    if (FcPatternGetInteger(pattern, FC_WEIGHT, 0, &value) == FcResultMatch)
      face.weight = value;
    else if (FcPatternGetDouble(pattern, FC_WEIGHT, 0, &real) == FcResultMatch)
      face.weight = int(real);
    if (FcPatternGetInteger(pattern, FC_SLANT, 0, &value) == FcResultMatch) face.italic = value != FC_SLANT_ROMAN;
    if (FcPatternGetInteger(pattern, FC_WIDTH, 0, &value) == FcResultMatch)
      face.width = value;
    else if (FcPatternGetDouble(pattern, FC_WIDTH, 0, &real) == FcResultMatch)
      face.width = int(real);
    if (FcPatternGetInteger(pattern, FC_SPACING, 0, &value) == FcResultMatch) face.spacing = value;
    FcChar8* style = nullptr;
    if (FcPatternGetString(pattern, FC_STYLE, 0, &style) == FcResultMatch && style)
      face.style = reinterpret_cast<const char*>(style);
    FcCharSet* charset = nullptr;
    if (FcPatternGetCharSet(pattern, FC_CHARSET, 0, &charset) == FcResultMatch && charset) {
      // A private copy: the listed one may live in fontconfig's cache files, which go
      // away with the configuration the list was made from.
      FcCharSet* own = FcCharSetCreate();
      if (own && FcCharSetMerge(own, charset, nullptr))
        face.coverage = std::shared_ptr<const void>(own, destroy_charset);
      else if (own)
        FcCharSetDestroy(own);
    }

    uint32_t scripts = 0;
    FcLangSet* langs = nullptr;
    if (FcPatternGetLangSet(pattern, FC_LANG, 0, &langs) == FcResultMatch && langs) {
      for (size_t s = 0; s < std::size(kScripts); ++s) {
        if (FcLangSetHasLang(langs, reinterpret_cast<const FcChar8*>(kScripts[s].lang)) != FcLangDifferentLang)
          scripts |= 1u << s;
      }
    }

    FcChar8* name = nullptr;
    std::vector<std::string> seen;
    for (int i = 0; FcPatternGetString(pattern, FC_FAMILY, i, &name) == FcResultMatch; ++i) {
      if (!name) continue;
      std::string cp932;
      if (!platform::utf8_to_sjis(reinterpret_cast<const char*>(name), cp932) || cp932.empty()) continue;
      cp932 = cut_face_name(std::move(cp932));
      if (std::find(seen.begin(), seen.end(), cp932) != seen.end()) continue;
      seen.push_back(cp932);
      Family& f = families[cp932];
      f.family.name = cp932;
      f.family.faces.push_back(face);
      f.scripts |= scripts;
    }
  }

  FontTable finish() {
    FontTable table;
    std::string script_names[std::size(kScripts)];
    for (size_t s = 0; s < std::size(kScripts); ++s) script_names[s] = to_cp932(kScripts[s].name_utf8);
    std::string other = to_cp932(kOtherScript);
    for (auto& [name, f] : families) {
      int family_index = int(table.m_families.size());
      f.family.japanese = (f.scripts >> kJapaneseScript) & 1u;
      table.m_families.push_back(std::move(f.family));
      FontFamily& family = table.m_families.back();
      // The pitch comes from the face that plain text is drawn with.
      const FontFace* face = best_face(family, FontWeight::Normal, nullptr);
      family.pitch = face ? pitch_from_spacing(face->spacing) : Pitch::Other;

      auto add_entry = [&](const std::string& script_name, int8_t script) {
        FontEntry e;
        e.name = family.name;
        e.script_name = script_name;
        e.pitch = family.pitch;
        e.script = script;
        e.family = family_index;
        table.m_entries.push_back(std::move(e));
      };
      if (f.scripts == 0) add_entry(other, 1);
      for (size_t s = 0; s < std::size(kScripts); ++s) {
        if (f.scripts & (1u << s)) add_entry(script_names[s], s == kJapaneseScript ? 0 : 1);
      }
    }
    return table;
  }
};

FontTable FontTable::from_system() {
  FontTableBuilder builder;
  // A configuration of our own, released when the table is built, rather than
  // fontconfig's process-wide one that would stay allocated until exit.
  FcConfig* config = FcInitLoadConfigAndFonts();
  if (!config) return FontTable();
  FcPattern* pattern = FcPatternCreate();
  FcObjectSet* objects = FcObjectSetBuild(FC_FAMILY, FC_STYLE, FC_FILE, FC_INDEX, FC_WEIGHT, FC_SLANT, FC_WIDTH,
                                          FC_SPACING, FC_SCALABLE, FC_CHARSET, FC_LANG, nullptr);
  FcFontSet* set = (pattern && objects) ? FcFontList(config, pattern, objects) : nullptr;
  if (set) {
    for (int i = 0; i < set->nfont; ++i) builder.add_pattern(set->fonts[i]);
    FcFontSetDestroy(set);
  }
  if (objects) FcObjectSetDestroy(objects);
  if (pattern) FcPatternDestroy(pattern);
  FcConfigDestroy(config);
  return builder.finish();
}

FontTable FontTable::from_files(std::span<const std::string> paths) {
  FontTableBuilder builder;
  for (const std::string& path : paths) {
    int count = 1;
    for (int id = 0; id < count; ++id) {
      FcPattern* pattern =
          FcFreeTypeQuery(reinterpret_cast<const FcChar8*>(path.c_str()), unsigned(id), nullptr, &count);
      if (!pattern) break;
      builder.add_pattern(pattern);
      FcPatternDestroy(pattern);
    }
  }
  return builder.finish();
}

int FontTable::find(std::string_view name) const {
  for (size_t i = 0; i < m_entries.size(); ++i)
    if (m_entries[i].name == name) return int(i);
  return -1;
}

int FontTable::default_entry() const {
  if (m_entries.empty()) return -1;
  for (const char* name : kSystemDefaults) {
    int i = find(to_cp932(name));
    if (i >= 0) return i;
  }
  for (const char* name : kFreeDefaults) {
    int i = find(to_cp932(name));
    if (i >= 0) return i;
  }
  for (size_t i = 0; i < m_entries.size(); ++i)
    if (m_entries[i].script == 0) return int(i);
  return 0;
}

const FontFace* FontTable::face_for(int entry_index, FontWeight weight, bool* synthesize_bold) const {
  if (synthesize_bold) *synthesize_bold = false;
  if (entry_index < 0 || size_t(entry_index) >= m_entries.size()) return nullptr;
  return best_face(m_families[size_t(m_entries[size_t(entry_index)].family)], weight, synthesize_bold);
}

const FontFace* FontTable::fallback_face(char32_t code_point, const FontFace* skip) const {
  for (int pass = 0; pass < 2; ++pass) {
    const bool want_japanese = pass == 0;
    for (const FontFamily& family : m_families) {
      if (family.japanese != want_japanese) continue;
      // The face plain text of that family is drawn with; bold is made from it.
      const FontFace* face = best_face(family, FontWeight::Normal, nullptr);
      if (!face || (skip && face->path == skip->path && face->index == skip->index)) continue;
      if (face->coverage && face->has_char(code_point)) return face;
    }
  }
  return nullptr;
}

}  // namespace koromi::text
