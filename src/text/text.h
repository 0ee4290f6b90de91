#pragma once
// The text subsystem: the font table, the eight text style slots with their glyph
// resources, drawing characters and runs of text into layer pixels, and the message
// record.
//
// The engine does no line breaking: a run advances along one line and scripts do the
// rest from the measures.
//
// Threads: main thread only; nothing here is locked.
#include <array>
#include <cstdint>
#include <memory>
#include <string_view>

#include "core/pixel_buffer.h"
#include "text/font_table.h"
#include "text/glyph_cache.h"
#include "text/glyph_renderer.h"
#include "text/message_record.h"
#include "text/text_style.h"

namespace koromi {
class ErrorReporter;
struct Context;
}  // namespace koromi

namespace koromi::text {

class Text {
 public:
  // Start-up: every slot gets the default attributes and the default face.
  Text(ErrorReporter& errors, FontTable table);

  const FontTable& fonts() const { return m_fonts; }
  ErrorReporter& errors() { return m_errors; }
  GlyphRenderer& renderer() { return m_renderer; }
  // The drawn cells kept for `draw_char` and `draw_text`.
  GlyphCache& glyph_cache() { return m_cells; }
  MessageRecord& message() { return m_message; }
  const MessageRecord& message() const { return m_message; }

  static bool valid_slot(int64_t slot) { return slot >= 0 && slot < kSlotCount; }
  TextStyle& slot(int index) { return m_slots[size_t(index)]; }
  const TextStyle& slot(int index) const { return m_slots[size_t(index)]; }

  // The slot that style changes and text runs use: 0 unless a command selected another.
  int current_slot() const { return m_current; }
  // Refuses (false, nothing changes) slot numbers outside 0..7.
  bool select_slot(int64_t slot);
  void reset_slot() { m_current = 0; }

  // Writes one attribute of a slot, and of the message record when the slot is 0.
  void set_attribute(int slot, StyleAttribute attribute, int64_t value);
  // The antialias flag takes the value's low byte as it is.
  void set_antialias(int slot, int64_t value);

  // Draws one character (one or two bytes) at (x, y) with the slot's style: one stamp,
  // an outline of five (effect 1..10) or a shadow of three (effect 11 and above, offset
  // effect - 10). Returns the advance; `drew` is set when any stamp wrote pixels.
  int draw_char(PixelBuffer& layer, int slot, std::string_view character, int64_t x, int64_t y, int64_t effect,
                bool* drew = nullptr);

  // Draws `text` (up to its first NUL) with the current slot from (x, y), advancing x by
  // each character's advance; every byte, spaces and controls included, is a glyph.
  // Returns x after the last character; `drew` as above.
  int64_t draw_text(PixelBuffer& layer, std::string_view text, int64_t x, int64_t y, int64_t effect,
                    bool* drew = nullptr);

  // The measures of the first character of `text` (an empty text measures its
  // terminator) with the message record's size, height, bold and antialias and the
  // current slot's font, as the text query command reports them.
  GlyphMetrics measure_first(std::string_view text);

 private:
  ErrorReporter& m_errors;
  FontTable m_fonts;
  GlyphRenderer m_renderer;
  GlyphCache m_cells;
  std::array<TextStyle, kSlotCount> m_slots{};
  int m_current = 0;
  MessageRecord m_message;
};

// Start-up of the text subsystem (the one-time tables step): the font table of the
// installed fonts, the slots' defaults and the message record; sets ctx.text (ctx.errors
// must be set). The engine owns the result. The script side is connected separately:
// register_text_commands() (text/text_commands.h) once the VM exists,
// install_layer_text_hooks() (text/layer_text.h) once graphics exists.
std::unique_ptr<Text> start_text(Context& ctx);

}  // namespace koromi::text
