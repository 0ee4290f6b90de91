#pragma once
// The input dialog the engine draws over the main window: a caption, a question of one or
// more lines, a text field fed by the host's text input (so an input method's Japanese
// reaches it, its composition shown underlined at the caret), and OK (and Cancel) buttons.
//
// It is not a loop of its own: the game's frames go on while it is open, and the script
// that asked runs its instruction again each frame until the dialog has its answer
// (ask() answers Waiting meanwhile). While it is open the dialog takes the mouse and the
// keys that go down, as the menus do. One dialog at a time: another asker waits for it.
//
// Threads: main thread only.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/pixel_buffer.h"
#include "platform/events.h"
#include "window/menu_ui.h"

namespace koromi::window {

// The Shift-JIS form of text typed in UTF-8 (a text input event), character by character:
// what Shift-JIS cannot hold and control characters are left out.
std::string typed_sjis(std::string_view utf8);

struct TextRequest {
  std::string caption;  // Shift-JIS
  std::string prompt;   // Shift-JIS; '\n' breaks lines
  std::string text;     // Shift-JIS: the field's text at the start
  size_t limit = 4095;  // bytes of Shift-JIS the field takes
  bool cancel = false;  // a Cancel button (Escape) besides OK
};

enum class DialogAnswer { Waiting, Ok, Cancelled };

class InputDialog {
 public:
  static constexpr size_t kMaxText = 4095;

  void set_painter(MenuCharacterPainter painter) { m_painter = std::move(painter); }

  // Asks for `owner` at `place` (the asking task and its instruction). When the dialog is
  // free it opens with `request`; the asker's answered dialog gives its answer once, with
  // the field's text in `answer` on OK. Anyone else's open dialog: Waiting, nothing opens.
  DialogAnswer ask(const void* owner, int64_t place, const TextRequest& request, std::string& answer, int client_width,
                   int client_height);
  bool is_open() const { return m_state == State::Open; }

  // The dialog's share of a host event while it is open; true when it took it.
  bool on_event(const platform::Event& e, bool& changed);
  void paint(PixelBuffer& frame) const;

  // --- for tests and for the host's input-method placement ---
  const std::string& text() const { return m_text; }
  MenuRect box() const { return m_box; }
  MenuRect field() const;
  MenuRect ok_button() const;
  MenuRect cancel_button() const;

 private:
  enum class State { Free, Open, Answered };
  void finish(bool ok);
  void type(std::string_view utf8);

  MenuCharacterPainter m_painter;
  State m_state = State::Free;
  const void* m_owner = nullptr;
  int64_t m_place = 0;
  TextRequest m_request;
  std::string m_text;         // Shift-JIS
  std::string m_composition;  // Shift-JIS, what the input method holds so far
  bool m_ok = false;
  MenuRect m_box;
  int m_prompt_lines = 1;
  bool m_swallow_up[5] = {};
};

}  // namespace koromi::window
