/*
 * Connects scripts to the Input object. The two command handlers decode their arguments through
 * the Vm and forward each given one to Input or to the host's cursor. The system-variable readers
 * and writers map a variable number, plus an index offset o, onto a key slot, the key-code table,
 * a joystick part, the mouse or the dropped files. register_input installs both kinds of handler
 * on the Vm. The handlers reach Input through Context::input and the Vm through Context::vm.
 */
#include "window/input_commands.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "core/error_codes.h"
#include "core/object_tree.h"
#include "format/kmbin_command_table.h"
#include "graphics/graphics.h"
#include "platform/host.h"
#include "vm/vm.h"
#include "window/input.h"

namespace koromi::window {

namespace {

// ----- commands ------------------------------------------------------------------------------

using format::kmbin::arg_id;
using format::kmbin::Cmd;

// Argument ids of the input settings command; each switch is set only when the script gave it.
enum InputArg {
  kKeyboard = arg_id(Cmd::kInputSettings, "keyboard"),
  kJoystick = arg_id(Cmd::kInputSettings, "joystick"),
  kMouse = arg_id(Cmd::kInputSettings, "mouse"),
};

// Returns -1 when the arguments fail to decode, before Input is touched. Each given switch is cut
// to its low byte, so 257 arrives as 1 and -1 as 255.
int cmd_input_settings(Context& ctx) {
  vm::Vm& vm = *ctx.vm;
  if (vm.decode_arguments(vm::Cmd::kInputSettings) != 0) return -1;
  Input& in = *ctx.input;
  if (vm.given(kKeyboard)) in.set_keyboard_switch(uint8_t(vm.arg_int(kKeyboard)));
  if (vm.given(kJoystick)) in.set_joystick_switch(uint8_t(vm.arg_int(kJoystick)));
  if (vm.given(kMouse)) in.set_mouse_switch(uint8_t(vm.arg_int(kMouse)));
  return 0;
}

platform::SystemCursor system_cursor(int64_t n) {
  using platform::SystemCursor;
  static constexpr SystemCursor kShapes[] = {
      SystemCursor::Arrow,       SystemCursor::IBeam,    SystemCursor::Wait,     SystemCursor::Cross,
      SystemCursor::UpArrow,     SystemCursor::SizeNwse, SystemCursor::SizeNesw, SystemCursor::SizeWe,
      SystemCursor::SizeNs,      SystemCursor::SizeAll,  SystemCursor::No,       SystemCursor::Hand,
      SystemCursor::AppStarting, SystemCursor::Help,
  };
  // Only 1 to 13 index the table; 0, negatives and anything above 13 give the arrow, which is also
  // entry 0. For example 11 gives Hand and 14 gives Arrow.
  return n >= 1 && n <= 13 ? kShapes[n] : SystemCursor::Arrow;
}

// Reports a cursor failure in a message box; with no host nothing is shown.
void cursor_box(Context& ctx, const char* text) {
  if (!ctx.host) return;
  platform::MessageBoxRequest box;
  box.text = text;
  ctx.host->boxes().show(box);
}

// Makes the cursor from a layer's image; the image's alpha is the cursor's transparency.
// A missing layer does nothing; a layer the host cannot make a cursor of keeps the old one.
int cursor_from_layer(Context& ctx, std::string_view name, int hot_x, int hot_y) {
  graphics::Graphics* g = ctx.graphics;
  if (!g) return 0;
  std::string path;
  const int kind = g->resolve_layer_name(path, name, SpacesInNames::Refused);
  // A failed name is the only outcome here that returns -1 and so fails the command; every other
  // outcome, success or not, returns 0.
  if (kind & kResolveFailed) return -1;
  // A name ending in "/" names a set.
  const FindMode mode = kind == 1 ? FindMode::Set : FindMode::Index;
  const graphics::LayerRecord* r = graphics::Graphics::record(find_node(g->layer_root(), path, mode));
  if (!r) return 0;
  const PixelBuffer& px = r->base_pixels;
  // The record's width and height must be positive and fit inside its pixel buffer, since width,
  // height and the buffer's pitch are what set_image is given to read the pixels with.
  if (px.empty() || r->width <= 0 || r->height <= 0 || px.width() < r->width || px.height() < r->height) {
    cursor_box(ctx, "CURSOR CreateDIBSection エラー");
    return 0;
  }
  // A hot spot beyond the image would not be a point of the cursor: keep it on its edge.
  hot_x = std::min(hot_x, r->width - 1);
  // Only the upper bound needs a clamp, because cmd_cursor masks hot spots to 0..65535. For a 32
  // by 32 image, a hot_x of -1 arrives as 65535 and becomes 31.
  hot_y = std::min(hot_y, r->height - 1);
  // With no host this branch is taken as well, and cursor_box then shows nothing.
  if (!ctx.host || !ctx.host->cursor().set_image(px.data(), r->width, r->height, px.pitch(), hot_x, hot_y))
    cursor_box(ctx, "CURSOR CreateIconIndirect エラー");
  return 0;
}

enum CursorArg {
  kMode = arg_id(Cmd::kCursor, "mode"),
  kHideDelay = arg_id(Cmd::kCursor, "hide_delay"),
  kShowOnMove = arg_id(Cmd::kCursor, "show_on_move"),
  kShowOnButton = arg_id(Cmd::kCursor, "show_on_button"),
  kShowOnWheel = arg_id(Cmd::kCursor, "show_on_wheel"),
  kX = arg_id(Cmd::kCursor, "x"),
  kY = arg_id(Cmd::kCursor, "y"),
  kShape = arg_id(Cmd::kCursor, "shape"),
  kHotX = arg_id(Cmd::kCursor, "hot_x"),
  kHotY = arg_id(Cmd::kCursor, "hot_y"),
  kLayer = arg_id(Cmd::kCursor, "layer"),
};

// Applies each given argument in a fixed order: mode, hide delay, reshow switches, position,
// system shape, then the layer image. A layer given together with a shape therefore replaces the
// shape. Only a failed decode or a failed layer name returns -1.
int cmd_cursor(Context& ctx) {
  vm::Vm& vm = *ctx.vm;
  if (vm.decode_arguments(vm::Cmd::kCursor) != 0) return -1;
  Input& in = *ctx.input;
  // Mode is clamped to -1..3 and the delay to 0..UINT32_MAX, so out-of-range values take the
  // nearest end rather than wrapping.
  if (vm.given(kMode)) in.set_cursor_mode(int(std::clamp<int64_t>(vm.arg_int(kMode), -1, 3)));
  if (vm.given(kHideDelay)) in.set_cursor_delay(uint32_t(std::clamp<int64_t>(vm.arg_int(kHideDelay), 0, UINT32_MAX)));
  // Reshowing on a move, a button and the wheel are the cursor's three reshow switches, in that order.
  constexpr int kReshow[3] = {kShowOnMove, kShowOnButton, kShowOnWheel};
  for (int which = 0; which < 3; ++which)
    if (vm.given(kReshow[which])) in.set_cursor_reshow(which, vm.arg_int(kReshow[which]) != 0);
  // One coordinate alone moves only that axis: the other one is passed as null.
  if (vm.given(kX) || vm.given(kY)) {
    const int64_t x = vm.arg_int(kX);
    const int64_t y = vm.arg_int(kY);
    in.move_cursor(vm.given(kX) ? &x : nullptr, vm.given(kY) ? &y : nullptr);
  }
  if (vm.given(kShape) && ctx.host) ctx.host->cursor().set_system(system_cursor(vm.arg_int(kShape)));
  if (vm.given(kLayer)) {
    // Hot spots keep their low 16 bits, which makes them 0..65535, and default to 0 when absent;
    // cursor_from_layer then clamps them to the image.
    const int hot_x = vm.given(kHotX) ? int(vm.arg_int(kHotX) & 0xFFFF) : 0;
    const int hot_y = vm.given(kHotY) ? int(vm.arg_int(kHotY) & 0xFFFF) : 0;
    return cursor_from_layer(ctx, vm.arg_text(kLayer), hot_x, hot_y);
  }
  return 0;
}

// ----- system variables ----------------------------------------------------------------------

constexpr int64_t kNoSlot = -1;

// The key-code table of the compiled project: entry k is a key index.
int64_t table_slot(Context& ctx, int64_t entry) {
  // An entry outside the table gives kNoSlot; an entry inside it returns its stored value as the
  // slot.
  const auto& table = ctx.vm->commands().key_codes;
  return entry >= 0 && uint64_t(entry) < table.size() ? table[size_t(entry)] : kNoSlot;
}

int64_t joystick_direction_slot(int64_t joystick, int direction) {
  return joystick >= 0 && joystick < kMaxJoysticks ? joystick_slot(int(joystick), direction) : kNoSlot;
}

// Offset o counts buttons across joysticks: o / kJoystickButtons is the joystick and the remainder
// is the button, stored after the joystick's four direction parts. So o = kJoystickButtons + 2 is
// joystick 1, part 6.
int64_t joystick_button_slot(int64_t o) {
  if (o < 0 || o >= int64_t(kMaxJoysticks) * kJoystickButtons) return kNoSlot;
  return joystick_slot(int(o / kJoystickButtons), 4 + int(o % kJoystickButtons));
}

// The slot a key-state or press-count variable addresses, or kNoSlot.
int64_t addressed_slot(Context& ctx, uint32_t number, int64_t o) {
  // Variable 144 takes the slot number itself as its offset, 1..kKeySlots-1. The ranges 147..275
  // and 281..409 both cover key-code table entries 0..128, the first as states and the second as
  // press counts, so 150 and 284 both address entry 3. 276..279 and 410..413 are the four joystick
  // directions, and 280 and 414 are the joystick buttons.
  if (number == 144) return o >= 1 && o < kKeySlots ? o : kNoSlot;
  if (number >= 147 && number <= 275) return table_slot(ctx, number - 147);
  if (number >= 276 && number <= 279) return joystick_direction_slot(o, int(number - 276));
  if (number == 280 || number == 414) return joystick_button_slot(o);
  if (number >= 281 && number <= 409) return table_slot(ctx, number - 281);
  if (number >= 410 && number <= 413) return joystick_direction_slot(o, int(number - 410));
  return kNoSlot;
}

// Numbers from 281 up read and write press counts; everything below, 280 included, uses the
// counter.
bool is_press_count(uint32_t number) { return number >= 281 && number <= 414; }

int64_t read_input_int(Context& ctx, uint32_t number, int64_t o) {
  const Input& in = *ctx.input;
  switch (number) {
    case 15:
      return int64_t(in.dropped_count());
    // 133 and 134 both read mouse 0, and 135..137 read mice 1..3, so 136 reads mouse(2). The y
    // range 138..142 follows the same pattern.
    case 133:
    case 134:
      return in.mouse(0).x;
    case 135:
    case 136:
    case 137:
      return in.mouse(int(number - 134)).x;
    case 138:
    case 139:
      return in.mouse(0).y;
    case 140:
    case 141:
    case 142:
      return in.mouse(int(number - 139)).y;
    case 145:
      return in.last_key();
    case 146:
      return in.click_flags();
    // 409 reads as 0 without a table lookup.
    case 409:
      return 0;
    default:
      break;
  }
  // 415..542 return the key index stored in table entries 0..127 itself, with 0 for an entry
  // outside the table.
  if (number >= 415 && number <= 542) {
    const int64_t s = table_slot(ctx, number - 415);
    return s == kNoSlot ? 0 : s;
  }
  // The key indices of joystick parts are arithmetic on the offset, with no slot behind.
  if (number >= 543 && number <= 546)
    return int64_t(uint64_t(kJoystickFirstSlot) + uint64_t(kJoystickSlotCount) * uint64_t(o) + (number - 543));
  // The button's key index: for o = kJoystickButtons + 2 this is kJoystickFirstSlot + 4 +
  // kJoystickSlotCount + 2.
  if (number == 547) {
    const int64_t j = o / kJoystickButtons;
    return int64_t(uint64_t(kJoystickFirstSlot + 4) + uint64_t(kJoystickSlotCount) * uint64_t(j) +
                   uint64_t(o % kJoystickButtons));
  }
  const int64_t s = addressed_slot(ctx, number, o);
  if (s == kNoSlot) return 0;
  // Press-count numbers read the slot's press count; all other numbers read its counter.
  const KeySlot& k = in.slot(int(s));
  return is_press_count(number) ? k.presses : k.counter;
}

// Key states and press counts take a plain set whatever the operator; so do the values
// the window procedure records, which scripts write to clear them.
int write_input_int(Context& ctx, uint32_t number, int64_t o, uint8_t, const vm::SysValue& v) {
  Input& in = *ctx.input;
  switch (number) {
    case 15:
      in.set_dropped_count(v.i);
      return 0;
    case 145:
      in.set_last_key(int(v.i));
      return 0;
    case 146:
      in.set_click_flags(int(v.i));
      return 0;
    default:
      break;
  }
  const int64_t s = addressed_slot(ctx, number, o);
  if (s == kNoSlot) return 0;
  if (is_press_count(number))
    in.write_press_count(int(s), v.i);
  else
    in.write_key_state(int(s), v.i);
  return 0;
}

int32_t read_dropped_file(Context& ctx, uint32_t, int64_t o, char* out) {
  std::string path;
  // An offset with no dropped file fails the Vm with an index-range error that names the count,
  // and leaves out empty.
  if (!ctx.input->dropped_file(o, path)) {
    ctx.vm->fail_formatted(kErrorIndexRange, {"dropped file", static_cast<long long>(o), ctx.input->dropped_count()});
    out[0] = 0;
    return 0;
  }
  // At most kTextBuffer - 1 bytes plus a terminator are written to out, so out must hold
  // kTextBuffer bytes; a longer path is cut.
  const size_t n = std::min(path.size(), size_t(vm::kTextBuffer - 1));
  std::memcpy(out, path.data(), n);
  out[n] = 0;
  return int32_t(n);
}

}  // namespace

// Variable numbers and their access: 15 and 144..414 can be written, 133..142 and 415..547 can
// only be read, and 14 is the text of a dropped file.
void register_input(vm::Vm& vm) {
  vm.register_command(vm::Cmd::kInputSettings, cmd_input_settings);
  vm.register_command(vm::Cmd::kCursor, cmd_cursor);

  vm::SystemVariable readable;
  readable.read_int = read_input_int;
  // The writable entry is a copy of the readable one with a writer added, so both read through
  // read_input_int.
  vm::SystemVariable writable = readable;
  writable.write = write_input_int;

  vm.register_system_variable(15, 15, writable);
  vm.register_system_variable(133, 142, readable);
  vm.register_system_variable(144, 146, writable);
  vm.register_system_variable(147, 414, writable);
  vm.register_system_variable(415, 547, readable);

  vm::SystemVariable dropped;
  dropped.read_text = read_dropped_file;
  dropped.type = vm::VarType::Text;
  vm.register_system_variable(14, 14, dropped);
}

}  // namespace koromi::window
