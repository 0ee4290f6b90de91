/*
 * Turns error codes into texts for the dialog and the log. message_text finds the text for a code
 * among the built-in texts, then the project's table, then falls back to an internal-error text.
 * format_checked fills the text's printf-style conversions from typed arguments and refuses any
 * conversion it cannot match. do_report adds a script-location header when one is available on the
 * calling thread. Each report records its code, text and place under m_mutex and may set the quit
 * flag. Callbacks are copied under the lock and called after it is released; the log sees every
 * report, the dialog only the first one.
 */
#include "core/error_reporter.h"

#include <cstdio>
#include <cstring>

#include "core/context.h"
#include "core/licence.h"
#include "platform/text_encoding.h"

namespace koromi {
namespace {

// Conversions wider or more precise than this are refused: a hostile width would
// otherwise ask for gigabytes of padding.
constexpr int kMaxFieldWidth = 4096;

// The argument kind a conversion consumes. format_checked compares it with the FormatArg's own
// kind before printing.
enum class Want { Int, Char, Double, Text };

// Parses one conversion starting just after '%'. On success fills `spec` with a clean
// printf spec for the argument kind (own length modifier) and returns the index just past
// it; on any refusal returns std::string_view::npos.
size_t parse_conversion(std::string_view f, size_t i, std::string& spec, Want& want) {
  // One character assigned, not a literal: GCC 12 at -O3 sees an impossible overlap in the
  // literal's copy and warns (-Wrestrict), which stops an optimised build with -Werror.
  spec.assign(1, '%');
  while (i < f.size() && std::strchr("-+ #0'", f[i])) spec += f[i++];
  // Builds the number digit by digit and refuses once it passes 4096. For "5000" the fourth digit
  // makes 5000 and the conversion is rejected.
  auto digits = [&](void) -> bool {
    int value = 0;
    while (i < f.size() && f[i] >= '0' && f[i] <= '9') {
      value = value * 10 + (f[i] - '0');
      if (value > kMaxFieldWidth) return false;
      spec += f[i++];
    }
    return true;
  };
  // A '*' would take the width from an argument, and only the parsed digits are ever passed to
  // snprintf, so it is refused.
  if (i < f.size() && f[i] == '*') return std::string_view::npos;
  if (!digits()) return std::string_view::npos;
  if (i < f.size() && f[i] == '.') {
    spec += f[i++];
    if (i < f.size() && f[i] == '*') return std::string_view::npos;
    if (!digits()) return std::string_view::npos;
  }
  // Length modifiers are accepted and dropped: the argument's own kind decides the width.
  while (i < f.size()) {
    // Skips any number of modifiers, so "%hd", "%ld" and "%I64d" all end up with the same spec.
    if (f.compare(i, 3, "I64") == 0 || f.compare(i, 3, "I32") == 0)
      i += 3;
    else if (std::strchr("hlLqjztI", f[i]))
      ++i;
    else
      break;
  }
  if (i >= f.size()) return std::string_view::npos;
  char c = f[i++];
  switch (c) {
    case 'd':
    case 'i':
    case 'u':
    case 'o':
    case 'x':
    case 'X':
      // Integer conversions always get "ll", and format_checked always passes a long long, so the
      // spec and the argument match. For example, "%08x" becomes "%08llx".
      spec += "ll";
      spec += c;
      want = Want::Int;
      return i;
    case 'c':
      spec += c;
      want = Want::Char;
      return i;
    case 'e':
    case 'E':
    case 'f':
    case 'F':
    case 'g':
    case 'G':
    case 'a':
    case 'A':
      spec += c;
      want = Want::Double;
      return i;
    case 's':
      spec += c;
      want = Want::Text;
      return i;
    // Refusing the conversion makes format_checked return the unformatted text.
    default:  // %n, %p and anything unknown
      return std::string_view::npos;
  }
}

// If the text cannot be converted to Shift-JIS, the UTF-8 bytes are kept as they are.
std::string to_sjis(std::string_view utf8) {
  std::string out;
  if (!platform::utf8_to_sjis(utf8, out)) out.assign(utf8);
  return out;
}

struct BuiltIn {
  int code;
  const char* utf8;
  const char* english;
};

// Texts that belong to the engine and win over the project's message table.
constexpr BuiltIn kBuiltIns[] = {
    {100010, "メモリ不足です。", "Out of memory."},
    {104010, "[%s]ファイルを\n読み込めませんでした。", "The file [%s]\ncould not be read."},
    {104030, "メモリ不足のため[%s]ファイルを\n読み込めませんでした。",
     "Out of memory: the file [%s]\ncould not be read."},
    {104060, "[%s]ファイルが\n存在しません。", "The file [%s]\ndoes not exist."},
    {104100, "パックファイル中に破損ファイルが見つかりました。\n\nPacFile = %s\nFile = %s",
     "A damaged file was found in a pack file.\n\nPacFile = %s\nFile = %s"},
    {104110, "フォルダの数が多すぎます。", "Too many folders."},
    {104111, "フォルダの階層が深すぎます。", "Folders are nested too deeply."},
    {104120, "パックファイル仕様が現在の仕様と一致しません。\n\n[%s]", "The pack file has an unknown format.\n\n[%s]"},
    {104130, "パックファイルを同時に扱えるのは %d 個までです。", "At most %d pack files can be open at once."},
    {104140, "パックファイル内に含まれるファイルが、合計 %d 個を超えました。",
     "The pack files hold more than %d files in all."},
    {104150, "パックファイル内のファイル\n[%s]が\n重複しています。", "The file\n[%s]\nis in the pack files twice."},
    {106010, "メモリ不足により\n[%s]ファイルを展開出来ませんでした。",
     "Out of memory: the file\n[%s] could not be unpacked."},
    {900040, "[内部エラー]\n\nバッファ不足により\n[%s]ファイルを展開出来ませんでした。",
     "[Internal error]\n\nThe buffer is too small:\nthe file [%s] could not be unpacked."},
    {901040, "[内部エラー]\n\nパックファイル[%s]が\nオープンできませんでした。",
     "[Internal error]\n\nThe pack file [%s]\ncould not be opened."},
};
// Shown when a code has no text in either table.
constexpr const char* kInternalErrorUtf8 =
    "[内部エラー]\n\nエラー文字列の指定ミスです。\nシステム開発者までお問い合わせください。";
constexpr const char* kInternalErrorEnglish =
    "[Internal error]\n\nThis error has no text.\nPlease tell the developers of the program.";
// Filled with the script name (%s) and the line (%d), then placed before the message.
constexpr const char* kLocationHeaderUtf8 = "[対象ファイル]\n%s\n\n[場所]\n%d 行目\n\n[内容]\n\n";
constexpr const char* kLocationHeaderEnglish = "[File]\n%s\n\n[Place]\nline %d\n\n[Message]\n\n";

// The built-in texts converted once to the engine's Shift-JIS.
struct SjisTexts {
  std::vector<std::pair<int, std::string>> built_in;
  std::vector<std::pair<int, std::string>> built_in_english;
  std::string internal_error;
  std::string internal_error_english;
  std::string location_header;
  std::string location_header_english;
  // The licence notice is added under code 100000 to both lists, with its percent signs doubled so
  // that format_checked prints them literally.
  SjisTexts() {
    for (const auto& b : kBuiltIns) {
      built_in.emplace_back(b.code, to_sjis(b.utf8));
      built_in_english.emplace_back(b.code, b.english);
    }
    // The licence notice is a plain text, not a format: double its percent signs.
    std::string licence;
    for (char c : to_sjis(licence_notice_utf8())) {
      licence += c;
      if (c == '%') licence += '%';
    }
    built_in_english.emplace_back(100000, licence);
    built_in.emplace_back(100000, std::move(licence));
    internal_error = to_sjis(kInternalErrorUtf8);
    internal_error_english = kInternalErrorEnglish;
    location_header = to_sjis(kLocationHeaderUtf8);
    location_header_english = kLocationHeaderEnglish;
  }
};

// Built once on first use; a function-local static is initialised safely even when threads race to
// it.
const SjisTexts& sjis_texts() {
  static const SjisTexts texts;
  return texts;
}

}  // namespace

// Copies plain bytes as they are and turns "%%" into "%". Each conversion takes the next argument
// in order, and extra arguments are ignored. A bad conversion, a missing argument or an argument
// of the wrong kind returns the raw format cut to max_bytes, so a half-formatted text is never
// returned.
std::string format_checked(std::string_view f, std::span<const FormatArg> args, size_t max_bytes) {
  std::string out;
  size_t next_arg = 0;
  std::string spec;
  // Room for a 4096-wide field or a 4096-digit precision plus the digits of the value itself.
  char buf[kMaxFieldWidth * 2 + 64];
  for (size_t i = 0; i < f.size();) {
    char c = f[i];
    if (c != '%') {
      out += c;
      ++i;
      continue;
    }
    if (i + 1 < f.size() && f[i + 1] == '%') {
      out += '%';
      i += 2;
      continue;
    }
    Want want;
    size_t end = parse_conversion(f, i + 1, spec, want);
    if (end == std::string_view::npos || next_arg >= args.size()) return std::string(f.substr(0, max_bytes));
    const FormatArg& arg = args[next_arg++];
    int n = 0;
    switch (want) {
      case Want::Int:
        if (arg.kind() != FormatArg::Kind::Int) return std::string(f.substr(0, max_bytes));
        n = std::snprintf(buf, sizeof buf, spec.c_str(), static_cast<long long>(arg.as_int()));
        break;
      case Want::Char:
        if (arg.kind() != FormatArg::Kind::Int) return std::string(f.substr(0, max_bytes));
        n = std::snprintf(buf, sizeof buf, spec.c_str(), static_cast<int>(arg.as_int()));
        break;
      case Want::Double:
        if (arg.kind() != FormatArg::Kind::Double) return std::string(f.substr(0, max_bytes));
        n = std::snprintf(buf, sizeof buf, spec.c_str(), arg.as_double());
        break;
      case Want::Text: {
        if (arg.kind() != FormatArg::Kind::Text) return std::string(f.substr(0, max_bytes));
        std::string text(arg.as_text());
        // The text is cut at its first NUL and then to 8192 bytes.
        if (auto nul = text.find('\0'); nul != std::string::npos) text.resize(nul);
        if (text.size() > 8192) text.resize(8192);
        // Width and precision apply to the bytes; printing the text itself through "%s"
        // with a bounded buffer would cut long texts, so pad by hand when needed.
        std::string s;
        int width = 0, precision = -1;
        bool left = false;
        // Reads the flags, width and precision back out of `spec`, which holds only flags, digits
        // and '.' before the final 's' (hence `k + 1 < spec.size()`). For "%-10.3s" with "abcdef",
        // the precision gives "abc" and the width then appends 7 spaces.
        for (size_t k = 1; k + 1 < spec.size(); ++k) {
          if (spec[k] == '-')
            left = true;
          else if (spec[k] == '.') {
            precision = 0;
            // The precision takes every remaining digit up to the 's'.
            for (++k; k + 1 < spec.size(); ++k) precision = precision * 10 + (spec[k] - '0');
          } else if (spec[k] >= '1' && spec[k] <= '9') {
            width = 0;
            while (k + 1 < spec.size() && spec[k] >= '0' && spec[k] <= '9') width = width * 10 + (spec[k++] - '0');
            --k;
          }
        }
        if (precision >= 0 && size_t(precision) < text.size()) text.resize(size_t(precision));
        if (size_t(width) > text.size()) {
          std::string pad(size_t(width) - text.size(), ' ');
          text = left ? text + pad : pad + text;
        }
        out += text;
        i = end;
        continue;
      }
    }
    // snprintf returns the length it would have written. The cap appends only the bytes that were
    // actually stored, and n <= 0 appends nothing.
    if (n > 0) out.append(buf, std::min(size_t(n), sizeof buf - 1));
    i = end;
    // Formatting stops early once past the limit; the cut below brings the text to exactly
    // max_bytes.
    if (out.size() > max_bytes) break;
  }
  if (out.size() > max_bytes) out.resize(max_bytes);
  return out;
}

ErrorReporter::ErrorReporter(RunState& run) : m_run(run) {}

void ErrorReporter::set_location_source(LocationFn fn) {
  std::lock_guard lock(m_mutex);
  m_location = std::move(fn);
}
void ErrorReporter::set_dialog(DialogFn fn) {
  std::lock_guard lock(m_mutex);
  m_dialog = std::move(fn);
}
void ErrorReporter::set_log(LogFn fn) {
  std::lock_guard lock(m_mutex);
  m_log = std::move(fn);
}
void ErrorReporter::set_debug_mode(bool debug) {
  std::lock_guard lock(m_mutex);
  m_debug = debug;
}
void ErrorReporter::set_title(std::string title) {
  std::lock_guard lock(m_mutex);
  m_title = std::move(title);
}
void ErrorReporter::set_warning_sink(WarnFn fn) {
  std::lock_guard lock(m_mutex);
  m_warn = std::move(fn);
}
void ErrorReporter::set_english(bool english) {
  std::lock_guard lock(m_mutex);
  m_english = english;
}

void ErrorReporter::set_messages(std::vector<std::pair<int, std::string>> messages) {
  std::lock_guard lock(m_mutex);
  // Only the first 256 entries are kept.
  if (messages.size() > 256) messages.resize(256);
  m_messages = std::move(messages);
}

// Built-in texts are searched first, so a project entry cannot replace them. With duplicate codes,
// the first match wins.
std::string ErrorReporter::message_text(int code) const {
  const SjisTexts& texts = sjis_texts();
  std::lock_guard lock(m_mutex);
  for (const auto& [c, text] : m_english ? texts.built_in_english : texts.built_in)
    if (c == code) return text;
  for (const auto& [c, text] : m_messages)
    if (c == code) return text;
  return m_english ? texts.internal_error_english : texts.internal_error;
}

namespace {
// Set through BackgroundThreadMark. While it is true on a thread, the location callback is never
// called from that thread.
thread_local bool t_background = false;
}

// The previous value is saved and restored by the destructor, so nested marks unwind correctly.
BackgroundThreadMark::BackgroundThreadMark(bool background) : m_previous(t_background) { t_background = background; }
BackgroundThreadMark::~BackgroundThreadMark() { t_background = m_previous; }
bool BackgroundThreadMark::here() { return t_background; }

// All four public reporters go through do_report. They differ only in whether a location header is
// wanted and whether arguments are formatted.
int ErrorReporter::report(int code, Stop stop) { return do_report(code, stop, true, {}, false); }
int ErrorReporter::report_no_location(int code, Stop stop) { return do_report(code, stop, false, {}, false); }
int ErrorReporter::report_formatted(int code, Stop stop, FormatArgs args) {
  return do_report(code, stop, true, std::span<const FormatArg>(args.begin(), args.size()), true);
}
int ErrorReporter::report_formatted_no_location(int code, Stop stop, FormatArgs args) {
  return do_report(code, stop, false, std::span<const FormatArg>(args.begin(), args.size()), true);
}

int ErrorReporter::do_report(int code, Stop stop, bool located, std::span<const FormatArg> args, bool formatted) {
  std::string message = message_text(code);
  // The non-formatting reporters still run the text through the formatter, so "%%" reads
  // as "%"; a text that asks for arguments it was not given is shown as it stands.
  message = format_checked(message, formatted ? args : std::span<const FormatArg>(), 2047);

  // The callback is copied under the lock and called without it.
  LocationFn location;
  bool english = false;
  {
    std::lock_guard lock(m_mutex);
    location = m_location;
    english = m_english;
  }
  std::string script;
  int line = 1;
  // A location is used only when the caller wants one, a callback is set, the thread is not marked
  // as background and the callback succeeds; `line` starts at 1.
  bool have_location = located && location && !BackgroundThreadMark::here() && location(script, line);

  std::string text;
  if (have_location) {
    const std::string& header = english ? sjis_texts().location_header_english : sjis_texts().location_header;
    text = format_checked(header, {FormatArg(script), FormatArg(line)}, 2047) + message;
  } else {
    text = message;
  }
  // The header and the message together are cut to 2047 bytes.
  if (text.size() > 2047) text.resize(2047);

  DialogFn dialog;
  LogFn log;
  std::string title;
  bool edit = false;
  {
    std::lock_guard lock(m_mutex);
    // With no location, the stored place is cleared, so the last_* values describe this report
    // only.
    if (have_location) {
      m_last_file = script;
      m_last_line = line;
    } else {
      m_last_file.clear();
      m_last_line = 1;
    }
    m_last_code = code;
    m_last_text = text;
    // Stop::Yes sets the quit flag and `m_stopped`; otherwise the report is only recorded and
    // passed on.
    if (stop == Stop::Yes) {
      m_run.quit = true;
      m_stopped = true;
    }
    log = m_log;
    // Only the first report takes the dialog; later ones go to the log alone. The edit choice is
    // offered only in debug mode and when a location was found.
    if (!m_dialog_shown) {
      m_dialog_shown = true;
      dialog = m_dialog;
      title = m_title;
      edit = m_debug && have_location;
    }
  }
  if (log) log(code, text);
  if (dialog) dialog(title, text, edit);
  // Returns -1 in every case.
  return -1;
}

// Takes a finished Shift-JIS text with no lookup or formatting. It always stops the program and
// records code 0. The edit choice is offered only when asked for and a file was given.
int ErrorReporter::report_text(std::string text_sjis, std::string file, int line, bool offer_edit) {
  if (text_sjis.size() > 2047) text_sjis.resize(2047);
  DialogFn dialog;
  LogFn log;
  std::string title;
  bool edit = false;
  {
    std::lock_guard lock(m_mutex);
    m_last_file = std::move(file);
    m_last_line = line;
    m_last_code = 0;
    m_last_text = text_sjis;
    m_run.quit = true;
    m_stopped = true;
    log = m_log;
    if (!m_dialog_shown) {
      m_dialog_shown = true;
      dialog = m_dialog;
      title = m_title;
      edit = offer_edit && !m_last_file.empty();
    }
  }
  if (log) log(0, text_sjis);
  if (dialog) dialog(title, text_sjis, edit);
  return -1;
}

bool ErrorReporter::current_location(std::string& script_sjis, int& line) {
  LocationFn location;
  {
    std::lock_guard lock(m_mutex);
    location = m_location;
  }
  // `line` is reset to 1 even when the lookup fails.
  line = 1;
  return location && !BackgroundThreadMark::here() && location(script_sjis, line);
}

std::string ErrorReporter::location_text() {
  std::string script;
  int line = 1;
  if (!current_location(script, line)) return {};
  // Gives "name:line" in UTF-8, or an empty string when there is no location.
  return platform::sjis_to_utf8(script) + ":" + std::to_string(line);
}

// The location and ": " are added only when a location was found. With no sink set, the warning is
// dropped.
void ErrorReporter::warn(std::string_view text_utf8, bool located) {
  std::string text;
  if (located) {
    text = location_text();
    if (!text.empty()) text += ": ";
  }
  text += text_utf8;
  WarnFn sink;
  {
    std::lock_guard lock(m_mutex);
    sink = m_warn;
  }
  if (sink) sink(text);
}

bool ErrorReporter::dialog_shown() const {
  std::lock_guard lock(m_mutex);
  return m_dialog_shown;
}
bool ErrorReporter::stopped() const {
  std::lock_guard lock(m_mutex);
  return m_stopped;
}
int ErrorReporter::last_code() const {
  std::lock_guard lock(m_mutex);
  return m_last_code;
}
std::string ErrorReporter::last_text() const {
  std::lock_guard lock(m_mutex);
  return m_last_text;
}
std::string ErrorReporter::last_file() const {
  std::lock_guard lock(m_mutex);
  return m_last_file;
}
int ErrorReporter::last_line() const {
  std::lock_guard lock(m_mutex);
  return m_last_line;
}

}  // namespace koromi
