/*
 * A requester holding the decode lock writes its request into members and hands it to the thread
 * through three manual-reset events. The request event wakes the thread, the accepted event
 * confirms that the thread took the request, and the idle event marks it finished. Only one decode
 * is ever in flight, and the requester reads the result once the thread is idle again.
 */
#include "data/decoder_thread.h"

#include "core/error_reporter.h"

namespace koromi::data {

DecoderThread::DecoderThread(ErrorReporter& errors, MessageFn message, DecodeWorkers* workers, EmotePlayer* emote)
    : m_errors(errors), m_message(std::move(message)), m_workers(workers), m_emote(emote) {}

DecoderThread::~DecoderThread() { stop(); }

void DecoderThread::start() {
  std::lock_guard lock(m_decode_lock);
  if (m_running) return;
  m_stop = false;
  m_request.reset();
  m_accepted.reset();
  m_idle_event.signal();
  m_running = true;
  m_thread = std::thread([this] { run(); });
}

void DecoderThread::stop() {
  std::lock_guard lock(m_decode_lock);
  if (!m_running) return;
  m_stop = true;
  m_request.signal();
  m_thread.join();
  m_running = false;
}

int DecoderThread::decode(const std::string& name, OwnedBytes&& bytes, int kind, WorkerUse use, DecodedImage& out) {
  std::lock_guard lock(m_decode_lock);
  if (!m_running) {
    out.decode_result = -1;
    return -1;
  }
  // Waits until the thread has finished any earlier request before the request members are
  // overwritten.
  m_idle_event.wait();
  m_name = &name;
  m_bytes = &bytes;
  m_kind = kind;
  m_use = use;
  m_out = &out;
  m_for_background = BackgroundThreadMark::here();
  m_request.signal();
  // The thread resets the idle event before it signals acceptance, so the second idle wait blocks
  // until this decode ends.
  m_accepted.wait();
  m_accepted.reset();
  m_idle_event.wait();
  m_name = nullptr;
  m_bytes = nullptr;
  m_out = nullptr;
  return m_last_result.load();
}

void DecoderThread::run() {
  for (;;) {
    m_idle = true;
    m_request.wait();
    m_idle = false;
    m_idle_event.reset();
    if (m_stop) break;
    m_accepted.signal();
    m_last_result = decode_here();
    // m_request is manual-reset: without this reset the next wait would return at once and decode
    // the same request again.
    m_request.reset();
    m_idle_event.signal();
  }
  m_idle_event.signal();
}

int DecoderThread::decode_here() {
  BackgroundThreadMark mark(m_for_background);
  DecodeEnv env{m_errors, m_message, m_workers, m_use, m_emote};
  DecodedImage& out = *m_out;
  out = DecodedImage{};
  int result = decode_image(env, *m_name, *m_bytes, m_kind, out);
  normalize_transparent(out.pixels);
  m_bytes->reset();  // the decode owns the file's bytes to the end
  if (result == kResultPngError) {
    m_errors.report(kErrPngLibrary, Stop::Yes);
  } else if (result == kResultTooLarge) {
    m_errors.report_formatted(kErrTooLarge, Stop::Yes, {*m_name});
  }
  if (result != 0) {
    out.use_alpha = UseAlpha::Yes;
    out.decode_result = result;
  }
  return result;
}

}  // namespace koromi::data
