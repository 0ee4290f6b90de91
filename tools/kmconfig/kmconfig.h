#pragma once
// The settings tool: shows, creates and changes the player's settings files kmcfg.dat
// and kmsfs.dat of a game folder, field by field with readable names.
#include <iosfwd>
#include <string>
#include <vector>

namespace koromi::tools {

// Runs one command line (without the program name). Returns the exit status:
// 0 done, 1 a file could not be read or written, 2 bad usage.
int run_kmconfig(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

std::string kmconfig_usage();

}  // namespace koromi::tools
