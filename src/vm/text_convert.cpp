/*
 * Converts Shift-JIS text between single-byte and double-byte character forms, and changes letter
 * case. Each function walks the text one character at a time using sjis::char_length, so a trail
 * byte is never taken for a character of its own. Every character that is not converted is copied
 * unchanged. to_full_width and to_half_width use the two tables in opposite directions, and
 * mb_case runs ascii_case first, then changes the double-byte Latin letters.
 */
#include "vm/text_convert.h"

#include <cstdint>

#include "core/sjis.h"

namespace koromi::vm {

namespace {

// Double-byte forms of ASCII 0x20..0x7E.
constexpr uint16_t kAscii[95] = {
    0x8140, 0x8149, 0x8168, 0x8194, 0x8190, 0x8193, 0x8195, 0x8166,  // space ! " # $ % & '
    0x8169, 0x816A, 0x8196, 0x817B, 0x8143, 0x817C, 0x8144, 0x815E,  // ( ) * + , - . /
    0x824F, 0x8250, 0x8251, 0x8252, 0x8253, 0x8254, 0x8255, 0x8256,  // 0..7
    0x8257, 0x8258, 0x8146, 0x8147, 0x8183, 0x8181, 0x8184, 0x8148,  // 8 9 : ; < = > ?
    0x8197, 0x8260, 0x8261, 0x8262, 0x8263, 0x8264, 0x8265, 0x8266,  // @ A..G
    0x8267, 0x8268, 0x8269, 0x826A, 0x826B, 0x826C, 0x826D, 0x826E,  // H..O
    0x826F, 0x8270, 0x8271, 0x8272, 0x8273, 0x8274, 0x8275, 0x8276,  // P..W
    0x8277, 0x8278, 0x8279, 0x816D, 0x818F, 0x816E, 0x814F, 0x8151,  // X Y Z [ \ ] ^ _
    0x814D, 0x8281, 0x8282, 0x8283, 0x8284, 0x8285, 0x8286, 0x8287,  // ` a..g
    0x8288, 0x8289, 0x828A, 0x828B, 0x828C, 0x828D, 0x828E, 0x828F,  // h..o
    0x8290, 0x8291, 0x8292, 0x8293, 0x8294, 0x8295, 0x8296, 0x8297,  // p..w
    0x8298, 0x8299, 0x829A, 0x816F, 0x8162, 0x8170, 0x8150,          // x y z { | } ~
};

// Double-byte forms of the half-width katakana 0xA1..0xDF.
constexpr uint16_t kKana[63] = {
    0x8142, 0x8175, 0x8176, 0x8141, 0x8145, 0x8392, 0x8340, 0x8342, 0x8344, 0x8346, 0x8348, 0x8383, 0x8385,
    0x8387, 0x8362, 0x815B, 0x8341, 0x8343, 0x8345, 0x8347, 0x8349, 0x834A, 0x834C, 0x834E, 0x8350, 0x8352,
    0x8354, 0x8356, 0x8358, 0x835A, 0x835C, 0x835E, 0x8360, 0x8363, 0x8365, 0x8367, 0x8369, 0x836A, 0x836B,
    0x836C, 0x836D, 0x836E, 0x8371, 0x8374, 0x8377, 0x837A, 0x837D, 0x837E, 0x8380, 0x8381, 0x8382, 0x8384,
    0x8386, 0x8388, 0x8389, 0x838A, 0x838B, 0x838C, 0x838D, 0x838F, 0x8393, 0x814A, 0x814B,
};

// Writes the high byte first.
void put16(std::string& out, uint16_t c) {
  out += char(c >> 8);
  out += char(c & 0xFF);
}

// Searches the ASCII table first, then the kana table, and returns the single-byte code, or -1
// when c has no single-byte form. Example: the code in kAscii[1] maps back to 0x21.
int single_form(uint16_t c) {
  for (int k = 0; k < 95; ++k)
    if (kAscii[k] == c) return 0x20 + k;
  for (int k = 0; k < 63; ++k)
    if (kKana[k] == c) return 0xA1 + k;
  return -1;
}

}  // namespace

std::string to_full_width(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size();) {
    size_t n = sjis::char_length(s, i);
    uint8_t c = uint8_t(s[i]);
    // Only single-byte characters in the two table ranges change: a byte c maps to kAscii[c -
    // 0x20] or kKana[c - 0xA1].
    if (n == 1 && c >= 0x20 && c <= 0x7E)
      put16(out, kAscii[c - 0x20]);
    else if (n == 1 && c >= 0xA1 && c <= 0xDF)
      put16(out, kKana[c - 0xA1]);
    else
      out.append(s.substr(i, n));
    i += n;
  }
  return out;
}

std::string to_half_width(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size();) {
    size_t n = sjis::char_length(s, i);
    // Only double-byte characters are looked up, read as a big-endian 16-bit code.
    int single = n == 2 ? single_form(uint16_t((uint8_t(s[i]) << 8) | uint8_t(s[i + 1]))) : -1;
    if (single >= 0)
      out += char(single);
    else
      out.append(s.substr(i, n));
    i += n;
  }
  return out;
}

std::string ascii_case(std::string_view s, CaseTo to) {
  std::string out(s);
  for (size_t i = 0; i < out.size();) {
    size_t n = sjis::char_length(out, i);
    char& c = out[i];
    // Only single-byte characters change, so a trail byte that falls in the letter range stays as
    // it is.
    if (n == 1) {
      if (to == CaseTo::Upper && c >= 'a' && c <= 'z') c = char(c - 32);
      if (to == CaseTo::Lower && c >= 'A' && c <= 'Z') c = char(c + 32);
    }
    i += n;
  }
  return out;
}

std::string mb_case(std::string_view s, CaseTo to) {
  std::string out = ascii_case(s, to);
  for (size_t i = 0; i < out.size();) {
    size_t n = sjis::char_length(out, i);
    if (n == 2 && uint8_t(out[i]) == 0x82) {
      uint8_t t = uint8_t(out[i + 1]);
      // Double-byte A..Z are 0x8260..0x8279, a..z 0x8281..0x829A.
      if (to == CaseTo::Upper && t >= 0x81 && t <= 0x9A) out[i + 1] = char(t - 0x21);
      if (to == CaseTo::Lower && t >= 0x60 && t <= 0x79) out[i + 1] = char(t + 0x21);
    }
    i += n;
  }
  return out;
}

}  // namespace koromi::vm
