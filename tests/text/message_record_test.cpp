// The message record: text and value insertions, their codes, message ends and clearing,
// and the size limits.
#include "text/message_record.h"

#include <gtest/gtest.h>

#include "text_test_support.h"

namespace koromi::text {
namespace {

using testing::sjis;

class Message : public ::testing::Test {
 protected:
  testing::Reporter reporter;
  MessageRecord record;
  int text(std::string_view raw) { return append_message_text(record, raw, reporter.errors); }
  int value(const MessageValue& v) { return append_message_value(record, v, reporter.errors); }
};

TEST_F(Message, TextKeepsBytesAndCodesPerCharacter) {
  ASSERT_EQ(text(sjis("Aあ") + "\t" + "\xB1"), 0);
  EXPECT_EQ(record.text_view(), sjis("Aあ") + "\t\xB1");
  EXPECT_EQ(record.code_view(), "1211");
  ASSERT_EQ(text(sjis("表")), 0);  // trail byte 0x5C is not a character of its own
  EXPECT_EQ(record.code_view(), "12112");
  EXPECT_EQ(record.text[size_t(record.text_length)], '\0');
}

TEST_F(Message, ValuesArePrintedAndCleaned) {
  struct Case {
    MessageValue v;
    std::string text;
    std::string codes;
  } cases[] = {
      {int64_t(12), "12", "11"},
      {int64_t(-9000000000), "-9000000000", "11111111111"},
      {1.5, "1.500000", "11111111"},
      {std::string_view("a\tb"), "a b", "111"},             // a tab becomes a space
      {std::string_view("\x01\x7F\xB1z"), "   z", "1111"},  // controls, DEL, half-width kana
  };
  for (const Case& c : cases) {
    MessageRecord fresh;
    record = fresh;
    ASSERT_EQ(value(c.v), 0);
    EXPECT_EQ(record.text_view(), c.text);
    EXPECT_EQ(record.code_view(), c.codes);
  }
  record = MessageRecord();
  std::string kana = sjis("かな");
  ASSERT_EQ(value(std::string_view(kana)), 0);
  EXPECT_EQ(record.text_view(), kana);
  EXPECT_EQ(record.code_view(), "22");
}

TEST_F(Message, EndAppendsACodeAndAClearEmptiesBothBuffers) {
  record.clear_pending = 0;
  EXPECT_FALSE(clear_message(record)) << "nothing pending";
  ASSERT_EQ(text("ab"), 0);
  end_message(record);
  EXPECT_EQ(record.code_view(), "11E");
  EXPECT_EQ(std::string(record.codes.data()), "11E");  // the zero fill terminates it
  EXPECT_EQ(record.clear_pending, 1);
  ASSERT_EQ(text("c"), 0);  // more text may follow before the clear
  EXPECT_EQ(record.code_view(), "11E1");
  EXPECT_TRUE(clear_message(record));
  EXPECT_EQ(record.text_length, 0);
  EXPECT_EQ(record.code_length, 0);
  EXPECT_EQ(record.clear_pending, 0);
  for (char c : record.text) ASSERT_EQ(c, '\0');
  for (char c : record.codes) ASSERT_EQ(c, '\0');
}

TEST_F(Message, TextLimitIs8190Bytes) {
  ASSERT_EQ(text(std::string(8000, 'x')), 0);
  ASSERT_EQ(text(std::string(190, 'y')), 0) << "exactly 8190 bytes are accepted";
  EXPECT_EQ(record.text_length, 8190);
  EXPECT_EQ(reporter.last_code(), 0);
  EXPECT_EQ(text("z"), -1);
  EXPECT_EQ(reporter.last_code(), 102000);
  EXPECT_EQ(record.text_length, 8190);
  EXPECT_EQ(record.code_length, 8190);
  EXPECT_EQ(record.text[8190], '\0');
}

TEST_F(Message, ValueMustStayBelow8190Bytes) {
  ASSERT_EQ(text(std::string(8188, 'x')), 0);
  EXPECT_EQ(value(int64_t(12)), -1) << "a value that would bring the total to 8190 is refused";
  EXPECT_EQ(reporter.last_code(), 102000);
  EXPECT_EQ(record.text_length, 8188);
  ASSERT_EQ(value(int64_t(1)), 0);
  EXPECT_EQ(record.text_length, 8189);
}

TEST_F(Message, ValueLongerThan1024BytesIsRefused) {
  ASSERT_EQ(value(std::string_view(std::string(1024, 'v'))), 0);
  const std::string too_long(1025, 'v');
  EXPECT_EQ(value(std::string_view(too_long)), -1);
  EXPECT_EQ(reporter.last_code(), 102030);
  EXPECT_EQ(record.text_length, 1024);
  EXPECT_EQ(record.code_length, 1024);
  // "%f" of a huge real runs to 308 characters, all of them kept.
  ASSERT_EQ(value(1e300), 0);
  EXPECT_EQ(record.text_length, 1024 + 308);
}

TEST_F(Message, CodeStringNeverOutgrowsItsBuffer) {
  // Message ends without a clear in between add codes but no text.
  for (int i = 0; i < 9000; ++i) end_message(record);
  EXPECT_EQ(record.code_length, kMessageBufferBytes - 1);
  EXPECT_EQ(record.codes[kMessageBufferBytes - 1], '\0');
  EXPECT_EQ(text("a"), -1);
  EXPECT_EQ(reporter.last_code(), 102000);
  EXPECT_EQ(value(int64_t(1)), -1);
}

}  // namespace
}  // namespace koromi::text
