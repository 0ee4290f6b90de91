#pragma once
// The window records and the main window's behaviours: creating it, its share of the
// host events (resizing at the logical screen's ratio, maximise and restore, repaint on
// activation and exposure), the switch between windowed and full-screen modes, and the
// presentation of window 0's display layer into it.
//
// Where the engine calls it:
//   create_main_window()  at its place in start-up;
//   on_event(e)           for every host event the main loop drains (the window
//                         procedure's share; Input sees the same events);
//   present_main()        from the frame step's present hook;
//   switch_screen_mode()  from the window commands, and at shutdown back to windowed.
// Each change of the geometry is handed to Input (mouse mapping through the letterbox)
// and the window is repainted with the last composed frame.
//
// Threads: main thread (the frame thread calls present_main() in frame-thread mode while
// the main thread handles no events).
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "core/context.h"
#include "graphics/graphics.h"
#include "platform/events.h"
#include "window/input.h"
#include "window/edit_box.h"
#include "window/input_dialog.h"
#include "window/menu_ui.h"
#include "window/window_record.h"

namespace koromi::window {

class Menus;

inline constexpr int kErrorDisplayModeChange = 105210;

enum class PresentReason {
  Frame,    // the frame step: only when the display layer changed (or is to be black)
  Repaint,  // the window must show its picture again, changed or not
};

class Windows {
 public:
  // Uses the context's host, error reporter, graphics and input as they come to exist.
  explicit Windows(Context& ctx);
  ~Windows();

  // The menu tree and the tray state.
  Menus& menus() { return *m_menus; }
  // The menus drawn over the main window (bar and pop-up menus).
  MenuUi& menu_ui() { return m_menu_ui; }
  // The menu bar of the main window from a group of the menu tree (null: no bar). False
  // when the group needs more menus than a set holds (the window keeps no bar).
  bool set_menu_bar(const ObjectNode* group);
  // A pop-up menu of a group at the cursor. False as set_menu_bar().
  bool open_popup_menu(const ObjectNode* group);
  // The pause-while-dragging option as the utility command keeps it (read at each drag).
  void set_pause_while_dragging_source(std::function<bool()> source) { m_pause_while_dragging = std::move(source); }
  bool dragging() const { return m_drag.active; }

  // The input dialog drawn over the main window.
  InputDialog& dialog() { return m_dialog; }
  // Asks the player for a text on behalf of `owner` at `place` (see InputDialog::ask): the
  // dialog opens centred on the client area with the cursor shown and the host's text
  // input on; Waiting until it has its answer.
  DialogAnswer ask_text(const void* owner, int64_t place, const TextRequest& request, std::string& answer);
  // The edit box on the main window (the utility command's): each change shows at once,
  // and the host's text input follows its focus.
  EditBox& edit_box() { return m_edit_box; }
  void open_edit_box(MenuRect place, std::string_view text_sjis);
  void close_edit_box();
  void set_edit_box_text(std::string_view text_sjis);
  void focus_edit_box(bool focus);

  // Hands the host the text input the dialog and the edit box want now. They change it
  // from the script's thread, which is the frame thread in frame-thread mode; the host is
  // asked from the main thread only, here.
  void apply_text_input();

  // The share of a host event of the dialog, the edit box and the menus, before input and the window
  // procedure see it: true when they took it. A menu choice lands in the menu command
  // request (132).
  bool menu_event(const platform::Event& e);

  WindowRecord& record(int index) { return m_records[index < 0 || index >= kWindowRecords ? 0 : index]; }
  const ScreenGeometry& screen() const { return m_screen; }
  const WindowOptions& options() const { return m_options; }
  void set_options(const WindowOptions& options) { m_options = options; }
  // The window command's resizable switch for the main window (windowed only).
  void set_resizable(bool resizable) {
    m_options.resizable = resizable;
    if (m_screen.mode == ScreenMode::Windowed) apply_sizing_rules();
  }

  // Creates the main window hidden, showing the logical screen `logical` in a client of
  // `client` (the working size), and sets its sizing rules. False when the host window
  // cannot be made.
  bool create_main_window(std::string_view title_utf8, graphics::Size logical, graphics::Size client);

  // 0 windowed, 1 full screen; nothing when already in that mode. Returns 0, or -1 when
  // full screen could not be had (the window stays windowed; a refused mode shows its
  // message box, a failed change reports error 105210 without stopping).
  int switch_screen_mode(ScreenMode mode);

  // A new logical screen size for the main window (the window settings command): in full
  // screen or when maximised the picture is scaled again for it, otherwise the window's
  // client becomes that size. Sizes of 0 or less are ignored.
  void set_logical_size(graphics::Size logical);

  // The main window's shape from a layer's picture: each run of pixels of a row that are
  // not black shows, black ones are holes. Kept as it was when the picture needs more
  // than kMaxShapeRects rectangles. An empty picture (no layer) gives the plain rectangle
  // back. A display that cannot shape windows leaves it plain, with one line to the log.
  static constexpr size_t kMaxShapeRects = 2000;
  void set_shape(const PixelBuffer* picture);

  // --- sub-windows (1..3) ---
  // The host window of record `index` (0 the main window), or null.
  platform::Window* host_window(int index) const;
  // Makes sub-window `index` with a client of `logical` and the title (Shift-JIS), and
  // shows it. False when the host cannot make it.
  bool open_window(int index, std::string_view title_sjis, graphics::Size logical);
  // Ends sub-window `index`: its host window goes and its layer set is no longer shown.
  void close_window(int index);
  // Shows or hides a window that exists; a hidden window's set is not composed.
  void set_visible(int index, bool visible);
  void set_title(int index, std::string_view title_sjis);
  // A new logical size for a sub-window: its client follows.
  void set_sub_logical_size(int index, graphics::Size logical);
  // Presents sub-windows 1..3 as present_main() does window 0. Their pictures are not
  // scaled: the client is the logical screen.
  void present_subs(PresentReason reason = PresentReason::Frame);
  // Hands input the sub-windows' places relative to the main window's client area, so
  // that the mouse is known in each (taken every frame: the user may move them).
  void update_sub_geometry();

  // The window procedure's share of a host event. A maximise or minimise the window does
  // not allow is recorded for the script (117, 118) and undone.
  void on_event(const platform::Event& e);

  // What the close button of window `index` leads to, by the window's close behaviour:
  // Notify records the request (119) and refuses; Confirm asks the player (the cursor
  // shown, frames held meanwhile) and quits on Yes; Quit quits; CloseOnly closes the window.
  enum class CloseOutcome { Refused, Quit, CloseWindow };
  CloseOutcome close_requested(int index);
  // True while the quit confirmation is open: frame steps do nothing meanwhile.
  bool confirming_quit() const { return m_confirming; }
  // The quit confirmation's caption (the game's title, UTF-8).
  void set_game_title(std::string title_utf8) { m_game_title = std::move(title_utf8); }
  // The window settings command's screen-saver switch (off at start).
  void suppress_screen_saver(bool on);
  bool screen_saver_suppressed() const { return m_no_screen_saver; }

  // What lies over the game's picture in window 0 and under the menus: given the client
  // frame about to be shown, the picture to show instead, or null when nothing lies over
  // it now (a playing video). Asked at every present, also when the game's frame did not
  // change.
  using FrameOverlay = std::function<const PixelBuffer*(const PixelBuffer& client_frame)>;
  void set_frame_overlay(FrameOverlay overlay) { m_frame_overlay = std::move(overlay); }

  // Presents window 0 (see PresentReason). Frames the host refuses are dropped; the next
  // paint tries again. Returns 0, or -1 when the back buffer could not be had (reported).
  int present_main(PresentReason reason = PresentReason::Frame);

  // What presentation and input need of the main window now.
  graphics::ScreenState screen_state() const;
  WindowGeometry input_geometry() const;

  uint64_t repaints() const { return m_repaints; }  // presents made for repaint requests

  // Requests the windows record for the script to handle, which it clears by writing
  // them (system variables 117..120 and 132): maximise and minimise (window number + 1),
  // close (1), title bar double-clicked (window number + 1), the last menu command.
  enum Request { kMaximise, kMinimise, kClose, kTitleDoubleClick, kMenuCommand, kRequests };
  int64_t request(Request r) const { return m_requests[r]; }
  void set_request(Request r, int64_t value) { m_requests[r] = value; }

 private:
  platform::Window* host_window() const { return host_window(0); }
  graphics::Size host_client() const;
  void on_resized(graphics::Size client);
  void enter_maximised();
  void leave_maximised();
  void recompute_presentation(graphics::WindowState state);
  void apply_sizing_rules();
  int go_full_screen();
  void go_windowed();
  // After the geometry changed: the back buffer follows the presentation size, input
  // maps the mouse through the new letterbox, and the window is painted again.
  int geometry_changed(bool reserve);

  Context& m_ctx;
  WindowRecord m_records[kWindowRecords];
  ScreenGeometry m_screen;
  WindowOptions m_options;
  uint64_t m_repaints = 0;
  int64_t m_requests[kRequests] = {};
  bool m_confirming = false;
  bool m_no_screen_saver = false;
  std::string m_game_title;
  std::unique_ptr<Menus> m_menus;
  MenuUi m_menu_ui;
  InputDialog m_dialog;
  EditBox m_edit_box;
  // The host's text input goes to the dialog while it is open, else to a focused edit box;
  // noted here, handed to the host by apply_text_input().
  void update_text_input();
  struct TextInputWish {
    bool on = false;
    int x = 0, y = 0, width = 0, height = 0;
  };
  std::mutex m_text_input_mutex;
  TextInputWish m_text_input_wish;  // under m_text_input_mutex
  bool m_text_input_due = false;    // under m_text_input_mutex
  // A drag of the main window by its drag layer: where the press was on the screen and
  // where the window was then.
  struct Drag {
    bool active = false;
    bool paused = false;  // the drag paused the scripts
    int press_x = 0, press_y = 0;
    int window_x = 0, window_y = 0;
  } m_drag;
  std::function<bool()> m_pause_while_dragging;
  bool drag_event(const platform::Event& e);
  bool on_drag_layer(int client_x, int client_y) const;
  PixelBuffer m_menu_frame;  // the presented frame with the menus drawn over it
  FrameOverlay m_frame_overlay;
  bool m_shape_refused = false;  // the display said it cannot shape windows (logged once)
  void take_menu_choice();
};

}  // namespace koromi::window
