/*
 * Implements the edit box over Shift-JIS bytes, with a byte caret kept on a character's start, so
 * every step walks the text with sjis::char_length. open() and set_text() put the caret at the
 * end. on_event() uses left clicks to set the focus and place the caret; with the focus it takes
 * committed text, the input method's composition and the editing keys. paint() draws the text with
 * the composition spliced in at the caret, shifted by scroll_offset(), then the underline and the
 * caret bar.
 */
#include "window/edit_box.h"

#include <algorithm>

#include "core/sjis.h"
#include "window/input_dialog.h"

namespace koromi::window {

namespace {

constexpr int kKeyBackspace = 0x08, kKeyEnd = 0x23, kKeyHome = 0x24, kKeyLeft = 0x25, kKeyRight = 0x27,
              kKeyDelete = 0x2E;

constexpr uint32_t kBackground = 0xFFFFFFFF;
constexpr uint32_t kEdge = 0xFF808080;
constexpr uint32_t kFocusEdge = 0xFF3399FF;
constexpr int kPadding = 3;

// A two-byte character fills a whole cell of kFontSize pixels and a one-byte character half of
// one, so "a" plus one two-byte character is 7 + 14 = 21 pixels wide.
int cell_width(size_t bytes) { return bytes == 2 ? EditBox::kFontSize : EditBox::kFontSize / 2; }

int width_of(std::string_view text) {
  int w = 0;
  for (size_t i = 0; i < text.size(); i += sjis::char_length(text, i)) w += cell_width(sjis::char_length(text, i));
  return w;
}

}  // namespace

void EditBox::open(MenuRect place, std::string_view text) {
  m_open = true;
  m_focus = false;
  m_place = place;
  m_composition.clear();
  set_text(text);
}

void EditBox::close() {
  m_open = false;
  m_focus = false;
  m_text.clear();
  m_composition.clear();
  m_caret = 0;
}

void EditBox::set_text(std::string_view text) {
  m_text.assign(text);
  m_caret = m_text.size();
}

void EditBox::set_focus(bool focus) {
  m_focus = m_open && focus;
  if (!m_focus) m_composition.clear();
}

size_t EditBox::characters() const {
  size_t n = 0;
  for (size_t i = 0; i < m_text.size(); i += sjis::char_length(m_text, i)) ++n;
  return n;
}

// Shift-JIS cannot be stepped backwards safely, so this walks forward from 0 and keeps the last
// start below `at`. With starts 0, 1 and 3, previous(3) gives 1; previous(0) gives 0.
size_t EditBox::previous(size_t at) const {
  size_t last = 0;
  for (size_t i = 0; i < at; i += sjis::char_length(m_text, i)) last = i;
  return last;
}

// Inserts one character at a time until the box holds kMaxTypedCharacters, and drops the rest. A
// longer text set by the script takes no typed characters at all.
void EditBox::type(std::string_view utf8) {
  const std::string sjis = typed_sjis(utf8);
  size_t count = characters();
  for (size_t i = 0; i < sjis.size() && count < kMaxTypedCharacters; ++count) {
    const size_t n = sjis::char_length(sjis, i);
    m_text.insert(m_caret, sjis, i, n);
    m_caret += n;
    i += n;
  }
}

bool EditBox::on_event(const platform::Event& e, bool& changed, bool& focus_changed) {
  using platform::EventType;
  // Both flags are reset first, so the caller can read them after any return.
  changed = focus_changed = false;
  if (!m_open) {
    m_swallow_up = false;
    return false;
  }
  if (e.type == EventType::MouseButton && e.button == platform::MouseButton::Left) {
    // A release is taken only when the box took the press before it, and the flag is cleared
    // either way.
    if (!e.down) {
      const bool ours = m_swallow_up;
      m_swallow_up = false;
      return ours;
    }
    const bool inside = m_place.contains(e.x, e.y);
    if (inside != m_focus) {
      set_focus(inside);
      changed = focus_changed = true;
    }
    if (inside) {
      // The caret goes to the character boundary nearest the click.
      const int x = e.x - (m_place.x + kPadding) + scroll_offset();
      size_t at = 0;
      int left = 0;
      // The caret passes a character once the click reaches that character's middle. For "ab" (7
      // pixels each), x = 2 stays before 'a' and x = 3 lands after it, because 7 / 2 is 3.
      while (at < m_text.size()) {
        const size_t n = sjis::char_length(m_text, at);
        if (x < left + cell_width(n) / 2) break;
        left += cell_width(n);
        at += n;
      }
      if (at != m_caret) changed = true;
      m_caret = at;
      m_swallow_up = true;
    }
    return inside;
  }
  if (!m_focus) return false;
  switch (e.type) {
    case EventType::TextInput:
      m_composition.clear();  // a commit ends the composition
      type(e.text);
      changed = true;
      return true;
    case EventType::TextEditing:
      m_composition = typed_sjis(e.text);
      changed = true;
      return true;
    case EventType::KeyDown: {
      // While a composition is open, keys go to the input method and neither edit the text nor
      // reach the game.
      if (!m_composition.empty()) return true;  // the input method is working on it
      switch (e.key) {
        case kKeyBackspace:
          if (m_caret > 0) {
            const size_t from = previous(m_caret);
            m_text.erase(from, m_caret - from);
            m_caret = from;
          }
          break;
        case kKeyDelete:
          if (m_caret < m_text.size()) m_text.erase(m_caret, sjis::char_length(m_text, m_caret));
          break;
        case kKeyLeft:
          if (m_caret > 0) m_caret = previous(m_caret);
          break;
        case kKeyRight:
          if (m_caret < m_text.size()) m_caret += sjis::char_length(m_text, m_caret);
          break;
        case kKeyHome:
          m_caret = 0;
          break;
        case kKeyEnd:
          m_caret = m_text.size();
          break;
        default:
          return false;  // the game's key
      }
      changed = true;
      return true;
    }
    default:
      return false;
  }
}

int EditBox::scroll_offset() const {
  // The text scrolls so that the caret (and a composition after it) stays in view.
  const int room = std::max(0, m_place.width - 2 * kPadding - 2);
  const int caret = width_of(std::string_view(m_text).substr(0, m_caret)) + width_of(m_composition);
  return std::max(0, caret - room);
}

void EditBox::paint(PixelBuffer& frame) const {
  if (!m_open || m_place.width <= 0 || m_place.height <= 0) return;
  fill_rect(frame, m_place, kBackground);
  outline_rect(frame, m_place, m_focus ? kFocusEdge : kEdge);
  const int left = m_place.x + kPadding, right = m_place.x + m_place.width - kPadding;
  const int y = m_place.y + std::max(0, (m_place.height - kFontSize) / 2);
  // What is shown: the text with the composition at the caret, shifted by the scroll.
  const std::string shown = m_text.substr(0, m_caret) + m_composition + m_text.substr(m_caret);
  int x = left - scroll_offset();
  for (size_t i = 0; i < shown.size();) {
    const size_t n = sjis::char_length(shown, i);
    const int w = cell_width(n);
    // Only characters that fit wholly between the paddings are drawn, and spaces are skipped.
    if (x >= left && x + w <= right && m_painter && shown[i] != ' ')
      m_painter(frame, x, y, std::string_view(shown).substr(i, n), 0x000000, kFontSize);
    x += w;
    i += n;
  }
  if (!m_focus) return;
  // The prefix of `shown` up to m_caret is the same as the text before the caret.
  const int caret_x = left - scroll_offset() + width_of(std::string_view(shown).substr(0, m_caret));
  const int composed = width_of(m_composition);
  if (composed > 0) fill_rect(frame, {caret_x, y + kFontSize, std::min(composed, right - caret_x), 1}, 0xFF000000);
  // The bar sits after the composition and is drawn only inside the padded area.
  const int bar = caret_x + composed;
  if (bar >= left && bar <= right) fill_rect(frame, {bar, y, 1, kFontSize}, 0xFF000000);
}

}  // namespace koromi::window
