/*
 * Plays a video file through FFmpeg on a worker thread that decodes ahead of the caller. open()
 * opens the container and the best video stream, and optionally a sound stream through a
 * float-stereo resampler into an AudioStream that the caller's opener supplies. It then starts
 * decode_loop(), which writes sound straight to that stream, scales each picture to the requested
 * size in BGRA and queues it with its time in milliseconds. The caller polls take_frame() and
 * finished() with the elapsed time. m_queue, m_stop and m_decoder_done are shared under m_lock:
 * m_room wakes the worker when space frees up, and m_ready wakes the caller when a frame arrives
 * or decoding ends.
 */
#include "movie/video_player.h"

#include <chrono>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

namespace koromi::movie {

namespace {
// The most decoded pictures held at once; push() blocks while this many wait.
constexpr size_t kQueuedFrames = 4;
constexpr size_t kHeldPackets = 512;  // picture packets read ahead for the sound at most
}  // namespace

VideoPlayer::VideoPlayer() = default;
VideoPlayer::~VideoPlayer() { close(); }

// Returns 0 once the worker thread is running, and kVideoNotRendered otherwise. Every failure
// after avformat_open_input() goes through close(), so partial state is released.
int VideoPlayer::open(const std::string& host_path, int width, int height, const AudioOpener& audio) {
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
  // The coded picture is limited to 16384 on each side, separately from the 8192 limit on the
  // output size.
  if (!m_codec || avcodec_parameters_to_context(m_codec, stream->codecpar) < 0 ||
      avcodec_open2(m_codec, decoder, nullptr) < 0 || m_codec->width <= 0 || m_codec->height <= 0 ||
      m_codec->width > 16384 || m_codec->height > 16384) {
    close();
    return kVideoNotRendered;
  }
  m_time_base = av_q2d(stream->time_base);
  // Frame times are measured from the stream's first timestamp, or from 0 when it has none.
  m_start_pts = stream->start_time == AV_NOPTS_VALUE ? 0 : stream->start_time;
  const AVRational rate = stream->avg_frame_rate.num > 0 ? stream->avg_frame_rate : stream->r_frame_rate;
  const AVRational codec_rate = m_codec->framerate;
  // 30000/1001 gives 1000 * 1001 / 30000 = 33 ms, and 25/1 gives 40 ms. When neither rate is known
  // the value is 0 and frames without a duration take no time.
  m_frame_ms = rate.num > 0 && rate.den > 0               ? int64_t(1000) * rate.den / rate.num
               : codec_rate.num > 0 && codec_rate.den > 0 ? int64_t(1000) * codec_rate.den / codec_rate.num
                                                          : 0;
  m_last_end_ms = 0;
  if (audio) open_audio(audio);
  m_width = width;
  m_height = height;
  m_stop = false;
  m_decoder_done = false;
  // The thread starts only after every field it reads has been set.
  m_thread = std::thread([this] { decode_loop(); });
  return 0;
}

// The stop flag is set under the lock and m_room is notified, so a worker blocked in push() wakes
// and exits. The FFmpeg contexts it uses are freed only after the join.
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
  if (m_audio) m_audio->close();
  m_audio.reset();
  if (m_resampler) swr_free(&m_resampler);
  if (m_audio_codec) avcodec_free_context(&m_audio_codec);
  m_audio_index = -1;
  if (m_scaler) sws_freeContext(m_scaler);
  m_scaler = nullptr;
  if (m_codec) avcodec_free_context(&m_codec);
  if (m_format) avformat_close_input(&m_format);
  m_stream = -1;
}

void VideoPlayer::open_audio(const AudioOpener& opener) {
  // A sound track that cannot be decoded leaves the video silent, not failed.
  const AVCodec* decoder = nullptr;
  // m_stream is passed as the related stream, so the sound that belongs with the chosen video is
  // preferred.
  const int index = av_find_best_stream(m_format, AVMEDIA_TYPE_AUDIO, -1, m_stream, &decoder, 0);
  if (index < 0 || !decoder) return;
  AVCodecContext* codec = avcodec_alloc_context3(decoder);
  if (!codec || avcodec_parameters_to_context(codec, m_format->streams[index]->codecpar) < 0 ||
      avcodec_open2(codec, decoder, nullptr) < 0 || codec->sample_rate <= 0 || codec->sample_rate > 384000 ||
      codec->ch_layout.nb_channels <= 0) {
    avcodec_free_context(&codec);
    return;
  }
  // Float stereo at the track's own rate: the mixer resamples it with the engine's filter.
  AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
  SwrContext* swr = nullptr;
  // Input and output share the track's rate, so the resampler only converts the layout and sample
  // format.
  if (swr_alloc_set_opts2(&swr, &stereo, AV_SAMPLE_FMT_FLT, codec->sample_rate, &codec->ch_layout, codec->sample_fmt,
                          codec->sample_rate, 0, nullptr) < 0 ||
      swr_init(swr) < 0) {
    swr_free(&swr);
    avcodec_free_context(&codec);
    return;
  }
  // A null stream from the opener leaves the video silent. Each early return frees exactly what
  // was made before it.
  std::shared_ptr<AudioStream> stream = opener(uint32_t(codec->sample_rate), 2);
  if (!stream) {
    swr_free(&swr);
    avcodec_free_context(&codec);
    return;
  }
  // The members are set only once everything succeeded, so m_audio_codec is non-null exactly when
  // m_audio is.
  m_audio_codec = codec;
  m_resampler = swr;
  m_audio_index = index;
  m_audio = std::move(stream);
}

// count is in stereo frames, so each accepted frame advances the pointer by two floats. Returns
// false only when a stop is requested before every frame was accepted.
bool VideoPlayer::write_audio(const float* frames, size_t count) {
  while (count > 0) {
    if (m_stop) return false;
    const size_t n = m_audio->write(frames, count);
    frames += 2 * n;
    count -= n;
    // The mixer takes the sound in real time (or at the frame clock): wait for room.
    if (count > 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// Receives every frame the audio decoder has ready, converts it and writes it out. Returns true
// when the decoder has nothing more for now, and false when stopping.
bool VideoPlayer::drain_audio(AVFrame* decoded) {
  std::vector<float> converted;
  while (!m_stop) {
    const int r = avcodec_receive_frame(m_audio_codec, decoded);
    if (r < 0) return true;  // EAGAIN, the end, or a broken frame: nothing more for now
    // An upper bound on the output for this input, including samples the resampler still holds;
    // got is the actual count.
    const int room = swr_get_out_samples(m_resampler, decoded->nb_samples);
    if (room > 0) {
      converted.resize(size_t(room) * 2);
      uint8_t* out[1] = {reinterpret_cast<uint8_t*>(converted.data())};
      const int got =
          swr_convert(m_resampler, out, room, const_cast<const uint8_t**>(decoded->extended_data), decoded->nb_samples);
      if (got > 0 && !write_audio(converted.data(), size_t(got))) {
        av_frame_unref(decoded);
        return false;
      }
    }
    av_frame_unref(decoded);
  }
  return false;
}

// Blocks until the queue has room or a stop is requested, then wakes take_frame(). Returns false
// on stop.
bool VideoPlayer::push(Frame&& frame) {
  std::unique_lock lock(m_lock);
  m_room.wait(lock, [this] { return m_stop || m_queue.size() < kQueuedFrames; });
  if (m_stop) return false;
  m_queue.push_back(std::move(frame));
  m_ready.notify_all();
  return true;
}

void VideoPlayer::decode_loop() {
  AVPacket* packet = av_packet_alloc();
  AVFrame* decoded = av_frame_alloc();
  // Picture packets read ahead of the pictures decoded: files whose sound lies later than
  // their pictures are read on while the picture queue is full, so the sound is not
  // starved; the packets wait here (compressed, so cheaply) for their turn.
  std::deque<AVPacket*> held;
  bool read_all = false, flushed = false, video_done = false;
  int64_t next_pts_ms = 0;
  auto queue_full = [this] {
    std::lock_guard lock(m_lock);
    return m_queue.size() >= kQueuedFrames;
  };
  // True while less than a quarter second of sound is queued, for example under 12000 frames at
  // 48000 Hz.
  auto sound_hungry = [this] { return m_audio_codec && m_audio->queued() < m_audio->rate() / 4; };
  while (packet && decoded && !m_stop && !video_done) {
    const bool full = queue_full();
    // A new packet is read when no picture packet is waiting. It is also read when pictures are
    // blocked by a full queue but the sound is running low and fewer than kHeldPackets are held.
    if (!read_all && (held.empty() || (full && held.size() < kHeldPackets && sound_hungry()))) {
      if (av_read_frame(m_format, packet) < 0) {
        read_all = true;
        // At the end of the file the audio decoder is flushed and drained and the stream is told
        // no more sound will come.
        if (m_audio_codec) {
          avcodec_send_packet(m_audio_codec, nullptr);
          drain_audio(decoded);
          m_audio->finish();
        }
      } else if (packet->stream_index == m_stream) {
        // The packet is cloned because the reading packet is unreferenced and reused on every
        // pass.
        AVPacket* copy = av_packet_clone(packet);
        if (copy) held.push_back(copy);
      } else if (m_audio_codec && packet->stream_index == m_audio_index) {
        avcodec_send_packet(m_audio_codec, packet);
        // A false return means a stop was requested while writing sound.
        if (!drain_audio(decoded)) {
          av_packet_unref(packet);
          break;
        }
      }
      av_packet_unref(packet);
      continue;
    }
    // The wait is short so the loop soon checks again whether the sound needs more packets.
    if (full) {
      std::unique_lock lock(m_lock);
      m_room.wait_for(lock, std::chrono::milliseconds(2), [this] { return m_stop || m_queue.size() < kQueuedFrames; });
      continue;
    }
    // One held packet is decoded per pass; the flush is sent once, after the last packet has been
    // read and sent.
    if (!held.empty()) {
      avcodec_send_packet(m_codec, held.front());
      av_packet_free(&held.front());
      held.pop_front();
    } else if (read_all && !flushed) {
      avcodec_send_packet(m_codec, nullptr);
      flushed = true;
    }
    while (!m_stop) {
      const int r = avcodec_receive_frame(m_codec, decoded);
      // The decoder needs more input; the outer loop supplies it.
      if (r == AVERROR(EAGAIN)) break;
      if (r < 0) {
        video_done = true;  // the end (after the flush), or a decoder that cannot go on
        break;
      }
      // The cached context is reused while the input size and format stay the same.
      m_scaler = sws_getCachedContext(m_scaler, decoded->width, decoded->height, AVPixelFormat(decoded->format),
                                      m_width, m_height, AV_PIX_FMT_BGRA, SWS_BILINEAR, nullptr, nullptr, nullptr);
      Frame f;
      // With a 1/90000 time base, ts = 3003 and start 0 give 3003 / 90000 * 1000 + 0.5 = 33.87,
      // stored as 33 ms.
      const int64_t ts = decoded->best_effort_timestamp;
      // A frame without a timestamp (the last one out of some decoders) follows the one before.
      f.pts_ms = ts == AV_NOPTS_VALUE ? next_pts_ms : int64_t(double(ts - m_start_pts) * m_time_base * 1000.0 + 0.5);
      f.duration_ms =
          decoded->pkt_duration > 0 ? int64_t(double(decoded->pkt_duration) * m_time_base * 1000.0 + 0.5) : m_frame_ms;
      // This becomes the time of a following frame that has no timestamp.
      next_pts_ms = f.pts_ms + f.duration_ms;
      // A frame whose scaler or pixel buffer could not be made is dropped, and decoding goes on.
      if (m_scaler && f.pixels.allocate(m_width, m_height)) {
        uint8_t* dst[4] = {f.pixels.data(), nullptr, nullptr, nullptr};
        int dst_stride[4] = {int(f.pixels.pitch()), 0, 0, 0};
        sws_scale(m_scaler, decoded->data, decoded->linesize, 0, decoded->height, dst, dst_stride);
        // The alpha byte of a picture without alpha is left at 0 by some conversions.
        for (int y = 0; y < m_height; ++y)
          for (uint32_t *p = f.pixels.pixels32(y), *end = p + m_width; p < end; ++p) *p |= 0xFF000000u;
        if (!push(std::move(f))) break;
      }
      av_frame_unref(decoded);
    }
  }
  // Packets still held when the loop ends are freed here.
  for (AVPacket*& p : held) av_packet_free(&p);
  av_frame_free(&decoded);
  av_packet_free(&packet);
  {
    std::lock_guard lock(m_lock);
    // Set under the lock, so take_frame() and finished() see it together with the final queue.
    m_decoder_done = true;
  }
  m_ready.notify_all();
}

// Takes every queued frame that is already due, keeping only the latest in out; earlier ones are
// passed over. Returns whether out was replaced.
bool VideoPlayer::take_frame(int64_t elapsed_ms, PixelBuffer& out) {
  std::unique_lock lock(m_lock);
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  bool changed = false;
  for (;;) {
    bool taken = false;
    while (!m_queue.empty() && m_queue.front().pts_ms <= elapsed_ms) {
      out = std::move(m_queue.front().pixels);
      m_last_end_ms = m_queue.front().pts_ms + m_queue.front().duration_ms;
      m_queue.pop_front();
      taken = changed = true;
    }
    if (taken) m_room.notify_all();
    // The frame due is known once a later one is queued or nothing more will come.
    if (!m_wait || !m_queue.empty() || m_decoder_done || !m_thread.joinable()) break;
    // The 5-second limit covers the whole call, not each wait.
    if (m_ready.wait_until(lock, give_up) == std::cv_status::timeout) break;
  }
  return changed;
}

// Ends only after the last frame's own time has passed, not as soon as it was taken.
bool VideoPlayer::finished(int64_t elapsed_ms) {
  std::lock_guard lock(m_lock);
  return m_decoder_done && m_queue.empty() && elapsed_ms >= m_last_end_ms;
}

}  // namespace koromi::movie
