#pragma once
// `koromi --watch PROJECT`: the game runs from its sources; when one of them changes, the
// run ends, the project is compiled again and the game starts over at SYSTEM_START in the
// same process. A run whose sources do not compile waits for the next change.
//
// Main thread only.
#include <cstdint>
#include <functional>
#include <memory>

#include "devtools/compiler_link.h"
#include "platform/host.h"
#include "shell/engine.h"

namespace koromi::shell {

class WatchSession {
 public:
  using HostFactory = std::function<std::unique_ptr<platform::Host>()>;
  // `options.game_dir` is the project folder.
  WatchSession(EngineOptions options, HostFactory make_host);

  enum class End {
    Closed,       // the game ended (window closed, script ended, frame limit)
    Changed,      // a source changed: start again
    StartFailed,  // start-up failed (compile errors): wait for a change
    FolderGone,   // the project folder disappeared
  };

  // The whole loop; returns the exit status.
  int run();
  // One run of the game, from start-up to its end.
  End run_once();
  // Waits (polling the sources) until they change or the folder disappears.
  End wait_for_change();

  // How often the sources are looked at, in real milliseconds (0: at every turn of the
  // main loop).
  void set_poll_interval_ms(int64_t ms) { m_poll_ms = ms; }
  // Called with each new engine before its start-up (tests set frame hooks here).
  void set_on_engine(std::function<void(Engine&)> fn) { m_on_engine = std::move(fn); }
  int runs() const { return m_runs; }
  // The last message given about the watched folder (UTF-8; empty when none).
  const std::string& message() const { return m_message; }

 private:
  bool poll();
  void folder_gone(Engine* engine);

  EngineOptions m_options;
  HostFactory m_make_host;
  devtools::SourceWatcher m_sources;
  std::function<void(Engine&)> m_on_engine;
  int64_t m_poll_ms = 200;
  int64_t m_last_poll_ms = -1;
  std::string m_message;
  bool m_changed = false;
  bool m_gone = false;
  int m_runs = 0;
};

}  // namespace koromi::shell
