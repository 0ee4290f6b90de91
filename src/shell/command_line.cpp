/*
 * Splits the argument list into engine options, an optional game folder and the arguments passed
 * on to the game. Options are read only while arguments begin with "--", up to a lone "--". Every
 * value is checked, and the first bad one returns at once with only the error set. The file also
 * supplies the usage text, the fixed-size argument table and the ASCII case-insensitive
 * comparison.
 */
#include "shell/command_line.h"

#include <charconv>
#include <filesystem>
#include <system_error>

namespace koromi::shell {

namespace {

// "/info", "-s", "/p": one leading slash or dash and no other path separator.
bool looks_like_switch(const std::string& a) {
  // "/info" and "-s" qualify, "/a/b" does not because it has a second slash, and a lone "/" or "-"
  // is too short.
  if (a.size() < 2 || (a[0] != '/' && a[0] != '-')) return false;
  return a.find('/', 1) == std::string::npos;
}

bool is_game_folder(const std::string& a) {
  std::error_code ec;
  // An existing directory counts as the game folder even if it looks like a switch. Otherwise any
  // non-switch containing '/' does, so "x/y" and "./x" count, while "/info" and "data" do not.
  if (std::filesystem::is_directory(a, ec)) return true;
  return !looks_like_switch(a) && a.find('/') != std::string::npos;
}

}  // namespace

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    // Only A–Z are folded, so any byte outside ASCII, such as Shift-JIS, must match exactly.
    if (x >= 'A' && x <= 'Z') x = char(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = char(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

CommandLine parse_command_line(std::span<const std::string> args) {
  CommandLine cl;
  size_t i = 0;
  for (; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--") {
      // The separator itself is skipped, so the next argument is read as the game folder even if
      // it starts with "--".
      ++i;
      break;
    }
    // The first argument without the "--" prefix ends the options and stays at index i for the
    // positional part.
    if (a.rfind("--", 0) != 0) break;
    if (a == "--headless") {
      cl.headless = true;
    } else if (a == "--screenshot") {
      if (i + 1 >= args.size()) {
        cl.error = "--screenshot needs a file name";
        return cl;
      }
      cl.screenshot = args[++i];
    } else if (a == "--screenshot-every") {
      int64_t n = 0;
      const std::string value = i + 1 < args.size() ? args[i + 1] : "";
      auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
      // The whole value must parse: "10x" stops early at 'x', and a missing value leaves the
      // string empty. The value is consumed only after it passes.
      if (value.empty() || ec != std::errc() || end != value.data() + value.size() || n <= 0) {
        cl.error = "--screenshot-every needs a number of frames above 0";
        return cl;
      }
      ++i;
      cl.screenshot_every = n;
    } else if (a == "--dump-variables") {
      if (i + 1 >= args.size()) {
        cl.error = "--dump-variables needs a file name";
        return cl;
      }
      cl.dump_variables = args[++i];
    } else if (a == "--audio-capture") {
      if (i + 1 >= args.size()) {
        cl.error = "--audio-capture needs a file name";
        return cl;
      }
      cl.audio_capture = args[++i];
    } else if (a == "--input") {
      if (i + 1 >= args.size()) {
        cl.error = "--input needs a file name";
        return cl;
      }
      cl.input_script = args[++i];
    } else if (a == "--watchdog") {
      int64_t n = -1;
      const std::string value = i + 1 < args.size() ? args[i + 1] : "";
      auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
      // 0 is accepted and turns the watchdog off.
      if (value.empty() || ec != std::errc() || end != value.data() + value.size() || n < 0 || n > 86400) {
        cl.error = "--watchdog needs a number of seconds from 0 (off) to 86400";
        return cl;
      }
      ++i;
      cl.watchdog_seconds = n;
    } else if (a == "--watch") {
      cl.watch = true;
    } else if (a == "--help") {
      cl.help = true;
    } else if (a == "--frames" || a.rfind("--frames=", 0) == 0) {
      std::string value;
      if (a == "--frames") {
        if (i + 1 >= args.size()) {
          cl.error = "--frames needs a number";
          return cl;
        }
        value = args[++i];
      } else {
        // Nine characters skip "--frames=", so "--frames=12" gives "12", and "--frames=" gives an
        // empty value that from_chars rejects.
        value = a.substr(9);
      }
      int64_t n = -1;
      auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
      if (ec != std::errc() || end != value.data() + value.size() || n < 0) {
        cl.error = "--frames needs a number of 0 or more, not '" + value + "'";
        return cl;
      }
      cl.frames = n;
    } else {
      cl.error = "unknown option '" + a + "'";
      return cl;
    }
  }
  // This is checked after the loop, so the two options may come in either order.
  if (cl.screenshot_every > 0 && cl.screenshot.empty()) {
    cl.error = "--screenshot-every needs --screenshot PATTERN (such as shot-%05d.png)";
    return cl;
  }
  // Only a first positional argument that passes is_game_folder is taken as the game folder.
  // Anything else, such as "/kmcfg", stays as the first game argument and becomes entry 1 of the
  // argument table.
  if (i < args.size() && is_game_folder(args[i])) cl.game_dir = args[i++];
  if (cl.watch && cl.game_dir.empty()) {
    cl.error = "--watch needs the project folder";
    return cl;
  }
  for (; i < args.size(); ++i) cl.arguments.push_back(args[i]);
  return cl;
}

std::string usage_text() {
  return "usage: koromi [--headless] [--frames N] [--screenshot FILE [--screenshot-every K]] [--input FILE]\n"
         "              [--dump-variables FILE] [--audio-capture FILE] [--watchdog SECONDS] [--watch]\n"
         "              [GAME_DIR]\n"
         "              [/info | /kmcfg]\n"
         "  GAME_DIR      the game folder (default: the folder of the executable)\n"
         "  --headless    no window: virtual clock, message boxes answered and printed\n"
         "  --frames N    run N frames, then close normally\n"
         "  --screenshot FILE  headless: write the last frame to FILE as PNG at exit\n"
         "  --screenshot-every K  headless: also write every K-th frame; FILE is then a pattern\n"
         "                whose one integer conversion takes the frame number (shot-%05d.png)\n"
         "  --input FILE  headless: play the timed input events of FILE (docs/input-script.md)\n"
         "  --dump-variables FILE  write every user variable to FILE when the engine ends\n"
         "  --audio-capture FILE  write everything played to FILE as a WAV file (headless: by\n"
         "                the frame clock, sample for sample)\n"
         "  --watchdog SECONDS  stop a debug-mode or headless run (only log, in a player's game) when\n"
         "                one frame's scripts run this long without waiting (default 10; 0: off)\n"
         "  --watch       with GAME_DIR holding project.kmp: recompile and restart the game\n"
         "                from SYSTEM_START whenever a source file changes\n"
         "  /info         show the licence notice and exit\n"
         "  /kmcfg        run the settings tool (kmconfig) for the game and exit\n";
}

ArgumentTable make_argument_table(const std::string& program, const std::vector<std::string>& arguments) {
  ArgumentTable t;
  t.entries[0] = program;
  // The bound i + 1 < 9 copies at most eight arguments and drops the rest: with ten arguments,
  // entries 1..8 are filled and count is 8.
  for (size_t i = 0; i < arguments.size() && i + 1 < size_t(ArgumentTable::kEntries); ++i) {
    t.entries[i + 1] = arguments[i];
    ++t.count;
  }
  return t;
}

}  // namespace koromi::shell
