#pragma once
// debuglog.txt: the log file that scripts append to through the utility command.
//
// The first write of a run deletes the previous log and starts the file with a dated
// header. Every append opens the file, writes, and closes it again, so whatever was
// logged is in the file even when the process dies right after. Once the bytes written
// in this run reach 10 MB, every further write also appends a warning and shows it.
//
// A log that cannot be written is told once per run (a message box and a line on standard
// error); the script goes on. Threads: any; appends are serialised.
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

namespace koromi::devtools {

inline constexpr std::string_view kLogFileName = "debuglog.txt";
inline constexpr uint64_t kLogWarningBytes = 10485760;

// The local date and time of the header: year, month, day, hour, minute, second.
struct LogTime {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
};
LogTime local_log_time();

// The header of a run's first write (Shift-JIS, without the final line feed).
std::string log_header(const LogTime& t);

class DebugLog {
 public:
  // Shows a message (Shift-JIS) in a box with an empty caption.
  using Box = std::function<void(const std::string& text_sjis)>;
  using Clock = std::function<LogTime()>;

  // `folder` is the host folder that holds the log (the game folder).
  DebugLog(std::string folder, Box box, Clock clock = local_log_time);

  // Appends `message` (Shift-JIS) and a line feed; the first append of a run writes the
  // header first. Returns false when the file could not be written.
  bool append(std::string_view message);
  // Deletes the file. The next append starts a new file with a header.
  void remove();

  const std::string& path() const { return m_path; }
  uint64_t bytes_written() const { return m_written; }

 private:
  bool write_line(std::string_view text);
  void cannot_write();

  std::string m_path;
  Box m_box;
  Clock m_clock;
  std::mutex m_lock;
  bool m_started = false;
  bool m_failure_told = false;
  uint64_t m_written = 0;
};

}  // namespace koromi::devtools
