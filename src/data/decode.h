#pragma once
// The image decoders. Each turns a whole file's bytes into a DecodedImage in the engine
// pixel format, checking every size and offset against the bytes it was given, and
// reports its failures itself (numbered errors through the error reporter, plain texts
// through the message callback) except results 101 and 102, which the decoder thread
// reports.
//
// Results: 0 decoded; kResultPngError (101) and kResultTooLarge (102) for the decoder
// thread to report; -1 any other failure, already reported or silent as the format's
// rules say. After a failure `out` keeps whatever buffer was allocated (zero-filled,
// possibly partly written).
//
// Threads: these are pure functions of their arguments; they run on the decoder thread.
#include <cstdint>
#include <string>
#include <vector>

#include "core/error_codes.h"
#include "core/error_reporter.h"
#include "data/decode_workers.h"
#include "data/image_types.h"
#include "format/bytes.h"

namespace koromi::data {

inline constexpr int kResultPngError = 101;
inline constexpr int kResultTooLarge = 102;

// Error codes of image loading and decoding.
inline constexpr int kErrNoMemory = kErrorOutOfMemory;
inline constexpr int kErrNotImage = 100030;
inline constexpr int kErrBmpMagic = 100070;
inline constexpr int kErrBmpOffset = 100080;
inline constexpr int kErrBmpCompressed = 100090;
inline constexpr int kErrTooLarge = 100091;
inline constexpr int kErrBmpTopDown = 100092;
inline constexpr int kErrPngLibrary = kErrorPngEncoder;
inline constexpr int kErrPsd = 100220;
inline constexpr int kErrAllocation = kErrorBufferAllocation;

// Whether a .kcg decode may borrow the pixel workers. Decodes for the preloader run
// while the main thread may be composing with the same workers, so they decode serially.
enum class WorkerUse { Pool, Serial };

// What a decoder may call on.
struct DecodeEnv {
  ErrorReporter& errors;
  MessageFn message;                 // may be empty: messages are then dropped
  DecodeWorkers* workers = nullptr;  // null: one worker
  WorkerUse worker_use = WorkerUse::Pool;
  EmotePlayer* emote = nullptr;  // null: no E-mote player loaded

  void show(const std::string& text) const {
    if (message) message(text);
  }
};

// Runs the decoder for `kind` (1 BMP, 2 PNG, 3 JPEG, 4 GIF, 7 PSD, 8 .kcg, 9 .psb,
// 10 WebP). `bytes` may be taken (the E-mote player owns a .psb's bytes). Does not
// normalise transparent pixels; the decoder thread does that for every decode.
int decode_image(const DecodeEnv& env, const std::string& name, OwnedBytes& bytes, int kind, DecodedImage& out);

int decode_bmp(const DecodeEnv& env, const std::string& name, format::Bytes file, DecodedImage& out);
int decode_png(const DecodeEnv& env, const std::string& name, format::Bytes file, DecodedImage& out);
int decode_jpeg(const DecodeEnv& env, const std::string& name, format::Bytes file, DecodedImage& out);
int decode_gif(const DecodeEnv& env, const std::string& name, format::Bytes file, DecodedImage& out);
int decode_webp(const DecodeEnv& env, const std::string& name, format::Bytes file, DecodedImage& out);
int decode_kcg(const DecodeEnv& env, const std::string& name, format::Bytes file, DecodedImage& out);

// Every pixel whose alpha is 0 becomes blue, green, red 128 with alpha 0, so that
// filtering and blending never pick up colour from invisible pixels.
void normalize_transparent(PixelBuffer& pixels);

// Allocates the decode's buffer (width x 4 x (height + 1) + 4 bytes, zero-filled).
// Width over 8192: the size message and error 100010; no memory: error 104030 with the
// name. Both stop the engine. Returns 0 or -1.
int allocate_image(const DecodeEnv& env, const std::string& name, int width, int height, DecodedImage& out);

// Error 100091 with the name (stop); returns -1. The shared refusal of images over 8192.
int report_too_large(const DecodeEnv& env, const std::string& name);

// The file name as it goes into a UTF-8 message box.
std::string name_for_message(const std::string& name);

}  // namespace koromi::data
