/*
 * Keeps the engine's windows in step with the host: record 0 is the main window and the records
 * above it are sub-windows, each backed by a host window from `host_window`. Host events, resizes,
 * maximising and screen-mode switches update `m_screen`, whose client, target and presentation
 * sizes and bar offsets describe how the logical picture fills the window; `saved_target` and
 * `saved_presentation` hold the values to return to after maximised or full-screen use. Every
 * geometry change ends in `geometry_changed`, which reserves the back buffer, hands
 * `input_geometry` to the input side and repaints. The menu bar, popup menus, text dialog and edit
 * box are drawn by `present_main` over a copy of each frame, and `menu_event` offers events to
 * them in a fixed order before a window drag. Requests such as maximise, minimise, close and menu
 * commands are stored in `m_requests`, and the text-input wish is stored under a mutex by
 * `update_text_input` and later applied by `apply_text_input`.
 */
#include "window/main_window.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "core/error_reporter.h"
#include "platform/host.h"
#include "platform/text_encoding.h"
#include "vm/vm.h"
#include "window/menus.h"

namespace koromi::window {

using graphics::Size;

// Compared with the key of non-repeating KeyDown events in `menu_event` to open the tray menu as a
// popup.
constexpr int kKeyApplications = 0x5D;  // the context-menu key

// Each record learns its own slot number; requests are stored as index + 1, so a request from the
// main window reads 1.
Windows::Windows(Context& ctx) : m_ctx(ctx), m_menus(std::make_unique<Menus>(ctx)) {
  for (int i = 0; i < kWindowRecords; ++i) m_records[i].index = i;
}

Windows::~Windows() = default;

// Called with no argument it gives the main window; index 0 is the host's main window, other
// indices its sub-windows, and null when there is no host.
platform::Window* Windows::host_window(int index) const {
  if (!m_ctx.host) return nullptr;
  return index == 0 ? &m_ctx.host->window() : m_ctx.host->sub_window(index);
}

// A zero size when there is no host window; otherwise the host fills in the client width and
// height.
Size Windows::host_client() const {
  Size s;
  if (platform::Window* w = host_window()) w->client_size(s.width, s.height);
  return s;
}

// `logical` is the size the game draws at and `client` the size asked of the host. The screen
// geometry starts over: the screen is the monitor's size, the client is read back from the host
// rather than taken from `client`, and target and presentation equal it with no bars. False when
// there is no host window or the host cannot create it.
bool Windows::create_main_window(std::string_view title_utf8, Size logical, Size client) {
  platform::Window* w = host_window();
  if (!w || !w->create(title_utf8, client.width, client.height)) return false;
  WindowRecord& r = m_records[0];
  r.logical = logical;
  r.created = true;
  r.active = true;  // a new window has the focus until the host says otherwise
  r.visible = true;
  m_screen = ScreenGeometry{};
  m_screen.monitor = w->monitor();
  m_screen.screen = {m_screen.monitor.width, m_screen.monitor.height};
  m_screen.client = host_client();
  m_screen.target = m_screen.presentation = m_screen.client;
  // The sizing limits must be set before `geometry_changed` repaints, since they depend on the
  // logical size and monitor just stored.
  apply_sizing_rules();
  geometry_changed(true);
  return true;
}

// A fixed-size window gets all-zero limits; a resizable one gets the limits `sizing_limits`
// derives from the logical size and the current monitor.
void Windows::apply_sizing_rules() {
  platform::Window* w = host_window();
  if (!w) return;
  w->set_resizable(m_options.resizable);
  if (!m_options.resizable) {
    w->set_size_limits(0, 0, 0, 0);
    return;
  }
  const SizeLimits limits = sizing_limits(m_records[0].logical, m_screen.screen);
  w->set_size_limits(limits.min.width, limits.min.height, limits.max.width, limits.max.height);
}

// Only events of the main window count, and only once it has been created.
void Windows::on_event(const platform::Event& e) {
  using platform::EventType;
  WindowRecord& main = m_records[0];
  if (!main.created || e.window != 0) return;
  platform::Window* w = host_window();
  switch (e.type) {
    case EventType::Activated:
      main.active = true;
      present_main(PresentReason::Repaint);
      break;
    case EventType::Deactivated:
      main.active = false;
      break;
    case EventType::Exposed:
      present_main(PresentReason::Repaint);
      break;
    case EventType::Resized:
      // The host's size now, not the event's: older resizes may still be queued behind it.
      on_resized(host_client());
      break;
    case EventType::Maximised:
      // Without a maximise box a windowed maximise is undone at once and, unlike the case below,
      // leaves no request for the scripts.
      if (!main.maximise_box && m_screen.mode == ScreenMode::Windowed) {
        if (w) w->restore();
        break;
      }
      // The request is recorded even when maximising is not allowed, so the script still hears of
      // the attempt.
      m_requests[kMaximise] = main.index + 1;
      if (!main.maximise_allowed) {
        if (w) w->restore();
        break;
      }
      // Only the first maximise from a plain window saves the windowed sizes; in full screen the
      // geometry stays as it is.
      if (m_screen.mode == ScreenMode::Windowed && !m_screen.maximised) {
        enter_maximised();
        on_resized(host_client());
      }
      break;
    case EventType::Minimised:
      // Recorded either way; a refused minimise is answered by raising the window again.
      m_requests[kMinimise] = main.index + 1;
      if (!main.minimise_allowed && w) w->raise();
      break;
    case EventType::Restored:
      // Leaves the maximised state only when the host confirms the window is no longer maximised.
      if (m_screen.maximised && w && !w->maximised()) leave_maximised();
      break;
    case EventType::Moved:
      if (m_screen.mode == ScreenMode::Windowed && w) {
        // Onto another monitor: scaling and the sizing limits follow its size.
        const platform::MonitorInfo monitor = w->monitor();
        // Monitors are compared by size alone: a move between monitors of equal size keeps the
        // limits and scaling.
        if (monitor.width != m_screen.monitor.width || monitor.height != m_screen.monitor.height) {
          m_screen.monitor = monitor;
          m_screen.screen = {monitor.width, monitor.height};
          apply_sizing_rules();
        }
        // Stored in every case so the monitor's other fields stay current.
        m_screen.monitor = monitor;
      }
      break;
    default:
      break;
  }
}

// A null group clears the bar and counts as success; a group that fails to build also leaves an
// empty bar, but returns false.
bool Windows::set_menu_bar(const ObjectNode* group) {
  std::vector<MenuEntry> entries;
  const bool built = !group || MenuUi::build(group, entries);
  if (!built) entries.clear();
  m_menu_ui.set_bar(std::move(entries));
  present_main(PresentReason::Repaint);
  return built;
}

// Nothing opens when the group fails to build. The popup is placed at the last cursor point and
// clamped into the client size.
bool Windows::open_popup_menu(const ObjectNode* group) {
  std::vector<MenuEntry> entries;
  if (!MenuUi::build(group, entries)) return false;
  // Where the host last saw the cursor; before any mouse event, the client's corner.
  const int x = std::max(0, m_menu_ui.cursor_x()), y = std::max(0, m_menu_ui.cursor_y());
  m_menu_ui.open_popup(std::move(entries), x, y, m_screen.client.width, m_screen.client.height);
  if (m_ctx.input) m_ctx.input->force_cursor_visible();
  // Collects any choice the menu already holds so it reaches `m_requests` before the repaint.
  take_menu_choice();
  present_main(PresentReason::Repaint);
  return true;
}

// Example: a chosen id of 0x12345 is stored as 0x2345. Without a choice `m_requests` keeps its old
// value.
void Windows::take_menu_choice() {
  uint32_t id = 0;
  // The script reads the command id as the window message carries it: its low 16 bits.
  if (m_menu_ui.take_choice(id)) m_requests[kMenuCommand] = int64_t(id & 0xFFFF);
}

// The side effects run only when this call opens the dialog: calls made while it is already open
// just pass through to `ask`. Opening closes every menu, and any choice that closing yields is
// still collected.
DialogAnswer Windows::ask_text(const void* owner, int64_t place, const TextRequest& request, std::string& answer) {
  const bool was_open = m_dialog.is_open();
  const DialogAnswer a = m_dialog.ask(owner, place, request, answer, m_screen.client.width, m_screen.client.height);
  if (m_dialog.is_open() && !was_open) {
    if (m_ctx.input) m_ctx.input->force_cursor_visible();
    m_menu_ui.close_all();
    take_menu_choice();
    update_text_input();
    present_main(PresentReason::Repaint);
  }
  return a;
}

// A null picture gives the rectangular window back. Each row's runs of non-black pixels (the low
// 24 bits, alpha ignored) become one-pixel-high rectangles; e.g. a row 0 of black, red, red,
// black, blue gives {1,0,2,1} and {4,0,1,1}.
void Windows::set_shape(const PixelBuffer* picture) {
  platform::Window* w = host_window();
  if (!w) return;
  if (!picture) {
    w->clear_shape();
    return;
  }
  std::vector<platform::Window::ShapeRect> rects;
  for (int y = 0; y < picture->height(); ++y) {
    const uint32_t* row = picture->pixels32(y);
    for (int x = 0; x < picture->width();) {
      if ((row[x] & 0xFFFFFF) == 0) {
        ++x;
        continue;
      }
      const int start = x;
      while (x < picture->width() && (row[x] & 0xFFFFFF) != 0) ++x;
      if (rects.size() == kMaxShapeRects) return;  // too intricate: the window keeps its shape
      rects.push_back({start, y, x - start, 1});
    }
  }
  // The warning is given once per `Windows`; later refusals stay silent.
  if (!w->set_shape(rects) && !m_shape_refused) {
    m_shape_refused = true;
    if (m_ctx.errors) m_ctx.errors->warn("this display cannot shape windows: the window stays rectangular", false);
  }
}

// An open dialog wins over a focused edit box; with neither, the wish stays default-constructed.
// Only the stored wish changes here; the host sees it at the next `apply_text_input`.
void Windows::update_text_input() {
  TextInputWish wish;
  if (m_dialog.is_open()) {
    const MenuRect f = m_dialog.field();
    wish = {true, f.x, f.y, f.width, f.height};
  } else if (m_edit_box.focused()) {
    const MenuRect f = m_edit_box.place();
    wish = {true, f.x, f.y, f.width, f.height};
  }
  std::lock_guard<std::mutex> lock(m_text_input_mutex);
  m_text_input_wish = wish;
  m_text_input_due = true;
}

// Takes the pending wish under the lock and calls the host after releasing it. Several updates
// between two applies collapse into the last one; without an update nothing reaches the host.
void Windows::apply_text_input() {
  TextInputWish wish;
  {
    std::lock_guard<std::mutex> lock(m_text_input_mutex);
    if (!m_text_input_due) return;
    m_text_input_due = false;
    wish = m_text_input_wish;
  }
  if (platform::Window* w = host_window()) w->set_text_input(wish.on, wish.x, wish.y, wish.width, wish.height);
}

// If the box held the focus before the call, the text-input wish is recomputed from its new state.
void Windows::open_edit_box(MenuRect place, std::string_view text_sjis) {
  const bool had_focus = m_edit_box.focused();
  m_edit_box.open(place, text_sjis);
  if (had_focus) update_text_input();
  present_main(PresentReason::Repaint);
}

// Does nothing when the box is not open, so it can be called freely.
void Windows::close_edit_box() {
  if (!m_edit_box.is_open()) return;
  const bool had_focus = m_edit_box.focused();
  m_edit_box.close();
  if (had_focus) update_text_input();
  present_main(PresentReason::Repaint);
}

void Windows::set_edit_box_text(std::string_view text_sjis) {
  if (!m_edit_box.is_open()) return;
  m_edit_box.set_text(text_sjis);
  present_main(PresentReason::Repaint);
}

// A no-op when the box is closed or its focus already matches, which keeps the text-input wish
// from being re-sent.
void Windows::focus_edit_box(bool focus) {
  if (!m_edit_box.is_open() || m_edit_box.focused() == focus) return;
  m_edit_box.set_focus(focus);
  update_text_input();
  present_main(PresentReason::Repaint);
}

// True when the client point lies on a non-black pixel of the layer named by the main window's
// drag path. The point is scaled into logical space: with offset 0, presentation width 1280 and
// logical width 640, cx = 300 gives x = 150.
bool Windows::on_drag_layer(int cx, int cy) const {
  graphics::Graphics* g = m_ctx.graphics;
  const std::string& path = m_records[0].drag_layer;
  if (!g || path.empty()) return false;
  ObjectNode* node = find_node(g->layer_root(), path, FindMode::Any);
  const graphics::LayerRecord* r = graphics::Graphics::record(node);
  if (!r) return false;  // the layer went: no drag
  // The logical point under the cursor, relative to the layer and the sets it is in.
  const WindowGeometry geo = input_geometry();
  // A zero presentation size would divide by zero below.
  if (geo.presentation_width <= 0 || geo.presentation_height <= 0) return false;
  int64_t x = int64_t(cx - geo.offset_x) * geo.logical_width / geo.presentation_width;
  int64_t y = int64_t(cy - geo.offset_y) * geo.logical_height / geo.presentation_height;
  // Steps from the layer itself up to, but not including, the root, subtracting the position of
  // each node that has a layer record.
  for (ObjectNode* n = node; n && n->parent; n = n->parent)
    if (const graphics::LayerRecord* a = graphics::Graphics::record(n)) {
      x -= a->x;
      y -= a->y;
    }
  const PixelBuffer& p = r->base_pixels;
  if (p.empty() || x < 0 || y < 0 || x >= p.width() || y >= p.height()) return false;
  return (p.pixels32(int(y))[x] & 0xFFFFFF) != 0;  // black is no part of the grip
}

// Returns true when the drag machinery consumes the event. A drag starts only on a left press over
// the drag layer in a plain, non-maximised window; the window's position and the press's screen
// point are stored for later moves.
bool Windows::drag_event(const platform::Event& e) {
  using platform::EventType;
  platform::Window* w = host_window();
  if (!w) return false;
  if (!m_drag.active) {
    if (e.type != EventType::MouseButton || !e.down || e.button != platform::MouseButton::Left) return false;
    if (m_screen.mode != ScreenMode::Windowed || m_screen.maximised || !on_drag_layer(e.x, e.y)) return false;
    m_drag.active = true;
    w->position(m_drag.window_x, m_drag.window_y);
    m_drag.press_x = m_drag.window_x + e.x;
    m_drag.press_y = m_drag.window_y + e.y;
    // The run is paused only when the callback asks for it and the machine is running; `paused`
    // remembers that the drag did it, so only that pause is undone.
    m_drag.paused = m_pause_while_dragging && m_pause_while_dragging() && m_ctx.vm && !m_ctx.vm->paused();
    if (m_drag.paused) m_ctx.vm->pause();
    return true;
  }
  switch (e.type) {
    case EventType::MouseMove: {
      // The screen point from where the window is now: its client coordinates moved with it.
      int x = 0, y = 0;
      w->position(x, y);
      // Example: the window starts at x 100 and the press is at client x 10, so press_x is 110;
      // later the window is at 130 and the move at client x 20, screen 150, so the window goes to
      // 100 + 40 = 140.
      w->set_position(m_drag.window_x + (x + e.x - m_drag.press_x), m_drag.window_y + (y + e.y - m_drag.press_y));
      return true;
    }
    case EventType::MouseButton:
      // Other buttons and presses during a drag are swallowed.
      if (e.down || e.button != platform::MouseButton::Left) return true;
      [[fallthrough]];
    case EventType::Deactivated: {
      m_drag.active = false;
      // The scripts go on unless the window is in the background and may not run there.
      if (m_drag.paused && m_ctx.vm && (m_records[0].active || m_ctx.vm->run_while_inactive())) m_ctx.vm->resume();
      m_drag.paused = false;
      // The release is consumed, but a deactivation passes on so the window's own handling still
      // sees it.
      return e.type != EventType::Deactivated;
    }
    default:
      // Leave and wheel events are swallowed during a drag; anything else, keys included, passes
      // on.
      return e.type == EventType::MouseLeave || e.type == EventType::MouseWheel;
  }
}

// Returns true when some in-window UI took the event. The order is: an active drag, the dialog,
// the edit box (only with no menu open), the context-menu key for the tray menu, the menus, and
// last the start of a drag.
bool Windows::menu_event(const platform::Event& e) {
  if (!m_records[0].created || e.window != 0) return false;
  // A drag holds the mouse until its release.
  if (m_drag.active) return drag_event(e);
  bool changed = false;
  const bool dialog_open = m_dialog.is_open();
  if (m_dialog.on_event(e, changed)) {
    // A dialog closed by this event drops its text-input area.
    if (dialog_open && !m_dialog.is_open()) update_text_input();
    if (changed) present_main(PresentReason::Repaint);
    return true;
  }
  if (m_menu_ui.open_depth() == 0) {
    bool focus_changed = false;
    const bool took = m_edit_box.on_event(e, changed, focus_changed);
    if (focus_changed) update_text_input();
    if (changed) present_main(PresentReason::Repaint);
    if (took) return true;
  }
  if (e.type == platform::EventType::KeyDown && e.key == kKeyApplications && !e.repeat && m_menu_ui.open_depth() == 0) {
    // The tray icon's menu, which this host cannot show in a notification area, opens
    // from the window's context-menu key instead.
    const TrayState& tray = m_menus->tray();
    // The tray menu opens only when a tray icon was added with a menu name that resolves to a set.
    ObjectNode* group = tray.added && !tray.menu.empty() ? m_menus->find(tray.menu) : nullptr;
    if (group && group->is_set()) {
      open_popup_menu(group);
      return true;
    }
  }
  const bool took = m_menu_ui.on_event(e, m_screen.client.width, m_screen.client.height, changed);
  take_menu_choice();
  if (changed) present_main(PresentReason::Repaint);
  // An event the menus ignore may still begin a drag on the drag layer.
  return took || drag_event(e);
}

// Out-of-range indices are refused. Notify only records the request, so the script decides;
// Confirm asks with a blocking box and quits on button 0, the first listed.
Windows::CloseOutcome Windows::close_requested(int index) {
  if (index < 0 || index >= kWindowRecords) return CloseOutcome::Refused;
  switch (m_records[index].close) {
    case CloseBehaviour::Notify:
      m_requests[kClose] = 1;
      return CloseOutcome::Refused;
    case CloseBehaviour::Confirm: {
      // `m_confirming` stays set while the box is showing, so a close request arriving then is
      // refused instead of opening a second box.
      if (m_confirming) return CloseOutcome::Refused;  // a second click while it is open
      if (!m_ctx.host) return CloseOutcome::Quit;
      if (m_ctx.input) m_ctx.input->force_cursor_visible();
      platform::MessageBoxRequest box;
      box.caption = m_game_title;
      box.text = "終了します。よろしいですか？";
      box.buttons = {"はい(&Y)", "いいえ(&N)"};
      box.icon = platform::BoxIcon::Information;
      m_confirming = true;
      const int answer = m_ctx.host->boxes().show(box);
      m_confirming = false;
      return answer == 0 ? CloseOutcome::Quit : CloseOutcome::Refused;
    }
    case CloseBehaviour::Quit:
      return CloseOutcome::Quit;
    case CloseBehaviour::CloseOnly:
      return index == 0 ? CloseOutcome::Quit : CloseOutcome::CloseWindow;
  }
  // Reached only for a value outside the listed behaviours.
  return CloseOutcome::Quit;
}

// The wish is kept in `m_no_screen_saver` even without a host window; the host gets the inverse,
// whether to allow it.
void Windows::suppress_screen_saver(bool on) {
  m_no_screen_saver = on;
  if (platform::Window* w = host_window()) w->allow_screen_saver(!on);
}

// Saves only: the callers then set the maximised client, target and presentation.
void Windows::enter_maximised() {
  m_screen.saved_target = m_screen.target;
  m_screen.saved_presentation = m_screen.presentation;
  m_screen.maximised = true;
}

// The restored sizes come from what `enter_maximised` saved, with the picture back at the corner.
void Windows::leave_maximised() {
  m_screen.maximised = false;
  m_screen.target = m_screen.saved_target;
  m_screen.presentation = m_screen.saved_presentation;
  m_screen.client = m_screen.target;
  m_screen.offset_x = m_screen.offset_y = 0;
  // The window goes back to the client it had, whatever size the manager restores.
  if (platform::Window* w = host_window()) w->set_client_size(m_screen.client.width, m_screen.client.height);
  geometry_changed(true);
}

// Ignored in full screen. The maximised flag is first brought in line with the host; leaving
// maximised restores the saved size and ends there. While maximised the client follows the host
// and the picture is recomputed inside it.
void Windows::on_resized(Size now) {
  if (m_screen.mode == ScreenMode::FullScreen) return;
  platform::Window* w = host_window();
  const bool host_maximised = w && w->maximised();
  if (host_maximised && !m_screen.maximised) {
    enter_maximised();
  } else if (!host_maximised && m_screen.maximised) {
    leave_maximised();
    return;
  }
  if (m_screen.maximised) {
    if (now == m_screen.client && now == m_screen.target) return;
    m_screen.client = m_screen.target = now;
    recompute_presentation(graphics::WindowState::Maximised);
    geometry_changed(true);
    return;
  }
  if (now == m_screen.client) return;
  const Size logical = m_records[0].logical;
  // A plain window keeps the logical aspect: `follow_drag` and `fit_to_ratio` turn the dragged
  // size into a fitted one, and the host is resized to it when it differs, so a later Resized
  // reporting the fitted size stops at the early return.
  const Size fitted = fit_to_ratio(logical, follow_drag(logical, m_screen.client, now), m_screen.screen);
  if (fitted.width > 0 && fitted.height > 0 && !(fitted == now) && w) w->set_client_size(fitted.width, fitted.height);
  m_screen.client = m_screen.target = m_screen.presentation = fitted;
  m_screen.offset_x = m_screen.offset_y = 0;
  geometry_changed(true);
}

// The picture size and bar offsets come from the logical size, the target, the scaling mode and
// the window state, with the current presentation passed in as well.
void Windows::recompute_presentation(graphics::WindowState state) {
  const graphics::PresentationGeometry g = graphics::compute_presentation(
      m_records[0].logical, m_screen.target, m_options.scaling_mode, state, m_screen.screen, m_screen.presentation);
  m_screen.presentation = g.picture;
  m_screen.offset_x = g.offset_x;
  m_screen.offset_y = g.offset_y;
}

// Returns -1 when the back buffer cannot be reserved; the input geometry and the repaint happen
// anyway.
int Windows::geometry_changed(bool reserve) {
  int rc = 0;
  if (reserve && m_ctx.graphics && m_ctx.graphics->reserve_back_buffer(0, m_screen.presentation) != 0) rc = -1;
  if (m_ctx.input) m_ctx.input->set_window_geometry(0, input_geometry());
  present_main(PresentReason::Repaint);
  return rc;
}

// Returns 0 without change before the main window exists or when the mode is already the one asked
// for.
int Windows::switch_screen_mode(ScreenMode mode) {
  if (!m_records[0].created || mode == m_screen.mode) return 0;
  if (mode == ScreenMode::FullScreen) return go_full_screen();
  go_windowed();
  return 0;
}

// Returns 0 on success or -1 when the host offers no matching mode or refuses the switch; either
// failure leaves the windowed geometry untouched.
int Windows::go_full_screen() {
  platform::Window* w = host_window();
  if (!w) return -1;
  // From a maximised window the windowed values to come back to are the normal ones.
  if (m_screen.maximised) {
    w->restore();
    leave_maximised();
  }
  const platform::MonitorInfo monitor = w->monitor();
  const std::vector<platform::DisplayMode> modes = w->display_modes();
  const Size chosen = choose_full_screen_size(m_records[0].logical, monitor, modes, m_options.change_resolution);
  platform::ScreenKind kind = platform::ScreenKind::DesktopFullScreen;
  if (m_options.change_resolution) {
    kind = platform::ScreenKind::ExclusiveFullScreen;
    const platform::DisplayMode wanted{chosen.width, chosen.height, monitor.bits_per_pixel};
    bool offered = false;
    // The wanted mode must match one offered exactly, colour depth included.
    for (const platform::DisplayMode& m : modes) offered = offered || m == wanted;
    if (!offered) {
      char text[1024];
      std::snprintf(text, sizeof text, "PC環境が %d x %d 解像度でのフルスクリーンに対応していません。", chosen.width,
                    chosen.height);
      if (m_ctx.host) m_ctx.host->boxes().show(platform::MessageBoxRequest{"", text, {}, platform::BoxIcon::None, 0});
      return -1;
    }
  }
  // The windowed sizing limits would keep some window managers from covering the monitor.
  w->set_size_limits(0, 0, 0, 0);
  if (!w->set_screen(kind, chosen.width, chosen.height)) {
    // The switch failed, so the windowed limits cleared just above are restored.
    apply_sizing_rules();
    if (m_ctx.errors) m_ctx.errors->report(kErrorDisplayModeChange, Stop::No);
    return -1;
  }
  // These are the sizes `go_windowed` returns to; after the maximised case above they are the
  // normal windowed ones.
  m_screen.saved_target = m_screen.target;
  m_screen.saved_presentation = m_screen.presentation;
  m_screen.monitor = monitor;
  m_screen.screen = {monitor.width, monitor.height};
  m_screen.mode = ScreenMode::FullScreen;
  m_screen.client = m_screen.target = chosen;
  recompute_presentation(graphics::WindowState::Normal);
  // The cursor starts at the monitor's centre, wherever it was over the desktop.
  if (m_ctx.host) m_ctx.host->cursor().warp(chosen.width / 2, chosen.height / 2);
  return geometry_changed(true);
}

// The window returns to the saved windowed sizes; the monitor is read again after the switch,
// since the window may now sit on another one.
void Windows::go_windowed() {
  platform::Window* w = host_window();
  if (w) w->set_screen(platform::ScreenKind::Windowed, 0, 0);
  m_screen.mode = ScreenMode::Windowed;
  m_screen.target = m_screen.saved_target;
  m_screen.presentation = m_screen.saved_presentation;
  m_screen.client = m_screen.target;
  m_screen.offset_x = m_screen.offset_y = 0;
  if (w) {
    w->set_client_size(m_screen.client.width, m_screen.client.height);
    m_screen.monitor = w->monitor();
    m_screen.screen = {m_screen.monitor.width, m_screen.monitor.height};
  }
  apply_sizing_rules();
  geometry_changed(true);
}

// Zero or negative sizes are ignored; before creation the size is only stored. Full screen and
// maximised keep the client and only rescale the picture, while a plain window is resized to the
// logical size one to one.
void Windows::set_logical_size(Size logical) {
  if (logical.width <= 0 || logical.height <= 0) return;
  m_records[0].logical = logical;
  if (!m_records[0].created) return;
  if (m_screen.mode == ScreenMode::FullScreen || m_screen.maximised) {
    recompute_presentation(m_screen.maximised ? graphics::WindowState::Maximised : graphics::WindowState::Normal);
  } else {
    m_screen.client = m_screen.target = m_screen.presentation = logical;
    if (platform::Window* w = host_window()) w->set_client_size(logical.width, logical.height);
    apply_sizing_rules();
  }
  geometry_changed(true);
}

// Gathers what the graphics side needs to compose a frame for the main window.
graphics::ScreenState Windows::screen_state() const {
  graphics::ScreenState s;
  s.client = m_screen.client;
  s.presentation = m_screen.presentation;
  s.full_screen = m_screen.mode == ScreenMode::FullScreen;
  s.maximised = m_screen.maximised;
  s.smoothing = m_options.smoothing;
  s.full_screen_scaling = m_options.scaling_mode;
  return s;
}

// Gives the input side what it needs to map client points to logical ones; a window not yet
// created reports `exists` false.
WindowGeometry Windows::input_geometry() const {
  WindowGeometry g;
  g.exists = m_records[0].created;
  g.client_width = m_screen.client.width;
  g.client_height = m_screen.client.height;
  g.logical_width = m_records[0].logical.width;
  g.logical_height = m_records[0].logical.height;
  g.presentation_width = m_screen.presentation.width;
  g.presentation_height = m_screen.presentation.height;
  // A plain window shows the picture from its corner; only a centred picture has bars.
  if (m_screen.mode == ScreenMode::FullScreen || m_screen.maximised) {
    g.offset_x = m_screen.offset_x;
    g.offset_y = m_screen.offset_y;
  }
  return g;
}

// Returns -1 only when a frame could not be made and the run is not quitting; every other way out
// returns 0. A repaint ignores the graphics side's pending action and presents whenever the
// display layer is visible, black otherwise, and nothing while the window is not shown.
int Windows::present_main(PresentReason reason) {
  graphics::Graphics* g = m_ctx.graphics;
  platform::Window* w = host_window();
  if (!g || !w || !w->exists() || m_screen.client.width <= 0 || m_screen.client.height <= 0) return 0;
  graphics::PresentAction action = g->present_action(0);
  if (reason == PresentReason::Repaint) {
    if (!g->window(0).shown) return 0;
    const graphics::LayerRecord* d = graphics::Graphics::record(g->window(0).display);
    action = d && d->visible ? graphics::PresentAction::Present : graphics::PresentAction::PaintBlack;
  }
  const PixelBuffer* frame = nullptr;
  if (action == graphics::PresentAction::None) {
    // The game's picture did not change; what lies over it may have (a video's next frame).
    if (!m_frame_overlay || !(frame = m_frame_overlay(g->window(0).frame))) return 0;
  } else {
    const graphics::ScreenState screen = screen_state();
    frame = action == graphics::PresentAction::PaintBlack ? g->black_frame(0, screen.client)
                                                          : g->present_window(0, g->present_params(0, screen));
    if (!frame) return m_ctx.run.quit ? 0 : -1;
    if (m_frame_overlay) {
      if (const PixelBuffer* over = m_frame_overlay(*frame)) frame = over;
    }
  }
  if (m_menu_ui.visible() || m_dialog.is_open() || m_edit_box.is_open()) {
    // The menus go over a copy: the composed frame stays the game's picture.
    if (m_menu_frame.width() != frame->width() || m_menu_frame.height() != frame->height())
      m_menu_frame.allocate(frame->width(), frame->height());
    if (!m_menu_frame.empty()) {
      for (int y = 0; y < frame->height(); ++y)
        std::copy(frame->row(y), frame->row(y) + frame->pitch(), m_menu_frame.row(y));
      // Painted in this order, so the dialog ends on top of the menus and the edit box.
      m_edit_box.paint(m_menu_frame);
      m_menu_ui.paint(m_menu_frame);
      m_dialog.paint(m_menu_frame);
      frame = &m_menu_frame;
    }
  }
  // A frame the host cannot show now is not an engine failure; the next paint tries again.
  w->present(frame->data(), frame->width(), frame->height(), frame->pitch());
  // `m_repaints` counts repaints that reached the host call.
  if (reason == PresentReason::Repaint) ++m_repaints;
  return 0;
}

// Sub-windows only (index 1 up). An empty title becomes a single space, and the host window is
// created at the logical size. Each open resets the close behaviour, the maximise and minimise
// permissions, the opacity and the z-order.
bool Windows::open_window(int index, std::string_view title_sjis, Size logical) {
  if (index <= 0 || index >= kWindowRecords) return false;
  platform::Window* w = host_window(index);
  if (!w) return false;
  WindowRecord& r = m_records[index];
  r.title = title_sjis.empty() ? " " : std::string(title_sjis);
  if (!w->create(platform::sjis_to_utf8(r.title), logical.width, logical.height)) return false;
  r.logical = logical;
  r.created = true;
  r.close = CloseBehaviour::CloseOnly;
  r.maximise_allowed = r.minimise_allowed = true;
  r.opacity = 255;
  r.z_order = 0;
  if (m_ctx.graphics) {
    graphics::WindowDisplay& d = m_ctx.graphics->window(index);
    d.logical_width = logical.width;
    d.logical_height = logical.height;
  }
  set_visible(index, true);
  update_sub_geometry();
  return true;
}

// Besides destroying the host window, the graphics side stops drawing it and the input side gets
// an empty geometry for the slot.
void Windows::close_window(int index) {
  if (index <= 0 || index >= kWindowRecords || !m_records[index].created) return;
  if (platform::Window* w = host_window(index)) w->destroy();
  WindowRecord& r = m_records[index];
  r.created = false;
  r.visible = false;
  r.active = false;
  if (m_ctx.graphics) m_ctx.graphics->window(index).shown = false;
  if (m_ctx.input) m_ctx.input->set_window_geometry(index, WindowGeometry{});
}

// The host window is shown or hidden only when the visibility changes. For the main window only
// the record changes; a sub-window showing again marks its display set for a full redraw and is
// repainted.
void Windows::set_visible(int index, bool visible) {
  if (index < 0 || index >= kWindowRecords || !m_records[index].created) return;
  WindowRecord& r = m_records[index];
  platform::Window* w = host_window(index);
  if (r.visible != visible && w) {
    if (visible)
      w->show();
    else
      w->hide();
  }
  r.visible = visible;
  if (index == 0 || !m_ctx.graphics) return;
  graphics::WindowDisplay& d = m_ctx.graphics->window(index);
  d.shown = visible;
  // Shown again, the whole set is drawn again.
  if (visible && d.display) m_ctx.graphics->mark_node_and_ancestors(d.display);
  if (visible) present_subs(PresentReason::Repaint);
}

// The title is stored even before the window is created; the host sees it only once the window
// exists.
void Windows::set_title(int index, std::string_view title_sjis) {
  if (index < 0 || index >= kWindowRecords) return;
  WindowRecord& r = m_records[index];
  r.title = title_sjis.empty() ? " " : std::string(title_sjis);
  if (platform::Window* w = host_window(index); w && r.created) w->set_title(platform::sjis_to_utf8(r.title));
}

// Keeps the record, the graphics side's logical size and the host client size in step; sub-windows
// show their picture one to one.
void Windows::set_sub_logical_size(int index, Size logical) {
  if (index <= 0 || index >= kWindowRecords || logical.width <= 0 || logical.height <= 0) return;
  WindowRecord& r = m_records[index];
  r.logical = logical;
  if (m_ctx.graphics) {
    m_ctx.graphics->window(index).logical_width = logical.width;
    m_ctx.graphics->window(index).logical_height = logical.height;
  }
  if (platform::Window* w = host_window(index); w && r.created) w->set_client_size(logical.width, logical.height);
  update_sub_geometry();
}

// Each visible sub-window is presented at the client size the host reports now; a repaint
// overrides the pending action as in `present_main`.
void Windows::present_subs(PresentReason reason) {
  graphics::Graphics* g = m_ctx.graphics;
  if (!g) return;
  for (int i = 1; i < kWindowRecords; ++i) {
    const WindowRecord& r = m_records[i];
    platform::Window* w = host_window(i);
    if (!r.created || !r.visible || !w || !w->exists()) continue;
    graphics::PresentAction action = g->present_action(i);
    if (reason == PresentReason::Repaint) {
      const graphics::LayerRecord* d = graphics::Graphics::record(g->window(i).display);
      action = d && d->visible ? graphics::PresentAction::Present : graphics::PresentAction::PaintBlack;
    }
    if (action == graphics::PresentAction::None) continue;
    graphics::ScreenState screen;
    w->client_size(screen.client.width, screen.client.height);
    screen.smoothing = m_options.smoothing;
    const PixelBuffer* frame = action == graphics::PresentAction::PaintBlack
                                   ? g->black_frame(i, screen.client)
                                   : g->present_window(i, g->present_params(i, screen));
    if (frame) w->present(frame->data(), frame->width(), frame->height(), frame->pitch());
  }
}

// Each sub-window's origin is its position relative to the main window's: main at (100, 50) and
// sub at (400, 300) give (300, 250). Slots without a live window get the default, non-existing
// geometry.
void Windows::update_sub_geometry() {
  if (!m_ctx.input) return;
  int mx = 0, my = 0;
  if (platform::Window* main = host_window(0)) main->position(mx, my);
  for (int i = 1; i < kWindowRecords; ++i) {
    const WindowRecord& r = m_records[i];
    platform::Window* w = host_window(i);
    WindowGeometry g;
    if (r.created && w && w->exists()) {
      g.exists = true;
      w->client_size(g.client_width, g.client_height);
      g.logical_width = g.presentation_width = r.logical.width;
      g.logical_height = g.presentation_height = r.logical.height;
      int x = 0, y = 0;
      w->position(x, y);
      g.origin_x = x - mx;
      g.origin_y = y - my;
    }
    m_ctx.input->set_window_geometry(i, g);
  }
}

}  // namespace koromi::window
