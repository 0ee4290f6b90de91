#pragma once
// The menu tree the scripts build (items and groups under the root set "M0"), the menu
// commands that build and read it, and the tray command's state.
//
// A group is a set of the tree; an item is a leaf whose record holds its caption (an empty
// caption is a separator), whether it is shown and enabled, its check mark and its command
// id. Groups are ordered like layers: by their order number, the newest last among equals.
// Main thread only (the frame thread in frame-thread mode).
#include <cstdint>
#include <memory>
#include <string>

#include "core/context.h"
#include "core/object_tree.h"

namespace koromi::vm {
class Vm;
}

namespace koromi::window {

inline constexpr int kCommandMenuItem = 62;
inline constexpr int kCommandMenuPopup = 63;
inline constexpr int kCommandMenuDelete = 64;
inline constexpr int kCommandMenuQuery = 65;
inline constexpr int kCommandTray = 100;

inline constexpr int kErrorMissingOrder = 100240;
inline constexpr int kErrorMissingText = 100260;
inline constexpr int kErrorMenuNotFound = 101250;

struct MenuItem {
  std::string text;  // Shift-JIS; empty: a separator
  uint8_t shown = 1;
  uint16_t enabled = 1;
  uint8_t checked = 0;
  int64_t command = 0;  // the low 32 bits are the id a choice reports
};

// The notification-area icon as the script last set it. This host has no notification
// area to put it in, so only the state is kept (and read back by nothing else yet).
struct TrayState {
  bool added = false;
  std::string tip;    // Shift-JIS
  std::string layer;  // the layer the icon was to be made from
  std::string menu;   // the group its menu is built from
};

class Menus {
 public:
  explicit Menus(Context& ctx);
  ~Menus();

  ObjectTree& tree() { return *m_tree; }
  // The record of an item node (null for groups and for null).
  static MenuItem* item(ObjectNode* node) {
    return node && !node->is_set() ? static_cast<MenuItem*>(node->payload) : nullptr;
  }
  // The node at a script's menu path, resolved against the menu base ($menu_base), or
  // null; `set` tells whether the path named a group ("g/").
  ObjectNode* find(std::string_view name, bool* set = nullptr);
  TrayState& tray() { return m_tray; }

 private:
  Context& m_ctx;
  std::unique_ptr<ObjectTree> m_tree;
  TrayState m_tray;
};

// Registers the menu item, pop-up, delete and query commands and the tray command; the handlers
// reach the tree through the windows (Context::windows).
void register_menu_commands(vm::Vm& vm);

}  // namespace koromi::window
