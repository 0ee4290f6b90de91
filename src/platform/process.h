#pragma once
// Starting other programs. Always with an argument vector, never through a shell, so no
// path or argument is ever interpreted as shell syntax.
#include <string>
#include <vector>

namespace koromi::platform {

// Runs argv[0] (looked up in PATH when it has no '/') and waits for it. Returns its exit
// status, or -1 when it could not be started or did not exit normally.
int run_and_wait(const std::vector<std::string>& argv);
// As run_and_wait, collecting its standard output (at most 64 KiB) into `out`.
int run_capture(const std::vector<std::string>& argv, std::string& out);
// Starts argv[0] without waiting; it goes on after this process ends. False on failure.
bool spawn_detached(const std::vector<std::string>& argv);
// The program a name starts: the name itself when it holds a '/' (and is executable), else
// the first executable file of that name in PATH. Empty when there is none.
std::string find_program(const std::string& name);
// Whether standard input is a terminal (the engine was started from one).
bool stdin_is_terminal();
// Whether the process runs with the rights of the system's administrator (root).
bool running_as_administrator();

}  // namespace koromi::platform
