/*
 * Turns a text script of timed input events into a frame-sorted list and feeds it into a headless
 * event queue. Each line is split into words, and a LineParser checks them and builds the line's
 * events in a pending list. That list reaches the InputScript only if the whole line parses, so a
 * bad line adds nothing while the other lines still count. InputScriptFeeder pushes events as
 * their frames come due. It turns logical positions into client positions and gives cursor-placed
 * buttons the latest known cursor position.
 */
#include "window/input_script.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <optional>

#include "format/kmbin_commands.h"
#include "platform/files.h"
#include "platform/headless/headless_events.h"
#include "window/input.h"

namespace koromi::window {

namespace {

using platform::Event;
using platform::EventType;

// Bounds the parser accepts: frames 1..2^40, coordinates within ±2^20 (1048576), and at most 100
// wheel notches either way.
constexpr uint64_t kMaxFrame = uint64_t(1) << 40;
constexpr int64_t kMaxCoordinate = 1 << 20;
constexpr int kMaxWheelNotches = 100;

// A word and its 1-based byte column, used to place errors.
struct Token {
  std::string text;
  int column = 0;
};

// Parses one line's words: the first is the frame, the second is the event kind, and the rest
// depend on the kind. The helpers return false after recording an error, so callers can stop with
// a single return.
class LineParser {
 public:
  LineParser(int line, std::vector<Token> tokens, InputScript& out, std::vector<InputScriptError>& errors)
      : m_line(line), m_tokens(std::move(tokens)), m_out(out), m_errors(errors) {}

  void parse();

 private:
  // A missing token is placed just past the last word, or at column 1 when there are no words, so
  // an 'expected' error points where the word should have been.
  bool fail(size_t token, std::string message) {
    const int column = token < m_tokens.size()
                           ? m_tokens[token].column
                           : (m_tokens.empty() ? 1 : m_tokens.back().column + int(m_tokens.back().text.size()));
    m_errors.push_back({m_line, column, std::move(message)});
    return false;
  }
  bool need(size_t token, const char* what) {
    if (token < m_tokens.size()) return true;
    return fail(token, std::string("expected ") + what);
  }
  // Extra words after a complete event are an error, not ignored.
  bool done(size_t next) {
    if (next >= m_tokens.size()) return true;
    return fail(next, "unexpected '" + m_tokens[next].text + "'");
  }
  bool integer(size_t token, int64_t low, int64_t high, const char* what, int64_t& out);
  bool key(size_t token, int& vk, int& side);
  bool position(size_t token, Event& e);  // two words: x y
  void add(uint64_t frame, Event e, ScriptedPlace place = ScriptedPlace::None) {
    m_pending.push_back({frame, std::move(e), place});
  }

  bool parse_key(uint64_t frame);
  bool parse_mouse(uint64_t frame);
  bool parse_joystick(uint64_t frame);

  int m_line;
  std::vector<Token> m_tokens;
  InputScript& m_out;
  std::vector<InputScriptError>& m_errors;
  std::vector<ScriptedEvent> m_pending;
};

std::string lower(std::string_view s) {
  std::string r(s);
  for (char& c : r)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return r;
}

// An optional sign comes first, then a 0x or 0X prefix switches to base 16 only when digits follow
// it. The sign is applied after parsing, so "-0x10" gives -16. Overflow, stray characters or no
// digits fail, and the range check runs on the signed value.
bool LineParser::integer(size_t token, int64_t low, int64_t high, const char* what, int64_t& out) {
  if (!need(token, what)) return false;
  const std::string& t = m_tokens[token].text;
  int64_t v = 0;
  const char* first = t.data();
  const char* last = t.data() + t.size();
  int base = 10;
  bool negative = false;
  if (first < last && (*first == '-' || *first == '+')) {
    negative = *first == '-';
    ++first;
  }
  if (last - first > 2 && first[0] == '0' && (first[1] == 'x' || first[1] == 'X')) {
    base = 16;
    first += 2;
  }
  auto [end, ec] = std::from_chars(first, last, v, base);
  if (first == last || ec != std::errc() || end != last)
    return fail(token, std::string("expected ") + what + ", found '" + t + "'");
  if (negative) v = -v;
  if (v < low || v > high)
    return fail(token,
                std::string(what) + " " + t + " is outside " + std::to_string(low) + ".." + std::to_string(high));
  out = v;
  return true;
}

// A key by its script-language name ("a", "enter", "left_shift") or a virtual-key code
// written in hexadecimal ("0xE2"). Shift, control and alt without a side are the left ones.
bool LineParser::key(size_t token, int& vk, int& side) {
  if (!need(token, "a key name")) return false;
  const std::string name = lower(m_tokens[token].text);
  int code = -1;
  // Hexadecimal codes must lie in 8..255, matching the names, where a key index below 8 is
  // refused.
  if (name.size() > 2 && name[0] == '0' && name[1] == 'x') {
    int64_t v = 0;
    if (!integer(token, 8, 255, "a virtual-key code", v)) return false;
    code = int(v);
  } else {
    for (const auto& k : format::kmbin::standard_keys()) {
      if (k.name != name) continue;
      if (k.key_index < 8) return fail(token, "'" + name + "' is not a keyboard key; use 'mouse' or 'wheel'");
      code = k.key_index;
      break;
    }
    if (code < 0) return fail(token, "unknown key '" + m_tokens[token].text + "'");
  }
  side = 0;
  vk = code;
  // Sided codes 0xA0..0xA5 become the plain code with the side kept: 0xA3 gives vk 0x11 and side
  // 0xA3. Plain 0x10..0x12 get the left side: 0x11 gives side 0xA2. All other keys have side 0.
  if (code >= 0xA0 && code <= 0xA5) {
    side = code;
    vk = 0x10 + (code - 0xA0) / 2;
  } else if (code >= 0x10 && code <= 0x12) {
    side = 0xA0 + (code - 0x10) * 2;
  }
  return true;
}

// Reads two consecutive words starting at token, x first and then y.
bool LineParser::position(size_t token, Event& e) {
  int64_t x = 0, y = 0;
  if (!integer(token, -kMaxCoordinate, kMaxCoordinate, "an x coordinate", x)) return false;
  if (!integer(token + 1, -kMaxCoordinate, kMaxCoordinate, "a y coordinate", y)) return false;
  e.x = int(x);
  e.y = int(y);
  return true;
}

bool LineParser::parse_key(uint64_t frame) {
  if (!need(2, "'down', 'up' or 'press'")) return false;
  const std::string how = lower(m_tokens[2].text);
  if (how != "down" && how != "up" && how != "press")
    return fail(2, "expected 'down', 'up' or 'press', found '" + m_tokens[2].text + "'");
  Event e;
  if (!key(3, e.key, e.side_key) || !done(4)) return false;
  e.type = how == "up" ? EventType::KeyUp : EventType::KeyDown;
  add(frame, e);
  // A press is a down at the frame and an up one frame later.
  if (how == "press") {
    e.type = EventType::KeyUp;
    add(frame + 1, e);
  }
  return true;
}

bool LineParser::parse_mouse(uint64_t frame) {
  if (!need(2, "'move', 'down', 'up', 'click' or 'leave'")) return false;
  const std::string how = lower(m_tokens[2].text);
  Event e;
  if (how == "move") {
    if (!position(3, e) || !done(5)) return false;
    e.type = EventType::MouseMove;
    add(frame, e, ScriptedPlace::Logical);
    return true;
  }
  if (how == "leave") {
    if (!done(3)) return false;
    e.type = EventType::MouseLeave;
    // Leave carries -1, -1 as its position.
    e.x = -1;
    e.y = -1;
    add(frame, e);
    return true;
  }
  if (how != "down" && how != "up" && how != "click")
    return fail(2, "expected 'move', 'down', 'up', 'click' or 'leave', found '" + m_tokens[2].text + "'");
  if (!need(3, "a button (left, right, middle, x1, x2)")) return false;
  static constexpr std::pair<std::string_view, platform::MouseButton> kButtons[] = {
      {"left", platform::MouseButton::Left},
      {"right", platform::MouseButton::Right},
      {"middle", platform::MouseButton::Middle},
      {"x1", platform::MouseButton::Extra1},
      {"x2", platform::MouseButton::Extra2}};
  const std::string b = lower(m_tokens[3].text);
  auto it = std::find_if(std::begin(kButtons), std::end(kButtons), [&](const auto& p) { return p.first == b; });
  if (it == std::end(kButtons)) return fail(3, "unknown button '" + m_tokens[3].text + "'");
  e.button = it->second;
  // A position after the button adds a move there first, at the same frame, so the button acts at
  // that point.
  bool at = m_tokens.size() > 4;
  if (at && (!position(4, e) || !done(6))) return false;
  if (at) {
    Event move = e;
    move.type = EventType::MouseMove;
    add(frame, move, ScriptedPlace::Logical);
  }
  e.type = EventType::MouseButton;
  e.down = how != "up";
  // Without a position the button acts where the cursor is.
  const ScriptedPlace place = at ? ScriptedPlace::Logical : ScriptedPlace::Cursor;
  add(frame, e, place);
  if (how == "click") {
    e.down = false;
    // The release of a click comes one frame later, with the same kind of place.
    add(frame + 1, e, place);
  }
  return true;
}

bool LineParser::parse_joystick(uint64_t frame) {
  int64_t j = 0;
  if (!integer(2, 0, kMaxJoysticks - 1, "a joystick number", j)) return false;
  if (!need(3, "'connect', 'disconnect', 'axis' or 'button'")) return false;
  const std::string what = lower(m_tokens[3].text);
  Event e;
  e.device = int(j);
  if (what == "connect" || what == "disconnect") {
    if (!done(4)) return false;
    e.type = what == "connect" ? EventType::JoystickAdded : EventType::JoystickRemoved;
    add(frame, e);
    return true;
  }
  if (what == "axis") {
    if (!need(4, "'x' or 'y'")) return false;
    const std::string axis = lower(m_tokens[4].text);
    if (axis != "x" && axis != "y") return fail(4, "expected 'x' or 'y', found '" + m_tokens[4].text + "'");
    int64_t v = 0;
    // Axis values are 0..0xFFFF; x is axis 0 and y is axis 1.
    if (!integer(5, 0, 0xFFFF, "an axis value", v) || !done(6)) return false;
    e.type = EventType::JoystickAxis;
    e.axis = axis == "x" ? 0 : 1;
    e.value = int(v);
    add(frame, e);
    return true;
  }
  if (what == "button") {
    int64_t b = 0;
    if (!integer(4, 1, 32, "a button number", b)) return false;
    if (!need(5, "'down', 'up' or 'press'")) return false;
    const std::string how = lower(m_tokens[5].text);
    if (how != "down" && how != "up" && how != "press")
      return fail(5, "expected 'down', 'up' or 'press', found '" + m_tokens[5].text + "'");
    if (!done(6)) return false;
    e.type = EventType::JoystickButton;
    // Buttons are numbered from 1 in scripts and from 0 in events.
    e.button_index = int(b - 1);
    e.down = how != "up";
    add(frame, e);
    if (how == "press") {
      e.down = false;
      add(frame + 1, e);
    }
    return true;
  }
  return fail(3, "expected 'connect', 'disconnect', 'axis' or 'button', found '" + m_tokens[3].text + "'");
}

void LineParser::parse() {
  // A blank or comment-only line adds nothing and is not an error.
  if (m_tokens.empty()) return;
  int64_t frame = 0;
  if (!integer(0, 1, int64_t(kMaxFrame), "a frame number", frame)) return;
  if (!need(1, "an event")) return;
  const std::string what = lower(m_tokens[1].text);
  const uint64_t f = uint64_t(frame);
  bool ok = false;
  Event e;
  if (what == "key") {
    ok = parse_key(f);
  } else if (what == "mouse") {
    ok = parse_mouse(f);
  } else if (what == "wheel") {
    int64_t n = 0;
    ok = integer(2, -kMaxWheelNotches, kMaxWheelNotches, "a number of notches", n) && done(3);
    if (ok && n == 0) ok = fail(2, "a wheel turn of 0 notches does nothing");
    if (ok) {
      e.type = EventType::MouseWheel;
      // One notch is 120 wheel units, so -3 becomes -360; the sign gives the direction.
      e.wheel = int(n) * 120;
      add(f, e);
    }
  } else if (what == "touch") {
    // A touch with a position is preceded by a move there, and the touch event itself also carries
    // the raw coordinates.
    const bool at = m_tokens.size() > 2;
    ok = !at || (position(2, e) && done(4));
    if (ok && at) {
      e.type = EventType::MouseMove;
      add(f, e, ScriptedPlace::Logical);
    }
    if (ok) {
      e.type = EventType::Touch;
      add(f, e);
    }
  } else if (what == "drop") {
    ok = need(2, "at least one path");
    if (ok) {
      e.type = EventType::DropFiles;
      // Each remaining word is one path; a path with spaces must be quoted.
      for (size_t k = 2; k < m_tokens.size(); ++k) e.files.push_back(m_tokens[k].text);
      add(f, e);
    }
  } else if (what == "type" || what == "compose") {
    // Typed text as an input method commits it, or its composition so far ("compose" with
    // no text ends it).
    ok = what == "compose" ? done(3) : need(2, "the text") && done(3);
    if (ok) {
      e.type = what == "type" ? EventType::TextInput : EventType::TextEditing;
      if (m_tokens.size() > 2) e.text = m_tokens[2].text;
      add(f, e);
    }
  } else if (what == "close" && m_tokens.size() > 2 && !m_tokens[2].text.empty() &&
             std::isdigit(static_cast<unsigned char>(m_tokens[2].text[0]))) {
    // The close button of a sub-window.
    int64_t w = 0;
    // A close followed by a digit targets sub-window 1..3; a plain close is handled below and
    // keeps the event's default window.
    ok = integer(2, 1, 3, "a window number", w) && done(3);
    e.type = EventType::CloseRequest;
    e.window = int(w);
    if (ok) add(f, e);
  } else if (what == "activate" || what == "deactivate" || what == "close") {
    ok = done(2);
    e.type = what == "activate"     ? EventType::Activated
             : what == "deactivate" ? EventType::Deactivated
                                    : EventType::CloseRequest;
    if (ok) add(f, e);
  } else if (what == "joystick") {
    ok = parse_joystick(f);
  } else {
    fail(1, "unknown event '" + m_tokens[1].text + "'");
  }
  // Only a fully parsed line moves its pending events into the script.
  if (!ok) return;
  for (ScriptedEvent& s : m_pending) m_out.events.push_back(std::move(s));
}

// Splits a line into words; "..." quotes a word with spaces (\" and \\ inside). A '#'
// outside quotes starts a comment. False with `error` filled for an unterminated quote.
bool split(std::string_view line, int line_number, std::vector<Token>& out, std::vector<InputScriptError>& errors) {
  size_t i = 0;
  while (i < line.size()) {
    const char c = line[i];
    if (c == ' ' || c == '\t' || c == '\r') {
      ++i;
      continue;
    }
    if (c == '#') break;
    Token t;
    t.column = int(i) + 1;
    if (c == '"') {
      ++i;
      bool closed = false;
      while (i < line.size()) {
        // A backslash escapes only a quote or another backslash; before any other character it is
        // kept as written.
        if (line[i] == '\\' && i + 1 < line.size() && (line[i + 1] == '"' || line[i + 1] == '\\')) {
          t.text += line[i + 1];
          i += 2;
          continue;
        }
        if (line[i] == '"') {
          closed = true;
          ++i;
          break;
        }
        t.text += line[i++];
      }
      // An unclosed quote drops the whole line, including the words before it.
      if (!closed) {
        errors.push_back({line_number, t.column, "the quoted word has no closing '\"'"});
        return false;
      }
    } else {
      // An unquoted word ends at whitespace or '#', so a#b gives the word a followed by a comment.
      while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r' && line[i] != '#')
        t.text += line[i++];
    }
    out.push_back(std::move(t));
  }
  return true;
}

}  // namespace

// Appends to out without touching events already there. It returns true only when no new error was
// recorded, but the events of good lines are kept either way.
bool parse_input_script(std::string_view text, InputScript& out, std::vector<InputScriptError>& errors) {
  const size_t errors_before = errors.size();
  const size_t first_new = out.events.size();
  int line_number = 0;
  size_t pos = 0;
  // The <= makes an empty text, or a text ending in a newline, yield one last empty line; a '\r'
  // before '\n' is skipped by split as whitespace.
  while (pos <= text.size()) {
    const size_t end = std::min(text.find('\n', pos), text.size());
    const std::string_view line = text.substr(pos, end - pos);
    ++line_number;
    std::vector<Token> tokens;
    if (split(line, line_number, tokens, errors)) LineParser(line_number, std::move(tokens), out, errors).parse();
    if (end == text.size()) break;
    pos = end + 1;
  }
  // Lines may come in any order; events of one frame keep the order of their lines.
  std::stable_sort(out.events.begin() + std::ptrdiff_t(first_new), out.events.end(),
                   [](const ScriptedEvent& a, const ScriptedEvent& b) { return a.frame < b.frame; });
  return errors.size() == errors_before;
}

bool load_input_script(const std::string& path, InputScript& out, std::vector<InputScriptError>& errors) {
  platform::ReadOnlyFile file;
  std::string text;
  // Files over 64 MiB are refused before anything is read.
  constexpr uint64_t kMaxScriptBytes = uint64_t(64) << 20;
  if (file.open(path)) {
    if (file.size() > kMaxScriptBytes) {
      errors.push_back({0, 0, "is larger than 64 MB"});
      return false;
    }
    text.resize(size_t(file.size()));
    // An empty file skips the read and parses as no events.
    if (!text.empty() && !file.read_at(0, text.data(), text.size())) {
      errors.push_back({0, 0, "cannot be read"});
      return false;
    }
  } else {
    errors.push_back({0, 0, "cannot be opened"});
    return false;
  }
  return parse_input_script(text, out, errors);
}

std::string format_input_script_error(std::string_view path, const InputScriptError& error) {
  std::string s(path);
  // Gives path:line:column: message, or path: message when line is 0 or less.
  if (error.line > 0) s += ":" + std::to_string(error.line) + ":" + std::to_string(error.column);
  return s + ": " + error.message;
}

void InputScriptFeeder::feed(uint64_t next_frame, const Input& input, platform::HeadlessEvents& events) {
  // Events of earlier calls have been drained: from here on the input knows the place.
  m_moved = false;
  // Pushes, in script order, every event due by next_frame, including any left over from earlier
  // frames; m_next marks the first event not yet pushed.
  while (m_next < m_script.events.size() && m_script.events[m_next].frame <= next_frame)
    push(m_script.events[m_next++], input, events);
}

// Pushes events regardless of their frames until it has pushed an Activated or a CloseRequest,
// returning true, or until the script runs out, returning false.
bool InputScriptFeeder::feed_through_resume(const Input& input, platform::HeadlessEvents& events) {
  m_moved = false;
  while (m_next < m_script.events.size()) {
    const ScriptedEvent& s = m_script.events[m_next++];
    push(s, input, events);
    if (s.event.type == platform::EventType::Activated || s.event.type == platform::EventType::CloseRequest)
      return true;
  }
  return false;
}

void InputScriptFeeder::push(const ScriptedEvent& s, const Input& input, platform::HeadlessEvents& events) {
  platform::Event e = s.event;
  // Logical positions are converted to client coordinates with the input's current mapping.
  if (s.place == ScriptedPlace::Logical) {
    input.logical_to_client(e.x, e.y, e.x, e.y);
  } else if (s.place == ScriptedPlace::Cursor) {
    // A cursor-placed button uses the last move pushed since this feed began, because the input
    // has not applied queued moves yet; with no such move, it uses the input's own cursor. After a
    // leave this is -1, -1.
    e.x = m_moved ? m_x : input.cursor_client_x();
    e.y = m_moved ? m_y : input.cursor_client_y();
  }
  // Moves and leaves record where the cursor will be once the queue is drained.
  if (e.type == platform::EventType::MouseMove || e.type == platform::EventType::MouseLeave) {
    m_moved = true;
    m_x = e.x;
    m_y = e.y;
  }
  events.push(e);
}

}  // namespace koromi::window
