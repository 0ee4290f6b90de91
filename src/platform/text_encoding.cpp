/*
 * Converts between Shift-JIS (CP932) and UTF-8 or UTF-32LE through iconv, using one descriptor per
 * direction in each thread, reset before every use. Input goes through a 1 KiB buffer, and each
 * filled chunk is appended to the output. The two Shift-JIS decoders share convert_lenient, which
 * replaces each undecodable character and carries on. The encoder stops at its first failure and
 * reports the byte offset.
 */
#include "platform/text_encoding.h"
#include "format/sjis_lead.h"

#include <iconv.h>

#include <cerrno>

namespace koromi::platform {
namespace {

// Length of the Shift-JIS character at s[i].
size_t sjis_char_length(std::string_view s, size_t i) {
  // A lead byte that is the last byte of the input counts as one byte, so a skip never runs past
  // the end: with three bytes and a lead byte at index 2, the length is 1.
  const bool lead = format::is_sjis_lead_byte(static_cast<unsigned char>(s[i]));
  return (lead && i + 1 < s.size()) ? 2 : 1;
}

// One iconv descriptor per direction and thread; iconv state is not shareable.
class Converter {
 public:
  Converter(const char* to, const char* from) : m_cd(iconv_open(to, from)) {}
  ~Converter() {
    if (ok()) iconv_close(m_cd);
  }
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;
  // iconv_open returns (iconv_t)-1 on failure, so that value marks a converter that is never used
  // or closed.
  bool ok() const { return m_cd != reinterpret_cast<iconv_t>(-1); }
  // The reset clears any shift state left by an earlier call that stopped on an error.
  iconv_t get() {
    iconv(m_cd, nullptr, nullptr, nullptr, nullptr);  // back to the initial state
    return m_cd;
  }

 private:
  iconv_t m_cd;
};

Converter& from_sjis_utf8() {
  // Opened on the thread's first call and closed when that thread ends.
  thread_local Converter c("UTF-8", "CP932");
  return c;
}
Converter& to_sjis() {
  thread_local Converter c("CP932", "UTF-8");
  return c;
}
Converter& from_sjis_utf32() {
  thread_local Converter c("UTF-32LE", "CP932");
  return c;
}

// Converts with replacement: an unconvertible input character (one or two Shift-JIS
// bytes) is skipped and `replacement` is appended instead.
bool convert_lenient(Converter& conv, std::string_view in, std::string& out, std::string_view replacement) {
  out.clear();
  if (!conv.ok()) {
    out.assign(in);
    return false;
  }
  iconv_t cd = conv.get();
  bool clean = true;
  char* src = const_cast<char*>(in.data());
  size_t src_left = in.size();
  char buf[1024];
  while (src_left > 0) {
    char* dst = buf;
    size_t dst_left = sizeof buf;
    size_t r = iconv(cd, &src, &src_left, &dst, &dst_left);
    out.append(buf, size_t(dst - buf));
    // A successful call has consumed all the input, which ends the loop; E2BIG only means the
    // buffer filled, and the next pass goes on from there.
    if (r != size_t(-1)) continue;
    if (errno == E2BIG) continue;
    // EILSEQ or EINVAL: skip one Shift-JIS character and mark it.
    clean = false;
    size_t pos = in.size() - src_left;
    size_t n = sjis_char_length(in, pos);
    src += n;
    src_left -= n;
    out.append(replacement);
    // Clears any half-decoded state the bad bytes left, before the next character.
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
  }
  char* dst = buf;
  size_t dst_left = sizeof buf;
  // A final call with no input flushes any closing shift sequence.
  iconv(cd, nullptr, nullptr, &dst, &dst_left);
  out.append(buf, size_t(dst - buf));
  return clean;
}

}  // namespace

bool sjis_to_utf8(std::string_view sjis, std::string& utf8) {
  return convert_lenient(from_sjis_utf8(), sjis, utf8, "\xEF\xBF\xBD");
}

std::string sjis_to_utf8(std::string_view sjis) {
  std::string out;
  sjis_to_utf8(sjis, out);
  return out;
}

bool utf8_to_sjis(std::string_view utf8, std::string& sjis, size_t* error_offset) {
  sjis.clear();
  Converter& conv = to_sjis();
  if (!conv.ok()) {
    if (error_offset) *error_offset = 0;
    return false;
  }
  iconv_t cd = conv.get();
  char* src = const_cast<char*>(utf8.data());
  size_t src_left = utf8.size();
  char buf[1024];
  while (src_left > 0) {
    char* dst = buf;
    size_t dst_left = sizeof buf;
    size_t r = iconv(cd, &src, &src_left, &dst, &dst_left);
    sjis.append(buf, size_t(dst - buf));
    if (r == size_t(-1) && errno != E2BIG) {
      // iconv leaves src at the start of the bad character, so the consumed byte count is its
      // offset.
      if (error_offset) *error_offset = utf8.size() - src_left;
      return false;
    }
  }
  return true;
}

std::u32string sjis_to_utf32(std::string_view sjis) {
  std::string bytes;
  // Four bytes, so the replacement is one whole UTF-32 unit and the output length stays a multiple
  // of four.
  static const char kReplacement[4] = {'\xFD', '\xFF', '\0', '\0'};
  convert_lenient(from_sjis_utf32(), sjis, bytes, std::string_view(kReplacement, 4));
  std::u32string out(bytes.size() / 4, U'\0');
  for (size_t i = 0; i < out.size(); ++i) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data() + 4 * i);
    // Each group is assembled little-endian to match the UTF-32LE converter, whatever the host's
    // byte order.
    out[i] = char32_t(p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t(p[3]) << 24));
  }
  return out;
}

}  // namespace koromi::platform
