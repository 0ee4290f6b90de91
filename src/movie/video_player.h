#pragma once
// A video file decoded with FFmpeg on a thread of its own, its frames shown by the main
// thread in a rectangle over the composed picture.
//
// Threads:
// - main thread: open(), close(), set_wait(), take_frame(), finished(); open() probes the file and
//   opens the decoder itself so that a failure has its number at once, then starts the
//   decoding thread.
// - the decoding thread: reads, decodes and scales frames into a short queue, waiting
//   while the queue is full; it never touches engine state.
// The queue and its flags are guarded by m_lock; m_stop and m_decoder_done are atomic so
// either side can read them without the lock.
//
// Sound: the file's best audio stream is decoded by the same thread, turned into float
// stereo at its own rate with libswresample and written into an AudioStream the engine's
// mixer plays; the thread waits while that stream is full, so the sound is never dropped.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "core/audio_stream.h"
#include "core/pixel_buffer.h"

struct AVFormatContext;
struct AVCodecContext;
struct AVFrame;
struct SwsContext;
struct SwrContext;

namespace koromi::movie {

// Failure numbers of playing a video (shown in the movie error message).
inline constexpr int kVideoNotRendered = -100;  // not a file the installed decoders play
inline constexpr int kVideoRunFailed = -108;    // the decoding thread could not start

class VideoPlayer {
 public:
  VideoPlayer();
  ~VideoPlayer();
  VideoPlayer(const VideoPlayer&) = delete;
  VideoPlayer& operator=(const VideoPlayer&) = delete;

  // Makes the stream a video's sound plays through (rate, channels), or null for none.
  using AudioOpener = std::function<std::shared_ptr<AudioStream>(uint32_t rate, int channels)>;

  // Opens `host_path` and starts decoding it, every frame scaled to width x height; its
  // sound goes to the stream `audio` makes (when given and the file has sound).
  // 0, or a failure number.
  int open(const std::string& host_path, int width, int height, const AudioOpener& audio = {});
  // The stream the sound plays through, or null (main thread, while open).
  const std::shared_ptr<AudioStream>& audio() const { return m_audio; }
  // Stops the thread and frees everything (main thread).
  void close();
  bool is_open() const { return m_thread.joinable(); }

  // The newest decoded frame due at `elapsed_ms` since the start, moved into `out`; frames
  // already overtaken are dropped. True when `out` changed. Without waiting this never
  // blocks; with waiting (headless runs, whose clock is virtual) it waits, at most a few
  // seconds, until the decoder has reached the frame due, so the pictures are the same in
  // every run.
  bool take_frame(int64_t elapsed_ms, PixelBuffer& out);
  void set_wait(bool wait) { m_wait = wait; }
  // The decoder reached the end, every frame was taken and the last one has had its time.
  bool finished(int64_t elapsed_ms);

 private:
  struct Frame {
    int64_t pts_ms = 0;
    int64_t duration_ms = 0;
    PixelBuffer pixels;
  };
  void decode_loop();
  bool push(Frame&& frame);
  void open_audio(const AudioOpener& opener);
  // Decoding thread: every sound frame the audio decoder has ready, into the stream.
  bool drain_audio(AVFrame* decoded);
  bool write_audio(const float* frames, size_t count);

  AVFormatContext* m_format = nullptr;
  AVCodecContext* m_codec = nullptr;
  SwsContext* m_scaler = nullptr;
  int m_stream = -1;
  AVCodecContext* m_audio_codec = nullptr;
  SwrContext* m_resampler = nullptr;
  int m_audio_index = -1;
  std::shared_ptr<AudioStream> m_audio;
  int m_width = 0, m_height = 0;
  double m_time_base = 0;     // seconds per timestamp unit
  int64_t m_start_pts = 0;    // the stream's first timestamp: its frames count from there
  int64_t m_frame_ms = 0;     // how long one frame shows (0 when the stream does not say)
  int64_t m_last_end_ms = 0;  // when the last frame taken has had its time
  bool m_wait = false;

  std::thread m_thread;
  std::mutex m_lock;
  std::condition_variable m_room;   // the queue has room, or the player stops
  std::condition_variable m_ready;  // a frame was queued, or the decoder finished
  std::deque<Frame> m_queue;        // guarded by m_lock
  std::atomic<bool> m_stop{false};
  std::atomic<bool> m_decoder_done{false};
};

}  // namespace koromi::movie
