#pragma once
// Movies: Theora movies decoded into a layer on the 30-per-second movie clock, and the
// state of the Flash commands (no Flash runtime exists on this platform: creating a movie
// takes the failure path and the game goes on).
//
// The engine owns one Movies and puts it in Context::movies; the movie commands reach it
// there. A movie's sound (the Vorbis stream of a Theora file, the sound track of a video
// file) plays through the engine's mixer as an AudioStream that the shell attaches; the
// movie volume applies to it. While a movie has sound its pictures follow the sound's
// clock (the frames the mixer has played), so they stay in step with what is heard;
// headless runs, whose sound is mixed up to the frame clock, follow the frame clock.
//
// Threads: the script thread only (command handlers and the frame step's movie clock; in
// frame-thread mode that is the frame thread). The video's decoding thread is VideoPlayer's.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/audio_stream.h"

#include "core/pixel_buffer.h"
#include "movie/theora_decoder.h"
#include "movie/video_player.h"

namespace koromi {
struct Context;
}
namespace koromi::vm {
class Vm;
}

namespace koromi::movie {

inline constexpr int kVideoCommand = 70;
inline constexpr int kVideoCloseCommand = 71;
inline constexpr int kVideoQueryCommand = 72;
inline constexpr int kFlashCommand = 22;
inline constexpr int kFlashStopCommand = 23;
inline constexpr int kFlashQueryCommand = 24;
inline constexpr int kTheoraCommand = 73;
inline constexpr int kTheoraStopCommand = 74;
inline constexpr int kTheoraQueryCommand = 75;
inline constexpr int kTheoraCheckCommand = 76;

inline constexpr int kMovieFramesPerSecond = 30;
inline constexpr int kFullVolume = 256;

// A rectangle in logical screen coordinates, defaulting to the whole screen.
struct MovieRect {
  int64_t x = 0, y = 0, width = 0, height = 0;
};

struct TheoraState {
  TheoraDecoder decoder;
  std::string layer_path;  // the target, resolved; looked up again at every frame
  uint32_t start_tick = 0;
  int64_t current_frame = 0;
  int64_t total_frames = 0;
  bool playing = false;
  std::shared_ptr<AudioStream> audio;  // attached to the mixer, or null
  std::vector<float> audio_pending;    // decoded, not yet taken by the stream
  size_t audio_pending_at = 0;         // frames of audio_pending already written
};

struct VideoState {
  std::string name;  // as the script gave it, slashes turned into backslashes
  VideoPlayer player;
  PixelBuffer frame;      // the picture shown now, of the rectangle's size
  PixelBuffer presented;  // the game's frame with the picture over it
  uint32_t start_tick = 0;
  bool playing = false;
};

struct FlashState {
  std::string path;  // with backslashes
  MovieRect rect;
  int64_t value = 0;
  int use_count = 0;
  int64_t total_frames = 0;
  bool playing = false;
};

// Plays a stream through the sound engine from the frame clock's `start_clock_ms`; false
// when there is no sound.
using AudioAttacher = std::function<bool(const std::shared_ptr<AudioStream>&, uint32_t start_clock_ms)>;

class Movies {
 public:
  // `screen_width`/`screen_height`: the main window's logical size, the default rectangle.
  Movies(Context& ctx, int screen_width, int screen_height);
  ~Movies();
  Movies(const Movies&) = delete;
  Movies& operator=(const Movies&) = delete;

  // The movie clock: run by the frame step before the scripts.
  void frame_step();

  // Video
  // Plays the stored file in the stored rectangle. 0, or -1 after reporting.
  int play_video();
  void stop_video();   // stops showing; the file stays open until the next play or close
  void close_video();  // releases the player, clears the name and the playing flag, volume 256
  VideoState& video() { return m_video; }
  // The current video picture drawn over `base` (a client-sized frame of the main window
  // whose logical screen is the default rectangle's size), or null when no video shows.
  const PixelBuffer* video_over(const PixelBuffer& base);
  // Headless runs wait for the video decoder at each frame so that their pictures repeat.
  void set_wait_for_video(bool wait) { m_wait_for_video = wait; }
  // How movie sound reaches the mixer (set by the shell; without it movies are silent).
  void set_audio_attacher(AudioAttacher attach) { m_attach_audio = std::move(attach); }

  // Theora
  // Opens the movie file image into the given resolved layer and shows frame 0. 0, or -1
  // after reporting.
  int start_theora(std::string_view file_name, std::string layer_path);
  void stop_theora();
  TheoraState& theora() { return m_theora; }
  // Where the movie's sound would be now, in samples (0 without a sound stream).
  int64_t theora_audio_sample();

  MovieRect& rect() { return m_rect; }  // the stored rectangle of the video and Theora commands
  MovieRect default_rect() const { return {0, 0, m_screen_width, m_screen_height}; }
  int64_t& volume() { return m_volume; }
  FlashState& flash() { return m_flash; }
  Context& context() { return m_ctx; }

 private:
  void show_theora_frame(int64_t frame);
  void feed_theora_audio();
  // Milliseconds of the movie since `start_tick`: the sound's clock while it plays, the
  // frame clock otherwise.
  int64_t movie_ms(uint32_t start_tick, const AudioStream* audio, int64_t& audio_end_ms, uint32_t& audio_end_tick);

  Context& m_ctx;
  int m_screen_width;
  int m_screen_height;
  MovieRect m_rect;
  int64_t m_volume = kFullVolume;
  bool m_wait_for_video = false;
  AudioAttacher m_attach_audio;
  int64_t m_theora_audio_end_ms = -1;  // where a Theora movie's sound ended (-1: not yet)
  uint32_t m_theora_audio_end_tick = 0;
  int64_t m_video_audio_end_ms = -1;
  uint32_t m_video_audio_end_tick = 0;
  TheoraState m_theora;
  VideoState m_video;
  FlashState m_flash;
};

// Puts the movie and frame-file commands into the VM's command table.
void register_movie_commands(vm::Vm& vm);

// The MPEG kind of a file: 0 when it cannot be opened; 1 for an MPEG-1 system stream
// (pack start code 00 00 01 BA, then a byte whose high four bits are 2); 2 for MPEG-2 (the
// code, then a byte of 0x40 or above); 255 otherwise.
int mpeg_kind(const std::string& host_path);

}  // namespace koromi::movie
