#pragma once
// The file request record that locate and read fill, and the owned byte buffer that a
// read hands to its caller.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "format/bytes.h"

namespace koromi {
struct Context;
namespace platform {
class MessageBoxes;
}
}  // namespace koromi

namespace koromi::data {

// Bytes allocated by the file layer and owned by whoever holds this. Allocation never
// throws: allocate() reports failure so that the caller can raise the engine's error.
class OwnedBytes {
 public:
  OwnedBytes() = default;
  bool allocate(size_t size) {
    // One byte more than asked so that a 0-byte file still has a valid buffer.
    m_data.reset(static_cast<uint8_t*>(std::malloc(size + 1)));
    m_size = m_data ? size : 0;
    return m_data != nullptr;
  }
  void reset() {
    m_data.reset();
    m_size = 0;
  }
  uint8_t* data() { return m_data.get(); }
  const uint8_t* data() const { return m_data.get(); }
  size_t size() const { return m_size; }
  bool empty() const { return m_size == 0; }
  format::Bytes view() const { return format::Bytes(m_data.get(), m_size); }
  std::string_view text() const { return std::string_view(reinterpret_cast<const char*>(m_data.get()), m_size); }

 private:
  struct Free {
    void operator()(uint8_t* p) const { std::free(p); }
  };
  std::unique_ptr<uint8_t, Free> m_data;
  size_t m_size = 0;
};

// Where a name was found.
enum class FileState : int8_t { Nowhere = 0, Loose = 1, Archive = 2, Memory = 3, Cache = 4 };

// What a search for a name gave. A found name's place is in the request's state; Failed
// means a place could not be read (an archive's index), after the error was reported.
enum class Lookup : int8_t { Failed = -1, Missing = 0, Found = 1 };

// Filled by locate and read; lives on the caller's stack.
struct FileRequest {
  uint32_t size = 0;  // byte count of `data` after a successful read
  OwnedBytes data;    // the file's bytes, owned by the caller
  FileState state = FileState::Nowhere;
  uint8_t kind = 0;           // kind code: from the archive entry, the cache, or the extension
  int entry_position = 0;     // archive index position (Archive)
  int archive_number = 0;     // archive holding the entry (Archive)
  uint64_t entry_offset = 0;  // archive offset of the entry's compression byte (Archive)
  int memory_file = 0;        // (Memory)
  int cache_number = 0;       // (Cache)
  int cache_slot = 0;         // (Cache)
  std::string host_path;      // path on disk (Loose)
  // The caller reads without reporting: a failure returns its code and raises no error,
  // so it can never ask for shutdown behind the caller's back.
  bool quiet = false;
};

// A plain-text message box with an empty caption (Shift-JIS arguments already converted).
// `boxes` wins when given; otherwise the host's boxes; with neither nothing is shown.
void show_plain_box(Context& ctx, platform::MessageBoxes* boxes, const std::string& utf8_text);

}  // namespace koromi::data
