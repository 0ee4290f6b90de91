// Video files played over the game: a clip made here with FFmpeg's encoders plays in its
// rectangle over the composed frame and ends by itself; queries read the stored state and
// probe files for MPEG; files that are not video take the failure path.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "movie/movies.h"
#include "movie_rig.h"
#include "sound_samples.h"

namespace koromi::movie::testing {
namespace {

// The four colours a test clip shows in turn, as ARGB; write_clip holds each for a quarter of the
// frames and clip_colour_at maps a window pixel back to its index here.
constexpr uint32_t kClipColours[] = {0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFFFFFF00};

// A sound track for a clip: 16-bit PCM, interleaved stereo, 48 kHz.
using Track = std::vector<int16_t>;

// Writes an MPEG-1 program stream (or another container FFmpeg names) of `frames` flat
// pictures of 64 x 48 at 30 per second, each colour held for a quarter of the frames,
// with `sound` as a PCM track when given. False when FFmpeg refuses.
bool write_clip(const std::string& path, int frames, const char* container = "mpeg", const Track& sound = {}) {
  AVFormatContext* out = nullptr;
  // The container name picks the muxer ("mpeg" for the program stream, "matroska" for the sound
  // test); the path is only a hint to it.
  if (avformat_alloc_output_context2(&out, nullptr, container, path.c_str()) < 0 || !out) return false;
  const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_MPEG1VIDEO);
  // The stream and encoder are made only when FFmpeg has an MPEG-1 encoder, so a build without one
  // makes ok false rather than crashing.
  AVStream* stream = codec ? avformat_new_stream(out, nullptr) : nullptr;
  AVCodecContext* enc = codec ? avcodec_alloc_context3(codec) : nullptr;
  AVFrame* frame = av_frame_alloc();
  AVPacket* packet = av_packet_alloc();
  bool ok = stream && enc && frame && packet;
  if (ok) {
    enc->width = 64;
    enc->height = 48;
    enc->time_base = {1, 30};
    enc->framerate = {30, 1};
    enc->pix_fmt = AV_PIX_FMT_YUV420P;
    // A group of 4 frames keeps keyframes frequent in these short clips; the high bit rate leaves
    // the flat colours close to exact.
    enc->gop_size = 4;
    enc->bit_rate = 2000000;
    // Parameters are copied to the stream only after the encoder is opened, since opening can fill
    // in fields the muxer needs.
    ok = avcodec_open2(enc, codec, nullptr) == 0 && avcodec_parameters_from_context(stream->codecpar, enc) >= 0;
    // This is set before the header is written; the muxer may replace it there, which is why drain
    // rescales each packet from the encoder's base to the stream's.
    stream->time_base = enc->time_base;
  }
  AVStream* audio = nullptr;
  if (ok && !sound.empty()) {
    audio = avformat_new_stream(out, nullptr);
    ok = audio != nullptr;
    if (ok) {
      audio->codecpar->codec_type = AVMEDIA_TYPE_AUDIO;
      audio->codecpar->codec_id = AV_CODEC_ID_PCM_S16LE;
      audio->codecpar->sample_rate = 48000;
      audio->codecpar->ch_layout = AV_CHANNEL_LAYOUT_STEREO;
      audio->codecpar->bits_per_coded_sample = 16;
      // Four bytes per sample frame: two channels of 16 bits. With the 1/48000 time base below,
      // pts counts sample frames.
      audio->codecpar->block_align = 4;
      audio->time_base = {1, 48000};
    }
  }
  // The ok chain short-circuits, so no file is opened or header written after an earlier failure.
  ok = ok && avio_open(&out->pb, path.c_str(), AVIO_FLAG_WRITE) >= 0 && avformat_write_header(out, nullptr) >= 0;
  frame->format = AV_PIX_FMT_YUV420P;
  frame->width = 64;
  frame->height = 48;
  ok = ok && av_frame_get_buffer(frame, 0) >= 0;
  // Hands every packet the encoder has ready to the muxer; the encoder may hold several frames
  // back before its first packet.
  auto drain = [&] {
    while (avcodec_receive_packet(enc, packet) == 0) {
      av_packet_rescale_ts(packet, enc->time_base, stream->time_base);
      packet->stream_index = stream->index;
      av_interleaved_write_frame(out, packet);
    }
  };
  // The sound in packets of 1600 frames (1/30 s), written beside the pictures up to `until`.
  size_t sound_at = 0;
  // sound_at counts int16 values, not frames. A step of 3200 values is 1600 stereo frames, 1/30 s
  // at 48 kHz, and pts = sound_at / 2 is in sample frames: values from 3200 start at pts 1600. The
  // last packet takes only what remains. Without an audio stream the loop does nothing and the
  // result is true.
  auto write_sound = [&](size_t until) {
    for (; audio && sound_at < std::min(until, sound.size()); sound_at += 3200) {
      const size_t n = std::min<size_t>(3200, sound.size() - sound_at);
      if (av_new_packet(packet, int(n * 2)) < 0) return false;
      std::memcpy(packet->data, sound.data() + sound_at, n * 2);
      packet->stream_index = audio->index;
      packet->pts = packet->dts = int64_t(sound_at / 2);
      packet->duration = int64_t(n / 2);
      if (av_interleaved_write_frame(out, packet) < 0) return false;
    }
    return true;
  };
  for (int i = 0; ok && i < frames; ++i) {
    // Before picture i, sound is written through the end of that picture's 1/30 s: for i = 0,
    // values 0 to 3199. The two streams then reach the muxer close to their time order.
    ok = write_sound(size_t(i + 1) * 3200);
    // With 30 frames, frame 7 gives 28 / 30 = 0 (red) and frame 8 gives 32 / 30 = 1 (green); with
    // 16, each colour gets exactly 4 frames.
    const uint32_t c = kClipColours[i * 4 / frames];
    const int r = int(c >> 16 & 0xFF), g = int(c >> 8 & 0xFF), b = int(c & 0xFF);
    // Integer BT.601 limited-range conversion. For pure red, y = ((66 * 255 + 128) >> 8) + 16 = 66
    // + 16 = 82.
    const int y = ((66 * r + 129 * g + 25 * b + 128) >> 8) + 16;
    const int u = ((-38 * r - 74 * g + 112 * b + 128) >> 8) + 128;
    const int v = ((112 * r - 94 * g - 18 * b + 128) >> 8) + 128;
    // The encoder may still hold a reference to the last frame's buffers; this gives the frame its
    // own before it is overwritten.
    ok = av_frame_make_writable(frame) >= 0;
    // Rows are reached through linesize because each plane's rows may be padded past 64 bytes. The
    // chroma planes below are half size in both directions, 32 x 24.
    for (int row = 0; row < 48; ++row) std::memset(frame->data[0] + row * frame->linesize[0], y, 64);
    for (int row = 0; row < 24; ++row) {
      std::memset(frame->data[1] + row * frame->linesize[1], u, 32);
      std::memset(frame->data[2] + row * frame->linesize[2], v, 32);
    }
    // In the encoder's 1/30 time base, so frame i is due at i / 30 s.
    frame->pts = i;
    ok = ok && avcodec_send_frame(enc, frame) >= 0;
    drain();
  }
  if (ok) {
    // A null frame flushes the encoder. The drain that follows collects its delayed packets, and
    // then the sound after the last picture is written before the trailer.
    avcodec_send_frame(enc, nullptr);
    drain();
    ok = write_sound(sound.size());
    av_write_trailer(out);
  }
  // Cleanup runs on every path, including the failure paths after the early setup.
  if (out->pb) avio_closep(&out->pb);
  av_packet_free(&packet);
  av_frame_free(&frame);
  avcodec_free_context(&enc);
  avformat_free_context(out);
  return ok;
}

// The timestamps (ms from the first) of the frames FFmpeg decodes from the file: the clip
// as a player sees it, whatever the encoder kept.
std::vector<int64_t> decoded_times(const std::string& path) {
  std::vector<int64_t> times;
  AVFormatContext* format = nullptr;
  // A file FFmpeg cannot open gives no times at all.
  if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) != 0) return times;
  avformat_find_stream_info(format, nullptr);
  const AVCodec* codec = nullptr;
  // Picks the video stream and its decoder together; in write_clip's files it is the only video
  // stream.
  const int stream = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
  AVCodecContext* ctx = avcodec_alloc_context3(codec);
  avcodec_parameters_to_context(ctx, format->streams[stream]->codecpar);
  avcodec_open2(ctx, codec, nullptr);
  AVPacket* packet = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  const AVStream* s = format->streams[stream];
  auto receive = [&] {
    while (avcodec_receive_frame(ctx, frame) == 0) {
      const int64_t ts = frame->best_effort_timestamp;
      // A frame without a timestamp takes the previous one plus 33 ms (1000 / 30 in integers), or
      // 0 if it is first. Otherwise the time is rounded ms from the stream's start: 3000 ticks in
      // a 1/90000 base gives 33.
      times.push_back(ts == AV_NOPTS_VALUE ? times.empty() ? 0 : times.back() + 1000 / 30
                                           : int64_t(double(ts - s->start_time) * av_q2d(s->time_base) * 1000 + 0.5));
    }
  };
  while (av_read_frame(format, packet) >= 0) {
    if (packet->stream_index == stream) avcodec_send_packet(ctx, packet);
    av_packet_unref(packet);
    // Frames are taken after every packet, so times come out in display order as the decoder
    // yields them. Packets of other streams are only released.
    receive();
  }
  // A null packet flushes the decoder, so frames it held back are timed too.
  avcodec_send_packet(ctx, nullptr);
  receive();
  av_frame_free(&frame);
  av_packet_free(&packet);
  avcodec_free_context(&ctx);
  avformat_close_input(&format);
  return times;
}

int clip_colour_at(const platform::HeadlessWindow& w, int x, int y) {
  for (int i = 0; i < 4; ++i)
    if (near_colour(w.pixel(x, y), kClipColours[i], 40)) return i;
  // -1 when no clip colour is within 40, as on the black outside the video.
  return -1;
}

TEST(VideoScript, PlaysInItsRectangleOverTheGameAndEnds) {
  // Globals by index: 0 is_playing, 1 after, 2 kind.
  ScriptGame game(
      "global int is_playing = 0\nglobal int after = 0\nglobal int kind = 0\n"
      "label SYSTEM_START\n"
      "video \"clip.mpg\", x = 40, y = 30, width = 80, height = 60, play = 1\n"
      "video.query kind = \"clip.mpg\", into = kind\n"
      "after = 1\n"
      "label spin\n"
      "video.query playing = 1, into = is_playing\n"
      "wait 1\njump spin\n");
  ASSERT_TRUE(write_clip(game.game.file("clip.mpg"), 16));
  ASSERT_TRUE(game.start());
  const uint32_t started = game.now();  // the video starts in the first frame's scripts
  ASSERT_TRUE(game.step());
  EXPECT_EQ(game.last_error(), 0);
  // after = 1 shows the script went on past the video command rather than blocking on it.
  EXPECT_EQ(game.global(1), 1);
  EXPECT_EQ(game.global(2), 1) << "an MPEG-1 program stream";
  const auto& window = game.engine->host->headless_window();
  // Headless runs wait for the decoder, so each step shows exactly the frame due by the
  // virtual clock: frame i is due from its timestamp, and the clip ends once its last
  // frame has had its 1/30 s.
  const std::vector<int64_t> times = decoded_times(game.game.file("clip.mpg"));
  // Most of the 16 frames written must decode, so that due() and the colour checks have frames to
  // work from.
  ASSERT_GE(times.size(), 12u);
  // Index of the last frame whose time has come. With times 0, 33, 67, an elapsed 50 gives frame
  // 1.
  auto due = [&](uint32_t elapsed) {
    size_t frame = 0;
    while (frame + 1 < times.size() && times[frame + 1] <= int64_t(elapsed)) ++frame;
    return int(frame);
  };
  // The last frame's time plus one 1/30 s frame.
  const uint32_t end = uint32_t(times.back() + 1000 / 30);
  bool ended = false;
  int shown = 0;
  for (int i = 0; i < 100 && !ended; ++i) {
    // Sampled before the step, because the step shows the frame due at this time.
    const uint32_t elapsed = game.now() - started;
    ASSERT_TRUE(game.step());
    if (game.global(0) == 0) {
      ended = true;
      EXPECT_GE(elapsed, end) << "not before the clip's length";
      EXPECT_LT(elapsed, end + 17u) << "at the first frame after it";
      break;
    }
    // Four frames per colour in a 16-frame clip, so frame 5 is due to show green (index 1). (80,
    // 60) is the rectangle's centre.
    ASSERT_EQ(clip_colour_at(window, 80, 60), due(elapsed) / 4) << "at " << elapsed << " ms";
    // The rectangle covers x 40 to 119 and y 30 to 89; (20, 20) lies above and left of it, and
    // (121, 91) just past its right and bottom edges.
    EXPECT_EQ(window.pixel(20, 20) & 0xFFFFFF, 0u) << "outside the rectangle the game shows";
    EXPECT_EQ(window.pixel(121, 91) & 0xFFFFFF, 0u);
    ++shown;
  }
  EXPECT_TRUE(ended) << "the end of the video was detected";
  // Frames should show for about the whole clip, one per step of roughly 17 ms.
  EXPECT_GE(shown, int(end / 17));
}

TEST(VideoScript, SoundTrackIsHeardFromTheStartAtTheVolume) {
  // 200 ms of silence, 400 ms of 1 kHz at half scale, 400 ms of silence.
  Track sound;
  // 48000 stereo frames make one second. Frames 9600 to 28799 are 200 to 600 ms, and each frame
  // pushes the same value for left and right.
  for (int k = 0; k < 48000; ++k) {
    const double s = k >= 9600 && k < 28800 ? 0.5 * std::sin(2.0 * M_PI * 1000.0 * k / 48000.0) : 0.0;
    sound.push_back(int16_t(std::lround(s * 32767.0)));
    sound.push_back(int16_t(std::lround(s * 32767.0)));
  }
  struct Case {
    const char* what;
    const char* volume;
    double level;
  };
  // Volume 64 should give a sixteenth of the full level, about -24 dB; close resets the volume to
  // 256 (see StateQueriesAndFailures).
  const Case cases[] = {{"full volume", "", 0.5}, {"volume 64 is -24 dB", ", volume = 64", 0.5 / 16}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScriptGame game(
        "global int is_playing = 0\n"
        "label SYSTEM_START\n"
        "framerate fps = 60\n"
        "wait 30\n"
        "video \"clip.mkv\", play = 1" +
        std::string(c.volume) +
        "\n"
        "label spin\n"
        "video.query playing = 1, into = is_playing\n"
        "wait 1\njump spin\n");
    // Thirty frames at 30 per second match the one second of sound.
    ASSERT_TRUE(write_clip(game.game.file("clip.mkv"), 30, "matroska", sound));
    const std::string capture = game.game.file("capture.wav");
    ASSERT_TRUE(game.start(capture));
    const uint32_t origin = game.now();
    uint32_t started = 0;
    for (int i = 0; i < 120; ++i) {
      const uint32_t now = game.now();
      ASSERT_TRUE(game.step());
      // started is the time, from origin, of the first step that saw is_playing at 1. The wait of
      // 30 makes it non-zero, so 0 means it never played.
      if (started == 0 && game.global(0) == 1) started = now - origin;
    }
    ASSERT_GT(started, 0u) << "the video played";
    EXPECT_EQ(game.global(0), 0) << "and ended";
    game.stop();
    const koromi::testing::Capture heard = koromi::testing::read_capture(capture);
    ASSERT_TRUE(heard.ok);
    // Samples per millisecond at 48 kHz.
    constexpr size_t kMs = 48;
    const size_t start = started * kMs;
    ASSERT_GT(heard.left.size(), start + 700 * kMs);
    // Ends 5 ms before the tone is due, leaving room for the timing tolerance.
    EXPECT_LT(koromi::testing::peak(heard.left, 0, start + 195 * kMs), 1e-3) << "silent before the tone";
    // The tone is found by crossing a quarter of its expected level from the start, so it is timed
    // in the same way at both volumes.
    const size_t onset = koromi::testing::onset(heard.left, c.level / 4, start);
    EXPECT_NEAR(double(onset), double(start + 200 * kMs), 2.0 * kMs);
    // Measured away from both ends of the tone, where any ramp would lower the peak; it must be
    // within 2%.
    EXPECT_NEAR(koromi::testing::peak(heard.left, onset + 20 * kMs, onset + 380 * kMs), c.level, c.level * 0.02);
    EXPECT_NEAR(koromi::testing::peak(heard.right, onset + 20 * kMs, onset + 380 * kMs), c.level, c.level * 0.02);
    // The tone ends at 600 ms; 5 ms of margin again.
    EXPECT_LT(koromi::testing::peak(heard.left, start + 605 * kMs, heard.left.size()), 1e-3) << "silent after it";
  }
}

// While a video plays the layers under it are composed only when the utility command
// asked for it (27): otherwise the game's picture stays as it was when the video started.
TEST(VideoScript, LayersUnderAPlayingVideoAreDrawnOnlyWhenAskedFor) {
  for (const bool draw : {false, true}) {
    SCOPED_TRACE(draw ? "util 27" : "default");
    // The bg layer is filled blue only after the video has started. (10, 10) lies outside the
    // video's rectangle, so it turns blue only if layers are composed during playback.
    ScriptGame game(std::string("label SYSTEM_START\n") + (draw ? "util 27\n" : "") +
                    "layer.set \"bg\", image = \"\", width = 160, height = 120, priority = 1\n"
                    "video \"clip.mpg\", x = 40, y = 30, width = 80, height = 60, play = 1\n"
                    "wait 2\n"
                    "layer.image \"bg\", fill_argb = 1, value = 0xFF0000FF\n"
                    "label spin\nwait 1\njump spin\n");
    ASSERT_TRUE(write_clip(game.game.file("clip.mpg"), 16));
    ASSERT_TRUE(game.start());
    // Five steps get past the wait of 2, so the fill has happened.
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(game.step());
    EXPECT_EQ(game.last_error(), 0);
    // The check below must be made while the video still plays, or it would test ordinary drawing.
    ASSERT_TRUE((*game.engine)->subsystems().movies->video().playing);
    const auto& window = game.engine->host->headless_window();
    EXPECT_EQ(window.pixel(10, 10) & 0xFFFFFF, draw ? 0x0000FFu : 0u);
  }
}

// What the engine draws over the main window (here the edit box) lies over a playing video,
// also in frames where the game's own picture did not change.
TEST(VideoScript, TheEngineDrawsItsBoxesOverAPlayingVideo) {
  // util 10102 places the edit box at x 50, y 40, 40 by 20, inside the video's rectangle (40 to
  // 119, 30 to 89).
  ScriptGame game(
      "global text none = \"\"\nglobal int x = 50\nglobal int y = 40\nglobal int w = 40\nglobal int h = 20\n"
      "label SYSTEM_START\n"
      "video \"clip.mpg\", x = 40, y = 30, width = 80, height = 60, play = 1\n"
      "util 10102, s1 = none, i1 = x, i2 = y, i3 = w, i4 = h\n"
      "label spin\nwait 1\njump spin\n");
  ASSERT_TRUE(write_clip(game.game.file("clip.mpg"), 16));
  ASSERT_TRUE(game.start());
  const auto& window = game.engine->host->headless_window();
  ASSERT_TRUE(game.step());  // the video starts in the first frame's scripts
  // Steps 1 to 5 include frames where the game's picture did not change, and the box must still
  // lie on top in those.
  for (int i = 1; i < 6; ++i) {
    ASSERT_TRUE(game.step());
    ASSERT_TRUE((*game.engine)->subsystems().movies->video().playing);
    EXPECT_EQ(window.pixel(50, 40), 0xFF808080u) << "the box's edge at frame " << i;
    EXPECT_EQ(window.pixel(60, 50), 0xFFFFFFFFu) << "the box's field at frame " << i;
    // (80, 70) is below the box's 20 rows but still in the video.
    EXPECT_GE(clip_colour_at(window, 80, 70), 0) << "the video around it at frame " << i;
  }
  EXPECT_EQ(game.last_error(), 0);
}

TEST(VideoScript, StateQueriesAndFailures) {
  struct Case {
    const char* what;
    std::string script;
    std::vector<uint8_t> file;  // clip.mpg; empty: none
    int error;
    std::string box;
    int64_t value;  // the variable after the query
  };
  // Pack start code, then the pack header's first byte: MPEG-2 headers begin with bits 01 (0x44)
  // and MPEG-1 with 0010 (0x21).
  const std::vector<uint8_t> mpeg2 = {0, 0, 1, 0xBA, 0x44, 0, 0, 0};
  const std::vector<uint8_t> mpeg1 = {0, 0, 1, 0xBA, 0x21, 0, 0, 0};
  const Case cases[] = {
      {"play without a name: 101510, the game goes on", "video play = 1\n", {}, 101510, "", 0},
      {"a missing file does nothing",
       "video \"none.mpg\", play = 1\nvideo.query playing = 1, into = value\n",
       {},
       0,
       "",
       0},
      {"not a video: the failure number", "video \"clip.mpg\", play = 1\n", std::vector<uint8_t>(64, 'x'), 0,
       "ムービー再生エラー (Error No.-100)", 0},
      {"only a width keeps the default x, y and height",
       "video \"clip.mpg\", width = 50\nvideo.query height = 1, into = value\n", mpeg2, 0, "", 120},
      {"width given", "video \"clip.mpg\", width = 50\nvideo.query width = 1, into = value\n", mpeg2, 0, "", 50},
      {"volume", "video volume = 100\nvideo.query volume = 1, into = value\n", {}, 0, "", 100},
      {"close resets the volume",
       "video volume = 100\nvideo.close\nvideo.query volume = 1, into = value\n",
       {},
       0,
       "",
       256},
      {"MPEG-2 probe", "video.query kind = \"clip.mpg\", into = value\n", mpeg2, 0, "", 2},
      {"MPEG-1 probe", "video.query kind = \"clip.mpg\", into = value\n", mpeg1, 0, "", 1},
      {"probe of a missing file", "video.query kind = \"none.mpg\", into = value\n", {}, 0, "", 0},
      {"probe of another file", "video.query kind = \"clip.mpg\", into = value\n", std::vector<uint8_t>(8, 1), 0, "",
       255},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Globals by index: 0 value, 1 after.
    ScriptGame game("global int value = 0\nglobal int after = 0\nlabel SYSTEM_START\n" + c.script +
                    "after = 1\nlabel spin\nwait 1\njump spin\n");
    // Cases with an empty file leave clip.mpg absent.
    if (!c.file.empty()) game.game.write("clip.mpg", c.file);
    ASSERT_TRUE(game.start());
    game.step();
    game.step();
    EXPECT_EQ(game.last_error(), c.error);
    EXPECT_EQ(game.global(0), c.value);
    auto boxes = game.boxes();
    if (c.box.empty()) {
      // No box is expected, but an error case is allowed one.
      EXPECT_TRUE(boxes.empty() || c.error != 0);
    } else {
      ASSERT_EQ(boxes.size(), 1u);
      EXPECT_EQ(boxes[0].text, c.box);
      EXPECT_EQ(boxes[0].caption, "");
    }
    // Each case, failures included, must reach the line after its commands.
    EXPECT_EQ(game.global(1), 1) << "the game goes on";
  }
}

}  // namespace
}  // namespace koromi::movie::testing
