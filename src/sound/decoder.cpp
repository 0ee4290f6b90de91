/*
 * Turns a sound record's file bytes into PCM for its Voice, half a buffer at a time. take_file
 * stores the bytes. open_sound checks them by file kind and sets the format, length and loop end.
 * Ogg Vorbis is read from memory by libvorbisfile; WAV plays in place when it is 8- or 16-bit PCM
 * and is otherwise converted once by libsndfile. seek_sound places the decode position, and each
 * fill_half decodes the next half, following loops. release_buffer and release_sound undo the
 * buffers, then the data.
 */
#include "sound/decoder.h"

#include <sndfile.h>
#include <vorbis/vorbisfile.h>

#include <algorithm>
#include <cstring>

namespace koromi::sound {

struct OggDecoder {
  OggVorbis_File file{};
  bool open = false;
  ~OggDecoder() {
    if (open) ov_clear(&file);
  }
};

SoundRecord::SoundRecord() = default;
SoundRecord::~SoundRecord() = default;

namespace {

uint16_t u16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
uint32_t u32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
void put16(std::vector<uint8_t>& v, uint16_t x) {
  v.push_back(uint8_t(x));
  v.push_back(uint8_t(x >> 8));
}
void put32(std::vector<uint8_t>& v, uint32_t x) {
  for (int i = 0; i < 4; ++i) v.push_back(uint8_t(x >> (8 * i)));
}

// --- The Ogg reader over the record's bytes ---

size_t ogg_read(void* dest, size_t size, size_t count, void* source) {
  // Reads from read_position in the record's bytes. A position before the start, or at or past the
  // end (which ogg_seek allows), reads nothing, which the library takes as end of stream.
  SoundRecord& r = *static_cast<SoundRecord*>(source);
  const int64_t file_size = int64_t(r.file_data.size());
  if (r.read_position < 0 || r.read_position >= file_size) return 0;
  uint64_t n = uint64_t(size) * uint64_t(count);
  n = std::min<uint64_t>(n, uint64_t(file_size - r.read_position));
  std::memcpy(dest, r.file_data.data() + r.read_position, size_t(n));
  r.read_position += int64_t(n);
  // The library counts items; a partial item at the end still moves the position.
  return size == 0 ? 0 : size_t(n) / size;
}

// A target past the end is accepted and only makes later reads empty. An unknown origin or a
// target before 0 fails and leaves the position as it was.
int ogg_seek(void* source, ogg_int64_t offset, int origin) {
  SoundRecord& r = *static_cast<SoundRecord*>(source);
  int64_t to;
  switch (origin) {
    case SEEK_SET:
      to = offset;
      break;
    case SEEK_CUR:
      to = r.read_position + offset;
      break;
    case SEEK_END:
      to = int64_t(r.file_data.size()) + offset;
      break;
    default:
      return -1;
  }
  if (to < 0) return -1;  // before the start is no place to read from
  r.read_position = to;
  return 0;
}

int ogg_close(void*) { return 0; }
long ogg_tell(void* source) { return long(static_cast<SoundRecord*>(source)->read_position); }

const ov_callbacks kOggCallbacks = {ogg_read, ogg_seek, ogg_close, ogg_tell};

// An already open decoder is kept. Otherwise a new one reads from offset 0, and it is dropped
// again if the library refuses the bytes, so r.ogg is either open or empty.
int open_ogg_decoder(SoundRecord& r) {
  if (r.ogg && r.ogg->open) return 0;
  r.ogg = std::make_unique<OggDecoder>();
  r.read_position = 0;
  if (ov_open_callbacks(&r, &r.ogg->file, nullptr, 0, kOggCallbacks) != 0) {
    r.ogg.reset();
    return kOggOpenFailed;
  }
  r.ogg->open = true;
  return 0;
}

// --- Buffer ---

int create_buffer(SoundRecord& r, Mixer& mixer) {
  // A voice or decode buffer from an earlier open must be released first. The voice gets one
  // second of bytes: 44100 Hz stereo 16-bit (block 4) gives 176400, a half of 88200 and a decode
  // buffer of 92296. The extra 4096 bytes take one read that runs past the half, and carry_buffer
  // keeps that overflow.
  if (r.voice || !r.decode_buffer.empty()) return kBuffersPresent;
  const WaveFormat& f = r.format;
  r.bytes_per_second = int64_t(f.block_align) * int64_t(f.samples_per_second);
  if (r.bytes_per_second <= 0 || r.bytes_per_second > int64_t(kMaxRate) * 64) return kBufferFailed;
  r.buffer_size = uint32_t(r.bytes_per_second);
  r.carry_buffer.assign(4096, 0);
  r.decode_buffer.assign(r.buffer_size / 2 + 4096, 0);
  r.carry_length = 0;
  r.voice = std::make_unique<Voice>(mixer, f, r.buffer_size);
  return 0;
}

int valid_rate(uint32_t rate) { return rate >= kMinRate && rate <= kMaxRate; }

// --- Ogg Vorbis ---

int open_ogg(SoundRecord& r, Mixer& mixer) {
  r.read_position = 0;
  r.ogg.reset();
  if (int e = open_ogg_decoder(r); e != 0) return e;
  OggVorbis_File& vf = r.ogg->file;
  int result = 0;
  const vorbis_info* info = nullptr;
  if (!ov_seekable(&vf)) {
    result = kOggNotSeekable;
  } else if (ov_streams(&vf) != 1) {
    result = kOggChained;
  } else if (!(info = ov_info(&vf, -1))) {
    result = kOggNoInfo;
  } else if (info->channels < 1 || info->channels > 255) {
    result = kBadChannels;
  } else if (!valid_rate(uint32_t(info->rate)) || info->rate <= 0) {
    result = kBadRate;
  }
  // The checks stop at the first failure, and any failure drops the decoder, so a refused file
  // leaves no decoder open.
  if (result != 0) {
    r.ogg.reset();
    return result;
  }
  const double total = ov_time_total(&vf, -1);
  r.length = total > 0 ? int64_t(total * 1000.0) : 0;
  r.loop_end = r.length;
  r.decode_kind = DecodeKind::Ogg;
  // Describes what ov_read yields in fill_half: 16-bit samples, two bytes per channel. For 2
  // channels at 48000 Hz this is 192000 bytes a second and a block of 4.
  r.format = WaveFormat{1,
                        uint16_t(info->channels),
                        uint32_t(info->rate),
                        uint32_t(info->channels) * uint32_t(info->rate) * 2,
                        uint16_t(info->channels * 2),
                        16};
  // The decoder stays open with the buffer: a fill goes on where the last one stopped.
  return create_buffer(r, mixer);
}

// --- WAV ---

struct Chunk {
  size_t offset = 0;  // of the chunk's data
  size_t size = 0;    // as stored, cut to the end of the file
  bool found = false;
};

// The first chunk of that name after the RIFF header.
Chunk find_chunk(const std::vector<uint8_t>& d, const char* id) {
  // Starts after the 12-byte RIFF header. Each chunk is an id and a 32-bit size, followed by data
  // padded to an even length. So a chunk of size 17 at offset 12 has its data at 20, and the next
  // chunk starts at 38. A matching chunk is returned even if it runs past the file; a non-matching
  // one that does stops the walk.
  size_t at = 12;
  while (at + 8 <= d.size()) {
    const uint32_t size = u32(&d[at + 4]);
    const size_t data = at + 8;
    if (std::memcmp(&d[at], id, 4) == 0) return {data, std::min<size_t>(size, d.size() - data), true};
    const uint64_t next = uint64_t(data) + size + (size & 1);
    if (next > d.size()) break;
    at = size_t(next);
  }
  return {};
}

struct MemoryFile {
  const std::vector<uint8_t>* data;
  sf_count_t at = 0;
};

// A virtual file for libsndfile over the record's bytes. Seeks are clamped to 0..size, reads stop
// at the end, and writes are refused.
sf_count_t mem_length(void* u) { return sf_count_t(static_cast<MemoryFile*>(u)->data->size()); }
sf_count_t mem_seek(sf_count_t offset, int whence, void* u) {
  MemoryFile& m = *static_cast<MemoryFile*>(u);
  const sf_count_t size = sf_count_t(m.data->size());
  sf_count_t to = whence == SEEK_SET ? offset : whence == SEEK_CUR ? m.at + offset : size + offset;
  m.at = std::clamp<sf_count_t>(to, 0, size);
  return m.at;
}
sf_count_t mem_read(void* dest, sf_count_t count, void* u) {
  MemoryFile& m = *static_cast<MemoryFile*>(u);
  const sf_count_t size = sf_count_t(m.data->size());
  const sf_count_t n = std::clamp<sf_count_t>(size - m.at, 0, std::max<sf_count_t>(count, 0));
  std::memcpy(dest, m.data->data() + m.at, size_t(n));
  m.at += n;
  return n;
}
sf_count_t mem_write(const void*, sf_count_t, void*) { return 0; }
sf_count_t mem_tell(void* u) { return static_cast<MemoryFile*>(u)->at; }

// Any WAV encoding libsndfile reads, to 16-bit PCM of the file's channels and rate.
int convert_wav(SoundRecord& r) {
  SF_VIRTUAL_IO io{mem_length, mem_seek, mem_read, mem_write, mem_tell};
  MemoryFile mem{&r.file_data};
  SF_INFO info{};
  SNDFILE* f = sf_open_virtual(&io, SFM_READ, &info, &mem);
  if (!f) return kConversionFailed;
  int result = 0;
  if (info.channels < 1 || info.channels > 255)
    result = kBadChannels;
  else if (!valid_rate(uint32_t(info.samplerate)) || info.samplerate <= 0)
    result = kBadRate;
  else if (info.frames < 0 || uint64_t(info.frames) * uint64_t(info.channels) * 2 > kMaxConvertedBytes)
    result = kTooLarge;
  std::vector<uint8_t> pcm;
  if (result == 0) {
    std::vector<short> block(size_t(4096) * size_t(info.channels));
    for (;;) {
      const sf_count_t got = sf_readf_short(f, block.data(), 4096);
      if (got <= 0) break;
      const size_t bytes = size_t(got) * size_t(info.channels) * 2;
      if (pcm.size() + bytes > kMaxConvertedBytes) {
        result = kTooLarge;
        break;
      }
      const size_t at = pcm.size();
      pcm.resize(at + bytes);
      for (size_t i = 0; i < size_t(got) * size_t(info.channels); ++i) {
        const uint16_t s = uint16_t(block[i]);
        pcm[at + 2 * i] = uint8_t(s);
        pcm[at + 2 * i + 1] = uint8_t(s >> 8);
      }
    }
  }
  sf_close(f);
  if (result != 0) return result;
  if (pcm.empty()) return kConversionFailed;
  // From now on open_wav sees WavConverted with a non-zero pcm_size and skips parsing on reopen.
  // take_file resets both when new data arrives.
  r.file_data = std::move(pcm);  // the converted PCM takes the place of the file
  r.pcm_offset = 0;
  r.pcm_size = r.file_data.size();
  r.decode_kind = DecodeKind::WavConverted;
  const uint16_t channels = uint16_t(info.channels);
  r.format = WaveFormat{
      1, channels, uint32_t(info.samplerate), uint32_t(info.samplerate) * channels * 2u, uint16_t(channels * 2), 16};
  return 0;
}

int open_wav(SoundRecord& r, Mixer& mixer) {
  const std::vector<uint8_t>& d = r.file_data;
  if (r.decode_kind == DecodeKind::WavConverted && r.pcm_size > 0) {
    // Converted at the first open; a restart uses the PCM as it is.
  } else {
    if (d.size() < 12 || std::memcmp(d.data(), "RIFF", 4) != 0 || std::memcmp(d.data() + 8, "WAVE", 4) != 0)
      return kNotRiffWave;
    const Chunk fmt = find_chunk(d, "fmt ");
    // Fourteen bytes cover the tag, channels, rate, average rate and block align. Bits per sample
    // is read only from a chunk of 16 or more bytes, and is taken as 8 otherwise.
    if (!fmt.found || fmt.size < 14) return kNoFormatChunk;
    const Chunk data = find_chunk(d, "data");
    if (!data.found) return kNoDataChunk;
    uint8_t f[18] = {};  // a 16-byte chunk is read into 18 zeroed bytes
    std::memcpy(f, d.data() + fmt.offset, std::min<size_t>(fmt.size, sizeof f));
    const uint16_t tag = u16(f);
    const uint16_t channels = u16(f + 2);
    const uint32_t rate = u32(f + 4);
    const uint16_t align = u16(f + 12);
    const uint16_t bits = fmt.size >= 16 ? u16(f + 14) : 8;
    if (channels == 0) return kBadChannels;
    if (!valid_rate(rate)) return kBadRate;
    if (align == 0) return kBadBlockAlign;
    // Only 8- or 16-bit integer PCM plays from the file itself, and its block must equal channels
    // times bytes per sample (4 for stereo 16-bit). pcm_size is then rounded down to whole blocks,
    // so 1003 bytes play as 1000. Any other tag or depth is converted.
    if (tag == 1 && (bits == 8 || bits == 16)) {
      if (align != channels * (bits / 8)) return kBadBlockAlign;
      r.format = WaveFormat{1, channels, rate, rate * align, align, bits};
      r.pcm_offset = data.offset;
      // A data chunk longer than the file (a cut-off download) plays what is there.
      r.pcm_size = data.size - data.size % align;
      r.decode_kind = DecodeKind::WavInPlace;
    } else {
      if (int e = convert_wav(r); e != 0) return e;
    }
  }
  const double divisor = double(r.format.block_align) * double(r.format.samples_per_second);
  r.length = divisor > 0 ? int64_t(double(r.pcm_size) / divisor * 1000.0) : 0;
  r.loop_end = r.length;
  return create_buffer(r, mixer);
}

// Steps 1-4 of a seek; `reopen` is false inside a fill, which seeks its open decoder.
int seek_to(SoundRecord& r, int64_t a) {
  // Positions are milliseconds, and bytes are ms × bytes_per_second / 1000. A position at or past
  // the end becomes 10 ms before it. A negative one queues that much leading silence, rounded to
  // whole blocks, and leaves decoded_bytes negative. For example, -100 ms at 176400 bytes a second
  // queues 17640 bytes and sets decoded_bytes to -17640; fill_half counts the silence, bringing it
  // back to 0.
  const int64_t bps = r.bytes_per_second;
  const int64_t align = std::max<int64_t>(r.format.block_align, 1);
  if (a >= r.length) a = r.length - 10;
  if (a < 0) {
    r.silence_to_insert += (-a) * bps / 1000;
    r.silence_to_insert -= r.silence_to_insert % align;
  }
  r.decoded_bytes = a * bps / 1000;
  a = std::max<int64_t>(a, 0);
  if (r.file_kind == FileKind::Ogg) {
    if (int e = open_ogg_decoder(r); e != 0) return e;
    // A decoder already there (a play from the start of a freshly opened file) is not
    // sent through a seek, which would throw its state away and read the pages again.
    const int64_t target = int64_t(double(a) / 1000.0 * double(r.format.samples_per_second));
    if (ov_pcm_tell(&r.ogg->file) != target && ov_time_seek(&r.ogg->file, double(a) / 1000.0) != 0) return kSeekFailed;
    r.decoder_pcm_position = ov_pcm_tell(&r.ogg->file);
  } else {
    // WAV positions are rounded down to a whole block and kept at most at the start of the last
    // block, or at 0 when the data is shorter than a block.
    int64_t p = a * bps / 1000;
    p -= p % align;
    const int64_t last = int64_t(r.pcm_size) - align;
    r.decoder_pcm_position = std::max<int64_t>(0, std::min(p, last));
  }
  return 0;
}

}  // namespace

std::string_view decode_error_text(int code) {
  switch (code) {
    case kDataPresent:
      return "data already present";
    case kUnreadable:
      return "file cannot be read";
    case kOggOpenFailed:
      return "not an Ogg Vorbis stream";
    case kOggNotSeekable:
      return "Ogg stream not seekable";
    case kOggChained:
      return "Ogg file with more than one logical stream";
    case kOggNoInfo:
      return "Ogg stream without stream information";
    case kBuffersPresent:
      return "buffers already present";
    case kBufferFailed:
      return "buffer cannot be created";
    case kNotRiffWave:
      return "not a RIFF WAVE file";
    case kNoFormatChunk:
      return "WAV without a usable fmt chunk";
    case kNoDataChunk:
      return "WAV without a data chunk";
    case kBadChannels:
      return "no channels or too many";
    case kBadRate:
      return "sample rate out of range";
    case kBadBlockAlign:
      return "block alignment does not fit the format";
    case kConversionFailed:
      return "WAV encoding cannot be converted";
    case kSeekFailed:
      return "decoder seek failed";
    case kOggHole:
      return "hole in the Ogg data";
    case kOggBadLink:
      return "bad link in the Ogg data";
    case kTooLarge:
      return "converted sound too large";
    case kNoFileKind:
      return "no file kind";
    default:
      return "failure";
  }
}

int take_file(SoundRecord& rec, std::vector<uint8_t> bytes) {
  // A record takes data only once, until release_sound clears has_data. Resetting pcm_size and
  // decode_kind makes the next open_wav parse these bytes rather than treat them as converted PCM.
  if (rec.has_data) return kDataPresent;
  rec.file_data = std::move(bytes);
  rec.has_data = true;
  rec.pcm_size = 0;
  rec.decode_kind = DecodeKind::WavInPlace;
  return 0;
}

// Builds a RIFF WAVE of half a second of silence: mono, 8000 Hz, 8-bit PCM, with a 44-byte header
// and 4000 data bytes of 128, the midpoint of unsigned 8-bit samples. The RIFF size 4036 is the
// length 4044 less the first 8 bytes.
std::vector<uint8_t> keep_alive_wav() {
  std::vector<uint8_t> w;
  w.reserve(4044);
  for (char c : std::string_view("RIFF")) w.push_back(uint8_t(c));
  put32(w, 4036);
  for (char c : std::string_view("WAVEfmt ")) w.push_back(uint8_t(c));
  put32(w, 16);
  put16(w, 1);
  put16(w, 1);
  put32(w, 8000);
  put32(w, 8000);
  put16(w, 1);
  put16(w, 8);
  for (char c : std::string_view("data")) w.push_back(uint8_t(c));
  put32(w, 4000);
  w.resize(4044, 128);
  return w;
}

int make_keep_alive_file(SoundRecord& rec) { return take_file(rec, keep_alive_wav()); }

int open_sound(SoundRecord& rec, Mixer& mixer) {
  if (!rec.has_data) return kUnreadable;
  switch (rec.file_kind) {
    case FileKind::Ogg:
      return open_ogg(rec, mixer);
    case FileKind::Wav:
      return open_wav(rec, mixer);
    default:
      return kNoFileKind;
  }
}

int seek_sound(SoundRecord& rec, int64_t ms) { return seek_to(rec, ms); }

// Fills half the voice buffer (H) and writes it at write_offset. The half starts with bytes
// carried from the last call, then any queued silence, then decoded data. Data comes in reads of
// at most 4096 bytes that never cross the loop end. At the loop end, it either seeks to loop_start
// and continues, or pads the half with zeros and stops.
int fill_half(SoundRecord& r) {
  if (!r.voice || r.decode_buffer.empty()) return kBufferFailed;
  const int64_t H = r.buffer_size / 2;
  const int64_t bps = r.bytes_per_second;
  const int64_t align = std::max<int64_t>(r.format.block_align, 1);
  uint8_t* buf = r.decode_buffer.data();
  const int64_t capacity = int64_t(r.decode_buffer.size());
  if (r.file_kind == FileKind::Ogg) {
    if (int e = open_ogg_decoder(r); e != 0) return e;
    if (ov_pcm_tell(&r.ogg->file) != r.decoder_pcm_position && ov_pcm_seek(&r.ogg->file, r.decoder_pcm_position) != 0)
      return kSeekFailed;
  }
  std::memcpy(buf, r.carry_buffer.data(), size_t(r.carry_length));
  int64_t filled = r.carry_length;
  int64_t sum = 0;
  bool produced_since_loop = true;  // a loop that yields nothing ends the half
  while (filled < H) {
    if (r.silence_to_insert > 0) {
      const int64_t n = std::min(r.silence_to_insert, H - filled);
      std::memset(buf + filled, 0, size_t(n));
      r.silence_to_insert -= n;
      filled += n;
      sum += n;
      continue;
    }
    // lb is the loop end in bytes. With loop_end at 2000 ms and 176400 bytes a second, lb is
    // 352800. At byte 350000 the read is 2800 bytes; at 352800 it is 0, which marks the loop end.
    const int64_t lb = r.loop_end * bps / 1000;
    const int64_t at = r.decoded_bytes + sum;
    int64_t n = at + 4096 < lb ? 4096 : lb - at;
    n -= n % align;
    n = std::clamp<int64_t>(n, 0, capacity - filled);
    int64_t o = 0;
    if (r.file_kind == FileKind::Ogg) {
      // Reads under 32 bytes are not asked of the decoder and count as the loop end. ov_read is
      // asked for little-endian, 16-bit, signed samples. An error drops the decode buffer and the
      // decoder, so later fills return kBufferFailed until the buffers are made again.
      if (n >= 32) {
        int section = 0;
        const long got = ov_read(&r.ogg->file, reinterpret_cast<char*>(buf + filled), int(n), 0, 2, 1, &section);
        if (got == OV_HOLE || got == OV_EBADLINK || got < 0) {
          r.decode_buffer.clear();
          r.ogg.reset();
          return got == OV_EBADLINK ? kOggBadLink : kOggHole;
        }
        o = got;
      }
    } else {
      const int64_t left = int64_t(r.pcm_size) - r.decoder_pcm_position;
      n = std::clamp<int64_t>(n, 0, std::max<int64_t>(left, 0));
      if (n > 0)
        std::memcpy(buf + filled, r.file_data.data() + r.pcm_offset + size_t(r.decoder_pcm_position), size_t(n));
      r.decoder_pcm_position += n;
      o = n;
    }
    filled += o;
    sum += o;
    if (o > 0) {
      produced_since_loop = true;
      continue;
    }
    // The loop end (or the end of the stream) is reached.
    if (r.decoder_passes_left == 1 || !produced_since_loop) {
      std::memset(buf + filled, 0, size_t(H - filled));
      filled = H;
      break;
    }
    r.decoder_passes_left = std::max<int64_t>(r.decoder_passes_left - 1, 0);
    r.pending_loop_end = r.loop_end;
    r.pending_loop_start = r.loop_start;
    if (r.loop_start >= r.loop_end) r.loop_start = 0;
    if (int e = seek_to(r, r.loop_start); e != 0) return e;
    if (r.file_kind == FileKind::Ogg && ov_pcm_seek(&r.ogg->file, r.decoder_pcm_position) != 0) return kSeekFailed;
    // seek_to has set decoded_bytes to the loop start, so this half's count restarts from there.
    sum = 0;
    produced_since_loop = false;
  }
  // Silence counts in sum too. Bytes beyond H go to carry_buffer and open the next half.
  r.decoded_bytes += sum;
  if (r.file_kind == FileKind::Ogg) r.decoder_pcm_position = ov_pcm_tell(&r.ogg->file);
  r.carry_length = std::max<int64_t>(filled - H, 0);
  if (r.carry_length > 0) std::memcpy(r.carry_buffer.data(), buf + H, size_t(r.carry_length));
  r.voice->write(r.write_offset, buf, uint32_t(H));
  return 0;
}

void release_buffer(SoundRecord& rec) {
  // Emptying the voice and decode buffer lets create_buffer run again, while the file bytes stay
  // for a later open.
  rec.voice.reset();
  rec.ogg.reset();
  rec.decode_buffer = {};
  rec.carry_buffer = {};
  rec.carry_length = 0;
}

void release_sound(SoundRecord& rec) {
  release_buffer(rec);
  rec.file_data = {};
  rec.has_data = false;
  rec.pcm_size = 0;
  rec.pcm_offset = 0;
}

}  // namespace koromi::sound
