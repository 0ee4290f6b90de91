// Theora: the engine's decoder (libtheora, then Y'CbCr to engine pixels) against
// libavcodec decoding the same 1280x720 file and converting with libswscale.
// Frame files: one 1280x720 frame decoded into a layer-sized buffer against libjpeg-turbo
// decoding the same JPEG stream to BGRA directly.
// The "ratio" lines after the table compare each pair of the same run (above 1: the
// engine is faster).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}
#include <jpeglib.h>
#include <ogg/ogg.h>
#include <theora/theoradec.h>

#include <cstring>

#include "../support/rate_reporter.h"
#include "kcg_codec.h"
#include "movie/jpeg_frame.h"
#include "movie/theora_decoder.h"
#include "theora_writer.h"

using namespace koromi;

namespace {

// Every benchmark shares these values. The movie and the JPEG are both kWidth x kHeight, and the
// Theora benchmarks count kFrames items per iteration. Items per second and the per-frame times in
// main therefore assume the movie holds exactly kFrames frames.
constexpr int kWidth = 1280, kHeight = 720, kFrames = 30;

// Frame t of the test picture, built in memory as BGRA with alpha 255. The same t always gives the
// same pixels, so the movie frames and the JPEG come from identical input.
kcgtool::Image picture(int t) {
  kcgtool::Image image{kWidth, kHeight, std::vector<uint8_t>(size_t(kWidth) * kHeight * 4), false};
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) {
      // Pixel (x, y) starts at byte (y*kWidth + x)*4, because rows are kWidth pixels of four bytes
      // each with no padding. For example, (x=2, y=1) starts at (1280+2)*4 = 5128.
      uint8_t* p = &image.bgra[(size_t(y) * kWidth + x) * 4];
      // A moving gradient with some texture, like a panning background.
      p[0] = uint8_t((x + 4 * t) / 5 + ((x * y) >> 13));
      // Green rises with y and shifts 2 per frame, wrapping through uint8_t: y=719, t=0 gives 239.
      p[1] = uint8_t((y + 2 * t) / 3);
      // Red steps once every 10 pixels along the diagonal, brightens by 1 per frame and wraps at
      // 256.
      p[2] = uint8_t((x + y) / 10 + t);
      p[3] = 255;
    }
  return image;
}

// The movie is encoded only on the first call, inside the static's initializer, and later calls
// return the same path. Each benchmark calls this before its timed loop, so encoding is never
// timed.
const std::string& movie_path() {
  static const std::string path = [] {
    std::vector<kcgtool::Image> frames;
    for (int t = 0; t < kFrames; ++t) frames.push_back(picture(t));
    kcgtool::TheoraOptions options;
    options.quality = 40;
    std::vector<uint8_t> file;
    kcgtool::encode_theora(frames, options, file);
    const std::string p = "/tmp/koromi_bench_movie.ogv";
    // libavcodec reads this file by path, while the engine and libtheora read its bytes, so all
    // three decode the same stream.
    std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.size()));
    return p;
  }();
  return path;
}

// Returns the whole file as bytes. A file that cannot be opened gives an empty vector, because the
// stream iterator starts at its end.
std::vector<uint8_t> read_all(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void theora_engine(benchmark::State& state) {
  // The file is read into memory once, outside the timed loop.
  const std::vector<uint8_t> file = read_all(movie_path());
  // A layer of the movie's size, as a game plays it, written by the decoder directly.
  PixelBuffer layer;
  // The layer is allocated once and reused, so allocation is not timed and every frame overwrites
  // the previous one.
  layer.allocate(kWidth, kHeight);
  for (auto _ : state) {
    // Opened in the loop as the peer opens its file: reading the pages is part of a movie.
    movie::TheoraDecoder decoder;
    if (decoder.open(file) != movie::TheoraOpen::Ok) return state.SkipWithError("movie not opened");
    for (int n = 0; n < kFrames; ++n) decoder.decode_into(n, layer);
    benchmark::DoNotOptimize(layer.data());
  }
  // One iteration is kFrames items, so items per second means frames per second.
  state.SetItemsProcessed(int64_t(state.iterations()) * kFrames);
}
BENCHMARK(theora_engine)->Name("theora_engine")->Unit(benchmark::kMillisecond)->UseRealTime();

void theora_libavcodec(benchmark::State& state) {
  const std::string& path = movie_path();
  std::vector<uint8_t> bgra(size_t(kWidth) * kHeight * 4);
  for (auto _ : state) {
    AVFormatContext* format = nullptr;
    // Each iteration opens the file by path, probes its streams and builds a new decoder, so
    // container parsing and decoder setup are timed with the decoding.
    if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) != 0) return state.SkipWithError("open");
    avformat_find_stream_info(format, nullptr);
    const AVCodec* codec = nullptr;
    // Picks the video stream and fills codec with its decoder.
    const int stream = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
    AVCodecContext* ctx = avcodec_alloc_context3(codec);
    avcodec_parameters_to_context(ctx, format->streams[stream]->codecpar);
    avcodec_open2(ctx, codec, nullptr);
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    SwsContext* sws = nullptr;
    int decoded = 0;
    // Drains every frame the decoder has ready. sws_getCachedContext keeps the same converter
    // while frame size and format stay unchanged, so for this file it is built once per iteration.
    // Source and destination sizes are equal, so only the pixel format is converted.
    auto receive = [&] {
      while (avcodec_receive_frame(ctx, frame) == 0) {
        sws = sws_getCachedContext(sws, frame->width, frame->height, AVPixelFormat(frame->format), kWidth, kHeight,
                                   AV_PIX_FMT_BGRA, SWS_POINT, nullptr, nullptr, nullptr);
        uint8_t* dst[4] = {bgra.data(), nullptr, nullptr, nullptr};
        int stride[4] = {kWidth * 4, 0, 0, 0};
        sws_scale(sws, frame->data, frame->linesize, 0, frame->height, dst, stride);
        ++decoded;
      }
    };
    // Packets of other streams are dropped. After each packet, any frames it completed are fetched
    // at once.
    while (av_read_frame(format, packet) >= 0) {
      if (packet->stream_index == stream) avcodec_send_packet(ctx, packet);
      av_packet_unref(packet);
      receive();
    }
    // A null packet starts draining, so the last receive returns the frames the decoder still
    // holds.
    avcodec_send_packet(ctx, nullptr);
    receive();
    benchmark::DoNotOptimize(decoded);
    sws_freeContext(sws);
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&ctx);
    avformat_close_input(&format);
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kFrames);
}
BENCHMARK(theora_libavcodec)->Name("theora_libavcodec")->Unit(benchmark::kMillisecond)->UseRealTime();

// libtheora by itself on the same file: every packet decoded and its picture fetched, no
// colour conversion. The engine's decoder is this plus its conversion to pixels, so the
// distance between the two is what the engine adds.
void theora_libtheora_alone(benchmark::State& state) {
  const std::vector<uint8_t> file = read_all(movie_path());
  for (auto _ : state) {
    ogg_sync_state sync;
    ogg_sync_init(&sync);
    // The whole file goes to the sync layer in one buffer, so extracting pages needs no further
    // reads.
    char* buffer = ogg_sync_buffer(&sync, long(file.size()));
    std::memcpy(buffer, file.data(), file.size());
    ogg_sync_wrote(&sync, long(file.size()));
    th_info info;
    th_comment comment;
    th_info_init(&info);
    th_comment_init(&comment);
    th_setup_info* setup = nullptr;
    th_dec_ctx* dec = nullptr;
    ogg_stream_state stream;
    bool stream_ready = false;
    ogg_page page;
    int decoded = 0;
    while (ogg_sync_pageout(&sync, &page) == 1) {
      // The stream takes the serial number of the first page. ogg_stream_pagein refuses pages with
      // any other serial, and the continue skips them.
      if (!stream_ready) {
        ogg_stream_init(&stream, ogg_page_serialno(&page));
        stream_ready = true;
      }
      if (ogg_stream_pagein(&stream, &page) != 0) continue;
      ogg_packet p;
      while (ogg_stream_packetout(&stream, &p) == 1) {
        if (!dec) {
          // A positive return means a header packet was consumed. The first packet that returns 0
          // is data: the decoder is allocated from the gathered info and setup, and that same
          // packet falls through to be decoded.
          if (th_decode_headerin(&info, &comment, &setup, &p) > 0) continue;
          dec = th_decode_alloc(&info, setup);
          if (!dec) break;
        }
        if (th_decode_packetin(dec, &p, nullptr) >= 0) {
          th_ycbcr_buffer planes;
          // Only the Y'CbCr planes are fetched, with no colour conversion.
          th_decode_ycbcr_out(dec, planes);
          benchmark::DoNotOptimize(planes[0].data);
          ++decoded;
        }
      }
    }
    benchmark::DoNotOptimize(decoded);
    if (dec) th_decode_free(dec);
    th_setup_free(setup);
    th_info_clear(&info);
    th_comment_clear(&comment);
    if (stream_ready) ogg_stream_clear(&stream);
    ogg_sync_clear(&sync);
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kFrames);
}
BENCHMARK(theora_libtheora_alone)->Name("theora_libtheora_alone")->Unit(benchmark::kMillisecond)->UseRealTime();

// The JPEG of frame 0 at quality 90 is encoded once, on the first call, and kept for the process.
const std::vector<uint8_t>& jpeg_stream() {
  static const std::vector<uint8_t> stream = [] {
    std::vector<uint8_t> out;
    kcgtool::encode_jpeg(picture(0), 90, out);
    return out;
  }();
  return stream;
}

void frame_engine(benchmark::State& state) {
  const std::vector<uint8_t>& jpeg = jpeg_stream();
  PixelBuffer pixels;
  pixels.allocate(kWidth, kHeight);
  for (auto _ : state) {
    int w = 0, h = 0;
    // The dimensions are read from the stream in every iteration, so header parsing is timed with
    // the decode, though w and h are not used afterwards.
    movie::jpeg_size(jpeg.data(), jpeg.size(), w, h);
    movie::decode_colour_jpeg(jpeg.data(), jpeg.size(), pixels);
    benchmark::DoNotOptimize(pixels.data());
  }
  state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(frame_engine)->Name("frame_file_engine")->Unit(benchmark::kMillisecond)->UseRealTime();

void frame_libjpeg(benchmark::State& state) {
  const std::vector<uint8_t>& jpeg = jpeg_stream();
  std::vector<uint8_t> bgra(size_t(kWidth) * kHeight * 4);
  for (auto _ : state) {
    // A fresh decompressor is created and destroyed in each iteration, so its setup is timed.
    jpeg_decompress_struct cinfo{};
    jpeg_error_mgr err{};
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, jpeg.data(), static_cast<unsigned long>(jpeg.size()));
    jpeg_read_header(&cinfo, TRUE);
    // JCS_EXT_BGRA makes libjpeg-turbo write 4-byte BGRA pixels itself, with no separate
    // conversion pass.
    cinfo.out_color_space = JCS_EXT_BGRA;
    jpeg_start_decompress(&cinfo);
    while (cinfo.output_scanline < cinfo.output_height) {
      // Each scanline goes straight into its row of the output, at a stride of kWidth*4 bytes.
      JSAMPROW row = bgra.data() + size_t(cinfo.output_scanline) * kWidth * 4;
      jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    benchmark::DoNotOptimize(bgra.data());
  }
  state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(frame_libjpeg)->Name("frame_file_libjpeg_direct")->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  // Every iteration of the Theora benchmarks decodes the kFrames frames of one file.
  return bench::run_with_summary(argc, argv, [](bench::RateReporter& r) {
    bench::RateReporter::explain();
    // Benchmarks are found by their Name() strings. The reporter strips the "/real_time" suffix
    // that UseRealTime adds before matching.
    r.ratio("Theora 1280x720, engine / libavcodec + swscale", "theora_engine", "theora_libavcodec");
    r.ratio("Theora 1280x720, engine / libtheora without pixels", "theora_engine", "theora_libtheora_alone");
    // One iteration decodes the whole movie, so its time is divided by kFrames. For example, 60 ms
    // per iteration is 2 ms per frame.
    r.time("Theora engine, per frame", "theora_engine", kFrames);
    r.time("Theora libavcodec + swscale, per frame", "theora_libavcodec", kFrames);
    r.time("Theora libtheora without pixels, per frame", "theora_libtheora_alone", kFrames);
    // Both sides decode one JPEG per iteration, so the default work of 1 applies to each.
    r.ratio("frame-file frame / libjpeg-turbo direct", "frame_file_engine", "frame_file_libjpeg_direct");
  });
}
