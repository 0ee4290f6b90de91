#include "source.h"
#include "format/sjis_lead.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <iconv.h>

#include <cerrno>

namespace koromi::kmc {
namespace {

// One iconv descriptor per direction and call; the compiler is single-threaded but the
// library may be used from several test threads.
class Converter {
 public:
  Converter(const char* to, const char* from) : m_cd(iconv_open(to, from)) {}
  ~Converter() {
    if (m_cd != reinterpret_cast<iconv_t>(-1)) iconv_close(m_cd);
  }
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;

  // Converts all of `in`; on an unconvertible or malformed sequence stops and returns the
  // offset of the failing input byte (or in.size() on success).
  size_t convert(std::string_view in, std::string& out) {
    if (m_cd == reinterpret_cast<iconv_t>(-1)) return 0;
    iconv(m_cd, nullptr, nullptr, nullptr, nullptr);
    char* src = const_cast<char*>(in.data());
    size_t src_left = in.size();
    while (src_left > 0) {
      char buf[256];
      char* dst = buf;
      size_t dst_left = sizeof buf;
      const size_t r = iconv(m_cd, &src, &src_left, &dst, &dst_left);
      out.append(buf, size_t(dst - buf));
      if (r == size_t(-1) && errno != E2BIG) return in.size() - src_left;
    }
    return in.size();
  }

 private:
  iconv_t m_cd;
};

size_t utf8_char_length(unsigned char c) {
  if (c < 0x80) return 1;
  if ((c & 0xE0) == 0xC0) return 2;
  if ((c & 0xF0) == 0xE0) return 3;
  if ((c & 0xF8) == 0xF0) return 4;
  return 1;
}

bool is_sjis_lead(unsigned char c) { return format::is_sjis_lead_byte(c); }

// UTF-16 text: a byte-order mark, or ASCII whose every other byte is zero.
bool looks_like_utf16(std::string_view b) {
  if (b.size() >= 2 && ((b[0] == '\xFF' && b[1] == '\xFE') || (b[0] == '\xFE' && b[1] == '\xFF'))) return true;
  if (b.size() < 4) return false;
  return (b[0] != 0 && b[1] == 0 && b[2] != 0 && b[3] == 0) || (b[0] == 0 && b[1] != 0 && b[2] == 0 && b[3] != 0);
}

// A file in another encoding than the one asked for is one mistake, not one per line:
// it is reported once, where it first shows, and the file is then read as empty.
bool refuse_wrong_encoding(const std::string& name, std::string_view bytes, SourceEncoding encoding,
                           Diagnostics& diag) {
  if (looks_like_utf16(bytes)) {
    diag.error(name, {1, 1}, "this file is UTF-16; save it as UTF-8 (or as Shift-JIS and compile with `--sjis`)");
    return true;
  }
  if (encoding != SourceEncoding::kUtf8) return false;
  const size_t bad = first_invalid_utf8(bytes);
  if (bad == std::string_view::npos) return false;
  diag.error(name, utf8_position(bytes, bad),
             "this file is not UTF-8; use `--sjis` (or `encoding = shift-jis` in project.kmp) if it is Shift-JIS");
  return true;
}

}  // namespace

SourcePos utf8_position(std::string_view text, size_t offset) {
  SourcePos pos{1, 1};
  size_t line_start = 0;
  for (size_t i = 0; i < offset && i < text.size(); ++i)
    if (text[i] == '\n') ++pos.line, line_start = i + 1;
  for (size_t i = line_start; i < offset && i < text.size(); ++i)
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) ++pos.column;
  return pos;
}

size_t first_invalid_utf8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    size_t n = 0;
    uint32_t lo = 0x80, hi = 0xBF;  // the range of the second byte
    if (c < 0x80)
      n = 1;
    else if (c >= 0xC2 && c <= 0xDF)
      n = 2;
    else if (c == 0xE0)
      n = 3, lo = 0xA0;
    else if (c == 0xED)
      n = 3, hi = 0x9F;
    else if (c >= 0xE1 && c <= 0xEF)
      n = 3;
    else if (c == 0xF0)
      n = 4, lo = 0x90;
    else if (c == 0xF4)
      n = 4, hi = 0x8F;
    else if (c >= 0xF1 && c <= 0xF3)
      n = 4;
    else
      return i;
    if (i + n > s.size()) return i;
    for (size_t k = 1; k < n; ++k) {
      const unsigned char t = static_cast<unsigned char>(s[i + k]);
      if (k == 1 ? (t < lo || t > hi) : (t < 0x80 || t > 0xBF)) return i;
    }
    i += n;
  }
  return std::string_view::npos;
}

bool utf8_to_sjis(std::string_view utf8, std::string& out) {
  Converter c("CP932", "UTF-8");
  return c.convert(utf8, out) == utf8.size();
}

bool sjis_to_utf8(std::string_view sjis, std::string& out) {
  Converter c("UTF-8", "CP932");
  return c.convert(sjis, out) == sjis.size();
}

SourceText decode_source(std::string name, std::string_view bytes, SourceEncoding encoding, Diagnostics& diag) {
  SourceText text;
  text.name = std::move(name);
  if (encoding == SourceEncoding::kUtf8 && bytes.substr(0, 3) == "\xEF\xBB\xBF") bytes.remove_prefix(3);
  if (refuse_wrong_encoding(text.name, bytes, encoding, diag)) {
    text.wrong_encoding = true;
    return text;
  }
  Converter to_sjis("CP932", "UTF-8");
  Converter to_utf8("UTF-8", "CP932");
  size_t start = 0;
  int line_no = 0;
  while (start <= bytes.size()) {
    size_t end = bytes.find('\n', start);
    const bool last = end == std::string_view::npos;
    if (last) end = bytes.size();
    std::string_view raw = bytes.substr(start, end - start);
    if (!raw.empty() && raw.back() == '\r') raw.remove_suffix(1);
    ++line_no;
    SourceLine line;
    if (encoding == SourceEncoding::kUtf8) {
      line.utf8.assign(raw);
      // Character by character, so that the column of a failure is exact and the rest of
      // the line still converts.
      int column = 1;
      for (size_t i = 0; i < raw.size(); ++column) {
        const unsigned char c = static_cast<unsigned char>(raw[i]);
        size_t n = std::min(utf8_char_length(c), raw.size() - i);
        std::string_view ch = raw.substr(i, n);
        if (c == 0) {
          diag.error(text.name, {line_no, column}, "NUL character in source", line.utf8);
          line.sjis += '?';
        } else if (c < 0x80) {
          line.sjis += char(c);
        } else if (to_sjis.convert(ch, line.sjis) != ch.size()) {
          diag.error(text.name, {line_no, column}, "character cannot be written in Shift-JIS", line.utf8);
          line.sjis += '?';
        }
        i += n;
      }
    } else {
      line.sjis.assign(raw);
      std::string u;
      to_utf8.convert(line.sjis, u);
      line.utf8 = u;
      // A lead byte needs a trail byte (0x40..0x7E, 0x80..0xFC); a lone one would swallow
      // the next character wherever the engine walks the text.
      int column = 1;
      for (size_t i = 0; i < line.sjis.size(); ++i, ++column) {
        const unsigned char c = static_cast<unsigned char>(line.sjis[i]);
        if (c == 0) {
          diag.error(text.name, {line_no, column}, "NUL character in source", line.utf8);
          line.sjis[i] = '?';
        } else if (is_sjis_lead(c)) {
          const unsigned char t = i + 1 < line.sjis.size() ? static_cast<unsigned char>(line.sjis[i + 1]) : 0;
          if ((t >= 0x40 && t <= 0x7E) || (t >= 0x80 && t <= 0xFC)) {
            ++i;
          } else {
            diag.error(text.name, {line_no, column}, "invalid Shift-JIS character", line.utf8);
            line.sjis[i] = '?';
          }
        }
      }
    }
    text.lines.push_back(std::move(line));
    if (last) break;
    start = end + 1;
  }
  // A final line end does not start another line.
  if (text.lines.size() > 1 && text.lines.back().sjis.empty() && !bytes.empty() && bytes.back() == '\n')
    text.lines.pop_back();
  return text;
}

bool read_source_file(const std::string& path, std::string& out, std::string& why) {
  out.clear();
  // Non-blocking, so that opening a FIFO does not wait for a writer; the check below
  // refuses it anyway.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    why = std::string("cannot be opened: ") + std::strerror(errno);
    return false;
  }
  struct stat st;
  bool ok = ::fstat(fd, &st) == 0;
  if (!ok)
    why = std::string("cannot be examined: ") + std::strerror(errno);
  else if (S_ISDIR(st.st_mode))
    ok = false, why = "is a folder, not a file";
  else if (!S_ISREG(st.st_mode))
    ok = false, why = "is not a regular file";
  else if (uint64_t(st.st_size) > kMaxSourceBytes)
    ok = false, why = "is larger than " + std::to_string(kMaxSourceBytes) + " bytes";
  if (ok) {
    // The size is only a hint for a file that grows while it is read: the limit holds
    // for the bytes actually read.
    out.resize(size_t(st.st_size));
    size_t got = 0;
    for (;;) {
      if (got == out.size()) {
        if (out.size() > kMaxSourceBytes) {
          ok = false, why = "is larger than " + std::to_string(kMaxSourceBytes) + " bytes";
          break;
        }
        out.resize(out.size() + 4096);
      }
      const ssize_t n = ::read(fd, out.data() + got, out.size() - got);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        ok = false, why = std::string("cannot be read: ") + std::strerror(errno);
        break;
      }
      if (n == 0) break;
      got += size_t(n);
    }
    out.resize(ok ? got : 0);
  }
  ::close(fd);
  return ok;
}

}  // namespace koromi::kmc
