#pragma once
// The edit box a script puts on the main window (the utility command's functions
// 10102..10105, 20005, 20006): one line of text at a place of the client area, which the
// player types into when it has the focus. The host has no native controls, so the engine
// draws it over the presented frame, like the menus and the input dialog, in client
// pixels and unscaled.
//
// A click inside gives it the focus, a click elsewhere takes it away (that click goes on
// to the game). With the focus it takes the typed text (an input method's composition is
// shown underlined at the caret), Backspace, Delete, the arrows, Home and End; other keys
// and every key-up still reach the game. Its text holds at most 256 characters typed;
// a text set by the script is taken whole.
//
// Threads: main thread only.
#include <cstddef>
#include <string>
#include <string_view>

#include "core/pixel_buffer.h"
#include "platform/events.h"
#include "window/menu_ui.h"

namespace koromi::window {

class EditBox {
 public:
  static constexpr size_t kMaxTypedCharacters = 256;
  static constexpr int kFontSize = 14;

  void set_painter(MenuCharacterPainter painter) { m_painter = std::move(painter); }

  // Opens the box (or moves an open one) at `place` with `text` (Shift-JIS), without the
  // focus; the caret goes to the end.
  void open(MenuRect place, std::string_view text);
  void close();
  bool is_open() const { return m_open; }
  // The script's text for the box: replaces what is there, caret at the end.
  void set_text(std::string_view text);
  const std::string& text() const { return m_text; }
  void set_focus(bool focus);
  bool focused() const { return m_open && m_focus; }
  MenuRect place() const { return m_place; }

  // The box's share of a host event (client coordinates); true when it took it. `changed`
  // tells whether the picture of the box changed; `focus_changed` whether the focus did.
  bool on_event(const platform::Event& e, bool& changed, bool& focus_changed);
  void paint(PixelBuffer& frame) const;

 private:
  size_t characters() const;
  void type(std::string_view utf8);
  size_t previous(size_t at) const;  // the start of the character before `at`
  int scroll_offset() const;         // pixels of the text scrolled out on the left

  MenuCharacterPainter m_painter;
  bool m_open = false;
  bool m_focus = false;
  MenuRect m_place;
  std::string m_text;         // Shift-JIS
  std::string m_composition;  // Shift-JIS, what the input method holds so far
  size_t m_caret = 0;         // byte offset in m_text, on a character's start
  bool m_swallow_up = false;  // the left button's release after a click it took
};

}  // namespace koromi::window
