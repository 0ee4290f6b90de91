// GIF87a/89a, parsed block by block. Only the first image is drawn, at its offset on a
// canvas of the logical screen's size; the rest of the file is walked so that the last
// graphic control extension can decide the use-alpha-channel flag.
#include <array>
#include <cstring>
#include <vector>

#include "data/decode.h"

namespace koromi::data {

namespace {

constexpr uint8_t kImageDescriptor = 0x2C;
constexpr uint8_t kExtension = 0x21;
constexpr uint8_t kTrailer = 0x3B;
constexpr uint8_t kGraphicControl = 0xF9;
constexpr int kMaxCodeBits = 12;
constexpr int kMaxCodes = 1 << kMaxCodeBits;

struct ColourTable {
  std::array<uint32_t, 256> colours{};
  int count = 0;
};

struct GraphicControl {
  bool present = false;
  int disposal = 0;
  bool transparent = false;
  int delay = 0;
  int transparent_index = 0;
};

struct ImageRect {
  int left = 0, top = 0, width = 0, height = 0;
  bool interlaced = false;
};

bool read_colour_table(format::Reader& r, int size_bits, ColourTable& table) {
  table.count = 1 << (size_bits + 1);
  for (int i = 0; i < table.count; ++i) {
    const uint8_t* c = r.take(3);
    if (!c) return false;
    table.colours[i] = 0xFF000000u | (uint32_t(c[0]) << 16) | (uint32_t(c[1]) << 8) | uint32_t(c[2]);
  }
  return true;
}

// Collects a chain of data sub-blocks (up to the zero-length terminator) into `out`, or
// just steps over it when `out` is null. False when the file ends inside the chain.
bool read_sub_blocks(format::Reader& r, std::vector<uint8_t>* out) {
  for (;;) {
    const uint8_t length = r.u8();
    if (!r.ok()) return false;
    if (length == 0) return true;
    const uint8_t* p = r.take(length);
    if (!p) return false;
    if (out) out->insert(out->end(), p, p + length);
  }
}

// Where the n-th decoded row of an image lands: interlaced images send their rows in four
// passes starting at rows 0, 4, 2, 1 with steps 8, 8, 4, 2.
class RowOrder {
 public:
  RowOrder(int height, bool interlaced) : m_height(height), m_interlaced(interlaced) {}
  int row() const { return m_row; }
  bool done() const { return m_row >= m_height; }
  void next() {
    if (!m_interlaced) {
      ++m_row;
      return;
    }
    static constexpr int kStart[4] = {0, 4, 2, 1};
    static constexpr int kStep[4] = {8, 8, 4, 2};
    m_row += kStep[m_pass];
    while (m_row >= m_height && m_pass < 3) {
      ++m_pass;
      m_row = kStart[m_pass];
    }
  }

 private:
  int m_height;
  bool m_interlaced;
  int m_pass = 0;
  int m_row = 0;
};

// Decodes the LZW stream of one image into the canvas. Pixels outside the canvas are
// dropped; a stream that ends before the image is full leaves the rest untouched.
// Returns false for a code the table cannot hold (a corrupt stream).
bool decode_lzw(const std::vector<uint8_t>& data, int min_code_size, const ImageRect& rect, const ColourTable& table,
                const GraphicControl& control, PixelBuffer& canvas) {
  if (min_code_size < 1 || min_code_size > 11) return false;
  const int clear = 1 << min_code_size;
  const int end = clear + 1;

  std::vector<uint16_t> prefix(kMaxCodes);
  std::vector<uint8_t> suffix(kMaxCodes);
  std::vector<uint8_t> stack(kMaxCodes + 1);
  for (int i = 0; i < clear; ++i) suffix[i] = uint8_t(i);

  int code_bits = min_code_size + 1;
  int next_code = end + 1;
  int previous = -1;
  uint8_t first_of_previous = 0;

  uint32_t bit_buffer = 0;
  int bit_count = 0;
  size_t pos = 0;

  RowOrder rows(rect.height, rect.interlaced);
  int x = 0;

  auto put = [&](uint8_t index) {
    if (rows.done()) return;
    const int cx = rect.left + x;
    const int cy = rect.top + rows.row();
    if (cx >= 0 && cx < canvas.width() && cy >= 0 && cy < canvas.height()) {
      uint32_t colour = index < table.count ? table.colours[index] : 0xFF000000u;
      if (control.transparent && index == control.transparent_index) colour &= 0x00FFFFFFu;
      std::memcpy(canvas.row(cy) + size_t(cx) * 4, &colour, 4);
    }
    if (++x >= rect.width) {
      x = 0;
      rows.next();
    }
  };

  while (!rows.done()) {
    while (bit_count < code_bits) {
      if (pos >= data.size()) return true;  // the stream broke off: keep what was drawn
      bit_buffer |= uint32_t(data[pos++]) << bit_count;
      bit_count += 8;
    }
    const int code = int(bit_buffer & ((1u << code_bits) - 1));
    bit_buffer >>= code_bits;
    bit_count -= code_bits;

    if (code == clear) {
      code_bits = min_code_size + 1;
      next_code = end + 1;
      previous = -1;
      continue;
    }
    if (code == end) return true;

    int length = 0;
    int walk;
    if (previous < 0) {
      if (code >= clear) return false;
      walk = code;
    } else if (code < next_code) {
      walk = code;
    } else if (code == next_code) {
      // The code being defined by this very step: previous string plus its first byte.
      stack[length++] = first_of_previous;
      walk = previous;
    } else {
      return false;
    }
    while (walk >= clear) {
      if (length >= kMaxCodes) return false;
      stack[length++] = suffix[walk];
      walk = prefix[walk];
    }
    stack[length++] = uint8_t(walk);
    const uint8_t first = uint8_t(walk);

    if (previous >= 0 && next_code < kMaxCodes) {
      prefix[next_code] = uint16_t(previous);
      suffix[next_code] = first;
      ++next_code;
      if (next_code == (1 << code_bits) && code_bits < kMaxCodeBits) ++code_bits;
    }
    previous = code;
    first_of_previous = first;
    while (length > 0) put(stack[--length]);
  }
  return true;
}

}  // namespace

int decode_gif(const DecodeEnv& env, const std::string& name, format::Bytes file, DecodedImage& out) {
  auto corrupt = [&] {
    env.show("GIF Decode Error. = " + name_for_message(name));
    return -1;
  };

  format::Reader r(file);
  const uint8_t* signature = r.take(6);
  if (!signature || (std::memcmp(signature, "GIF87a", 6) != 0 && std::memcmp(signature, "GIF89a", 6) != 0))
    return corrupt();
  const int screen_width = r.u16();
  const int screen_height = r.u16();
  const uint8_t screen_flags = r.u8();
  r.skip(2);  // background colour index, aspect ratio
  if (!r.ok()) return corrupt();
  ColourTable global;
  if ((screen_flags & 0x80) && !read_colour_table(r, screen_flags & 7, global)) return corrupt();
  if (screen_width > kMaxImageWidth || screen_height > kMaxImageWidth) return report_too_large(env, name);
  if (allocate_image(env, name, screen_width, screen_height, out) != 0) return -1;

  GraphicControl in_force;  // the extension that applies to the next image
  bool last_enables_transparency = false;
  bool first_image_done = false;
  std::vector<uint8_t> data;

  for (;;) {
    const uint8_t introducer = r.u8();
    if (!r.ok()) {
      // A file cut off after its first image still shows that image.
      if (!first_image_done) return corrupt();
      break;
    }
    if (introducer == kTrailer) break;

    if (introducer == kExtension) {
      const uint8_t label = r.u8();
      if (label == kGraphicControl) {
        const uint8_t size = r.u8();
        const uint8_t* body = r.take(size);
        if (!body || size < 4) return corrupt();
        in_force.present = true;
        in_force.disposal = (body[0] >> 2) & 7;
        in_force.transparent = (body[0] & 1) != 0;
        in_force.delay = format::load_u16(body + 1);
        in_force.transparent_index = body[3];
        last_enables_transparency = in_force.transparent;
        if (!read_sub_blocks(r, nullptr)) return corrupt();
      } else {
        // Application (loop count), comment and plain-text extensions, and extensions we
        // do not know, carry nothing that a still image draws.
        if (!read_sub_blocks(r, nullptr)) return corrupt();
      }
      continue;
    }

    if (introducer != kImageDescriptor) return corrupt();
    ImageRect rect;
    rect.left = r.u16();
    rect.top = r.u16();
    rect.width = r.u16();
    rect.height = r.u16();
    const uint8_t flags = r.u8();
    rect.interlaced = (flags & 0x40) != 0;
    if (!r.ok()) return corrupt();
    // Every frame is held to the screen's limits, drawn or not: a small screen must not
    // carry frames that claim any size at all.
    if (rect.width > kMaxImageWidth || rect.height > kMaxImageWidth) return report_too_large(env, name);
    ColourTable local;
    if ((flags & 0x80) && !read_colour_table(r, flags & 7, local)) return corrupt();
    const int min_code_size = r.u8();
    if (!r.ok()) return corrupt();
    if (first_image_done) {
      if (!read_sub_blocks(r, nullptr)) break;  // a cut-off later frame: the first stands
    } else {
      data.clear();
      if (!read_sub_blocks(r, &data)) return corrupt();
      const ColourTable& table = (flags & 0x80) ? local : global;
      if (!decode_lzw(data, min_code_size, rect, table, in_force, out.pixels)) return corrupt();
      first_image_done = true;
    }
    in_force = GraphicControl{};
  }
  out.use_alpha = last_enables_transparency ? UseAlpha::Yes : UseAlpha::No;
  return 0;
}

}  // namespace koromi::data
