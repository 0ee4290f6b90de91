/*
 * Keeps the script-built menu tree and runs the menu item, delete, query and pop-up commands and
 * the tray command on it. Menus owns an ObjectTree and starts it with the group "M0"; item leaves
 * made by the item command carry a heap-allocated MenuItem, and groups get none. find resolves a
 * script path against the menu base text and looks the node up, and every command handler goes
 * through it. Each handler first decodes its arguments through the VM, then reaches Menus through
 * ctx.windows. register_menu_commands binds the handlers to their command codes.
 */
#include "window/menus.h"

#include <algorithm>

#include "core/error_reporter.h"
#include "format/kmbin_command_table.h"
#include "vm/vm.h"
#include "window/main_window.h"

namespace koromi::window {

namespace {

// Given to the tree in the constructor. It deletes the MenuItem an item node owns and clears the
// pointer.
void release_item(ObjectNode& node, void*) {
  delete static_cast<MenuItem*>(node.payload);
  node.payload = nullptr;
}

}  // namespace

Menus::Menus(Context& ctx) : m_ctx(ctx), m_tree(std::make_unique<ObjectTree>(ctx.errors, release_item)) {
  // The default base group that paths resolve against when there is no VM; its order number is 1.
  m_tree->create_node(m_tree->root(), "M0", NodeKind::Set, 1);
}

Menus::~Menus() = default;

ObjectNode* Menus::find(std::string_view name, bool* set) {
  char base[vm::kTextBuffer];
  std::string_view base_view = "M0";
  // With a VM, the base is the script's menu base text. Without one, paths resolve against "M0".
  // No error reporter is passed, so a name that cannot be resolved just yields null here.
  if (m_ctx.vm) base_view = std::string_view(base, size_t(m_ctx.vm->read_text(131, 0, base)));
  std::string path;
  const int kind = resolve_object_path(path, name, base_view, SpacesInNames::Allowed, nullptr);
  if (kind & kResolveFailed) return nullptr;
  // Kind 1 is a group path and is looked up among sets; any other kind is looked up as an item.
  if (set) *set = kind == 1;
  return find_node(m_tree->root(), path, kind == 1 ? FindMode::Set : FindMode::Index);
}

namespace {

using format::kmbin::arg_id;
using format::kmbin::Cmd;

enum ItemArg {
  kPath = arg_id(Cmd::kMenuItem, "path"),
  kText = arg_id(Cmd::kMenuItem, "text"),
  kOrder = arg_id(Cmd::kMenuItem, "order"),
  kShown = arg_id(Cmd::kMenuItem, "shown"),
  kEnabled = arg_id(Cmd::kMenuItem, "enabled"),
  kChecked = arg_id(Cmd::kMenuItem, "checked"),
  kCommand = arg_id(Cmd::kMenuItem, "command")
};

// The order number after a compound assignment: 0 set, 1 add, 2 subtract, 3 multiply,
// 4 divide. An order that would not be above 0 after subtracting becomes 1; a division by
// 0 keeps the order.
int64_t apply_order(int64_t old, int op, int64_t v) {
  // The arithmetic runs on uint64_t, so an add, subtract or multiply that overflows wraps instead
  // of being undefined. INT64_MIN / -1 keeps the old order, like a division by 0. Example: old 3
  // minus 5 gives -2, which becomes 1.
  switch (op) {
    case 1:
      return int64_t(uint64_t(old) + uint64_t(v));
    case 2: {
      const int64_t r = int64_t(uint64_t(old) - uint64_t(v));
      return r > 0 ? r : 1;
    }
    case 3:
      return int64_t(uint64_t(old) * uint64_t(v));
    case 4:
      return v == 0 || (old == INT64_MIN && v == -1) ? old : old / v;
    default:
      return v;
  }
}

int cmd_menu_item(Context& ctx) {
  vm::Vm& vm = *ctx.vm;
  if (vm.decode_arguments(vm::Cmd::kMenuItem) != 0) return -1;
  Menus& menus = ctx.windows->menus();
  const std::string_view name = vm.arg_text(kPath);
  bool group = false;
  ObjectNode* node = menus.find(name, &group);
  // A new node needs an order, and an item also needs a caption; a group needs no text.
  if (!node) {
    if (!group && !vm.given(kText)) return vm.fail_formatted(kErrorMissingText, {name});
    if (!vm.given(kOrder)) return vm.fail_formatted(kErrorMissingOrder, {vm.command_name(kCommandMenuItem), name});
    char base[vm::kTextBuffer];
    const std::string_view base_view(base, size_t(vm.read_text(131, 0, base)));
    std::string path;
    // The path is resolved again, now with the error reporter, so a bad path gets reported; find
    // reported nothing.
    const int kind = resolve_object_path(path, name, base_view, SpacesInNames::Allowed, ctx.errors);
    if (kind & kResolveFailed) return -1;
    // A new node's order counts from 1: "order = 5" gives 5, "order += 5" gives 6, and "order -=
    // 5" gives -4 and so 1.
    const int64_t order = apply_order(1, vm.arg_op(kOrder), vm.arg_int(kOrder));
    node = menus.tree().create_node(menus.tree().root(), path, group ? NodeKind::Set : NodeKind::Leaf, order);
    if (!node) return -1;
    if (!group) node->payload = new MenuItem;
  } else if (vm.given(kOrder)) {
    // An existing node's order is recomputed from its current priority with the given operator.
    set_priority(node, apply_order(node->priority, vm.arg_op(kOrder), vm.arg_int(kOrder)));
  }
  MenuItem* item = Menus::item(node);
  // Groups have no record. For a group, only its creation and order take effect; text, shown,
  // enabled, checked and command are ignored.
  if (!item) return 0;
  if (vm.given(kText)) item->text = std::string(vm.arg_text(kText));
  if (vm.given(kShown)) item->shown = uint8_t(vm.arg_int(kShown));
  if (vm.given(kEnabled)) item->enabled = uint16_t(vm.arg_int(kEnabled));
  if (vm.given(kChecked)) item->checked = uint8_t(vm.arg_int(kChecked));
  if (vm.given(kCommand)) item->command = vm.arg_int(kCommand);
  return 0;
}

int cmd_menu_delete(Context& ctx) {
  vm::Vm& vm = *ctx.vm;
  if (vm.decode_arguments(vm::Cmd::kMenuDelete) != 0) return -1;
  Menus& menus = ctx.windows->menus();
  ObjectNode* node = menus.find(vm.arg_text(arg_id(Cmd::kMenuDelete, "path")));
  // The root group stays: the tree always has its "M0".
  if (node && node->parent && node->parent != menus.tree().root()) menus.tree().free_node(node);
  return 0;
}

enum QueryArg {
  kInto = arg_id(Cmd::kMenuQuery, "into"),
  kQueryPath = arg_id(Cmd::kMenuQuery, "path"),
  kQueryText = arg_id(Cmd::kMenuQuery, "text"),
  kExists = arg_id(Cmd::kMenuQuery, "exists"),
  kQueryOrder = arg_id(Cmd::kMenuQuery, "order"),
  kQueryShown = arg_id(Cmd::kMenuQuery, "shown"),
  kQueryEnabled = arg_id(Cmd::kMenuQuery, "enabled"),
  kQueryChecked = arg_id(Cmd::kMenuQuery, "checked"),
  kQueryCommand = arg_id(Cmd::kMenuQuery, "command")
};

int cmd_menu_query(Context& ctx) {
  vm::Vm& vm = *ctx.vm;
  if (vm.decode_arguments(vm::Cmd::kMenuQuery) != 0) return -1;
  // Without a target there is nowhere to write, so the query does nothing.
  if (!vm.given(kInto)) return 0;
  const vm::ReferenceRegister target = vm.arg_ref(kInto);
  const bool text_target = vm.variable_type(target.variable) == vm::VarType::Text;
  auto put = [&](int64_t v) { return vm.write_int(target.variable, target.offset, v); };
  ObjectNode* node = ctx.windows->menus().find(vm.arg_text(kQueryPath));
  // An unknown path answers 0, or an empty text when the target is a text variable.
  if (!node) return text_target ? vm.write_text(target.variable, target.offset, "") : put(0);
  const MenuItem* item = Menus::item(node);
  const MenuItem none{};
  // A group has no record, so its fields read as a fresh MenuItem: shown 1, enabled 1, checked 0,
  // command 0 and empty text. Only its order is its own.
  const MenuItem& r = item ? *item : none;
  // Only the first requested field in this order is written. Asking for both exists and text gives
  // 1.
  static constexpr int kOrder[] = {kExists,       kQueryShown,   kQueryEnabled, kQueryOrder,
                                   kQueryChecked, kQueryCommand, kQueryText};
  for (int id : kOrder) {
    if (!vm.given(id)) continue;
    switch (id) {
      case kExists:
        return put(1);
      case kQueryShown:
        return put(r.shown);
      case kQueryEnabled:
        return put(r.enabled);
      case kQueryOrder:
        return put(node->priority);
      case kQueryChecked:
        return put(r.checked);
      case kQueryCommand:
        return put(r.command);
      case kQueryText:
        return vm.write_text(target.variable, target.offset, r.text);
      default:
        break;
    }
  }
  return 0;
}

enum PopupArg { kPopupPath = arg_id(Cmd::kMenuPopup, "path"), kPopupNow = arg_id(Cmd::kMenuPopup, "now") };

int cmd_menu_popup(Context& ctx) {
  vm::Vm& vm = *ctx.vm;
  if (vm.decode_arguments(vm::Cmd::kMenuPopup) != 0) return -1;
  // Only "now = 1" opens the menu; any other call just decodes its arguments.
  if (!vm.given(kPopupNow) || vm.arg_int(kPopupNow) != 1) return 0;
  const std::string_view name = vm.arg_text(kPopupPath);
  ObjectNode* group = ctx.windows->menus().find(name);
  // The path must name a group; an item or an unknown path is an error.
  if (!group || !group->is_set())
    return vm.fail_formatted(kErrorMenuNotFound, {vm.command_name(kCommandMenuPopup), name});
  // A tree too large for one menu set shows nothing and reports no choice.
  ctx.windows->open_popup_menu(group);
  return 0;
}

enum TrayArg {
  kAction = arg_id(Cmd::kTrayIcon, "action"),
  kTip = arg_id(Cmd::kTrayIcon, "tip"),
  kLayer = arg_id(Cmd::kTrayIcon, "layer"),
  kMenu = arg_id(Cmd::kTrayIcon, "menu")
};

int cmd_tray(Context& ctx) {
  vm::Vm& vm = *ctx.vm;
  if (vm.decode_arguments(vm::Cmd::kTrayIcon) != 0) return -1;
  TrayState& tray = ctx.windows->menus().tray();
  if (vm.given(kTip)) tray.tip = std::string(vm.arg_text(kTip));
  if (vm.given(kLayer)) tray.layer = std::string(vm.arg_text(kLayer));
  if (vm.given(kMenu)) tray.menu = std::string(vm.arg_text(kMenu));
  // Action 1 marks the icon as added, and any other value clears it; nothing is displayed.
  if (vm.given(kAction)) tray.added = vm.arg_int(kAction) == 1;
  return 0;
}

}  // namespace

void register_menu_commands(vm::Vm& vm) {
  vm.register_command(vm::Cmd::kMenuItem, cmd_menu_item);
  vm.register_command(vm::Cmd::kMenuPopup, cmd_menu_popup);
  vm.register_command(vm::Cmd::kMenuDelete, cmd_menu_delete);
  vm.register_command(vm::Cmd::kMenuQuery, cmd_menu_query);
  vm.register_command(vm::Cmd::kTrayIcon, cmd_tray);
}

}  // namespace koromi::window
