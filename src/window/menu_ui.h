#pragma once
// The menus the engine draws itself, since the host has no native menus: the main
// window's menu bar and the pop-up menus, with checks, separators, disabled items,
// submenus, keyboard navigation, mnemonics ("&F") and shortcuts written after a tab
// ("Save\tCtrl+S").
//
// The bar is an overlay along the top edge of the main window's client area: it shows
// while the cursor is within its height from the top (or a menu of it is open), in a
// window as in full screen, so the game's picture keeps its size and place and the mouse
// mapping never changes (docs/decisions.md, "Windows: menus"). Menus are drawn over the
// presented frame in client pixels, unscaled, with fixed character cells: a one-byte
// character is half the font size wide, a two-byte one the font size, so the layout does
// not depend on the installed fonts.
//
// The game keeps running while a menu is open; the menus take the mouse and the keys
// meanwhile (a key or button that went down before stays the game's until it goes up).
// A choice is reported once through take_choice(): the item's command id, or 0 when a
// pop-up menu closed without one.
//
// Threads: main thread only.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/pixel_buffer.h"
#include "platform/events.h"

namespace koromi {
struct ObjectNode;
}

namespace koromi::window {

// Draws one Shift-JIS character (one or two bytes) of `size` pixels with its cell's
// top-left corner at (x, y), in colour 0xRRGGBB, composited over the frame.
using MenuCharacterPainter =
    std::function<void(PixelBuffer& frame, int x, int y, std::string_view character, uint32_t rgb, int size)>;

struct MenuEntry {
  std::string text;      // Shift-JIS caption without its '&' marks
  std::string shortcut;  // the part after a tab, shown right-aligned
  int underline = -1;    // byte offset in `text` of the mnemonic character, or -1
  int mnemonic = 0;      // 'A'..'Z' or '0'..'9' (the virtual-key code), or 0
  uint32_t id = 0;       // the command id a choice reports
  bool enabled = true;
  bool checked = false;
  bool separator = false;
  bool submenu = false;  // a group: `children` is what opens from it
  std::vector<MenuEntry> children;
  // A parsed shortcut: a virtual-key code and the modifiers it needs (0 when none).
  int shortcut_key = 0;
  bool shortcut_ctrl = false, shortcut_shift = false, shortcut_alt = false;
};

struct MenuRect {
  int x = 0, y = 0, width = 0, height = 0;
  bool contains(int px, int py) const { return px >= x && py >= y && px < x + width && py < y + height; }
};

// Plain rectangles for the engine-drawn controls (clipped to the frame; colours 0xAARRGGBB).
void fill_rect(PixelBuffer& frame, MenuRect r, uint32_t argb);
void outline_rect(PixelBuffer& frame, MenuRect r, uint32_t argb);

class MenuUi {
 public:
  static constexpr int kFontSize = 16;
  static constexpr int kBarHeight = 20;
  static constexpr int kItemHeight = 20;
  static constexpr int kSeparatorHeight = 8;
  static constexpr int kBorder = 2;
  static constexpr int kCheckMargin = 20;  // left of the caption: the check mark
  static constexpr int kArrowMargin = 20;  // right of the caption: the submenu arrow
  static constexpr int kBarPadding = 8;    // each side of a bar entry's caption
  static constexpr int kShortcutGap = 24;
  static constexpr int kMinMenuWidth = 80;
  // A menu set holds at most this many menus (the bar or the pop-up itself and its submenus).
  static constexpr int kMaxMenusPerSet = 127;

  // The entries of a group of the menu tree, in order, leaving out items not shown. A
  // group with members becomes a submenu captioned with the group's name. False when the
  // set would need more than kMaxMenusPerSet menus (`entries` is then unusable).
  static bool build(const ObjectNode* group, std::vector<MenuEntry>& entries);
  // A caption as the entry shows it: '&' marks the next character as the mnemonic, "&&" is
  // a '&', and a tab starts the shortcut.
  static void parse_caption(std::string_view caption, MenuEntry& entry);
  // The pixel width of a Shift-JIS text in the menus' cells.
  static int text_width(std::string_view text);

  void set_painter(MenuCharacterPainter painter) { m_painter = std::move(painter); }

  // The main window's menu bar (no entries: no bar). Closes whatever menu is open.
  void set_bar(std::vector<MenuEntry> entries);
  bool has_bar() const { return !m_bar.empty(); }
  // Opens a pop-up menu with its corner at client point (x, y), kept inside `client`. An
  // empty menu closes at once and reports 0.
  void open_popup(std::vector<MenuEntry> entries, int x, int y, int client_width, int client_height);
  // Closes every open menu; a pop-up menu reports 0.
  void close_all();

  // The menus' share of a host event (main-window client coordinates). True when the
  // menus took it and the game must not see it. `changed` tells that the picture of the
  // menus changed and the window needs painting.
  bool on_event(const platform::Event& e, int client_width, int client_height, bool& changed);

  // The next choice, once: true with its id.
  bool take_choice(uint32_t& id);

  // Whether anything is to be drawn over the frame, and drawing it.
  bool visible() const { return m_bar_shown || !m_open.empty(); }
  void paint(PixelBuffer& frame) const;

  // --- for tests and for drawing ---
  bool bar_shown() const { return m_bar_shown; }
  // The cursor as the last mouse event placed it (client coordinates; -1 when outside).
  int cursor_x() const { return m_cursor_x; }
  int cursor_y() const { return m_cursor_y; }
  int open_depth() const { return int(m_open.size()); }
  // The bar entry's place; an empty rectangle when there is none.
  MenuRect bar_entry_rect(size_t index) const;
  // The rectangle of open menu `depth` (0 the first) and of its entry `index` in it.
  MenuRect menu_rect(int depth) const;
  MenuRect entry_rect(int depth, size_t index) const;
  int hot(int depth) const { return depth >= 0 && depth < int(m_open.size()) ? m_open[size_t(depth)].hot : -1; }

 private:
  struct OpenMenu {
    const std::vector<MenuEntry>* entries = nullptr;
    MenuRect rect;
    int hot = -1;
  };
  void open_menu(const std::vector<MenuEntry>* entries, int x, int y, int client_width, int client_height);
  void open_bar_entry(int index, int client_width, int client_height);
  void open_submenu(int client_width, int client_height);
  void step_bar(int step, int client_width, int client_height);
  void choose(const MenuEntry& entry);
  void report(uint32_t id);
  int bar_entry_at(int x, int y) const;
  // The deepest open menu holding the point and the entry under it (-1 on its border).
  bool menu_at(int x, int y, int& depth, int& index) const;
  void move_hot(int step);
  bool activate_hot(int client_width, int client_height);
  bool key_down(int key, int client_width, int client_height);
  bool shortcut(const std::vector<MenuEntry>& entries, int key);
  void paint_text(PixelBuffer& frame, int x, int y, const MenuEntry& e, std::string_view text, uint32_t rgb,
                  bool underline) const;
  void paint_menu(PixelBuffer& frame, const OpenMenu& menu) const;

  MenuCharacterPainter m_painter;
  std::vector<MenuEntry> m_bar;
  std::vector<MenuEntry> m_popup;
  std::vector<OpenMenu> m_open;
  bool m_popup_open = false;  // m_open[0] is the pop-up menu (else a bar entry's menu)
  int m_bar_open = -1;        // the bar entry whose menu is open
  int m_bar_hot = -1;
  int m_bar_pressed = -1;  // a bar entry without a menu, pressed and not yet released
  bool m_bar_shown = false;
  bool m_armed = false;       // the pointer moved or pressed since the pop-up opened
  bool m_swallow_up[5] = {};  // buttons whose press the menus took
  bool m_ctrl = false, m_shift = false, m_alt = false;
  int m_cursor_x = -1, m_cursor_y = -1;
  bool m_has_choice = false;
  uint32_t m_choice = 0;
};

}  // namespace koromi::window
