#pragma once
// The message record: the text of the current message as script text instructions and
// value insertions build it, with a parallel code string ("1" per one-byte character,
// "2" per two-byte character, "E" where a message ended) that scripts read back through
// system variables 122 and 123 to lay the message out themselves. It also carries the
// script-visible copy of text style slot 0's attributes.
//
// Threads: main thread only.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "text/text_style.h"

namespace koromi {
class ErrorReporter;
}

namespace koromi::text {

inline constexpr int kMessageBufferBytes = 8192;
inline constexpr int kMessageTextLimit = 8190;  // bytes of message text, terminator excluded
inline constexpr int kMaxValueBytes = 1024;     // longest printed value one insertion takes

struct MessageRecord {
  MessageRecord() { style.colour2 = -1; }

  TextStyle style;  // slot 0's attributes as scripts see them (font unused)
  uint8_t clear_pending = 1;
  std::array<char, kMessageBufferBytes> text{};  // raw CP932, NUL-terminated
  int32_t text_length = 0;
  std::array<char, kMessageBufferBytes> codes{};  // NUL-terminated except after "E"
  int32_t code_length = 0;

  std::string_view text_view() const { return {text.data(), size_t(text_length)}; }
  std::string_view code_view() const { return {codes.data(), size_t(code_length)}; }
};

// A script value as the message value command receives it.
using MessageValue = std::variant<int64_t, double, std::string_view>;

// Appends literal script text. When the text would pass 8190 bytes, error 102000 is
// reported and the record is left as it was. Returns 0 or -1.
int append_message_text(MessageRecord& record, std::string_view raw, ErrorReporter& errors);

// The printed form of a value: an integer in decimal, a real as "%f", a text unchanged.
std::string print_message_value(const MessageValue& value);

// Appends a printed value: refused with error 102000 when the text would reach 8190 bytes
// and with 102030 when the printed value is longer than 1024 bytes. One-byte characters
// outside 0x20..0x7E (controls, DEL, half-width katakana) are stored as spaces. Returns 0
// or -1.
int append_message_value(MessageRecord& record, const MessageValue& value, ErrorReporter& errors);

// Marks the end of a message: appends "E" to the code string (without a terminator of
// its own, the buffer being zero beyond it) and sets the clear-pending flag.
void end_message(MessageRecord& record);

// Empties both buffers if a clear is pending (called when a task waiting at the end of a
// message runs again). Returns true when it cleared.
bool clear_message(MessageRecord& record);

}  // namespace koromi::text
