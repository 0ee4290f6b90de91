// The koromi executable: reads the command line, builds an Engine on the chosen host and
// runs it.
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/host.h"
#include "platform/termination.h"
#include "shell/command_line.h"
#include "shell/engine.h"
#include "shell/watch.h"

int main(int argc, char** argv) {
  // The program name is skipped; the parser sees only the arguments.
  std::vector<std::string> args(argv + 1, argv + argc);
  koromi::shell::CommandLine cl = koromi::shell::parse_command_line(args);
  if (cl.help) {
    std::fputs(koromi::shell::usage_text().c_str(), stdout);
    return 0;
  }
  if (!cl.error.empty()) {
    std::fprintf(stderr, "koromi: %s\n%s", cl.error.c_str(), koromi::shell::usage_text().c_str());
    // Exit code 2 covers an unusable command line and a missing game folder. Other exits are the
    // engine's own result.
    return 2;
  }
  // An empty game_dir is passed on to the engine without a check.
  if (!cl.game_dir.empty() && !std::filesystem::is_directory(cl.game_dir)) {
    std::fprintf(stderr, "koromi: no game folder %s\n", cl.game_dir.c_str());
    return 2;
  }
  auto backend = koromi::platform::choose_backend(cl.headless ? koromi::platform::BackendRequest::Headless
                                                              : koromi::platform::BackendRequest::Auto);
  // The engine works from inside the game folder; paths given here are the caller's.
  auto absolute = [](const std::string& path) {
    if (path.empty()) return path;
    std::error_code ec;
    auto p = std::filesystem::absolute(path, ec);
    // If absolute() fails, the path is kept as given, so an option is never emptied by this step.
    return ec ? path : p.string();
  };
  cl.screenshot = absolute(cl.screenshot);
  cl.input_script = absolute(cl.input_script);
  cl.dump_variables = absolute(cl.dump_variables);
  cl.audio_capture = absolute(cl.audio_capture);
  koromi::shell::EngineOptions options;
  options.game_dir = cl.game_dir;
  options.arguments = cl.arguments;
  // An absent frame count becomes -1.
  options.frame_limit = cl.frames.value_or(-1);
  options.screenshot_path = cl.screenshot;
  options.screenshot_every = cl.screenshot_every;
  options.input_script = cl.input_script;
  options.dump_variables = cl.dump_variables;
  options.audio_capture = cl.audio_capture;
  // Only a non-headless backend asks for a single instance.
  options.single_instance = backend != koromi::platform::Backend::Headless;
  // The option is given in seconds and the engine takes milliseconds.
  options.watchdog_ms = cl.watchdog_seconds * 1000;
  // Before any host exists: the display library then leaves these signals to the engine.
  koromi::platform::watch_termination_signals();
  // In watch mode the session receives a factory rather than a host, so creating hosts is left to
  // it.
  if (cl.watch) {
    koromi::shell::WatchSession session(std::move(options),
                                        [backend] { return koromi::platform::create_host(backend); });
    return session.run();
  }
  // Without watch mode, one host is created here and owned by the engine for the whole run.
  koromi::shell::Engine engine(koromi::platform::create_host(backend), std::move(options));
  return engine.run();
}
