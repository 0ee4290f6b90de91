/*
 * Turns a save image into a text listing appended to out. list_save reads the block table, then
 * looks at each DNO that has an offset, finds its block and acts on the record type. Variable
 * records are decompressed and parsed to show their shape and first values, and layer images show
 * their size. Groups list each packed variable record, indented, and the archive DNO lists its
 * used memory slots. A damaged block gets a note on its own line and the walk goes on to the next
 * DNO, so only a table that cannot be read ends the listing early.
 */
#include "format/save_listing.h"

#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

#include "format/save_file.h"

namespace koromi::format::save {

namespace {

// The attribute lets the compiler check each call's arguments against fmt, as it does for printf.
void add(std::string& out, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
void add(std::string& out, const char* fmt, ...) {
  char buf[512];
  va_list ap;
  va_start(ap, fmt);
  // Output past 511 characters is cut off, so texts of any length are appended with += rather than
  // through add.
  std::vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  out += buf;
}

// Texts are shown with their bytes as they are, except control bytes and quotes.
std::string quoted(std::string_view t, size_t limit = 60) {
  std::string s = "\"";
  // Only the first limit bytes are read, but escapes can make the result longer: ten tab bytes
  // become forty characters.
  for (size_t i = 0; i < t.size() && i < limit; ++i) {
    const unsigned char c = static_cast<unsigned char>(t[i]);
    // Quote and backslash get a backslash in front; bytes from 0x80 up reach the last branch and
    // are copied unchanged, so Shift-JIS byte pairs stay whole.
    if (c == '"' || c == '\\')
      s += '\\', s += char(c);
    else if (c < 0x20 || c == 0x7F) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      s += hex;
    } else
      s += char(c);
  }
  // With the default limit, a 70-byte text shows its first 60 bytes followed by three dots.
  if (t.size() > limit) s += "...";
  return s + "\"";
}

void list_variable(const RecordHeader& h, Bytes stored, const ListingOptions& o, const char* indent, std::string& out) {
  add(out, "%svariable %u: stored %u, decompressed %u", indent, unsigned(h.variable), h.stored, h.decompressed);
  std::vector<uint8_t> record;
  // The size is checked before decompressing, so no header can make record grow beyond
  // kMaxVariableRecord.
  if (h.decompressed > kMaxVariableRecord) {
    out += " - too large\n";
    return;
  }
  if (!snappy_uncompress(stored, h.decompressed, record)) {
    out += " - does not decompress\n";
    return;
  }
  VariableRecord r;
  const RecordStatus status = parse_variable_record(record, r);
  if (status != RecordStatus::Ok) {
    // BadType and TooLarge get their own notes; any other failed status is reported as damaged.
    out += status == RecordStatus::BadType    ? " - bad type or dimensions\n"
           : status == RecordStatus::TooLarge ? " - value bytes too large\n"
                                              : " - damaged\n";
    return;
  }
  static const char* const kTypes[] = {"", "int", "float", "text"};
  // kTypes[0] is empty, so type codes 1 to 3 give int, float and text. Dimensions then follow as
  // in int[3][4].
  add(out, "\n%s  %s", indent, kTypes[r.type]);
  if (r.dimension_count == 0) out += " (single value)";
  for (uint32_t d = 0; d < r.dimension_count; ++d) add(out, "[%u]", r.dimensions[d]);
  const uint64_t count = element_count(r);
  add(out, ", %u value bytes\n%s  =", r.value_bytes, indent);
  size_t shown = 0;
  if (r.type == uint32_t(ValueType::Text)) {
    std::vector<std::string_view> texts;
    uint32_t longest = 0;
    // split_texts cuts the value bytes into count texts; the listing does not use longest.
    if (!split_texts(r.values, count, texts, longest)) {
      out += " damaged texts\n";
      return;
    }
    for (; shown < texts.size() && shown < o.max_values; ++shown) out += " " + quoted(texts[shown]);
  } else {
    for (; shown < count && shown < o.max_values; ++shown) {
      // Each numeric element takes 8 bytes. Integers print as signed 64-bit values, and floats
      // have their bits copied into a double and print with 17 significant digits, enough to show
      // the value exactly.
      const uint64_t bits = load_u64(r.values.data() + shown * 8);
      if (r.type == uint32_t(ValueType::Integer)) {
        add(out, " %" PRId64, int64_t(bits));
      } else {
        double d;
        std::memcpy(&d, &bits, 8);
        add(out, " %.17g", d);
      }
    }
  }
  // With 20 values and max_values 16, this adds " ... (4 more)".
  if (count > shown) add(out, " ... (%" PRIu64 " more)", count - shown);
  out += "\n";
}

void list_layer(const RecordHeader& h, Bytes stored, std::string& out) {
  add(out, "layer image: stored %u, decompressed %u", h.stored, h.decompressed);
  std::vector<uint8_t> head;
  LayerImageRecord image;
  // Only the first 8 + kLayerStateSize bytes are inflated, which gives parse_layer_image the head
  // it needs for the size without unpacking the whole picture.
  if (!zlib_uncompress_head(stored, 8 + kLayerStateSize, head) || parse_layer_image(head, image) != LayerStatus::Ok) {
    out += " - damaged\n";
    return;
  }
  add(out, ", %d x %d\n", image.width, image.height);
}

void list_archive(const RecordHeader& h, Bytes body, std::string& out) {
  add(out, "memory-slot archive: stored %u\n", h.stored);
  Reader r(body);
  // Each slot starts with two 32-bit counts, and a slot whose used count is 0 has nothing skipped
  // after them.
  for (int s = 0; s < kMemorySlots; ++s) {
    const uint32_t used = r.u32();
    const uint32_t packed = r.u32();
    // One check after both reads covers a body cut short inside either count.
    if (!r.ok()) {
      out += "  damaged\n";
      return;
    }
    if (used == 0) continue;
    add(out, "  slot %d: %u bytes (%u stored)\n", s, used, packed);
    if (!r.skip(packed)) {
      out += "  damaged\n";
      return;
    }
  }
}

}  // namespace

bool list_save(Bytes image, const ListingOptions& options, std::string& out) {
  Table table;
  switch (read_table(image, table)) {
    case ImageStatus::Ok:
      break;
    case ImageStatus::BadVersion:
      // The version shown is the 32-bit field at byte offset 4 of the image.
      add(out, "not a version %u save file (version %u)\n", kVersion, load_u32(image.data() + 4));
      return false;
    case ImageStatus::Damaged:
      out += "a save file cut short before the end of its table\n";
      return false;
    default:
      out += "not a save file\n";
      return false;
  }
  add(out, "%u blocks, %zu bytes\n", table.count, image.size());
  for (uint32_t dno = 1; dno <= kDnoCount; ++dno) {
    // An offset of 0 marks a DNO without a block.
    if (table.offset[dno] == 0) continue;
    BlockView b;
    add(out, "DNO %u at %u: ", dno, table.offset[dno]);
    // A block that cannot be found is noted and the walk continues with the next DNO.
    if (find_block(image, table, dno, b) != ImageStatus::Ok) {
      out += "damaged (past the end or another DNO)\n";
      continue;
    }
    if (dno == kArchiveDno && b.header.type == uint8_t(RecordType::Variable)) {
      // Scripts keep only the slot archive in block 1024.
      list_archive(b.header, b.payload, out);
      continue;
    }
    switch (RecordType(b.header.type)) {
      case RecordType::Variable:
        list_variable(b.header, b.payload, options, "", out);
        break;
      case RecordType::LayerImage:
        list_layer(b.header, b.payload, out);
        break;
      case RecordType::Group: {
        add(out, "variable group: stored %u, decompressed %u\n", b.header.stored, b.header.decompressed);
        Reader r(b.payload);
        // A group is a run of record headers, each followed by h.stored bytes. A run cut short
        // inside a header or a payload stops the walk and is reported once as damaged.
        while (r.remaining() > 0) {
          const Bytes head = r.bytes(kRecordHeaderSize);
          if (!r.ok()) break;
          const RecordHeader h = load_record_header(head.data());
          const Bytes stored = r.bytes(h.stored);
          if (!r.ok()) break;
          list_variable(h, stored, options, "  ", out);
        }
        if (!r.ok()) out += "  damaged\n";
        break;
      }
      default:
        add(out, "unknown record type %u\n", unsigned(b.header.type));
        break;
    }
  }
  // The result is true even when blocks were damaged; false comes only from an unreadable table.
  return true;
}

}  // namespace koromi::format::save
