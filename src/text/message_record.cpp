#include "text/message_record.h"

#include <cstdio>
#include <cstring>

#include "core/error_reporter.h"
#include "core/sjis.h"

namespace koromi::text {
namespace {

constexpr int kErrorMessageFull = 102000;
constexpr int kErrorValueTooLong = 102030;

// The code string gets one byte per character plus one per message end; as "E" is added
// without text, the codes of a record that is not cleared in time could outgrow the text.
// Codes stop short of the buffer's last byte so the string always stays terminated.
constexpr int kCodeLimit = kMessageBufferBytes - 1;

}  // namespace

int append_message_text(MessageRecord& record, std::string_view raw, ErrorReporter& errors) {
  const size_t n = raw.size();
  if (size_t(record.text_length) + n > size_t(kMessageTextLimit)) return errors.report(kErrorMessageFull, Stop::Yes);
  const size_t chars = sjis::char_count(raw);
  if (size_t(record.code_length) + chars > size_t(kCodeLimit)) return errors.report(kErrorMessageFull, Stop::Yes);
  std::memcpy(record.text.data() + record.text_length, raw.data(), n);
  record.text_length += int32_t(n);
  record.text[size_t(record.text_length)] = '\0';
  for (size_t i = 0; i < raw.size();) {
    const size_t len = sjis::char_length(raw, i);
    record.codes[size_t(record.code_length++)] = len == 2 ? '2' : '1';
    i += len;
  }
  record.codes[size_t(record.code_length)] = '\0';
  return 0;
}

std::string print_message_value(const MessageValue& value) {
  if (const auto* i = std::get_if<int64_t>(&value)) return std::to_string(*i);
  if (const auto* d = std::get_if<double>(&value)) {
    // "%f" of a large double runs to hundreds of digits; size the buffer from the result.
    int n = std::snprintf(nullptr, 0, "%f", *d);
    if (n <= 0) return {};
    std::string out(size_t(n) + 1, '\0');
    std::snprintf(out.data(), out.size(), "%f", *d);
    out.resize(size_t(n));
    return out;
  }
  return std::string(std::get<std::string_view>(value));
}

int append_message_value(MessageRecord& record, const MessageValue& value, ErrorReporter& errors) {
  const std::string printed = print_message_value(value);
  const size_t n = printed.size();
  if (size_t(record.text_length) + n >= size_t(kMessageTextLimit)) return errors.report(kErrorMessageFull, Stop::Yes);
  if (n > size_t(kMaxValueBytes)) return errors.report(kErrorValueTooLong, Stop::Yes);
  if (size_t(record.code_length) + sjis::char_count(printed) > size_t(kCodeLimit))
    return errors.report(kErrorMessageFull, Stop::Yes);
  for (size_t i = 0; i < n;) {
    const size_t len = sjis::char_length(printed, i);
    if (len == 2) {
      record.text[size_t(record.text_length++)] = printed[i];
      record.text[size_t(record.text_length++)] = printed[i + 1];
      record.codes[size_t(record.code_length++)] = '2';
    } else {
      const uint8_t c = uint8_t(printed[i]);
      record.text[size_t(record.text_length++)] = (c >= 0x20 && c <= 0x7E) ? char(c) : ' ';
      record.codes[size_t(record.code_length++)] = '1';
    }
    i += len;
  }
  record.text[size_t(record.text_length)] = '\0';
  record.codes[size_t(record.code_length)] = '\0';
  return 0;
}

void end_message(MessageRecord& record) {
  if (record.code_length < kCodeLimit) record.codes[size_t(record.code_length++)] = 'E';
  record.clear_pending = 1;
}

bool clear_message(MessageRecord& record) {
  if (!record.clear_pending) return false;
  record.clear_pending = 0;
  record.text_length = 0;
  record.code_length = 0;
  record.text.fill('\0');
  record.codes.fill('\0');
  return true;
}

}  // namespace koromi::text
