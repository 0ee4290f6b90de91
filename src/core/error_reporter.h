#pragma once
// Numbered error reporting.
//
// Every run-time failure of the engine is a six-digit code. The text comes from a few
// built-in messages (which win), else from the project's message table (kme.kbn), else
// the internal-error text. A report may carry printf-style arguments and a header naming
// the script and line of the current instruction; with Stop::Yes it sets the quit flag.
// The error dialog is shown once per run; later reports still apply their stop flag.
//
// The project's texts are outside input: they are formatted by format_checked(), which
// checks every conversion against the argument actually passed, so a damaged message
// table cannot crash the engine or read memory.
//
// Threads: reports come from the thread that runs scripts and from the loader, sound and
// movie threads; all state is guarded by one mutex, and the dialog callback is called
// with that mutex released. The location source reads the VM's current instruction, so
// it is not asked on a thread marked with BackgroundThreadMark (every thread the engine
// starts beside the script thread): such a report carries no header rather than reading
// the VM while it runs.
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace koromi {

struct RunState;

enum class Stop { No = 0, Yes = 1 };

// One printf argument, typed, so the formatter can check it against its conversion.
class FormatArg {
 public:
  enum class Kind { Int, Double, Text };
  FormatArg(int v) : m_kind(Kind::Int), m_int(v) {}
  FormatArg(unsigned v) : m_kind(Kind::Int), m_int(v) {}
  FormatArg(long v) : m_kind(Kind::Int), m_int(v) {}
  FormatArg(long long v) : m_kind(Kind::Int), m_int(v) {}
  FormatArg(unsigned long v) : m_kind(Kind::Int), m_int(int64_t(v)) {}
  FormatArg(unsigned long long v) : m_kind(Kind::Int), m_int(int64_t(v)) {}
  FormatArg(double v) : m_kind(Kind::Double), m_double(v) {}
  FormatArg(std::string_view v) : m_kind(Kind::Text), m_text(v) {}
  FormatArg(const char* v) : m_kind(Kind::Text), m_text(v ? v : "") {}
  FormatArg(const std::string& v) : m_kind(Kind::Text), m_text(v) {}
  Kind kind() const { return m_kind; }
  int64_t as_int() const { return m_int; }
  double as_double() const { return m_double; }
  std::string_view as_text() const { return m_text; }

 private:
  Kind m_kind;
  int64_t m_int = 0;
  double m_double = 0;
  std::string_view m_text;
};

using FormatArgs = std::initializer_list<FormatArg>;

// printf-style formatting that never trusts the format: each conversion (flags, width,
// precision, length modifiers h/l/ll/I64/q/L/z/j/t) must match the kind of the argument
// in its position (d i u o x X c: integer; e E f F g G a A: double; s: text; %% needs
// none) and the count must match. On any mismatch, or for %n, %p, '*' widths or unknown
// conversions, the format is returned as it stands. The result is cut at max_bytes.
std::string format_checked(std::string_view format, std::span<const FormatArg> args, size_t max_bytes = 4095);
inline std::string format_checked(std::string_view format, FormatArgs args, size_t max_bytes = 4095) {
  return format_checked(format, std::span<const FormatArg>(args.begin(), args.size()), max_bytes);
}

// Marks the calling thread, for the life of the object, as a background thread (the
// preloader, sound, movie): its reports never read the script location. The reader and
// decoder threads serve requests for others and take the mark of the requester for the
// length of each request, since a script waiting for its own load is not running.
class BackgroundThreadMark {
 public:
  explicit BackgroundThreadMark(bool background = true);
  ~BackgroundThreadMark();
  BackgroundThreadMark(const BackgroundThreadMark&) = delete;
  BackgroundThreadMark& operator=(const BackgroundThreadMark&) = delete;
  static bool here();

 private:
  bool m_previous;
};

class ErrorReporter {
 public:
  // Where the current instruction is: its script list name and line. Returns false when
  // no script list is loaded or no task is current (start-up), so no header is added.
  using LocationFn = std::function<bool(std::string& script_name, int& line)>;
  // Shows the error dialog: title, text (Shift-JIS; line feeds as "\n"), and whether the
  // edit button is offered (debug mode and a located report).
  using DialogFn = std::function<void(const std::string& title, const std::string& text, bool edit_enabled)>;
  // Every report also goes here (headless runs write it to standard error with its code).
  using LogFn = std::function<void(int code, const std::string& text)>;
  // Notes for the author (UTF-8, one per call): a missing image, a script that does not
  // wait. They never show a dialog and never stop the run.
  using WarnFn = std::function<void(const std::string& text)>;

  explicit ErrorReporter(RunState& run);

  void set_location_source(LocationFn fn);
  void set_dialog(DialogFn fn);
  void set_log(LogFn fn);
  void set_warning_sink(WarnFn fn);
  // The language of the project's message table: with English, the location header and
  // the built-in texts are English too.
  void set_english(bool english);
  void set_debug_mode(bool debug);
  void set_title(std::string title);  // default "KOROMI Debug Info."
  // The project's message table (up to 256 entries; later duplicates are ignored on lookup).
  void set_messages(std::vector<std::pair<int, std::string>> messages);

  // The four reporters. Each returns -1 so that callers can `return report(...)`.
  int report(int code, Stop stop);
  int report_no_location(int code, Stop stop);
  int report_formatted(int code, Stop stop, FormatArgs args);
  int report_formatted_no_location(int code, Stop stop, FormatArgs args);
  // A stopping report whose text and place come from outside the scripts (the compiler's
  // errors in development mode): the text as given, `file` and `line` kept for the edit
  // button, which is offered when `offer_edit` is set and the file is known.
  int report_text(std::string text_sjis, std::string file, int line, bool offer_edit);
  // A note for the author through the warning sink; with `located`, prefixed with
  // "script:line: " while a task is current.
  void warn(std::string_view text_utf8, bool located);
  // "script:line" of the current instruction (UTF-8), or empty outside a task.
  std::string location_text();
  // The same, as the script list name (Shift-JIS) and line; false outside a task.
  bool current_location(std::string& script_sjis, int& line);

  // The message text for a code as looked up (built-in, project, internal error).
  std::string message_text(int code) const;

  bool dialog_shown() const;
  bool stopped() const;           // a report with the stop flag was made
  int last_code() const;          // 0 before the first report
  std::string last_text() const;  // the full text of the last report
  std::string last_file() const;  // script of the last located report, for the edit button
  int last_line() const;

 private:
  int do_report(int code, Stop stop, bool located, std::span<const FormatArg> args, bool formatted);

  RunState& m_run;
  mutable std::mutex m_mutex;
  LocationFn m_location;
  DialogFn m_dialog;
  LogFn m_log;
  WarnFn m_warn;
  bool m_debug = false;
  bool m_english = false;
  bool m_stopped = false;
  std::string m_title = "KOROMI Debug Info.";
  std::vector<std::pair<int, std::string>> m_messages;
  bool m_dialog_shown = false;
  int m_last_code = 0;
  std::string m_last_text;
  std::string m_last_file;
  int m_last_line = 1;
};

}  // namespace koromi
