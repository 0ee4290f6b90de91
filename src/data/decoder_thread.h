#pragma once
// The decoder thread: every image decode runs on it, one request at a time, while the
// requester waits. A requester holds the decode lock for its whole request.
//
// Threads: decode() may be called from any thread (the script thread and the preloader
// do); start() and stop() from the thread that owns the engine. idle() is read by the
// main loop.
#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/event.h"
#include "data/decode.h"

namespace koromi::data {

class DecoderThread {
 public:
  DecoderThread(ErrorReporter& errors, MessageFn message, DecodeWorkers* workers, EmotePlayer* emote);
  ~DecoderThread();
  DecoderThread(const DecoderThread&) = delete;
  DecoderThread& operator=(const DecoderThread&) = delete;

  void start();
  // Ends the thread after the request in progress, if any. Later decodes fail with -1.
  void stop();

  // Decodes `bytes` (freed when the decode ends) as `kind` into `out` on the decoder
  // thread and returns the decode's result: 0, or a failure already reported (results
  // 101 and 102 become errors 100200 and 100091 here). After any result every pixel
  // with alpha 0 is grey 128 with alpha 0; after a failure the image is marked as using
  // its alpha channel, so pixels the decoder never wrote stay invisible.
  int decode(const std::string& name, OwnedBytes&& bytes, int kind, WorkerUse use, DecodedImage& out);

  bool idle() const { return m_idle.load(std::memory_order_relaxed); }
  // The character player that takes .psb files (null: none). Set before any decode of
  // such a file is requested: the request hands it to the decoder thread.
  void set_emote(EmotePlayer* emote) {
    std::lock_guard lock(m_decode_lock);
    m_emote = emote;
  }
  int last_result() const { return m_last_result.load(std::memory_order_relaxed); }

 private:
  void run();
  int decode_here();

  ErrorReporter& m_errors;
  MessageFn m_message;
  DecodeWorkers* m_workers;
  EmotePlayer* m_emote;

  std::mutex m_decode_lock;  // held by a requester for its whole request
  Event m_request{EventReset::Manual, EventState::Unsignalled};
  Event m_accepted{EventReset::Manual, EventState::Unsignalled};
  Event m_idle_event{EventReset::Manual, EventState::Signalled};
  std::atomic<bool> m_idle{false};
  std::atomic<bool> m_stop{false};
  std::atomic<int> m_last_result{0};
  bool m_running = false;  // guarded by m_decode_lock
  std::thread m_thread;

  // The request, written by the requester before it signals and read by the thread
  // after it wakes (the events order the accesses).
  const std::string* m_name = nullptr;
  OwnedBytes* m_bytes = nullptr;
  int m_kind = 0;
  WorkerUse m_use = WorkerUse::Pool;
  DecodedImage* m_out = nullptr;
  bool m_for_background = false;  // the requester's BackgroundThreadMark
};

}  // namespace koromi::data
