#include "movie/video_player.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

namespace koromi::movie {

namespace {
constexpr size_t kQueuedFrames = 4;
}

VideoPlayer::VideoPlayer() = default;
VideoPlayer::~VideoPlayer() { close(); }

int VideoPlayer::open(const std::string& host_path, int width, int height) {
  close();
  if (width <= 0 || height <= 0 || width > 8192 || height > 8192) return kVideoNotRendered;
  if (avformat_open_input(&m_format, host_path.c_str(), nullptr, nullptr) != 0) {
    m_format = nullptr;
    return kVideoNotRendered;
  }
  const AVCodec* decoder = nullptr;
  if (avformat_find_stream_info(m_format, nullptr) < 0 ||
      (m_stream = av_find_best_stream(m_format, AVMEDIA_TYPE_VIDEO, -1, -1, &decoder, 0)) < 0 || !decoder) {
    close();
    return kVideoNotRendered;
  }
  AVStream* stream = m_format->streams[m_stream];
  m_codec = avcodec_alloc_context3(decoder);
  if (!m_codec || avcodec_parameters_to_context(m_codec, stream->codecpar) < 0 ||
      avcodec_open2(m_codec, decoder, nullptr) < 0 || m_codec->width <= 0 || m_codec->height <= 0 ||
      m_codec->width > 16384 || m_codec->height > 16384) {
    close();
    return kVideoNotRendered;
  }
  m_time_base = av_q2d(stream->time_base);
  m_width = width;
  m_height = height;
  m_stop = false;
  m_decoder_done = false;
  m_thread = std::thread([this] { decode_loop(); });
  return 0;
}

void VideoPlayer::close() {
  if (m_thread.joinable()) {
    {
      std::lock_guard lock(m_lock);
      m_stop = true;
    }
    m_room.notify_all();
    m_thread.join();
  }
  m_queue.clear();
  if (m_scaler) sws_freeContext(m_scaler);
  m_scaler = nullptr;
  if (m_codec) avcodec_free_context(&m_codec);
  if (m_format) avformat_close_input(&m_format);
  m_stream = -1;
}

bool VideoPlayer::push(Frame&& frame) {
  std::unique_lock lock(m_lock);
  m_room.wait(lock, [this] { return m_stop || m_queue.size() < kQueuedFrames; });
  if (m_stop) return false;
  m_queue.push_back(std::move(frame));
  return true;
}

void VideoPlayer::decode_loop() {
  AVPacket* packet = av_packet_alloc();
  AVFrame* decoded = av_frame_alloc();
  bool draining = false;
  while (packet && decoded && !m_stop) {
    if (!draining) {
      const int r = av_read_frame(m_format, packet);
      if (r < 0) {
        draining = true;
        avcodec_send_packet(m_codec, nullptr);
      } else {
        // Sound packets (packet->stream_index of the audio stream) go to the mixer here
        // once it exists; until then they are dropped.
        if (packet->stream_index == m_stream) avcodec_send_packet(m_codec, packet);
        av_packet_unref(packet);
      }
    }
    bool more = true;
    while (more && !m_stop) {
      const int r = avcodec_receive_frame(m_codec, decoded);
      if (r == AVERROR(EAGAIN)) break;
      if (r < 0) {
        more = false;
        draining = true;
        break;
      }
      m_scaler = sws_getCachedContext(m_scaler, decoded->width, decoded->height, AVPixelFormat(decoded->format),
                                      m_width, m_height, AV_PIX_FMT_BGRA, SWS_BILINEAR, nullptr, nullptr, nullptr);
      Frame f;
      const int64_t ts = decoded->best_effort_timestamp;
      f.pts_ms = ts == AV_NOPTS_VALUE ? 0 : int64_t(double(ts) * m_time_base * 1000.0);
      if (m_scaler && f.pixels.allocate(m_width, m_height)) {
        uint8_t* dst[4] = {f.pixels.data(), nullptr, nullptr, nullptr};
        int dst_stride[4] = {int(f.pixels.pitch()), 0, 0, 0};
        sws_scale(m_scaler, decoded->data, decoded->linesize, 0, decoded->height, dst, dst_stride);
        // The alpha byte of a picture without alpha is left at 0 by some conversions.
        for (int y = 0; y < m_height; ++y)
          for (uint32_t* p = f.pixels.pixels32(y), *end = p + m_width; p < end; ++p) *p |= 0xFF000000u;
        if (!push(std::move(f))) break;
      }
      av_frame_unref(decoded);
    }
    if (draining && !more) break;
    if (draining) {
      // Everything sent: collect what is left, then stop.
      if (avcodec_receive_frame(m_codec, decoded) == AVERROR_EOF) break;
    }
  }
  av_frame_free(&decoded);
  av_packet_free(&packet);
  m_decoder_done = true;
}

bool VideoPlayer::take_frame(int64_t elapsed_ms, PixelBuffer& out) {
  std::lock_guard lock(m_lock);
  bool changed = false;
  while (!m_queue.empty() && m_queue.front().pts_ms <= elapsed_ms) {
    out = std::move(m_queue.front().pixels);
    m_queue.pop_front();
    changed = true;
  }
  if (changed) m_room.notify_all();
  return changed;
}

bool VideoPlayer::finished() {
  if (!m_decoder_done) return false;
  std::lock_guard lock(m_lock);
  return m_queue.empty();
}

}  // namespace koromi::movie
