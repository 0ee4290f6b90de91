#pragma once
// The file reader thread: reads loose files and extracts archive entries for whoever
// holds the file-read lock, one request at a time.
//
// A requester (holding the lock) stores the name, the record and the request type,
// signals `request`, waits for `accepted` and then for `done`. The thread sets its idle
// flag while it waits for a request. Stopping signals `request` with the stop flag set;
// the thread leaves its loop, signals `done` and ends.
//
// Threads: run() from any thread that holds the file layer's read lock; start() and
// stop() from the thread that owns the file layer; idle() from any thread.
#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "core/event.h"
#include "data/file_layer_request.h"

namespace koromi::data {

enum class ReadRequestType : uint8_t { Loose = 1, ArchiveEntry = 2 };

class ReaderThread {
 public:
  // Serves one request on the reader thread and returns its result (0 or negative).
  using Handler = std::function<int(ReadRequestType type, const std::string& name, FileRequest& request)>;

  explicit ReaderThread(Handler handler);
  ~ReaderThread();
  ReaderThread(const ReaderThread&) = delete;
  ReaderThread& operator=(const ReaderThread&) = delete;

  bool start();
  void stop();
  bool running() const { return m_running.load(); }
  bool idle() const { return m_idle.load(); }

  // Hands one request to the thread and waits for its answer. The caller holds the
  // file-read lock, so the request fields need no lock of their own.
  int run(ReadRequestType type, std::string_view name, FileRequest& request);

 private:
  void loop();

  Handler m_handler;
  std::thread m_thread;
  Event m_request{EventReset::Auto, EventState::Unsignalled};
  Event m_accepted{EventReset::Auto, EventState::Unsignalled};
  Event m_done{EventReset::Auto, EventState::Signalled};
  std::atomic<bool> m_running{false};
  std::atomic<bool> m_idle{false};
  std::atomic<bool> m_stop{false};
  // The request; written by the requester before `request`, read by the thread after it.
  std::string m_name;
  FileRequest* m_record = nullptr;
  ReadRequestType m_type = ReadRequestType::Loose;
  int m_result = 0;
  bool m_for_background = false;  // the requester's BackgroundThreadMark
};

}  // namespace koromi::data
