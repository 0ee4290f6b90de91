#include "text/glyph_renderer.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_SIZES_H
#include FT_SYNTHESIS_H
#include FT_TRUETYPE_TABLES_H

#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/error_codes.h"
#include "core/error_reporter.h"
#include "core/sjis.h"
#include "platform/text_encoding.h"
#include "text/glyph_tables.h"

namespace koromi::text {
namespace {

constexpr int kErrorFont = 102040;
constexpr char32_t kNoCharacter = 0xFFFD;
constexpr int kBoldWeight = 180;  // fontconfig's demibold: lighter faces are emboldened for bold

// A face file opened once and shared by every slot; each slot sizes it through its own
// FT_Size, so slots never disturb each other's scale.
struct OpenFace {
  std::string path;
  int index = 0;
  FT_Face face = nullptr;
};

// A face at one cell height: the slot's own face, or a fallback face for characters the
// slot's face lacks.
struct SizedFace {
  const FontFace* info = nullptr;
  FT_Face face = nullptr;
  FT_Size size = nullptr;
  int ascent = 0;  // pixels from the cell top to the baseline
  bool synthesize_bold = false;
};

struct SlotResources {
  GlyphKey key;
  std::unique_ptr<uint8_t[]> bits;
  int side = 0;
  bool has_font = false;
  SizedFace main;
  std::vector<SizedFace> fallbacks;
  int generation = 0;

  void release() {
    if (main.size) FT_Done_Size(main.size);
    for (SizedFace& f : fallbacks) FT_Done_Size(f.size);
    fallbacks.clear();
    main = {};
    has_font = false;
    bits.reset();
    side = 0;
    key = {};
  }
};

// Sizes the face so that its cell (ascent + descent as the OS/2 table gives them for
// Windows-style line metrics, else the horizontal header's) is `cell_height` pixels high,
// as a font asked for by cell height is.
bool set_cell_height(SizedFace& f, int cell_height) {
  if (FT_Activate_Size(f.size) != 0) return false;
  FT_Face face = f.face;
  if (!FT_IS_SCALABLE(face) || face->units_per_EM == 0) return false;
  long ascent_units = face->ascender;
  long cell_units = long(face->ascender) - long(face->descender);
  if (auto* os2 = static_cast<TT_OS2*>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2));
      os2 && os2->version != 0xFFFF && long(os2->usWinAscent) + long(os2->usWinDescent) > 0) {
    ascent_units = os2->usWinAscent;
    cell_units = long(os2->usWinAscent) + long(os2->usWinDescent);
  }
  if (cell_units <= 0) {
    ascent_units = face->units_per_EM;
    cell_units = face->units_per_EM;
  }
  FT_F26Dot6 em = FT_F26Dot6((int64_t(cell_height) * 64 * face->units_per_EM) / cell_units);
  if (em < 64) em = 64;
  if (FT_Set_Char_Size(face, 0, em, 72, 72) != 0) return false;
  f.ascent = int((int64_t(cell_height) * ascent_units + cell_units / 2) / cell_units);
  return true;
}

// Copies the rendered glyph into the bitmap with its origin at (pen_x, baseline), clearing
// bits where there is ink; what falls outside the bitmap is cut off.
void blit(const FT_Bitmap& bm, int left, int top, uint8_t* bits, int side) {
  const int stride = side / 8;
  for (unsigned row = 0; row < bm.rows; ++row) {
    const int y = top + int(row);
    if (y < 0 || y >= side) continue;
    const unsigned char* src = bm.buffer + int64_t(row) * bm.pitch;
    for (unsigned col = 0; col < bm.width; ++col) {
      const int x = left + int(col);
      if (x < 0 || x >= side) continue;
      bool ink = false;
      if (bm.pixel_mode == FT_PIXEL_MODE_MONO)
        ink = (src[col >> 3] >> (7 - (col & 7))) & 1;
      else if (bm.pixel_mode == FT_PIXEL_MODE_GRAY)
        ink = src[col] >= 128;
      if (ink) bits[size_t(y) * size_t(stride) + size_t(x >> 3)] &= uint8_t(~(0x80u >> (x & 7)));
    }
  }
}

}  // namespace

GlyphMetrics measure_glyph(const GlyphImage& glyph, Pitch pitch, int char_bytes, int size, int height) {
  GlyphMetrics m;
  m.rendered = true;
  if (pitch == Pitch::Fixed) {
    m.advance = char_bytes == 2 ? size : size / 2;
    m.height_measure = height;
    return m;
  }
  if (pitch == Pitch::Other) {
    m.advance = std::min(size, 4);
    m.height_measure = std::min(height, 4);
    return m;
  }
  int last_column = 0;
  int first_row = -1;
  const int stride = glyph.stride();
  for (int row = 0; glyph.bits && row < glyph.side; ++row) {
    const uint8_t* p = glyph.bits + size_t(row) * size_t(stride);
    for (int b = stride - 1; b >= 0; --b) {
      if (p[b] == 0xFF) continue;
      if (first_row < 0) first_row = row;
      // The rightmost 0-bit of this byte.
      for (int bit = 0; bit < 8; ++bit) {
        if (((p[b] >> bit) & 1) == 0) {
          last_column = std::max(last_column, b * 8 + 7 - bit);
          break;
        }
      }
      break;
    }
  }
  m.advance = std::min(size, last_column / 4 + 4);
  m.height_measure = first_row < 0 ? std::min(height, 4) : std::min(height, (glyph.side - first_row) / 4 + 4);
  return m;
}

char32_t cp932_to_code_point(std::string_view character) {
  if (character.empty()) return kNoCharacter;
  const uint8_t c = uint8_t(character[0]);
  if (character.size() == 1) {
    if (c < 0x80) return c;
    if (c >= 0xA1 && c <= 0xDF) return char32_t(0xFF61 + (c - 0xA1));  // half-width katakana
    return kNoCharacter;
  }
  // Two-byte characters go through the host's code page tables, remembered because the
  // same characters come back all the time.
  static thread_local std::unordered_map<uint16_t, char32_t> cache;
  const uint16_t code = uint16_t(c << 8 | uint8_t(character[1]));
  if (auto it = cache.find(code); it != cache.end()) return it->second;
  std::u32string cps = platform::sjis_to_utf32(character.substr(0, 2));
  char32_t cp = cps.size() == 1 ? cps[0] : kNoCharacter;
  cache.emplace(code, cp);
  return cp;
}

struct GlyphRenderer::Impl {
  const FontTable& table;
  ErrorReporter& errors;
  FT_Library library = nullptr;
  std::vector<OpenFace> faces;
  std::vector<SlotResources> slots;
  std::unordered_map<char32_t, const FontFace*> fallback_cache;

  Impl(const FontTable& t, ErrorReporter& e, int slot_count) : table(t), errors(e), slots(size_t(slot_count)) {
    if (FT_Init_FreeType(&library) != 0) library = nullptr;
  }
  ~Impl() {
    for (SlotResources& s : slots) s.release();
    for (OpenFace& f : faces)
      if (f.face) FT_Done_Face(f.face);
    if (library) FT_Done_FreeType(library);
  }

  FT_Face open(const FontFace& info) {
    for (OpenFace& f : faces)
      if (f.path == info.path && f.index == info.index) return f.face;
    OpenFace f{info.path, info.index, nullptr};
    if (!library || FT_New_Face(library, info.path.c_str(), FT_Long(info.index), &f.face) != 0) f.face = nullptr;
    faces.push_back(f);  // failures are remembered too, so a broken file is tried once
    return f.face;
  }

  bool make_sized(SizedFace& out, const FontFace* info, int render_height) {
    out.info = info;
    out.face = open(*info);
    if (!out.face || FT_New_Size(out.face, &out.size) != 0) {
      out.size = nullptr;
      return false;
    }
    return set_cell_height(out, render_height);
  }

  // Makes the slot's bitmap and font for `key`. Returns false after reporting.
  bool make_resources(SlotResources& s, const GlyphKey& key) {
    s.release();
    const int side = kGlyphBitmapSide[size_t(key.size)];
    s.bits.reset(new (std::nothrow) uint8_t[size_t(side) * size_t(side) / 8]);
    if (!s.bits) {
      errors.report(kErrorOutOfMemory, Stop::Yes);
      return false;
    }
    s.side = side;
    bool synthesize = false;
    const FontFace* info = table.face_for(key.font, key.bold ? FontWeight::Bold : FontWeight::Normal, &synthesize);
    if (!info || !make_sized(s.main, info, key.render_height)) {
      s.release();
      errors.report(kErrorFont, Stop::Yes);
      return false;
    }
    s.main.synthesize_bold = synthesize;
    s.has_font = true;
    s.key = key;
    ++s.generation;
    return true;
  }

  // The same face serves every slot that lacks the character, so the answer is kept by
  // character alone.
  const FontFace* fallback_for(char32_t cp) {
    if (auto it = fallback_cache.find(cp); it != fallback_cache.end()) return it->second;
    const FontFace* f = table.fallback_face(cp, nullptr);
    fallback_cache.emplace(cp, f);
    return f;
  }

  SizedFace* sized_fallback(SlotResources& s, const FontFace* info) {
    for (SizedFace& f : s.fallbacks)
      if (f.info == info) return &f;
    SizedFace f;
    if (!make_sized(f, info, s.key.render_height)) {
      if (f.size) FT_Done_Size(f.size);
      return nullptr;
    }
    f.synthesize_bold = s.key.bold && info->weight < kBoldWeight;
    s.fallbacks.push_back(f);
    return &s.fallbacks.back();
  }

  void draw(SlotResources& s, char32_t cp) {
    if (cp < 0x20 || cp == 0x7F || cp == kNoCharacter) return;
    SizedFace* f = &s.main;
    FT_UInt index = FT_Get_Char_Index(f->face, FT_ULong(cp));
    if (index == 0) {
      if (const FontFace* other = fallback_for(cp)) {
        if (SizedFace* g = sized_fallback(s, other)) {
          if (FT_UInt i = FT_Get_Char_Index(g->face, FT_ULong(cp)); i != 0) {
            f = g;
            index = i;
          }
        }
      }
      // No installed face has it: the slot's face draws its missing-glyph shape.
    }
    if (FT_Activate_Size(f->size) != 0) return;
    FT_Error e = FT_Load_Glyph(f->face, index, FT_LOAD_NO_BITMAP | FT_LOAD_TARGET_MONO);
    if (e != 0) e = FT_Load_Glyph(f->face, index, FT_LOAD_TARGET_MONO);
    if (e != 0) return;
    FT_GlyphSlot g = f->face->glyph;
    if (f->synthesize_bold && g->format == FT_GLYPH_FORMAT_OUTLINE) FT_GlyphSlot_Embolden(g);
    if (g->format != FT_GLYPH_FORMAT_BITMAP && FT_Render_Glyph(g, FT_RENDER_MODE_MONO) != 0) return;
    blit(g->bitmap, g->bitmap_left, f->ascent - g->bitmap_top, s.bits.get(), s.side);
  }
};

GlyphRenderer::GlyphRenderer(const FontTable& table, ErrorReporter& errors, int slot_count)
    : m(std::make_unique<Impl>(table, errors, slot_count)) {}

GlyphRenderer::~GlyphRenderer() = default;

GlyphMetrics GlyphRenderer::render(int slot, std::string_view character, const GlyphRequest& request) {
  if (slot < 0 || size_t(slot) >= m->slots.size() || character.empty()) return {};
  if (request.size < 1 || request.size > kMaxGlyphSize) return {};
  SlotResources& s = m->slots[size_t(slot)];
  GlyphKey key;
  key.size = request.size;
  key.height = request.height;
  key.bold = request.bold;
  key.font = request.font;
  key.render_height = request.antialias == 1 ? 4 * request.size : request.size;
  if (!(s.has_font && s.key == key) && !m->make_resources(s, key)) return {};

  std::memset(s.bits.get(), 0xFF, size_t(s.side) * size_t(s.side) / 8);
  const size_t bytes = sjis::char_length(character, 0);
  m->draw(s, cp932_to_code_point(character.substr(0, bytes)));
  return measure_glyph(image(slot), m->table.entry(request.font).pitch, int(bytes), request.size,
                       std::max(request.height, 0));
}

GlyphImage GlyphRenderer::image(int slot) const {
  if (slot < 0 || size_t(slot) >= m->slots.size()) return {};
  const SlotResources& s = m->slots[size_t(slot)];
  return {s.bits.get(), s.side};
}

GlyphKey GlyphRenderer::key(int slot) const {
  if (slot < 0 || size_t(slot) >= m->slots.size()) return {};
  return m->slots[size_t(slot)].key;
}

int GlyphRenderer::generation(int slot) const {
  if (slot < 0 || size_t(slot) >= m->slots.size()) return 0;
  return m->slots[size_t(slot)].generation;
}

}  // namespace koromi::text
