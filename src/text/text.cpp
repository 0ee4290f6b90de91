/*
 * Holds the text subsystem's state (the font table, eight style slots, the selected slot, a
 * glyph-cell cache and the message record) and draws characters with it. draw_text walks a
 * Shift-JIS run one character at a time through draw_char. draw_char builds a cache key from the
 * slot's font, size, height, bold and antialias and stamps a cached alpha cell when one exists.
 * Otherwise it renders the glyph through the GlyphRenderer and then either keeps a cell or stamps
 * the rendered image directly. Style writes to slot 0 are mirrored into the message record, which
 * measure_first reads along with the current slot's font.
 */
#include "text/text.h"

#include <array>
#include <cstring>
#include <limits>

#include "core/context.h"
#include "core/sjis.h"

namespace koromi::text {

Text::Text(ErrorReporter& errors, FontTable table)
    : m_errors(errors), m_fonts(std::move(table)), m_renderer(m_fonts, errors, kSlotCount) {
  // default_entry can be negative when there is no default face; every slot then falls back to
  // table index 0.
  const int face = m_fonts.default_entry();
  for (TextStyle& s : m_slots) s.font = face < 0 ? 0 : face;
}

bool Text::select_slot(int64_t slot) {
  if (!valid_slot(slot)) return false;
  // valid_slot has already limited the value to 0..7, so the narrowing keeps it exact.
  m_current = int(slot);
  return true;
}

void Text::set_attribute(int slot, StyleAttribute attribute, int64_t value) {
  if (!valid_slot(slot)) return;
  set_style_attribute(m_slots[size_t(slot)], attribute, value);
  // Slot 0 is mirrored into the message record's style, which the query command and relative style
  // changes read.
  if (slot == 0) set_style_attribute(m_message.style, attribute, value);
}

void Text::set_antialias(int slot, int64_t value) {
  if (!valid_slot(slot)) return;
  // Only the low byte is kept: 257 stores 1 (on) and 256 stores 0 (off).
  m_slots[size_t(slot)].antialias = uint8_t(uint64_t(value));
  if (slot == 0) m_message.style.antialias = uint8_t(uint64_t(value));
}

int Text::draw_char(PixelBuffer& layer, int slot, std::string_view character, int64_t x, int64_t y, int64_t effect,
                    bool* drew) {
  // An invalid slot or an empty character draws nothing and advances 0.
  if (!valid_slot(slot) || character.empty()) return 0;
  const TextStyle& s = m_slots[size_t(slot)];
  StampStyle style;
  style.size = s.size;
  style.height = s.height;
  style.colour1 = s.colour1;
  style.colour2 = s.colour2;
  style.gradient = s.gradient;
  style.orientation = s.orientation;
  style.antialias = s.antialias;
  style.blend = s.blend;
  // Room for the largest effect, five stamps; effect_stamps fills `count` of them from (x, y) and
  // the effect.
  std::array<StampPosition, 5> at{};
  const int count = effect_stamps(effect, x, y, at);

  // A cell drawn before is stamped from the cache; otherwise the glyph is rendered, and
  // its cell kept when it is small enough. The cell gives the very pixels the bitmap does.
  const size_t bytes = sjis::char_length(character, 0);
  GlyphCellKey key;
  key.font = s.font;
  key.size = s.size;
  key.height = s.height;
  key.bold = s.bold != 0;
  // Only exactly 1 counts as antialiased, matching the slot rule that any other value means off.
  key.antialias = s.antialias == 1;
  // A two-byte character packs its lead byte high and its trail byte low, so bytes 0x82 0xA0 give
  // 0x82A0; a one-byte character keeps its own value.
  key.character = uint16_t(bytes == 2 ? uint8_t(character[0]) << 8 | uint8_t(character[1]) : uint8_t(character[0]));
  const GlyphCell* cell = m_cells.find(key);
  if (!cell) {
    const GlyphMetrics metrics = m_renderer.render(slot, character, {s.font, s.size, s.height, s.bold, s.antialias});
    // A glyph that was not rendered still returns its advance, so a run keeps moving past it.
    if (!metrics.rendered) return metrics.advance;
    const GlyphImage image = m_renderer.image(slot);
    GlyphCell made;
    made.key = key;
    made.metrics = metrics;
    // A cell is kept only when size and height are positive, the cache agrees to hold size ×
    // height (400 for 20 × 20), and make_glyph_cell succeeds.
    if (s.size > 0 && s.height > 0 && m_cells.would_keep(size_t(s.size) * size_t(s.height)) &&
        make_glyph_cell(image, s.size, s.height, key.antialias, made.alpha))
      cell = m_cells.insert(std::move(made));
    // No cell was kept, so the freshly rendered image is stamped at each position instead.
    if (!cell) {
      for (int i = 0; i < count; ++i) {
        if (stamp_glyph(layer, image, style, at[size_t(i)].x, at[size_t(i)].y) && drew) *drew = true;
      }
      return metrics.advance;
    }
  }
  // The cached path stamps the cell's alpha at each position; `drew` becomes true if any stamp
  // wrote pixels.
  for (int i = 0; i < count; ++i) {
    if (stamp_cell(layer, cell->alpha.data(), style, at[size_t(i)].x, at[size_t(i)].y) && drew) *drew = true;
  }
  return cell->metrics.advance;
}

int64_t Text::draw_text(PixelBuffer& layer, std::string_view text, int64_t x, int64_t y, int64_t effect, bool* drew) {
  // Anything after an embedded NUL is dropped, as it would be for a C string.
  if (const size_t nul = text.find('\0'); nul != std::string_view::npos) text = text.substr(0, nul);
  for (size_t i = 0; i < text.size();) {
    // n is the byte length of the character at i, so a two-byte character is passed to draw_char
    // whole.
    const size_t n = sjis::char_length(text, i);
    const int advance = draw_char(layer, m_current, text.substr(i, n), x, y, effect, drew);
    // An advance that would carry x past INT64_MAX leaves x at INT64_MAX instead of overflowing.
    x = x > std::numeric_limits<int64_t>::max() - advance ? std::numeric_limits<int64_t>::max() : x + advance;
    i += n;
  }
  return x;
}

std::unique_ptr<Text> start_text(Context& ctx) {
  auto text = std::make_unique<Text>(*ctx.errors, FontTable::from_system());
  // ctx.text points into the returned object, so it stays valid only while the caller keeps that
  // owner alive.
  ctx.text = text.get();
  return text;
}

GlyphMetrics Text::measure_first(std::string_view text) {
  // An empty text measures a one-byte NUL held in static storage, so the view still points at
  // valid memory after the call.
  static constexpr char kTerminator[1] = {'\0'};
  std::string_view first = text.empty() ? std::string_view(kTerminator, 1) : text.substr(0, sjis::char_length(text, 0));
  const TextStyle& r = m_message.style;
  // Size, height, bold and antialias come from the message record; only the font comes from the
  // current slot.
  return m_renderer.render(m_current, first, {m_slots[size_t(m_current)].font, r.size, r.height, r.bold, r.antialias});
}

}  // namespace koromi::text
