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

}  // namespace koromi::platform
