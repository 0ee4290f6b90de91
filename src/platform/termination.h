#pragma once
// The system asks the program to end: SIGTERM (a logout, a service manager, `kill`),
// SIGINT (Ctrl+C in a terminal), SIGHUP (the terminal went away). The first such signal is
// only noted, so that the engine ends the way a close does (shutdown steps, settings
// written, threads joined), even while a script loops without waiting; a second one of
// the same kind ends the process at once, as it would have without this.
namespace koromi::platform {

// Takes the three signals from now on. Call once, from the main thread, before the host
// starts (the display library must not install handlers of its own over these).
void watch_termination_signals();

// The first termination signal that arrived, or 0. Safe from any thread.
int termination_signal();

}  // namespace koromi::platform
