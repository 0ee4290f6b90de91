#include "window/input.h"

#include <algorithm>

#include "platform/host.h"
#include "platform/text_encoding.h"

namespace koromi::window {

namespace {

constexpr int kVkShift = 0x10;
constexpr int kVkMenu = 0x12;
constexpr int kVkF10 = 0x79;
constexpr uint8_t kMovedValue = 128;
constexpr int kTouchCountdown = 2;

// Floor division, so that a point a little left of or above the picture maps below 0 and
// counts as outside the screen.
int64_t floor_div(int64_t a, int64_t b) {
  int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

int click_bit(platform::MouseButton b) {
  switch (b) {
    case platform::MouseButton::Left:
      return 1;
    case platform::MouseButton::Right:
      return 2;
    case platform::MouseButton::Middle:
      return 4;
    default:
      return 0;
  }
}

int button_slot(platform::MouseButton b) {
  switch (b) {
    case platform::MouseButton::Left:
      return kSlotMouseLeft;
    case platform::MouseButton::Right:
      return kSlotMouseRight;
    case platform::MouseButton::Middle:
      return kSlotMouseMiddle;
    case platform::MouseButton::Extra1:
      return kSlotWheelForward;
    case platform::MouseButton::Extra2:
      return kSlotWheelBack;
  }
  return kSlotMouseLeft;
}

}  // namespace

Input::Input(Context& ctx) : m_ctx(ctx) {
  // The main window exists from start-up on; its sizes come with set_window_geometry.
  m_windows[0].exists = true;
}

uint32_t Input::now_ms() { return m_ctx.host ? m_ctx.host->clock().now_ms() : 0; }

void Input::set_window_geometry(int index, const WindowGeometry& geometry) {
  if (index < 0 || index >= kInputWindows) return;
  m_windows[index] = geometry;
}

void Input::set_window_active(int index, bool active) {
  if (index < 0 || index >= kInputWindows) return;
  m_active[index] = active;
}

// ----- the window procedure's share of the host events -----------------------------------

void Input::set_key(int vk, int side, bool down) {
  const uint8_t bit = down ? kDownBit : 0;
  if (side >= 0xA0 && side <= 0xA5) {
    m_keyboard[size_t(side)] = bit;
    // The generic code (shift, control, alt) is down while either of its two sides is.
    const int left = side & ~1;
    const int generic = kVkShift + (side - 0xA0) / 2;
    m_keyboard[size_t(generic)] = (m_keyboard[size_t(left)] | m_keyboard[size_t(left + 1)]) & kDownBit;
    return;
  }
  if (vk > 0 && vk < 256) m_keyboard[size_t(vk)] = bit;
}

void Input::on_event(const platform::Event& e) {
  using platform::EventType;
  switch (e.type) {
    case EventType::Activated:
      m_active[0] = true;
      break;
    case EventType::Deactivated:
      m_active[0] = false;
      break;
    case EventType::KeyDown:
      set_key(e.key, e.side_key, true);
      // Alt, F10 and keys struck with Alt held arrive as system keys, which are not
      // recorded as the last key.
      if (e.key != kVkMenu && e.key != kVkF10 && !(m_keyboard[kVkMenu] & kDownBit)) m_last_key = e.key;
      break;
    case EventType::KeyUp:
      set_key(e.key, e.side_key, false);
      break;
    case EventType::MouseMove:
      m_cursor_x = e.x;
      m_cursor_y = e.y;
      m_mouse_moved = kMovedValue;
      break;
    case EventType::MouseLeave: {
      const WindowGeometry& g = m_windows[0];
      m_cursor_x = e.x;
      m_cursor_y = e.y;
      // Wherever the host thinks it went, the cursor is no longer over the client area.
      if (m_cursor_x >= 0 && m_cursor_y >= 0 && m_cursor_x < g.client_width && m_cursor_y < g.client_height) {
        m_cursor_x = -1;
        m_cursor_y = -1;
      }
      break;
    }
    case EventType::MouseButton: {
      // A press beside the window belongs to whatever lies there, not to the engine; a
      // release always counts, so a button held since inside the window ends.
      const WindowGeometry& g = m_windows[0];
      m_cursor_x = e.x;
      m_cursor_y = e.y;
      if (e.down && (m_cursor_x < 0 || m_cursor_y < 0 || m_cursor_x >= g.client_width || m_cursor_y >= g.client_height))
        break;
      m_keyboard[size_t(button_slot(e.button))] = e.down ? kDownBit : 0;
      if (e.down) m_click |= click_bit(e.button);
      break;
    }
    case EventType::MouseWheel:
      m_wheel = e.wheel;
      break;
    case EventType::Touch:
      m_touch_countdown = kTouchCountdown;
      m_click |= 1;
      break;
    case EventType::JoystickAdded:
      if (Joystick* j = joystick_for(e.device)) {
        j->present = true;
        break;
      }
      // A joystick takes the place of its host number when that place is free (the first
      // joysticks of a run keep their numbers), else the first free place.
      for (int pass = 0; pass < 2; ++pass) {
        for (int k = 0; k < kMaxJoysticks; ++k) {
          Joystick& j = m_joysticks[size_t(k)];
          if (j.device >= 0 || (pass == 0 && k != e.device)) continue;
          j = Joystick{};
          j.device = e.device;
          j.present = true;
          pass = 2;
          break;
        }
      }
      break;
    case EventType::JoystickRemoved:
      // The slots keep their last values; the place is free for the next joystick.
      if (Joystick* j = joystick_for(e.device)) {
        j->present = false;
        j->device = -1;
      }
      break;
    case EventType::JoystickAxis:
      if (Joystick* j = joystick_for(e.device)) (e.axis == 0 ? j->x : j->y) = e.value;
      break;
    case EventType::JoystickButton:
      if (Joystick* j = joystick_for(e.device); j && e.button_index >= 0 && e.button_index < kJoystickButtons) {
        const uint32_t bit = 1u << e.button_index;
        j->buttons = e.down ? (j->buttons | bit) : (j->buttons & ~bit);
      }
      break;
    case EventType::DropFiles:
      drop(e.files);
      break;
    default:
      break;
  }
}

Input::Joystick* Input::joystick_for(int device) {
  if (device < 0) return nullptr;
  for (Joystick& j : m_joysticks)
    if (j.device == device) return &j;
  return nullptr;
}

// ----- the snapshot: active window, mouse position, mouse buttons -------------------------

void Input::snapshot() {
  m_active_window = -1;
  for (int i = 0; i < kInputWindows; ++i) {
    if (m_active[i] && m_windows[i].exists) {
      m_active_window = i;
      break;
    }
  }
  if (m_active_window < 0) {
    // Keys released while another application has the keyboard never report it: forget
    // them all, so every held key is released in the next update.
    for (KeySlot& s : m_slots) s.current = 0;
    m_keyboard.fill(0);
    m_mouse_moved = 0;
    m_wheel = 0;
    return;
  }
  for (size_t k = 0; k < m_keyboard.size(); ++k) m_slots[k].current = m_keyboard[k];
  if (m_touch_countdown > 0 && --m_touch_countdown == 0) m_slots[kSlotMouseLeft].current = kDownBit;
  take_mouse_positions();
  mouse_buttons();
}

void Input::take_mouse_positions() {
  for (int i = 0; i < kInputWindows; ++i) {
    const WindowGeometry& g = m_windows[i];
    MousePosition& m = m_mouse[i];
    if (!g.exists) {
      m = MousePosition{};
      continue;
    }
    const int64_t cx = int64_t(m_cursor_x) - g.origin_x;
    const int64_t cy = int64_t(m_cursor_y) - g.origin_y;
    const int64_t lw = g.logical_width;
    const int64_t lh = g.logical_height;
    int64_t pw = g.presentation_width > 0 ? g.presentation_width : lw;
    int64_t ph = g.presentation_height > 0 ? g.presentation_height : lh;
    const int64_t ox = i == 0 ? g.offset_x : 0;
    const int64_t oy = i == 0 ? g.offset_y : 0;
    if (i != 0 || pw <= 0 || ph <= 0 || lw <= 0 || lh <= 0) {
      m.x = cx - ox;
      m.y = cy - oy;
    } else {
      m.x = floor_div((cx - ox) * lw, pw);
      m.y = floor_div((cy - oy) * lh, ph);
    }
    m.outside_screen = m.x < 0 || m.y < 0 || m.x >= lw || m.y >= lh;
    const bool outside_client = cx < 0 || cy < 0 || cx >= g.client_width || cy >= g.client_height;
    m.outside_window = m.outside_screen && outside_client;
  }
}

void Input::mouse_buttons() {
  if (m_mouse_on) {
    static constexpr int kMouseSlots[] = {kSlotMouseLeft,    kSlotMouseRight, kSlotMouseMiddle,
                                          kSlotWheelForward, kSlotWheelBack,  kSlotMouseMoved};
    if (m_mouse[m_active_window].outside_window) {
      // No new press is taken from outside the window; a button held since inside stays.
      for (int s : kMouseSlots)
        if (m_slots[size_t(s)].counter <= 0) m_slots[size_t(s)].current = 0;
    } else {
      if (m_wheel > 0) m_slots[kSlotWheelForward].current = kDownBit;
      if (m_wheel < 0) m_slots[kSlotWheelBack].current = kDownBit;
      m_slots[kSlotMouseMoved].current = m_mouse_moved;
    }
    for (int s = kSlotMouseLeft; s <= kSlotMouseMoved; ++s) edge_update(m_slots[size_t(s)]);
  }
  // A movement or a turn of the wheel belongs to the frame it happened in.
  m_mouse_moved = 0;
  m_wheel = 0;
}

// ----- the edge update: keyboard and joysticks -------------------------------------------

void Input::update() {
  if (m_keyboard_on) {
    bool any = false;
    for (uint8_t k : kTrackedKeys) {
      KeySlot& s = m_slots[k];
      edge_update(s);
      any |= (s.current & kDownBit) != 0;
    }
    m_slots[kSlotAnyKey].current = any ? kDownBit : 0;
    edge_update(m_slots[kSlotAnyKey]);
  }
  if (m_joystick_on) {
    for (int j = 0; j < kMaxJoysticks; ++j) {
      const Joystick& js = m_joysticks[size_t(j)];
      // A joystick that does not answer keeps its slots as they are.
      if (!js.present) continue;
      // No dead zone: a centred stick reading 0x8000 counts as right or down.
      const uint8_t part[4] = {uint8_t(js.y < 0x7FFF ? kDownBit : 0), uint8_t(js.y > 0x7FFF ? kDownBit : 0),
                               uint8_t(js.x < 0x7FFF ? kDownBit : 0), uint8_t(js.x > 0x7FFF ? kDownBit : 0)};
      for (int d = 0; d < 4; ++d) m_slots[size_t(joystick_slot(j, d))].current = part[d];
      for (int b = 0; b < kJoystickButtons; ++b)
        m_slots[size_t(joystick_slot(j, 4 + b))].current = (js.buttons >> b) & 1 ? kDownBit : 0;
      for (int p = 0; p < kJoystickSlotCount; ++p) edge_update(m_slots[size_t(joystick_slot(j, p))]);
    }
  }
}

void Input::write_key_state(int index, int64_t value) {
  KeySlot& s = slot(index);
  const bool agrees = s.held() ? value > 0 : value < 0;
  s.counter = agrees ? value : 0;
}

// ----- dropped files -----------------------------------------------------------------------

void Input::drop(const std::vector<std::string>& files) {
  std::vector<std::string> list;
  list.reserve(std::min(files.size(), kMaxDroppedFiles));
  for (const std::string& utf8 : files) {
    if (list.size() >= kMaxDroppedFiles) break;
    std::string sjis;
    // A path that Shift-JIS cannot spell, or longer than a path may be, could not be
    // opened by the script anyway: it is left out rather than handed over mangled.
    if (!platform::utf8_to_sjis(utf8, sjis) || sjis.empty() || sjis.size() > kMaxDroppedPathBytes) continue;
    list.push_back(std::move(sjis));
  }
  std::lock_guard lock(m_drop_mutex);
  m_dropped = std::move(list);
  m_dropped_count = m_dropped.size();
}

size_t Input::dropped_count() const {
  std::lock_guard lock(m_drop_mutex);
  return m_dropped_count;
}

void Input::set_dropped_count(int64_t count) {
  std::lock_guard lock(m_drop_mutex);
  m_dropped_count = size_t(std::clamp<int64_t>(count, 0, int64_t(m_dropped.size())));
}

bool Input::dropped_file(int64_t index, std::string& out) const {
  std::lock_guard lock(m_drop_mutex);
  if (index < 0 || uint64_t(index) >= m_dropped_count) return false;
  out = m_dropped[size_t(index)];
  return true;
}

}  // namespace koromi::window
