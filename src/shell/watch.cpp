/*
 * Runs the game from its project sources again and again in one process. Each run gets a fresh
 * Engine, made from a new host and a copy of the options, plus a callback that polls the sources.
 * run() starts again after a change, waits for a change after a failed start, and turns any other
 * end into an exit status. m_changed and m_gone are cleared at the start of each run and set by
 * poll(), so each end reflects only what that run saw.
 */
#include "shell/watch.h"

#include <chrono>
#include <cstdio>
#include <thread>

#include "platform/termination.h"

namespace koromi::shell {

namespace {

int64_t real_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

WatchSession::WatchSession(EngineOptions options, HostFactory make_host)
    : m_options(std::move(options)), m_make_host(std::move(make_host)), m_sources(m_options.game_dir) {}

// The first call always looks, since m_last_poll_ms starts at -1. Later calls within m_poll_ms of
// the last look return false without touching the disk. Once a change is seen, it stays reported
// until the next run.
bool WatchSession::poll() {
  const int64_t now = real_ms();
  if (m_poll_ms > 0 && m_last_poll_ms >= 0 && now - m_last_poll_ms < m_poll_ms) return false;
  m_last_poll_ms = now;
  if (!m_sources.folder_exists()) {
    m_gone = true;
    return true;
  }
  if (m_sources.changed()) m_changed = true;
  return m_changed;
}

void WatchSession::folder_gone(Engine* engine) {
  m_message = "プロジェクトのフォルダが見つかりません。監視を終了します。\n\n" + m_sources.folder();
  std::fprintf(stderr, "koromi: the project folder %s is gone; watching stops\n", m_sources.folder().c_str());
  if (engine) engine->show_box("", m_message);
}

WatchSession::End WatchSession::run_once() {
  m_changed = false;
  m_gone = false;
  ++m_runs;
  EngineOptions options = m_options;
  options.sources_changed = [this] { return poll(); };
  // The callback captures this, and this outlives the engine, which is local to this call.
  Engine engine(m_make_host(), std::move(options));
  if (m_on_engine) m_on_engine(engine);
  End end = End::Closed;
  if (engine.enter() >= 0) {
    end = End::Closed;  // the same game already runs: nothing to watch here
  } else if (engine.initialize() != StepResult::Continue) {
    end = End::StartFailed;
  } else {
    engine.main_loop();
    end = m_gone ? End::FolderGone : m_changed ? End::Changed : End::Closed;
  }
  // Shown before shutdown, while the engine can still show a box.
  if (end == End::FolderGone) folder_gone(&engine);
  engine.shutdown();
  return end;
}

// Unlike poll(), this looks at the sources on every turn and sleeps in between (10 ms when the
// interval is 0). A termination signal ends the wait as Closed.
WatchSession::End WatchSession::wait_for_change() {
  m_changed = false;
  for (;;) {
    if (!m_sources.folder_exists()) return End::FolderGone;
    if (m_sources.changed()) return End::Changed;
    if (platform::termination_signal() != 0) return End::Closed;
    std::this_thread::sleep_for(std::chrono::milliseconds(m_poll_ms > 0 ? m_poll_ms : 10));
  }
}

int WatchSession::run() {
  if (!m_sources.folder_exists()) {
    folder_gone(nullptr);
    return 1;
  }
  if (!devtools::has_project_sources(m_options.game_dir)) {
    std::fprintf(stderr, "koromi: --watch needs %s in %s\n", devtools::kProjectFileName, m_options.game_dir.c_str());
    return 2;
  }
  for (;;) {
    End end = run_once();
    if (end == End::StartFailed) {
      std::fprintf(stderr, "koromi: waiting for a change to the sources in %s\n", m_options.game_dir.c_str());
      end = wait_for_change();
      if (end == End::FolderGone) folder_gone(nullptr);
    }
    if (end == End::FolderGone) return 1;
    // The status is 128 plus the signal number when a termination signal ended the run, and 0
    // otherwise.
    if (end == End::Closed) return platform::termination_signal() != 0 ? 128 + platform::termination_signal() : 0;
    std::fprintf(stderr, "koromi: sources changed; starting again\n");
  }
}

}  // namespace koromi::shell
