/*
 * Runs the script commands for window settings, the main and sub-windows, hiding and querying
 * windows, and the message and input boxes, then registers them with the VM. Every handler first
 * decodes its arguments, then reads each option only when the script gave it, clamping numbers
 * into the ranges the windows take. Window state lives in the per-index WindowRecord kept by
 * Windows and in the host window behind it. cmd_window applies its options in a fixed order, so a
 * new window exists before the options that act on the host window, and a failing layer, menu,
 * drag or shape option stops the rest. Queries answer one field per call, and the input dialog
 * reruns its instruction until the player answers.
 */
#include "window/window_commands.h"

#include <algorithm>
#include <string>

#include "core/object_tree.h"
#include "format/kmbin_command_table.h"
#include "graphics/graphics.h"
#include "platform/host.h"
#include "platform/text_encoding.h"
#include "vm/vm.h"
#include "window/input.h"
#include "window/main_window.h"
#include "window/menus.h"

namespace koromi::window {

namespace {

using graphics::Size;

// ----- window settings (93) -------------------------------------------------------------

using format::kmbin::arg_id;
using format::kmbin::Cmd;

enum SettingsArg {
  kNoScreenSaver = arg_id(Cmd::kWindowSettings, "no_screensaver"),
  kBackground = arg_id(Cmd::kWindowSettings, "background"),
  kLogicalWidth = arg_id(Cmd::kWindowSettings, "width"),
  kLogicalHeight = arg_id(Cmd::kWindowSettings, "height"),
  kTimer1 = arg_id(Cmd::kWindowSettings, "timer1")
};

int cmd_window_settings(Context& ctx) {
  vm::Vm& vm = *ctx.vm;
  if (vm.decode_arguments(vm::Cmd::kWindowSettings) != 0) return -1;
  Windows& ws = *ctx.windows;
  if (vm.given(kNoScreenSaver)) ws.suppress_screen_saver(vm.arg_int(kNoScreenSaver) != 0);
  // Switched only by a script of the window in front: a game in the background cannot
  // give itself the right to keep running there.
  if (vm.given(kBackground) && ws.record(0).active) vm.set_run_while_inactive(vm.arg_int(kBackground) != 0);
  // The logical screen changes only when both sides are given and positive. Each side is capped at
  // kMaxImageWidth: 640 by 480 stays 640 by 480, and a larger side becomes the cap.
  if (vm.given(kLogicalWidth) && vm.given(kLogicalHeight) && vm.arg_int(kLogicalWidth) > 0 &&
      vm.arg_int(kLogicalHeight) > 0) {
    const int64_t w = std::min<int64_t>(vm.arg_int(kLogicalWidth), kMaxImageWidth);
    const int64_t h = std::min<int64_t>(vm.arg_int(kLogicalHeight), kMaxImageWidth);
    ws.set_logical_size({int(w), int(h)});
  }
  // Timer switches 1 to 4 take the arguments kTimer1 to kTimer1 + 3, so those argument ids must
  // stay consecutive in the command table.
  for (int k = 1; k <= 4; ++k)
    if (vm.given(kTimer1 + k - 1)) vm.set_timer_switch(k, vm.arg_int(kTimer1 + k - 1));
  return 0;
}

// ----- window (105), hide (106), query (107) --------------------------------------------

enum WindowArg {
  kIndex = arg_id(Cmd::kWindow, "index"),
  kTitle = arg_id(Cmd::kWindow, "title"),
  kOpacity = arg_id(Cmd::kWindow, "opacity"),
  kVisible = arg_id(Cmd::kWindow, "visible"),
  kX = arg_id(Cmd::kWindow, "x"),
  kY = arg_id(Cmd::kWindow, "y"),
  kZOrder = arg_id(Cmd::kWindow, "z_order"),
  kWidth = arg_id(Cmd::kWindow, "width"),
  kHeight = arg_id(Cmd::kWindow, "height"),
  kOuterWidth = arg_id(Cmd::kWindow, "outer_width"),
  kOuterHeight = arg_id(Cmd::kWindow, "outer_height"),
  kForeground = arg_id(Cmd::kWindow, "foreground"),
  kMaximiseBox = arg_id(Cmd::kWindow, "maximize_box"),
  kScreenMode = arg_id(Cmd::kWindow, "screen_mode"),
  kMinimise = arg_id(Cmd::kWindow, "minimize"),
  kToggleMaximise = arg_id(Cmd::kWindow, "toggle_maximize"),
  kCanMaximise = arg_id(Cmd::kWindow, "can_maximize"),
  kCanMinimise = arg_id(Cmd::kWindow, "can_minimize"),
  kCloseMode = arg_id(Cmd::kWindow, "close_mode"),
  kFlashTimeout = arg_id(Cmd::kWindow, "flash_timeout"),
  kFlashCount = arg_id(Cmd::kWindow, "flash_count"),
  kLayer = arg_id(Cmd::kWindow, "layer"),
  kMenuBar = arg_id(Cmd::kWindow, "menu"),
  kShape = arg_id(Cmd::kWindow, "shape"),
  kDragLayer = arg_id(Cmd::kWindow, "drag"),
  kResizable = arg_id(Cmd::kWindow, "resizable"),
};

// The logical size a window is opened with when no width or height is given.
constexpr int kNewWindowSide = 128;

// A size from the script, kept within what a window can show.
int window_side(int64_t v) { return int(std::clamp<int64_t>(v, 1, kMaxImageWidth)); }

// Makes the layer at `name` the set window `index` shows. A set of no size cannot be
// shown: the player is told and the engine ends.
int show_layer_set(Context& ctx, int index, std::string_view name) {
  vm::Vm& vm = *ctx.vm;
  graphics::Graphics* g = ctx.graphics;
  // Without graphics there are no layers, so the option is accepted and ignored.
  if (!g) return 0;
  std::string path;
  const int kind = g->resolve_layer_name(path, name, SpacesInNames::Refused);
  if (kind & kResolveFailed) return -1;
  // A set path is looked up among sets and any other kind matches any node; a node without a layer
  // record is then treated as not found.
  ObjectNode* node = find_node(g->layer_root(), path, kind == 1 ? FindMode::Set : FindMode::Any);
  const graphics::LayerRecord* r = graphics::Graphics::record(node);
  if (!node || !r) return vm.fail_formatted(kErrorLayerNotFound, {vm.command_name(kCommandWindow), name});
  if (r->width <= 0 || r->height <= 0) {
    // The box is shown only when there is a host; the quit flag is set either way.
    if (ctx.host) {
      platform::MessageBoxRequest box;
      box.text = "サイズが 0x0 のレイヤセットを表示対象に指定することは出来ません。";
      ctx.host->boxes().show(box);
    }
    ctx.run.quit = true;
    return -1;
  }
  // The node becomes the window's picture and is marked along with its ancestors. Then the main
  // window or the sub-windows are presented again.
  g->set_display(index, node);
  g->mark_node_and_ancestors(node);
  if (index == 0)
    ctx.windows->present_main(PresentReason::Repaint);
  else
    ctx.windows->present_subs(PresentReason::Repaint);
  return 0;
}

// The menu bar of a window from a group of the menu tree; an empty path removes it. Only
// the main window draws a bar: a sub-window's is checked and otherwise ignored.
int set_menu_bar(Context& ctx, int index, std::string_view path) {
  vm::Vm& vm = *ctx.vm;
  Windows& ws = *ctx.windows;
  const ObjectNode* group = nullptr;
  if (!path.empty()) {
    // The path must name a group of the menu tree; an item or an unknown path fails the command.
    ObjectNode* node = ws.menus().find(path);
    if (!node || !node->is_set())
      return vm.fail_formatted(kErrorLayerNotFound, {vm.command_name(kCommandWindow), path});
    group = node;
  }
  // A sub-window's bar is checked above but never stored.
  if (index == 0) ws.set_menu_bar(group);
  return 0;
}

// The layer a window option names, with its resolved path; null after reporting a name
// that cannot be resolved or names no layer.
const graphics::LayerRecord* window_option_layer(Context& ctx, std::string_view name, std::string& path) {
  vm::Vm& vm = *ctx.vm;
  const int kind = ctx.graphics->resolve_layer_name(path, name, SpacesInNames::Refused);
  // A name that cannot be resolved returns null here without a further message.
  if (kind & kResolveFailed) return nullptr;
  const graphics::LayerRecord* layer =
      graphics::Graphics::record(find_node(ctx.graphics->layer_root(), path, FindMode::Any));
  if (!layer) vm.fail_formatted(kErrorLayerNotFound, {vm.command_name(kCommandWindow), name});
  return layer;
}

// The layer whose coloured pixels move the window when pressed; an empty name: none. Only
// the main window is dragged this way (a sub-window's is kept and not used).
int set_drag_layer(Context& ctx, WindowRecord& r, std::string_view name) {
  // The drag layer is cleared first, so an empty name and a failed lookup both leave the window
  // without one.
  r.drag_layer.clear();
  if (name.empty() || !ctx.graphics) return 0;
  std::string path;
  if (!window_option_layer(ctx, name, path)) return -1;
  // The resolved path is stored, not the name as the script wrote it.
  r.drag_layer = path;
  return 0;
}

// The main window's shape from a layer's picture; an empty name gives the plain window
// back. Sub-windows keep their rectangle.
int set_window_shape(Context& ctx, int index, std::string_view name) {
  if (index != 0 || !ctx.graphics) return 0;
  if (name.empty()) {
    ctx.windows->set_shape(nullptr);
    return 0;
  }
  std::string path;
  const graphics::LayerRecord* layer = window_option_layer(ctx, name, path);
  if (!layer) return -1;
  // The shape takes the layer's base pixels by pointer.
  ctx.windows->set_shape(&layer->base_pixels);
  return 0;
}

int cmd_window(Context& ctx) {
  vm::Vm& vm = *ctx.vm;
  if (vm.decode_arguments(vm::Cmd::kWindow) != 0) return -1;
  Windows& ws = *ctx.windows;
  const int64_t n = vm.arg_int(kIndex);
  // An index outside the window records fails the command.
  if (n < 0 || n >= kWindowRecords) return vm.fail(kErrorMainWindowRefuses);
  const int index = int(n);
  WindowRecord& r = ws.record(index);
  // The main window refuses z order 3 and close mode 3, which sub-windows accept.
  if (index == 0 && vm.given(kZOrder) && vm.arg_int(kZOrder) == 3) return vm.fail(kErrorMainWindowRefuses);
  if (index == 0 && vm.given(kCloseMode) && vm.arg_int(kCloseMode) == 3) return vm.fail(kErrorMainWindowRefuses);

  // A window not yet created starts from 128 by 128. Each given side replaces its value through
  // window_side, so a width of 0 becomes 1.
  Size logical = r.created ? r.logical : Size{kNewWindowSide, kNewWindowSide};
  if (vm.given(kWidth)) logical.width = window_side(vm.arg_int(kWidth));
  if (vm.given(kHeight)) logical.height = window_side(vm.arg_int(kHeight));
  // An existing window takes the new logical size now; a new one gets it through open_window
  // below.
  if (r.created && (vm.given(kWidth) || vm.given(kHeight))) {
    if (index == 0)
      ws.set_logical_size(logical);
    else
      ws.set_sub_logical_size(index, logical);
  }
  platform::Window* w = ws.host_window(index);
  // The window's size on the desktop; the other side follows the logical screen's ratio.
  const bool plain = index != 0 || (ws.screen().mode == ScreenMode::Windowed && !ws.screen().maximised);
  // Outer sizes apply only to a created window that is a sub-window, or the main window while
  // windowed and not maximised; a window being created here ignores them. With logical 640 by 480,
  // outer width 800 gives 800 by 600. When both are given, the height branch runs last and wins:
  // outer height 300 gives 400 by 300.
  if (r.created && w && plain && (vm.given(kOuterWidth) || vm.given(kOuterHeight))) {
    const platform::MonitorInfo m = w->monitor();
    const Size l = r.logical;
    Size client;
    if (vm.given(kOuterWidth)) {
      // Clamped to the monitor's width; the max keeps the clamp range valid when the monitor
      // reports 0.
      client.width = int(std::clamp<int64_t>(vm.arg_int(kOuterWidth), 1, std::max(m.width, 1)));
      client.height = std::max(1, int(int64_t(client.width) * l.height / std::max(l.width, 1)));
    }
    if (vm.given(kOuterHeight)) {
      client.height = int(std::clamp<int64_t>(vm.arg_int(kOuterHeight), 1, std::max(m.height, 1)));
      client.width = std::max(1, int(int64_t(client.height) * l.width / std::max(l.height, 1)));
    }
    w->set_client_size(client.width, client.height);
  }
  bool made = false;
  // Creating a window needs a title. If the host cannot open the window, the command ends with 0
  // and no further option is applied.
  if (!r.created) {
    if (!vm.given(kTitle)) return vm.fail(kErrorNewWindowWithoutTitle);
    if (!ws.open_window(index, vm.arg_text(kTitle), logical)) return 0;
    made = true;
    w = ws.host_window(index);
  }
  // A new window already got its title from open_window.
  if (vm.given(kTitle) && !made) ws.set_title(index, vm.arg_text(kTitle));
  if (vm.given(kOpacity)) {
    r.opacity = int(std::clamp<int64_t>(vm.arg_int(kOpacity), 0, 255));
    if (w) w->set_opacity(r.opacity);
  }
  if (vm.given(kVisible)) ws.set_visible(index, vm.arg_int(kVisible) >= 1);
  if ((vm.given(kX) || vm.given(kY)) && w) {
    // The current position is read first, so an option that names only x or only y keeps the other
    // coordinate.
    int x = 0, y = 0;
    w->position(x, y);
    if (vm.given(kX)) x = int(std::clamp<int64_t>(vm.arg_int(kX), -65536, 65536));
    if (vm.given(kY)) y = int(std::clamp<int64_t>(vm.arg_int(kY), -65536, 65536));
    w->set_position(x, y);
  }
  if (vm.given(kZOrder)) {
    // The z order is clamped to 0..3 and stored. Only 1 makes the host window topmost; every other
    // value clears topmost.
    r.z_order = int(std::clamp<int64_t>(vm.arg_int(kZOrder), 0, 3));
    // "Bottom" and "just above the main window" have no counterpart on this host beyond
    // leaving the top: the window manager stacks the rest.
    if (w) w->set_topmost(r.z_order == 1);
  }
  if (vm.given(kCanMaximise)) r.maximise_allowed = vm.arg_int(kCanMaximise) != 0;
  if (vm.given(kCanMinimise)) r.minimise_allowed = vm.arg_int(kCanMinimise) != 0;
  // Close modes out of range clamp to the nearest of 0..3.
  if (vm.given(kCloseMode)) r.close = CloseBehaviour(std::clamp<int64_t>(vm.arg_int(kCloseMode), 0, 3));
  // The flash count is clamped to 0..1000 before it reaches the host window.
  if (vm.given(kFlashCount) && w) w->flash(int(std::clamp<int64_t>(vm.arg_int(kFlashCount), 0, 1000)));
  // Each of these four options stops the command when it fails, so the options after it are not
  // applied.
  if (vm.given(kLayer) && show_layer_set(ctx, index, vm.arg_text(kLayer)) != 0) return -1;
  if (vm.given(kMenuBar) && set_menu_bar(ctx, index, vm.arg_text(kMenuBar)) != 0) return -1;
  if (vm.given(kDragLayer) && set_drag_layer(ctx, r, vm.arg_text(kDragLayer)) != 0) return -1;
  if (vm.given(kShape) && set_window_shape(ctx, index, vm.arg_text(kShape)) != 0) return -1;
  // The main window's maximise box changes only in windowed mode, while sub-windows always take
  // it. Only the value 1 turns it on.
  if (vm.given(kMaximiseBox) && (index != 0 || ws.screen().mode == ScreenMode::Windowed))
    r.maximise_box = vm.arg_int(kMaximiseBox) == 1;
  if (vm.given(kForeground) && vm.arg_int(kForeground) == 1 && w) w->raise();
  // Only the main window switches screen modes: 1 means full screen, and any other value means
  // windowed.
  if (vm.given(kScreenMode) && index == 0)
    ws.switch_screen_mode(vm.arg_int(kScreenMode) == 1 ? ScreenMode::FullScreen : ScreenMode::Windowed);
  if (vm.given(kMinimise) && w) {
    const int64_t how = vm.arg_int(kMinimise);
    // 1 minimises the window; 2 minimises and hides it. 0 raises the window, shows it if hidden
    // and presents it again. Other values do nothing.
    if (how == 1 || how == 2) {
      w->minimise();
      if (how == 2) ws.set_visible(index, false);
    } else if (how == 0) {
      w->raise();
      if (!r.visible) ws.set_visible(index, true);
      if (index == 0)
        ws.present_main(PresentReason::Repaint);
      else
        ws.present_subs(PresentReason::Repaint);
    }
  }
  // Ignored when the script has turned maximising off with can_maximize.
  if (vm.given(kToggleMaximise) && w && r.maximise_allowed) {
    if (w->maximised())
      w->restore();
    else
      w->maximise();
  }
  if (vm.given(kResizable) && index == 0) ws.set_resizable(vm.arg_int(kResizable) != 0);
  ws.update_sub_geometry();
  return 0;
}

int cmd_window_hide(Context& ctx) {
  vm::Vm& vm = *ctx.vm;
  if (vm.decode_arguments(vm::Cmd::kWindowHide) != 0) return -1;
  const int64_t index = vm.arg_int(arg_id(Cmd::kWindowHide, "index"));
  // The main window cannot be hidden this way; other indices outside the records are ignored
  // without an error.
  if (index == 0) return vm.fail(kErrorHideMainWindow);
  if (index > 0 && index < kWindowRecords) ctx.windows->set_visible(int(index), false);
  return 0;
}

enum QueryArg {
  kQueryIndex = arg_id(Cmd::kWindowQuery, "index"),
  kQueryInto = arg_id(Cmd::kWindowQuery, "into"),
  kExists = arg_id(Cmd::kWindowQuery, "exists"),
  kQueryOpacity = arg_id(Cmd::kWindowQuery, "opacity"),
  kQueryVisible = arg_id(Cmd::kWindowQuery, "visible"),
  kActive = arg_id(Cmd::kWindowQuery, "active"),
  kQueryTitle = arg_id(Cmd::kWindowQuery, "title"),
  kLeft = arg_id(Cmd::kWindowQuery, "x"),
  kTop = arg_id(Cmd::kWindowQuery, "y"),
  kLogicalW = arg_id(Cmd::kWindowQuery, "width"),
  kLogicalH = arg_id(Cmd::kWindowQuery, "height"),
  kClientW = arg_id(Cmd::kWindowQuery, "client_width"),
  kClientH = arg_id(Cmd::kWindowQuery, "client_height"),
  kDisplay = arg_id(Cmd::kWindowQuery, "display"),
  kQueryScreenMode = arg_id(Cmd::kWindowQuery, "screen_mode"),
  kMaximised = arg_id(Cmd::kWindowQuery, "maximized"),
  kMinimised = arg_id(Cmd::kWindowQuery, "minimized"),
};

int cmd_window_query(Context& ctx) {
  vm::Vm& vm = *ctx.vm;
  if (vm.decode_arguments(vm::Cmd::kWindowQuery) != 0) return -1;
  if (!vm.given(kQueryInto)) return 0;
  Windows& ws = *ctx.windows;
  const vm::ReferenceRegister target = vm.arg_ref(kQueryInto);
  const bool text_target = vm.variable_type(target.variable) == vm::VarType::Text;
  auto put = [&](int64_t v) { return vm.write_int(target.variable, target.offset, v); };
  const int64_t n = vm.arg_int(kQueryIndex);
  // An index outside the records, a window not yet created, or one without a host window answers
  // 0, or an empty text for a text target.
  const WindowRecord* r = n >= 0 && n < kWindowRecords ? &ws.record(int(n)) : nullptr;
  platform::Window* w = r ? ws.host_window(r->index) : nullptr;
  if (!r || !r->created || !w) return text_target ? vm.write_text(target.variable, target.offset, "") : put(0);
  // Only the first requested field in this order is written.
  static constexpr int kOrder[] = {kExists,    kQueryOpacity, kQueryVisible, kActive,  kQueryTitle, kLeft,
                                   kTop,       kLogicalW,     kLogicalH,     kClientW, kClientH,    kQueryScreenMode,
                                   kMaximised, kDisplay,      kMinimised};
  for (int id : kOrder) {
    if (!vm.given(id)) continue;
    int x = 0, y = 0;
    switch (id) {
      case kExists:
        return put(1);
      case kQueryOpacity:
        return put(r->opacity);
      case kQueryVisible:
        return put(r->visible ? 1 : 0);
      case kActive:
        return put(r->active ? 1 : 0);
      case kQueryTitle:
        return vm.write_text(target.variable, target.offset, r->title);
      case kLeft:
        w->position(x, y);
        return put(x);
      case kTop:
        w->position(x, y);
        return put(y);
      case kLogicalW:
        return put(r->logical.width);
      case kLogicalH:
        return put(r->logical.height);
      case kClientW:
        w->client_size(x, y);
        return put(x);
      case kClientH:
        w->client_size(x, y);
        return put(y);
      case kQueryScreenMode:
        // Answers 1 only for the main window in full screen; sub-windows always answer 0.
        return put(r->index == 0 && ws.screen().mode == ScreenMode::FullScreen ? 1 : 0);
      case kMaximised:
        return put(w->maximised() ? 1 : 0);
      // The display that holds the main window, in the host's order of displays.
      case kDisplay: {
        // Reads the main window whatever index was asked, and answers 0 when the main window has
        // no host window.
        platform::Window* main = ws.host_window(0);
        return put(main ? main->monitor().number : 0);
      }
      case kMinimised:
        return put(w->minimised() ? 1 : 0);
      default:
        break;
    }
  }
  return 0;
}

// ----- message box (10) -------------------------------------------------------------------

enum DialogArg {
  kCaption = arg_id(Cmd::kMessageBox, "caption"),
  kText = arg_id(Cmd::kMessageBox, "text"),
  kDefaultInput = arg_id(Cmd::kMessageBox, "default"),
  kIntoText = arg_id(Cmd::kMessageBox, "into_text"),
  kInto = arg_id(Cmd::kMessageBox, "into"),
  kOkCancel = arg_id(Cmd::kMessageBox, "ok_cancel"),
  kYesNo = arg_id(Cmd::kMessageBox, "yes_no"),
  kYesNoCancel = arg_id(Cmd::kMessageBox, "yes_no_cancel"),
  kInputDialog = arg_id(Cmd::kMessageBox, "input"),
  kMaxLength = arg_id(Cmd::kMessageBox, "max_length"),
  kDefaultButton = arg_id(Cmd::kMessageBox, "default_button"),
  kIcon = arg_id(Cmd::kMessageBox, "icon"),
  kSilent = arg_id(Cmd::kMessageBox, "silent"),
};

// The input dialog: the instruction runs again each frame until the player answers; OK
// stores the text and 1. The dialog has no Cancel, as the script cannot be told one.
int input_dialog(Context& ctx, bool numeric_result) {
  vm::Vm& vm = *ctx.vm;
  const bool text_result = vm.given(kIntoText);
  const vm::ReferenceRegister text_into = vm.arg_ref(kIntoText);
  // A text target must be a text variable; this is checked before the dialog opens.
  if (text_result && vm.variable_type(text_into.variable) != vm::VarType::Text) return vm.fail(kErrorWrongResultType);
  TextRequest request;
  request.caption = std::string(vm.arg_text(kCaption));
  request.prompt = std::string(vm.arg_text(kText));
  request.text = std::string(vm.arg_text(kDefaultInput));
  // A positive max_length is capped at InputDialog::kMaxText; 0 or a negative value keeps the
  // request's own limit.
  if (vm.given(kMaxLength) && vm.arg_int(kMaxLength) > 0)
    request.limit = size_t(std::min<int64_t>(vm.arg_int(kMaxLength), int64_t(InputDialog::kMaxText)));
  std::string answer;
  switch (ctx.windows->ask_text(vm.current_task(), vm.current_index(), request, answer)) {
    case DialogAnswer::Waiting:
      // The task is set back to this instruction so that it runs again until an answer arrives;
      // the returned 1 marks that wait.
      vm.current_task()->position = vm.current_index();
      return 1;
    case DialogAnswer::Cancelled:
      // A cancelled request writes neither result.
      return 0;
    case DialogAnswer::Ok:
      break;
  }
  if (text_result && vm.write_text(text_into.variable, text_into.offset, answer) != 0) return -1;
  if (!numeric_result) return 0;
  const vm::ReferenceRegister into = vm.arg_ref(kInto);
  // A float target gets 1.0, and any other target gets the integer 1.
  if (vm.variable_type(into.variable) == vm::VarType::Float) return vm.write_double(into.variable, into.offset, 1);
  return vm.write_int(into.variable, into.offset, 1);
}

int cmd_dialog(Context& ctx) {
  vm::Vm& vm = *ctx.vm;
  if (vm.decode_arguments(vm::Cmd::kMessageBox) != 0) return -1;
  // With silent given, no box is shown and nothing is written.
  if (vm.given(kSilent)) return 0;
  const bool numeric_result = vm.given(kInto);
  const vm::ReferenceRegister into = vm.arg_ref(kInto);
  // A numeric result cannot go into a text variable; this is rejected before anything is shown.
  if (numeric_result && vm.variable_type(into.variable) == vm::VarType::Text) return vm.fail(kErrorWrongResultType);
  // The cursor is forced visible while the box is up.
  if (ctx.input) ctx.input->force_cursor_visible();

  platform::MessageBoxRequest box;
  // The script's Shift-JIS texts are converted to UTF-8 for the host's box.
  box.caption = platform::sjis_to_utf8(vm.arg_text(kCaption));
  box.text = platform::sjis_to_utf8(vm.arg_text(kText));
  // Of the three button choices the one written last wins.
  int buttons = 0, at = 0;
  for (int id : {kOkCancel, kYesNo, kYesNoCancel})
    if (vm.given(id) && vm.position(id) > at) {
      at = vm.position(id);
      buttons = id;
    }
  switch (buttons) {
    case kOkCancel:
      box.buttons = {"OK", "キャンセル"};
      break;
    case kYesNo:
      box.buttons = {"はい(&Y)", "いいえ(&N)"};
      break;
    case kYesNoCancel:
      box.buttons = {"はい(&Y)", "いいえ(&N)", "キャンセル"};
      break;
    default:
      box.buttons = {"OK"};
      break;
  }
  if (vm.given(kDefaultButton)) {
    const int64_t d = vm.arg_int(kDefaultButton);
    // default_button counts from 1. A value from 2 up to the number of buttons selects that button
    // (index d - 1); 1 or any other value leaves the request's default.
    if (d >= 2 && size_t(d) <= box.buttons.size()) box.default_button = int(d - 1);
  }
  static constexpr platform::BoxIcon kIcons[] = {platform::BoxIcon::None, platform::BoxIcon::Information,
                                                 platform::BoxIcon::Question, platform::BoxIcon::Warning,
                                                 platform::BoxIcon::Error};
  // Icons 1 to 4 index the table; 0 or a value out of range leaves the request's icon unchanged.
  if (vm.given(kIcon) && vm.arg_int(kIcon) >= 1 && vm.arg_int(kIcon) <= 4) box.icon = kIcons[vm.arg_int(kIcon)];
  // An input dialog answers through input_dialog instead of a message box.
  if (vm.given(kInputDialog)) return input_dialog(ctx, numeric_result);
  // Without a host no box appears, and the answer is the default button's index.
  const int answer = ctx.host ? ctx.host->boxes().show(box) : box.default_button;
  // OK and Yes are 1, the second button 2, the third 3.
  if (!numeric_result) return 0;
  // Example: with Yes, No and Cancel, choosing Cancel gives answer 2, stored as 3; a float target
  // gets 3.0.
  if (vm.variable_type(into.variable) == vm::VarType::Float)
    return vm.write_double(into.variable, into.offset, answer + 1);
  return vm.write_int(into.variable, into.offset, answer + 1);
}

}  // namespace

void register_window_commands(vm::Vm& vm) {
  vm.register_command(vm::Cmd::kMessageBox, cmd_dialog);
  vm.register_command(vm::Cmd::kWindowSettings, cmd_window_settings);
  vm.register_command(vm::Cmd::kWindow, cmd_window);
  vm.register_command(vm::Cmd::kWindowHide, cmd_window_hide);
  vm.register_command(vm::Cmd::kWindowQuery, cmd_window_query);
}

}  // namespace koromi::window
