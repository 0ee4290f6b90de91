/*
 * Serves each read on one worker thread through three events. run stores the request fields,
 * signals the request event, then waits for accepted and then for done, while loop waits for a
 * request, runs the handler and signals done. When the thread is not running, run calls the
 * handler directly on the caller's thread.
 */
#include "data/reader_thread.h"

#include "core/error_reporter.h"

namespace koromi::data {

ReaderThread::ReaderThread(Handler handler) : m_handler(std::move(handler)) {}

ReaderThread::~ReaderThread() { stop(); }

bool ReaderThread::start() {
  if (m_running.load()) return true;
  m_stop = false;
  m_request.reset();
  m_accepted.reset();
  m_done.signal();
  m_running = true;
  m_thread = std::thread([this] { loop(); });
  return true;
}

void ReaderThread::stop() {
  if (!m_thread.joinable()) return;
  m_stop = true;
  m_request.signal();
  m_thread.join();
  m_running = false;
  m_idle = false;
}

void ReaderThread::loop() {
  for (;;) {
    m_idle = true;
    m_request.wait();
    m_idle = false;
    // done is reset before accepted is signalled, so the requester's later wait cannot return on
    // the signal left by start or by the constructor.
    m_done.reset();
    m_accepted.signal();
    if (m_stop.load()) break;
    BackgroundThreadMark mark(m_for_background);
    m_result = m_handler(m_type, m_name, *m_record);
    m_done.signal();
  }
  m_running = false;
  m_done.signal();
}

int ReaderThread::run(ReadRequestType type, std::string_view name, FileRequest& request) {
  if (!m_running.load()) return m_handler(type, std::string(name), request);
  m_name.assign(name);
  m_record = &request;
  m_type = type;
  m_result = -3;
  m_for_background = BackgroundThreadMark::here();
  m_request.signal();
  m_accepted.wait();
  m_done.wait();
  return m_result;
}

}  // namespace koromi::data
