#pragma once
// The command line:
//   koromi [--headless] [--frames N] [--screenshot FILE] [--audio-capture FILE] [GAME_DIR] [/info | ...]
//
// The engine's own options come first. The first positional argument names the game
// folder when it is an existing folder or a path ("/a/b", "./x", "x/y"); a lone switch
// such as "/info" or "/kmcfg" is never taken for a folder. Everything after the game
// folder goes, as given, into the argument table that the start-up rules and scripts see.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace koromi::shell {

struct CommandLine {
  bool headless = false;
  bool help = false;
  bool watch = false;                  // recompile and restart the game when its sources change
  std::optional<int64_t> frames;       // run this many frame steps, then close normally
  std::string screenshot;              // headless: write the last frame here as PNG
  int64_t screenshot_every = 0;        // > 0: also every K-th frame (screenshot is a pattern)
  std::string input_script;            // headless: timed input events to play
  std::string dump_variables;          // write the user variables here when the engine ends
  std::string audio_capture;           // write everything played here as a WAV file
  int64_t watchdog_seconds = 10;       // limit of one frame's scripts without waiting (0: off)
  std::string game_dir;                // empty: the executable's folder
  std::vector<std::string> arguments;  // the arguments after the program, in order
  std::string error;                   // set when the command line cannot be used
};

// `args` excludes the program name.
CommandLine parse_command_line(std::span<const std::string> args);

std::string usage_text();

// Argument table: entry 0 is the program, entries 1..8 the first eight arguments, unused
// entries empty; the count is the number of arguments after the program, at most 8.
struct ArgumentTable {
  static constexpr int kEntries = 9;
  std::string entries[kEntries];
  int count = 0;
};
ArgumentTable make_argument_table(const std::string& program, const std::vector<std::string>& arguments);

// Case-insensitive (ASCII) equality, as the start-up switches are compared.
bool equals_ignoring_case(std::string_view a, std::string_view b);

}  // namespace koromi::shell
