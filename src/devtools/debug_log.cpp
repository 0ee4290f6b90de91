/*
 * Writes debuglog.txt one line at a time, opening, appending and closing the file for each line,
 * under one mutex that also guards the started flag, the failure flag and the byte count. append
 * writes the dated header before a run's first message and, after each message, checks the byte
 * count against the 10 MB mark. cannot_write reports a failure once, outside the lock.
 */
#include "devtools/debug_log.h"

#include <cstdio>
#include <ctime>
#include <filesystem>

#include "core/error_reporter.h"

namespace koromi::devtools {

namespace {

constexpr const char* kRule = "//----------------------------------------------------------------------------";
// "//■" in Shift-JIS.
constexpr const char* kHeaderMark = "//\x81\xa1";
// The warning once 10 MB were written in a run; %s is the log's file name.
constexpr const char* kWarning =
    "log \x82\xaa 10MB \x82\xf0\x92\xb4\x82\xa6\x82\xdc\x82\xb5\x82\xbd\x81\x42\n\n"
    "\x82\xb1\x82\xcc\x82\xdc\x82\xdc\x91\xb1\x82\xaf\x82\xc4\x82\xa2\x82\xad\x82\xc6\x93\xae\x8d\xec\x82\xaa"
    "\x92\x78\x82\xad\x82\xc8\x82\xc1\x82\xc4\x82\xa2\x82\xad\x89\xc2\x94\x5c\x90\xab\x82\xaa\x82\xa0\x82\xe8"
    "\x82\xdc\x82\xb7\x81\x42\n\n\t\t\t\t\t\t\t\t\t%s \x82\xf0\x8d\xed\x8f\x9c\x82\xb5\x82\xc4\x82\xa2\x82\xbd"
    "\x82\xbe\x82\xad\x82\xa9\x81\x41\n\x95\xca\x82\xcc\x8f\xea\x8f\x8a\x82\xc9\x91\xd2\x94\xf0\x82\xb3\x82\xb9"
    "\x82\xc4\x82\xad\x82\xbe\x82\xb3\x82\xa2\x81\x42";
// "ログファイルに書き込めませんでした。" followed by the path.
constexpr const char* kCannotWrite =
    "\x83\x8d\x83\x4f\x83\x74\x83\x40\x83\x43\x83\x8b\x82\xc9\x8f\x91\x82\xab\x8d\x9e\x82\xdf\x82\xdc\x82\xb9"
    "\x82\xf1\x82\xc5\x82\xb5\x82\xbd\x81\x42\n\n";

}  // namespace

LogTime local_log_time() {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  LogTime t;
  if (!localtime_r(&now, &tm)) return t;
  t.year = tm.tm_year + 1900;
  t.month = tm.tm_mon + 1;
  t.day = tm.tm_mday;
  t.hour = tm.tm_hour;
  t.minute = tm.tm_min;
  t.second = tm.tm_sec;
  return t;
}

std::string log_header(const LogTime& t) {
  char line[64];
  // The year is taken modulo 100, so only its last two digits appear.
  std::snprintf(line, sizeof line, "%s%02d/%02d/%02d time=%02d:%02d:%02d", kHeaderMark, t.year % 100, t.month, t.day,
                t.hour, t.minute, t.second);
  return std::string(kRule) + "\n" + line + "\n" + kRule;
}

DebugLog::DebugLog(std::string folder, Box box, Clock clock)
    : m_path(folder.empty() ? std::string(kLogFileName) : folder + "/" + std::string(kLogFileName)),
      m_box(std::move(box)),
      m_clock(std::move(clock)) {}

bool DebugLog::append(std::string_view message) {
  std::unique_lock lock(m_lock);
  if (!m_started) {
    m_started = true;
    std::error_code ec;
    // Removing the old file starts each run afresh; a failed removal is ignored and the header is
    // then appended to the existing file.
    std::filesystem::remove(m_path, ec);
    if (!write_line(log_header(m_clock()))) {
      // Unlocked first because cannot_write takes the same mutex and shows a box; m_started stays
      // true, so the header is not tried again.
      lock.unlock();
      cannot_write();
      return false;
    }
  }
  if (!write_line(message)) {
    lock.unlock();
    cannot_write();
    return false;
  }
  if (m_written < kLogWarningBytes) return true;
  const std::string name(kLogFileName);
  const std::string warning = format_checked(kWarning, {FormatArg(name)});
  write_line(warning);
  lock.unlock();
  // The box is shown after unlocking, so other appends are not held while it is open.
  if (m_box) m_box(warning);
  return true;
}

void DebugLog::remove() {
  std::lock_guard lock(m_lock);
  std::error_code ec;
  std::filesystem::remove(m_path, ec);
  // m_written is not reset here, so once past 10 MB the warning keeps coming after a remove.
  m_started = false;
}

bool DebugLog::write_line(std::string_view text) {
  // Binary append: the line feed stays one byte, and the file is closed (its bytes handed
  // to the system) before the script goes on.
  std::FILE* f = std::fopen(m_path.c_str(), "ab");
  if (!f) return false;
  bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size() && std::fputc('\n', f) != EOF;
  // fclose runs even after a failed write and its result counts too; only a fully written and
  // closed line adds its length plus one to m_written.
  ok = std::fclose(f) == 0 && ok;
  if (ok) m_written += text.size() + 1;
  return ok;
}

void DebugLog::cannot_write() {
  {
    std::lock_guard lock(m_lock);
    if (m_failure_told) return;
    m_failure_told = true;
  }
  std::fprintf(stderr, "koromi: cannot write the log file %s\n", m_path.c_str());
  if (m_box) m_box(std::string(kCannotWrite) + m_path);
}

}  // namespace koromi::devtools
