/*
 * Runs a modal text-entry dialog that is drawn into the game frame and driven by host events.
 * ask() both opens the dialog and collects its answer, moving it through Free, Open and Answered.
 * on_event edits the Shift-JIS text and composition or closes the dialog through finish(). paint
 * draws the box, prompt, field and buttons from the layout ask() computed. field(), ok_button()
 * and cancel_button() derive their rectangles from m_box and the prompt line count, so layout,
 * painting and hit-testing agree.
 */
#include "window/input_dialog.h"

#include <algorithm>
#include <vector>

#include "core/sjis.h"
#include "platform/text_encoding.h"

namespace koromi::window {

namespace {

constexpr int kKeyBackspace = 0x08, kKeyEnter = 0x0D, kKeyEscape = 0x1B;

// Layout in pixels; ask() and the rectangle getters add these up separately, so they must stay
// consistent.
constexpr int kCaptionHeight = 24;
constexpr int kLineHeight = 20;
constexpr int kMargin = 12;
constexpr int kFieldHeight = 24;
constexpr int kButtonHeight = 24;
constexpr int kOkWidth = 80;
constexpr int kCancelWidth = 96;
constexpr int kMinWidth = 320;

constexpr uint32_t kFace = 0xFFF0F0F0;
constexpr uint32_t kEdge = 0xFF808080;
constexpr uint32_t kCaption = 0xFF3399FF;
constexpr uint32_t kField = 0xFFFFFFFF;

constexpr const char* kOkLabel = "OK";
// "キャンセル"
constexpr const char* kCancelLabel = "\x83\x4c\x83\x83\x83\x93\x83\x5a\x83\x8b";

// Checks for '\n' only at character starts, so the second byte of a two-byte character is never
// taken for a break, and drops one trailing '\r' per line. An empty text gives one empty line, and
// a text ending in a newline gives an empty last line.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  for (size_t i = 0; i <= text.size();) {
    if (i == text.size() || text[i] == '\n') {
      std::string_view line = text.substr(start, i - start);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      lines.push_back(line);
      start = ++i;
      continue;
    }
    i += sjis::char_length(text, i);
  }
  return lines;
}

// The last `width` pixels' worth of whole characters of a Shift-JIS text.
std::string_view tail_fitting(std::string_view text, int width) {
  // Drops whole characters from the front until the rest fits; if not even one character fits, the
  // result is empty.
  size_t start = 0;
  while (start < text.size() && MenuUi::text_width(text.substr(start)) > width) start += sjis::char_length(text, start);
  return text.substr(start);
}

}  // namespace

std::string typed_sjis(std::string_view utf8) {
  std::string out;
  for (size_t i = 0; i < utf8.size();) {
    const uint8_t c = uint8_t(utf8[i]);
    // The lead byte gives the sequence length. A stray continuation byte is taken alone, and a
    // sequence cut short by the end of the text is taken as far as it goes.
    const size_t n = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
    const std::string_view one = utf8.substr(i, std::min(n, utf8.size() - i));
    i += one.size();
    // Single-byte control characters such as tab or DEL are dropped, so a, tab, b gives "ab"; a
    // character the conversion rejects is dropped too.
    if (one.size() == 1 && (c < 0x20 || c == 0x7F)) continue;
    std::string sjis;
    if (platform::utf8_to_sjis(one, sjis)) out += sjis;
  }
  return out;
}

DialogAnswer InputDialog::ask(const void* owner, int64_t place, const TextRequest& request, std::string& answer, int cw,
                              int ch) {
  // An answered dialog goes back to Free on the next ask. If this asker opened it, the answer is
  // handed over once. Any other asker drops the answer and continues below to open its own dialog
  // straight away.
  if (m_state == State::Answered) {
    if (m_owner == owner && m_place == place) {
      m_state = State::Free;
      if (m_ok) answer = m_text;
      return m_ok ? DialogAnswer::Ok : DialogAnswer::Cancelled;
    }
    m_state = State::Free;  // the asker is gone: its answer has no one to go to
  }
  // While the dialog is open, every ask waits, the owner's included.
  if (m_state == State::Open) return DialogAnswer::Waiting;
  m_state = State::Open;
  m_owner = owner;
  m_place = place;
  m_request = request;
  // The limit never exceeds kMaxText, whatever the request says.
  m_request.limit = std::min(request.limit, kMaxText);
  m_text.clear();
  // The starting text is cut at the limit on a whole character.
  for (size_t i = 0; i < request.text.size();) {
    const size_t n = sjis::char_length(request.text, i);
    if (m_text.size() + n > m_request.limit) break;
    m_text.append(request.text, i, n);
    i += n;
  }
  m_composition.clear();
  m_ok = false;
  const std::vector<std::string_view> lines = lines_of(m_request.prompt);
  m_prompt_lines = int(lines.size());
  int widest = MenuUi::text_width(m_request.caption) + 2 * kMargin;
  for (std::string_view l : lines) widest = std::max(widest, MenuUi::text_width(l) + 2 * kMargin);
  // Width is the widest of the caption and prompt lines plus margins, at least kMinWidth, at most
  // the client width less 16, and never below 1. With cw 640 and a widest line of 200: max(320,
  // 200) = 320, min(624, 320) = 320, and x = (640 - 320) / 2 = 160.
  m_box.width = std::max(1, std::min(cw - 16, std::max(kMinWidth, widest)));
  // One prompt line gives 24 + 12 + 20 + 8 + 24 + 12 + 24 + 12 = 136 pixels; each further line
  // adds 20.
  m_box.height =
      kCaptionHeight + kMargin + m_prompt_lines * kLineHeight + 8 + kFieldHeight + kMargin + kButtonHeight + kMargin;
  m_box.x = std::max(0, (cw - m_box.width) / 2);
  m_box.y = std::max(0, (ch - m_box.height) / 2);
  // Presses made before this dialog opened are not the dialog's to swallow.
  for (bool& b : m_swallow_up) b = false;
  return DialogAnswer::Waiting;
}

MenuRect InputDialog::field() const {
  // Sits below the prompt lines with an 8-pixel gap, the same sum ask() uses for the height.
  return {m_box.x + kMargin, m_box.y + kCaptionHeight + kMargin + m_prompt_lines * kLineHeight + 8,
          m_box.width - 2 * kMargin, kFieldHeight};
}

MenuRect InputDialog::ok_button() const {
  // OK is right-aligned, shifted left by the Cancel width plus an 8-pixel gap when there is a
  // Cancel button.
  const int right = m_box.x + m_box.width - kMargin - (m_request.cancel ? kCancelWidth + 8 : 0);
  return {right - kOkWidth, m_box.y + m_box.height - kMargin - kButtonHeight, kOkWidth, kButtonHeight};
}

MenuRect InputDialog::cancel_button() const {
  // With no Cancel the rectangle is empty, and paint skips it by its width.
  if (!m_request.cancel) return {};
  return {m_box.x + m_box.width - kMargin - kCancelWidth, m_box.y + m_box.height - kMargin - kButtonHeight,
          kCancelWidth, kButtonHeight};
}

// The answer stays here until the owner's next ask() collects it.
void InputDialog::finish(bool ok) {
  m_ok = ok;
  m_composition.clear();
  m_state = State::Answered;
}

void InputDialog::type(std::string_view utf8) {
  const std::string sjis = typed_sjis(utf8);
  for (size_t i = 0; i < sjis.size();) {
    const size_t n = sjis::char_length(sjis, i);
    if (m_text.size() + n > m_request.limit) break;  // the field is full: the rest is refused
    m_text.append(sjis, i, n);
    i += n;
  }
}

bool InputDialog::on_event(const platform::Event& e, bool& changed) {
  using platform::EventType;
  changed = false;
  if (m_state != State::Open) {
    // The release of a press the dialog took, after it closed, is still its own.
    if (e.type == EventType::MouseButton && !e.down && size_t(e.button) < 5 && m_swallow_up[size_t(e.button)]) {
      m_swallow_up[size_t(e.button)] = false;
      return true;
    }
    return false;
  }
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
    case EventType::KeyDown:
      changed = true;
      // Backspace removes the last whole character, found by walking character starts from the
      // front. While a composition is in progress, Backspace, Enter and Escape are left to the
      // input method. Every KeyDown is taken and reported as a change, even one that edits
      // nothing.
      if (e.key == kKeyBackspace && m_composition.empty() && !m_text.empty()) {
        size_t last = 0;
        for (size_t i = 0; i < m_text.size(); i += sjis::char_length(m_text, i)) last = i;
        m_text.resize(last);
      } else if (e.key == kKeyEnter && m_composition.empty()) {
        finish(true);
      } else if (e.key == kKeyEscape && m_request.cancel && m_composition.empty()) {
        finish(false);
      }
      return true;
    case EventType::KeyUp:
      return false;  // a key that goes up may have gone down for the game
    case EventType::MouseButton: {
      const size_t b = size_t(e.button);
      if (e.down) {
        // Every press of buttons 0..4 is noted so that its release is taken too, even after the
        // click has closed the dialog.
        if (b < 5) m_swallow_up[b] = true;
        if (e.button == platform::MouseButton::Left) {
          if (ok_button().contains(e.x, e.y))
            finish(true);
          else if (cancel_button().contains(e.x, e.y))
            finish(false);
          // A press reports a change only when it closed the dialog.
          changed = m_state != State::Open;
        }
        return true;
      }
      if (b < 5 && m_swallow_up[b]) {
        m_swallow_up[b] = false;
        return true;
      }
      return false;
    }
    // Moves and wheel turns are taken whole while the dialog is open.
    case EventType::MouseMove:
    case EventType::MouseWheel:
      return true;
    default:
      return false;
  }
}

void InputDialog::paint(PixelBuffer& frame) const {
  if (m_state != State::Open) return;
  // Draws character by character: a two-byte character advances a full font size and a one-byte
  // character half of one. Spaces advance without being painted, and nothing is painted when no
  // painter is set.
  auto text = [&](int x, int y, std::string_view t, uint32_t rgb) {
    for (size_t i = 0; i < t.size();) {
      const size_t n = sjis::char_length(t, i);
      if (m_painter && t[i] != ' ') m_painter(frame, x, y, t.substr(i, n), rgb, MenuUi::kFontSize);
      x += n == 2 ? MenuUi::kFontSize : MenuUi::kFontSize / 2;
      i += n;
    }
  };
  fill_rect(frame, m_box, kFace);
  outline_rect(frame, m_box, kEdge);
  fill_rect(frame, {m_box.x + 1, m_box.y + 1, m_box.width - 2, kCaptionHeight - 1}, kCaption);
  text(m_box.x + 8, m_box.y + (kCaptionHeight - MenuUi::kFontSize) / 2, m_request.caption, 0xFFFFFF);
  int y = m_box.y + kCaptionHeight + kMargin;
  for (std::string_view line : lines_of(m_request.prompt)) {
    text(m_box.x + kMargin, y + 2, line, 0x000000);
    y += kLineHeight;
  }
  const MenuRect f = field();
  fill_rect(frame, f, kField);
  outline_rect(frame, f, kEdge);
  // The end of the text stays in view; the composition follows it, underlined.
  const int room = f.width - 12;
  const std::string shown = m_text + m_composition;
  const std::string_view tail = tail_fitting(shown, room);
  const int tx = f.x + 4, ty = f.y + (kFieldHeight - MenuUi::kFontSize) / 2;
  text(tx, ty, tail, 0x000000);
  // The underline spans the composition's width, capped at the width of the shown tail, and ends
  // at the caret, where the composition ends.
  const int composed = std::min(MenuUi::text_width(m_composition), MenuUi::text_width(tail));
  const int caret = tx + MenuUi::text_width(tail);
  if (composed > 0) fill_rect(frame, {caret - composed, ty + MenuUi::kFontSize, composed, 1}, 0xFF000000);
  // The caret is a 1-pixel bar just after the shown text.
  fill_rect(frame, {caret + 1, ty, 1, MenuUi::kFontSize}, 0xFF000000);
  for (const auto& [r, label] : {std::pair{ok_button(), kOkLabel}, std::pair{cancel_button(), kCancelLabel}}) {
    // Skips the Cancel button when cancel_button() returned an empty rectangle.
    if (r.width <= 0) continue;
    fill_rect(frame, r, 0xFFE1E1E1);
    outline_rect(frame, r, kEdge);
    text(r.x + (r.width - MenuUi::text_width(label)) / 2, r.y + (kButtonHeight - MenuUi::kFontSize) / 2, label,
         0x000000);
  }
}

}  // namespace koromi::window
