// The Theora movies `kcg theora` writes, read back by another reader (libavformat): every
// packet's keyframe mark must be where the packet itself says it is a keyframe, so that
// other players seek and show these files without repairing them.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/log.h>
}

#include "movie_rig.h"
#include "sound_samples.h"
#include "theora_writer.h"

namespace koromi::movie::testing {
namespace {

// What libavformat logs while a file is read (its warnings are how it reports marks it
// had to mend).
std::mutex g_log_lock;
std::vector<std::string>* g_log = nullptr;

void keep_log(void* avcl, int level, const char* format, va_list args) {
  if (level > AV_LOG_WARNING) return;
  char line[512];
  int prefix = 1;
  av_log_format_line(avcl, level, format, args, line, sizeof line, &prefix);
  std::lock_guard<std::mutex> hold(g_log_lock);
  if (g_log) g_log->push_back(line);
}

struct ReadBack {
  std::vector<std::string> warnings;
  std::vector<bool> key_marked;  // the reader's mark, packet by packet
  std::vector<bool> keyframe;    // the packet's own frame type (first byte, bit 6 clear)
  std::vector<int64_t> pts;
};

ReadBack read_with_libavformat(const std::vector<uint8_t>& file) {
  ReadBack r;
  const std::string path = ::testing::TempDir() + "koromi_writer_test.ogv";
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.size()));
  {
    std::lock_guard<std::mutex> hold(g_log_lock);
    g_log = &r.warnings;
  }
  av_log_set_callback(keep_log);
  AVFormatContext* format = nullptr;
  if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) == 0) {
    avformat_find_stream_info(format, nullptr);
    const int video = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    AVPacket* packet = av_packet_alloc();
    while (av_read_frame(format, packet) >= 0) {
      if (packet->stream_index == video && packet->size > 0) {
        r.key_marked.push_back((packet->flags & AV_PKT_FLAG_KEY) != 0);
        r.keyframe.push_back((packet->data[0] & 0x40) == 0);
        r.pts.push_back(packet->pts);
      }
      av_packet_unref(packet);
    }
    av_packet_free(&packet);
    avformat_close_input(&format);
  } else {
    r.warnings.push_back("not opened");
  }
  av_log_set_callback(av_log_default_callback);
  {
    std::lock_guard<std::mutex> hold(g_log_lock);
    g_log = nullptr;
  }
  std::remove(path.c_str());
  return r;
}

// A picture with detail (so packets are large and pages hold few) or a flat one (small
// packets, many to a page).
kcgtool::Image picture(int width, int height, int t, bool detailed) {
  if (!detailed) return flat(width, height, 0xFF000000u | uint32_t(t * 20) << 16 | uint32_t(255 - t * 9));
  kcgtool::Image image{width, height, std::vector<uint8_t>(size_t(width) * height * 4), false};
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      uint8_t* p = &image.bgra[(size_t(y) * width + x) * 4];
      p[0] = uint8_t((x * 7 + y * 13 + t * 29) ^ (x * y));
      p[1] = uint8_t(x * 3 + t * 5);
      p[2] = uint8_t(y * 5 + ((x + t) & 8 ? 90 : 0));
      p[3] = 255;
    }
  return image;
}

TEST(TheoraWriter, EveryKeyframeIsMarkedWhereAnotherReaderLooksForIt) {
  struct Case {
    const char* what;
    int frames, keyframe_every, width, height;
    bool detailed, sound;
  };
  const Case cases[] = {
      {"flat pictures, many frames to a page, a keyframe every 4", 24, 4, 32, 16, false, false},
      {"one keyframe at the start of a page of several", 30, 64, 64, 32, false, false},
      {"detailed pictures, a keyframe every 5", 20, 5, 160, 96, true, false},
      {"keyframe every frame", 6, 1, 32, 16, false, false},
      {"with a sound track between the pictures' pages", 24, 6, 32, 16, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<kcgtool::Image> frames;
    for (int t = 0; t < c.frames; ++t) frames.push_back(picture(c.width, c.height, t, c.detailed));
    kcgtool::TheoraOptions options;
    options.keyframe_every = c.keyframe_every;
    if (c.sound) {
      options.audio = koromi::testing::sine(1, 48000, 440, double(c.frames) / options.fps, 0.3).samples;
      options.audio_rate = 48000;
    }
    std::vector<uint8_t> file;
    ASSERT_TRUE(kcgtool::encode_theora(frames, options, file).ok);
    const ReadBack r = read_with_libavformat(file);
    for (const std::string& w : r.warnings) ADD_FAILURE() << "libavformat: " << w;
    ASSERT_EQ(r.keyframe.size(), size_t(c.frames));
    int keyframes = 0;
    for (size_t i = 0; i < r.keyframe.size(); ++i) {
      EXPECT_EQ(r.key_marked[i], r.keyframe[i]) << "packet " << i;
      EXPECT_EQ(r.pts[i], int64_t(i)) << "packet " << i;
      keyframes += r.keyframe[i] ? 1 : 0;
    }
    EXPECT_TRUE(r.keyframe[0]);
    EXPECT_GE(keyframes, (c.frames + c.keyframe_every - 1) / c.keyframe_every);
  }
}

}  // namespace
}  // namespace koromi::movie::testing
