/*
 * Turns groups of the object tree into menus, follows the mouse and keys through them, and draws
 * the bar and the open menus into a frame. build() walks a group into MenuEntry trees, and
 * parse_caption() takes each caption's mnemonic and shortcut. set_bar() and open_popup() install
 * those trees, and on_event() keeps m_open, a stack of OpenMenu from the top menu to the deepest
 * open submenu, whose entry pointers point into m_bar or m_popup. Those vectors are replaced only
 * after m_open is emptied. A choice, or 0 when a pop-up is dismissed, goes through report() and is
 * taken once by take_choice(), and paint() draws the current state over a frame.
 */
#include "window/menu_ui.h"

#include <algorithm>

#include "core/object_tree.h"
#include "core/sjis.h"
#include "window/menus.h"

namespace koromi::window {

namespace {

// Key codes are compared with e.key as on_event() receives it; the three modifier codes also keep
// m_ctrl, m_shift and m_alt up to date.
constexpr int kKeyEnter = 0x0D, kKeyEscape = 0x1B, kKeySpace = 0x20;
constexpr int kKeyLeft = 0x25, kKeyUp = 0x26, kKeyRight = 0x27, kKeyDown = 0x28;
constexpr int kKeyShift = 0x10, kKeyCtrl = 0x11, kKeyAlt = 0x12;

// Face, edge and highlight are ARGB with opaque alpha. The text colours are plain RGB: they go to
// the painter as they are and get opaque alpha only where fill_rect() draws in them (underlines,
// ticks, arrows).
constexpr uint32_t kFace = 0xFFF0F0F0;
constexpr uint32_t kEdge = 0xFF808080;
constexpr uint32_t kHighlight = 0xFF3399FF;
constexpr uint32_t kText = 0x000000;
constexpr uint32_t kGreyText = 0x808080;
constexpr uint32_t kHighlightText = 0xFFFFFF;

// Only ASCII a-z change; every other byte, Shift-JIS bytes included, passes unchanged.
char upper(char c) { return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c; }

// Compares without regard to ASCII case, so "CTRL", "Ctrl" and "ctrl" all match "ctrl".
bool same_word(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (upper(a[i]) != upper(b[i])) return false;
  return true;
}

// "Ctrl+Shift+S", "F5", "Alt+Enter": the key and its modifiers; false when unreadable.
bool parse_shortcut(std::string_view text, MenuEntry& e) {
  // The key starts at 0 because no key code here is 0; a text that leaves it 0 is refused below.
  int key = 0;
  bool ctrl = false, shift = false, alt = false;
  while (!text.empty()) {
    // The search for '+' starts after the first character, so a word is never empty at the front.
    // For example, "Ctrl+Shift+S" splits into Ctrl, Shift and S.
    const size_t plus = text.find('+', 1);
    const std::string_view word = text.substr(0, plus);
    text = plus == std::string_view::npos ? std::string_view() : text.substr(plus + 1);
    // Any word after the key makes the whole text unreadable, so "S+Ctrl" is refused.
    if (key != 0) return false;  // the key comes last
    if (same_word(word, "ctrl"))
      ctrl = true;
    else if (same_word(word, "shift"))
      shift = true;
    else if (same_word(word, "alt"))
      alt = true;
    else if (word.size() == 1 &&
             ((upper(word[0]) >= 'A' && upper(word[0]) <= 'Z') || (word[0] >= '0' && word[0] <= '9')))
      key = upper(word[0]);
    else if ((word.size() == 2 || word.size() == 3) && upper(word[0]) == 'F' && word[1] >= '1' && word[1] <= '9') {
      // Function keys: "F5" gives n 5 and key 0x74, "F12" gives n 12 and key 0x7B, and "F13" fails
      // the range check below.
      const int n = word.size() == 2 ? word[1] - '0' : (word[1] - '0') * 10 + (word[2] - '0');
      if (word.size() == 3 && (word[2] < '0' || word[2] > '9')) return false;
      if (n < 1 || n > 12) return false;
      key = 0x70 + n - 1;
    } else if (same_word(word, "enter"))
      key = kKeyEnter;
    else if (same_word(word, "space"))
      key = kKeySpace;
    else if (same_word(word, "del") || same_word(word, "delete"))
      key = 0x2E;
    else if (same_word(word, "ins") || same_word(word, "insert"))
      key = 0x2D;
    else
      return false;
  }
  // Modifiers alone, or an empty text, name no key; `e` is left untouched on every failure.
  if (key == 0) return false;
  e.shortcut_key = key;
  e.shortcut_ctrl = ctrl;
  e.shortcut_shift = shift;
  e.shortcut_alt = alt;
  return true;
}

// Recurses into groups. `menus` counts every menu of the set, the top one included, across the
// whole recursion, and the build fails as soon as the count passes kMaxMenusPerSet. Hidden items
// and nodes without a MenuItem are skipped, and an item with an empty text becomes a disabled
// separator.
bool build_into(const ObjectNode* group, std::vector<MenuEntry>& entries, int& menus) {
  if (++menus > MenuUi::kMaxMenusPerSet) return false;
  for (const ObjectNode* n = group->first_child; n; n = n->next_sibling) {
    MenuEntry e;
    if (n->is_set()) {
      if (!n->first_child) continue;  // a group without members makes no submenu
      MenuUi::parse_caption(n->name(), e);
      e.submenu = true;
      if (!build_into(n, e.children, menus)) return false;
    } else {
      const MenuItem* item = Menus::item(const_cast<ObjectNode*>(n));
      if (!item || item->shown == 0) continue;
      if (item->text.empty()) {
        e.separator = true;
        e.enabled = false;
      } else {
        MenuUi::parse_caption(item->text, e);
        e.enabled = item->enabled != 0;
        e.checked = item->checked == 1;
      }
      e.id = uint32_t(uint64_t(item->command));
    }
    entries.push_back(std::move(e));
  }
  return true;
}

// Separators are shorter rows. The layout walks in open_menu(), entry_rect(), menu_at() and
// paint_menu() all sum these same heights, so they agree on where each row is.
int entry_height(const MenuEntry& e) { return e.separator ? MenuUi::kSeparatorHeight : MenuUi::kItemHeight; }

// Only separators are passed over by the arrow keys; a disabled item can still become hot, though
// activate_hot() refuses it.
bool selectable(const MenuEntry& e) { return !e.separator; }

}  // namespace

// Clips to the frame. std::max(x0, x1) keeps the fill's end from falling before its start when the
// rectangle lies left of the frame, so nothing is drawn then.
void fill_rect(PixelBuffer& f, MenuRect r, uint32_t argb) {
  const int x0 = std::max(0, r.x), y0 = std::max(0, r.y);
  const int x1 = std::min(f.width(), r.x + r.width), y1 = std::min(f.height(), r.y + r.height);
  for (int y = y0; y < y1; ++y) std::fill(f.pixels32(y) + x0, f.pixels32(y) + std::max(x0, x1), argb);
}

// Four one-pixel strips along the inside edge of `r`.
void outline_rect(PixelBuffer& f, MenuRect r, uint32_t argb) {
  fill_rect(f, {r.x, r.y, r.width, 1}, argb);
  fill_rect(f, {r.x, r.y + r.height - 1, r.width, 1}, argb);
  fill_rect(f, {r.x, r.y, 1, r.height}, argb);
  fill_rect(f, {r.x + r.width - 1, r.y, 1, r.height}, argb);
}

// Text after the first tab is the shortcut. A '&' marks the next character: e.underline takes its
// byte offset in e.text, and a letter or digit becomes the upper-case mnemonic. For example,
// "&File" gives "File" with underline 0 and mnemonic 'F', and "A&&B" gives "A&B". Only the first
// mark counts; a later '&' is dropped, and a trailing '&' is kept.
void MenuUi::parse_caption(std::string_view caption, MenuEntry& e) {
  std::string_view shortcut;
  if (const size_t tab = caption.find('\t'); tab != std::string_view::npos) {
    shortcut = caption.substr(tab + 1);
    caption = caption.substr(0, tab);
  }
  e.text.clear();
  for (size_t i = 0; i < caption.size();) {
    const size_t n = sjis::char_length(caption, i);
    if (n == 1 && caption[i] == '&' && i + 1 < caption.size()) {
      ++i;
      if (caption[i] != '&' && e.underline < 0) {
        e.underline = int(e.text.size());
        const char c = upper(caption[i]);
        if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) e.mnemonic = c;
        continue;  // the marked character is copied below as it is
      }
    }
    e.text.append(caption.substr(i, sjis::char_length(caption, i)));
    i += sjis::char_length(caption, i);
  }
  e.shortcut = std::string(shortcut);
  // The shortcut text is kept for display whatever parse_shortcut() makes of it.
  parse_shortcut(shortcut, e);
}

// A width estimate that needs no font: a two-byte Shift-JIS character counts kFontSize and each
// single byte half of it, so "File" is 2 * kFontSize.
int MenuUi::text_width(std::string_view text) {
  int w = 0;
  for (size_t i = 0; i < text.size();) {
    const size_t n = sjis::char_length(text, i);
    w += n == 2 ? kFontSize : kFontSize / 2;
    i += n;
  }
  return w;
}

// False for a null group or too many menus; `entries` may then hold what was built before the
// limit was hit.
bool MenuUi::build(const ObjectNode* group, std::vector<MenuEntry>& entries) {
  entries.clear();
  int menus = 0;
  return group && build_into(group, entries, menus);
}

// close_all() comes first because open menus point into the children of the old m_bar.
void MenuUi::set_bar(std::vector<MenuEntry> entries) {
  close_all();
  m_bar = std::move(entries);
  m_bar_hot = m_bar_pressed = -1;
  if (m_bar.empty()) m_bar_shown = false;
}

// Dismissing a pop-up reports 0, so take_choice() yields 0. Closing bar menus reports nothing.
void MenuUi::close_all() {
  const bool popup = m_popup_open;
  m_open.clear();
  m_popup_open = false;
  m_bar_open = -1;
  m_bar_pressed = -1;
  if (popup) report(0);
  // The bar stays only while the cursor is on it.
  m_bar_shown = has_bar() && m_cursor_y >= 0 && m_cursor_y < kBarHeight && m_cursor_x >= 0;
}

// Only the last choice is kept; a second one before take_choice() overwrites the first.
void MenuUi::report(uint32_t id) {
  m_has_choice = true;
  m_choice = id;
}

bool MenuUi::take_choice(uint32_t& id) {
  if (!m_has_choice) return false;
  m_has_choice = false;
  id = m_choice;
  return true;
}

// The menu is as wide as its widest text, plus its widest shortcut with its gap, plus the margins,
// and never narrower than kMinMenuWidth. Its height is both borders plus every row.
void MenuUi::open_menu(const std::vector<MenuEntry>* entries, int x, int y, int cw, int ch) {
  int text = 0, shortcut = 0, height = 2 * kBorder;
  for (const MenuEntry& e : *entries) {
    text = std::max(text, text_width(e.text));
    if (!e.shortcut.empty()) shortcut = std::max(shortcut, kShortcutGap + text_width(e.shortcut));
    height += entry_height(e);
  }
  OpenMenu m;
  m.entries = entries;
  m.rect.width = std::max(kMinMenuWidth, 2 * kBorder + kCheckMargin + text + shortcut + kArrowMargin);
  m.rect.height = height;
  // Kept inside the client area where it fits; a menu larger than the client starts at its
  // corner and what does not fit is cut off.
  m.rect.x = std::max(0, std::min(x, cw - m.rect.width));
  // For example, with y 500, a height of 200 and ch 600, the menu moves up to y 400.
  m.rect.y = std::max(0, std::min(y, ch - m.rect.height));
  // The new menu becomes the back of m_open, the one that keys and move_hot() act on.
  m_open.push_back(m);
}

// m_open is cleared before m_popup is replaced, since open menus point into it. An empty pop-up is
// dismissed at once with 0.
void MenuUi::open_popup(std::vector<MenuEntry> entries, int x, int y, int cw, int ch) {
  m_open.clear();
  m_popup_open = false;
  m_bar_open = -1;
  m_popup = std::move(entries);
  if (m_popup.empty()) {
    report(0);
    return;
  }
  m_popup_open = true;
  // Not armed: the release of the press that opened the pop-up chooses nothing until the mouse
  // moves or a button goes down again.
  m_armed = false;
  // One pixel off the cursor, so that the pointer rests on the border, not on an item.
  open_menu(&m_popup, x + 1, y + 1, cw, ch);
}

// Opens the bar entry's menu under its left edge. It is armed, so a release over an item chooses
// it, and the bar is kept shown while the menu is open.
void MenuUi::open_bar_entry(int index, int cw, int ch) {
  m_open.clear();
  m_bar_open = index;
  m_bar_hot = index;
  m_armed = true;
  const MenuRect r = bar_entry_rect(size_t(index));
  open_menu(&m_bar[size_t(index)].children, r.x, kBarHeight, cw, ch);
  m_bar_shown = true;
}

// Needs the deepest menu's hot entry to be a submenu. The new menu overlaps the parent's right
// border and sits kBorder above the item, so its first row lines up with the item.
void MenuUi::open_submenu(int cw, int ch) {
  const int depth = int(m_open.size()) - 1;
  const OpenMenu& m = m_open.back();
  const MenuEntry& e = (*m.entries)[size_t(m.hot)];
  const MenuRect item = entry_rect(depth, size_t(m.hot));
  const MenuRect parent = m.rect;
  const int x = parent.x + parent.width - kBorder;
  open_menu(&e.children, x, item.y - kBorder, cw, ch);  // invalidates `m` and `e`
  // A submenu that would leave the client on the right opens to the left of its parent.
  MenuRect& r = m_open.back().rect;
  // open_menu() has already clamped r.x, so this test uses the unclamped x.
  if (x + r.width > cw) r.x = std::max(0, parent.x - r.width + kBorder);
}

// close_all() runs before report(), so the id, not a dismissal's 0, is what take_choice() finds.
void MenuUi::choose(const MenuEntry& e) {
  const uint32_t id = e.id;
  m_popup_open = false;  // a choice, not a dismissal
  close_all();
  report(id);
}

// Bar entries are laid left to right from x 0, each its text's width plus padding on both sides;
// an index past the end gives an empty rectangle.
MenuRect MenuUi::bar_entry_rect(size_t index) const {
  if (index >= m_bar.size()) return {};
  int x = 0;
  for (size_t i = 0; i < index; ++i) x += text_width(m_bar[i].text) + 2 * kBarPadding;
  return {x, 0, text_width(m_bar[index].text) + 2 * kBarPadding, kBarHeight};
}

MenuRect MenuUi::menu_rect(int depth) const {
  return depth >= 0 && depth < int(m_open.size()) ? m_open[size_t(depth)].rect : MenuRect{};
}

// The row inside the borders, found by summing the heights of the rows above; an invalid depth or
// index gives an empty rectangle.
MenuRect MenuUi::entry_rect(int depth, size_t index) const {
  if (depth < 0 || depth >= int(m_open.size())) return {};
  const OpenMenu& m = m_open[size_t(depth)];
  if (index >= m.entries->size()) return {};
  int y = m.rect.y + kBorder;
  for (size_t i = 0; i < index; ++i) y += entry_height((*m.entries)[i]);
  return {m.rect.x + kBorder, y, m.rect.width - 2 * kBorder, entry_height((*m.entries)[index])};
}

int MenuUi::bar_entry_at(int x, int y) const {
  if (!has_bar() || y < 0 || y >= kBarHeight || x < 0) return -1;
  for (size_t i = 0; i < m_bar.size(); ++i)
    if (bar_entry_rect(i).contains(x, y)) return int(i);
  return -1;
}

// Searches from the deepest menu up, since submenus overlap their parents. True with index -1 when
// the point is on a border or below the last row; the row walk stops once it passes y.
bool MenuUi::menu_at(int x, int y, int& depth, int& index) const {
  for (int d = int(m_open.size()) - 1; d >= 0; --d) {
    const OpenMenu& m = m_open[size_t(d)];
    if (!m.rect.contains(x, y)) continue;
    depth = d;
    index = -1;
    int top = m.rect.y + kBorder;
    for (size_t i = 0; i < m.entries->size() && top <= y; ++i) {
      const int h = entry_height((*m.entries)[i]);
      if (y < top + h && x >= m.rect.x + kBorder && x < m.rect.x + m.rect.width - kBorder) index = int(i);
      top += h;
    }
    return true;
  }
  return false;
}

// Wraps around: with 4 entries, hot 3 and step 1, the next hot is 0. With no hot entry, +1 starts
// at the first and -1 at the last. At most n tries are made, so a menu of only separators keeps
// its hot as it was.
void MenuUi::move_hot(int step) {
  OpenMenu& m = m_open.back();
  const int n = int(m.entries->size());
  int at = m.hot;
  for (int k = 0; k < n; ++k) {
    at = at < 0 ? (step > 0 ? 0 : n - 1) : (at + step + n) % n;
    if (selectable((*m.entries)[size_t(at)])) {
      m.hot = at;
      return;
    }
  }
}

// A submenu opens with its first selectable row hot; an item is chosen. False for no hot row, a
// disabled row or a separator.
bool MenuUi::activate_hot(int cw, int ch) {
  OpenMenu& m = m_open.back();
  if (m.hot < 0) return false;
  const MenuEntry& e = (*m.entries)[size_t(m.hot)];
  if (!e.enabled || e.separator) return false;
  if (e.submenu) {
    open_submenu(cw, ch);
    if (!m_open.back().entries->empty()) move_hot(1);
    return true;
  }
  choose(e);
  return true;
}

// Depth first: a disabled submenu hides the shortcuts of everything under it. The modifiers must
// match exactly, so Ctrl+S does not fire an entry set to Ctrl+Shift+S.
bool MenuUi::shortcut(const std::vector<MenuEntry>& entries, int key) {
  for (const MenuEntry& e : entries) {
    if (!e.enabled) continue;
    if (e.submenu) {
      if (shortcut(e.children, key)) return true;
    } else if (e.shortcut_key == key && e.shortcut_ctrl == m_ctrl && e.shortcut_shift == m_shift &&
               e.shortcut_alt == m_alt) {
      choose(e);
      return true;
    }
  }
  return false;
}

// For example, with 3 entries, entry 0 open and step -1, k = 1 gives ((0 - 1) % 3 + 3) % 3 = 2.
// When no other entry has a menu, k = n comes back to the open one.
void MenuUi::step_bar(int step, int cw, int ch) {
  // The next entry along the bar that has a menu; entries without one are passed over.
  const int n = int(m_bar.size());
  for (int k = 1; k <= n; ++k) {
    const int at = ((m_bar_open + step * k) % n + n) % n;
    if (!m_bar[size_t(at)].submenu) continue;
    open_bar_entry(at, cw, ch);
    move_hot(1);
    return;
  }
}

// Always true: while a menu is open, every key press is the menu's, unmatched ones included.
bool MenuUi::key_down(int key, int cw, int ch) {
  OpenMenu& m = m_open.back();
  switch (key) {
    case kKeyEscape:
      if (m_open.size() > 1)
        m_open.pop_back();
      else
        close_all();
      return true;
    case kKeyUp:
      move_hot(-1);
      return true;
    case kKeyDown:
      move_hot(1);
      return true;
    case kKeyRight:
      if (m.hot >= 0 && (*m.entries)[size_t(m.hot)].submenu && (*m.entries)[size_t(m.hot)].enabled) {
        activate_hot(cw, ch);
      } else if (m_bar_open >= 0) {
        step_bar(1, cw, ch);
      }
      return true;
    case kKeyLeft:
      if (m_open.size() > 1) {
        m_open.pop_back();
      } else if (m_bar_open >= 0) {
        step_bar(-1, cw, ch);
      }
      return true;
    case kKeyEnter:
    case kKeySpace:
      activate_hot(cw, ch);
      return true;
    default:
      break;
  }
  // A mnemonic picks the first entry with it: a submenu opens, an item is chosen.
  for (size_t i = 0; i < m.entries->size(); ++i) {
    if ((*m.entries)[i].mnemonic != key || !(*m.entries)[i].enabled) continue;
    m.hot = int(i);
    activate_hot(cw, ch);
    return true;
  }
  return true;
}

// The state before the event is recorded so that `changed` tells the caller whether a repaint is
// due. The return value says whether the event was taken from the game.
bool MenuUi::on_event(const platform::Event& e, int cw, int ch, bool& changed) {
  using platform::EventType;
  changed = false;
  const bool was_shown = m_bar_shown;
  const int was_bar_hot = m_bar_hot, was_depth = int(m_open.size());
  const int was_hot = m_open.empty() ? -1 : m_open.back().hot;
  bool took = false;
  switch (e.type) {
    // With nothing open, the bar shows only while the cursor is on its strip inside the client.
    // With menus open, every move is taken, and hovering another bar entry that has a menu
    // switches to it.
    case EventType::MouseMove: {
      m_cursor_x = e.x;
      m_cursor_y = e.y;
      const int bar = bar_entry_at(e.x, e.y);
      if (m_open.empty()) {
        m_bar_shown = has_bar() && e.y >= 0 && e.y < kBarHeight && e.x >= 0 && e.x < cw;
        m_bar_hot = m_bar_shown ? bar : -1;
        break;
      }
      took = true;
      m_armed = true;
      if (m_bar_open >= 0 && bar >= 0 && bar != m_bar_open && m_bar[size_t(bar)].submenu) {
        open_bar_entry(bar, cw, ch);
        break;
      }
      int depth = -1, index = -1;
      if (!menu_at(e.x, e.y, depth, index)) {
        // Beside the menus the deepest one forgets its highlight; the open path stays.
        if (m_open.size() == 1) m_open.back().hot = -1;
        break;
      }
      // Hovering the row whose submenu is already open keeps that submenu; any other row closes
      // the deeper menus and becomes hot, opening its own submenu if it has an enabled one.
      const bool same = m_open[size_t(depth)].hot == index && depth + 1 < int(m_open.size());
      if (!same) {
        m_open.resize(size_t(depth) + 1);
        m_open.back().hot = index;
        if (index >= 0) {
          const MenuEntry& entry = (*m_open.back().entries)[size_t(index)];
          if (entry.submenu && entry.enabled) open_submenu(cw, ch);
        }
      }
      break;
    }
    case EventType::MouseLeave:
      m_cursor_x = m_cursor_y = -1;
      if (m_open.empty()) {
        m_bar_shown = false;
        m_bar_hot = -1;
      }
      break;
    case EventType::MouseButton: {
      const size_t b = size_t(e.button);
      m_cursor_x = e.x;
      m_cursor_y = e.y;
      // A press opens or closes menus; an item is chosen only on release. A press on a bar entry
      // without a menu is remembered until its release.
      if (e.down) {
        const int bar = bar_entry_at(e.x, e.y);
        if (!m_open.empty()) {
          took = true;
          m_armed = true;
          int depth = -1, index = -1;
          if (bar >= 0 && m_bar_open >= 0) {
            if (bar == m_bar_open)
              close_all();
            else if (m_bar[size_t(bar)].submenu)
              open_bar_entry(bar, cw, ch);
          } else if (!menu_at(e.x, e.y, depth, index)) {
            close_all();  // a press beside the menus closes them and goes no further
          }
        } else if (m_bar_shown && bar >= 0) {
          took = true;
          if (m_bar[size_t(bar)].submenu)
            open_bar_entry(bar, cw, ch);
          else
            m_bar_pressed = bar;
        }
        // The release of a taken press is swallowed too, so the game never sees a button go up
        // that it did not see go down; only buttons 0 to 4 are tracked.
        if (took && b < 5) m_swallow_up[b] = true;
        break;
      }
      if (!m_open.empty() && m_armed) {
        int depth = -1, index = -1;
        if (menu_at(e.x, e.y, depth, index) && index >= 0) {
          const MenuEntry& entry = (*m_open[size_t(depth)].entries)[size_t(index)];
          if (entry.enabled && !entry.separator && !entry.submenu) choose(entry);
        }
      } else if (m_bar_pressed >= 0) {
        const int bar = bar_entry_at(e.x, e.y);
        const MenuEntry& entry = m_bar[size_t(m_bar_pressed)];
        m_bar_pressed = -1;
        if (bar >= 0 && &m_bar[size_t(bar)] == &entry && entry.enabled && !entry.separator) choose(entry);
      }
      if (b < 5 && m_swallow_up[b]) {
        m_swallow_up[b] = false;
        took = true;
      }
      break;
    }
    // The wheel belongs to the menus while any is open.
    case EventType::MouseWheel:
      took = !m_open.empty();
      break;
    case EventType::KeyDown:
    case EventType::KeyUp: {
      const bool down = e.type == EventType::KeyDown;
      if (e.key == kKeyCtrl)
        m_ctrl = down;
      else if (e.key == kKeyShift)
        m_shift = down;
      else if (e.key == kKeyAlt)
        m_alt = down;
      if (!down) break;  // a key that goes up is the game's: it may have gone down for it
      if (!m_open.empty()) {
        took = key_down(e.key, cw, ch);
      } else if (!e.repeat && e.key != kKeyCtrl && e.key != kKeyShift && e.key != kKeyAlt) {
        took = shortcut(m_bar, e.key);
      }
      break;
    }
    // Held modifiers are forgotten, since their key-up may go to another window; open menus close
    // and the bar hides.
    case EventType::Deactivated:
      m_ctrl = m_shift = m_alt = false;
      if (!m_open.empty()) close_all();
      m_bar_shown = false;
      break;
    default:
      break;
  }
  // A taken event always counts as a change, so the caller repaints.
  const int now_hot = m_open.empty() ? -1 : m_open.back().hot;
  changed = was_shown != m_bar_shown || was_bar_hot != m_bar_hot || was_depth != int(m_open.size()) ||
            was_hot != now_hot || took;
  return took;
}

// Advances by the same widths as text_width(). Spaces are not handed to the painter, and without a
// painter only the underline is drawn, under the character at byte offset e.underline.
void MenuUi::paint_text(PixelBuffer& frame, int x, int y, const MenuEntry& e, std::string_view text, uint32_t rgb,
                        bool underline) const {
  for (size_t i = 0; i < text.size();) {
    const size_t n = sjis::char_length(text, i);
    const int w = n == 2 ? kFontSize : kFontSize / 2;
    if (m_painter && text[i] != ' ') m_painter(frame, x, y, text.substr(i, n), rgb, MenuUi::kFontSize);
    if (underline && int(i) == e.underline) fill_rect(frame, {x, y + kFontSize - 1, w, 1}, 0xFF000000 | rgb);
    x += w;
    i += n;
  }
}

// Face, outline, then the rows, stopping below the frame. A separator is an etched line, grey over
// white; text is centred in the row, and the shortcut ends kArrowMargin from the right edge.
void MenuUi::paint_menu(PixelBuffer& frame, const OpenMenu& m) const {
  fill_rect(frame, m.rect, kFace);
  outline_rect(frame, m.rect, kEdge);
  int top = m.rect.y + kBorder;
  // Entries below the frame's edge are cut off; the walk stops there.
  for (size_t i = 0; i < m.entries->size() && top < frame.height(); ++i) {
    const MenuEntry& e = (*m.entries)[i];
    const MenuRect r{m.rect.x + kBorder, top, m.rect.width - 2 * kBorder, entry_height(e)};
    top += r.height;
    if (e.separator) {
      fill_rect(frame, {r.x + 2, r.y + r.height / 2 - 1, r.width - 4, 1}, kEdge);
      fill_rect(frame, {r.x + 2, r.y + r.height / 2, r.width - 4, 1}, 0xFFFFFFFF);
      continue;
    }
    const bool hot = int(i) == m.hot;
    if (hot) fill_rect(frame, r, kHighlight);
    const uint32_t colour = !e.enabled ? kGreyText : hot ? kHighlightText : kText;
    const int ty = r.y + (kItemHeight - kFontSize) / 2;
    if (e.checked) {
      // A tick: a short stroke down to the right, a long one up to the right.
      const int cx = r.x + 5, cy = r.y + kItemHeight / 2;
      for (int k = 0; k < 4; ++k) fill_rect(frame, {cx + k, cy - 1 + k, 2, 2}, 0xFF000000 | colour);
      for (int k = 0; k < 7; ++k) fill_rect(frame, {cx + 4 + k, cy + 2 - k, 2, 2}, 0xFF000000 | colour);
    }
    paint_text(frame, r.x + kCheckMargin, ty, e, e.text, colour, true);
    if (!e.shortcut.empty())
      paint_text(frame, r.x + r.width - kArrowMargin - text_width(e.shortcut), ty, e, e.shortcut, colour, false);
    if (e.submenu) {
      // A small triangle pointing right.
      const int ax = r.x + r.width - kArrowMargin + 7, ay = r.y + kItemHeight / 2;
      for (int k = 0; k < 4; ++k) fill_rect(frame, {ax + k, ay - 3 + k, 1, 7 - 2 * k}, 0xFF000000 | colour);
    }
  }
}

// The bar spans the whole frame width, with an entry highlighted while it is hot or open. The
// menus are drawn from the top one down, so submenus lie over their parents.
void MenuUi::paint(PixelBuffer& frame) const {
  if (m_bar_shown && has_bar()) {
    fill_rect(frame, {0, 0, frame.width(), kBarHeight}, kFace);
    fill_rect(frame, {0, kBarHeight - 1, frame.width(), 1}, kEdge);
    for (size_t i = 0; i < m_bar.size(); ++i) {
      const MenuEntry& e = m_bar[i];
      const MenuRect r = bar_entry_rect(i);
      const bool hot = int(i) == m_bar_hot || int(i) == m_bar_open;
      if (hot) fill_rect(frame, r, kHighlight);
      const uint32_t colour = !e.enabled ? kGreyText : hot ? kHighlightText : kText;
      paint_text(frame, r.x + kBarPadding, (kBarHeight - kFontSize) / 2, e, e.text, colour, true);
    }
  }
  for (const OpenMenu& m : m_open) paint_menu(frame, m);
}

}  // namespace koromi::window
