#pragma once
// The places in a frame step and in the main loop where subsystems plug in.
//
// A subsystem that takes part in the frame sets its hook when it is brought up (in its
// start-up step) and the frame step calls it at its fixed place. A hook already set
// before start-up is kept: tests and embedders replace a subsystem's part that way. An empty hook is skipped,
// so a frame costs one test per place that nobody uses. Frame order:
//   begin_frame, [quit confirmation], movie_clock, input_update, run_tasks (repeated while
//   a task asks for a rerun), layer_bookkeeping, compose (unless skipped or a video covers
//   the window), [first show], pacing, sound_clock, gpu_frame, cursor_housekeeping, present +
//   end_composition (same condition as compose), popup_menu.
#include <functional>

#include "platform/events.h"

namespace koromi::shell {

struct FrameHooks {
  std::function<void()> begin_frame;             // clear per-frame accumulators (E-mote)
  std::function<bool()> quit_confirmation_open;  // true: the frame does nothing
  std::function<void()> movie_clock;             // the 30-per-second movie clock
  std::function<void()> input_update;            // per-frame input edges
  // Runs the task tree once. Nonzero sets the quit flag. Sets `rerun` when a task asked to
  // run again in this frame. The hook counts the frame counter itself (the VM stamps it
  // into each task as it runs); without a hook the frame step counts it.
  std::function<int(bool& rerun)> run_tasks;
  std::function<void()> layer_bookkeeping;
  std::function<bool()> video_covers_window;  // a playing video hides the layers
  std::function<int()> compose;               // every window; nonzero fails the frame
  std::function<void()> gpu_frame;
  std::function<void()> sound_clock;  // after pacing: the sound catches up with the frame clock
  std::function<void()> cursor_housekeeping;
  // Presents every window; nonzero fails the frame. Without a hook the engine presents its
  // screen buffer in the main window.
  std::function<int()> present;
  std::function<void()> end_composition;  // composition bookkeeping, layer marks
  std::function<void()> popup_menu;       // a requested pop-up menu

  // Frame-thread mode: the frame thread's last act, after its last frame step. What is
  // bound to the thread (the GPU device) is let go here, so that shutdown on the main
  // thread can take it.
  std::function<void()> frame_thread_end;

  // Main loop: the input snapshot taken before each frame step. In frame-thread mode it
  // runs on the main thread while frame steps run on the frame thread, so what it writes
  // must be safe to read from there.
  std::function<void()> input_snapshot;
  // Main loop: called before each drain of the host events (scripted input hands the
  // events due for the coming frame step to the headless host here).
  std::function<void()> feed_events;
  // The window procedure's share of host events (main thread; in frame-thread mode only
  // while the frame thread is held idle in the pacer). Returns true when it handled the event;
  // events it leaves get the engine's defaults (close request closes, activation is kept).
  std::function<bool(const platform::Event&)> window_event;
  // Main loop, main thread: after each drain of the host events, the requests to the host
  // that subsystems made meanwhile from any thread (the text input of a dialog).
  std::function<void()> host_requests;
  // Opens a script in an editor at a line (the error dialog's edit button).
  std::function<void(const std::string& file, int line)> open_script_editor;
};

}  // namespace koromi::shell
