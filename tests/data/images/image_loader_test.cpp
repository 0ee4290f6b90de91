// Load image, the decoder thread and the preload caches over a table of files standing in
// for the file layer (which searches the caches first, as the real locate does).
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <thread>

#include "data/image_loader.h"
#include "image_fixtures.h"
#include "kcg_codec.h"

namespace koromi::data {
namespace {

// `kind` is the file kind handed to the loader. Setting `readable` to false makes read_located
// fail.
struct FakeFile {
  std::vector<uint8_t> bytes;
  int kind = 0;
  bool readable = true;
};

class TableFiles final : public ImageFiles {
 public:
  // Searches the loader's caches first, as the real locate does, and fills in state, cache number,
  // slot and kind. Otherwise it looks the exact name up in the table (case matters there), reports
  // it as Archive, or returns Missing.
  Lookup resolve_image(std::string_view script_name, ImageLocation& out) override {
    out.name = std::string(script_name);
    CacheHit hit;
    if (images && images->find_cached(out.name, hit)) {
      out.request.state = FileState::Cache;
      out.request.cache_number = hit.cache;
      out.request.cache_slot = hit.slot;
      out.request.kind = uint8_t(hit.kind);
      return Lookup::Found;
    }
    auto it = files.find(out.name);
    if (it == files.end()) return Lookup::Missing;
    out.request.state = FileState::Archive;
    out.request.kind = uint8_t(it->second.kind);
    return Lookup::Found;
  }
  // Counts every read, so a test can prove that a cached image was served without one. An
  // unreadable entry returns -3.
  int read_located(ImageLocation& where, OwnedBytes& out) override {
    ++reads;
    const FakeFile& f = files.at(where.name);
    if (!f.readable) return -3;
    out = test::owned(f.bytes);
    return 0;
  }
  std::map<std::string, FakeFile> files;
  Images* images = nullptr;
  int reads = 0;
};

// Builds a 3x2 picture in a single colour with pixel (0,0)'s alpha cleared. Only the 32-bit form
// stores that alpha.
std::vector<uint8_t> small_bmp(uint32_t colour, int bits = 24) {
  test::BmpSpec spec = test::bmp_spec(3, 2, bits);
  spec.picture = test::Picture{3, 2, std::vector<uint32_t>(6, colour)};
  spec.picture.pixels[0] = colour & 0x00FFFFFF;  // alpha 0 in the 32-bit form
  return test::make_bmp(spec);
}

class LoaderTest : public testing::Test {
 protected:
  // `files` is declared before `images`, so its back pointer can only be set in the body, after
  // the loader exists.
  LoaderTest()
      : images(
            errors, files, [this](const std::string& t) { messages.push_back(t); }, &workers) {
    files.images = &images;
    // With the Manual preloader, nothing is preloaded until a test calls preload_step.
    images.start(Images::Preloader::Manual);
  }
  void add(const std::string& name, std::vector<uint8_t> bytes, int kind) {
    files.files[name] = {std::move(bytes), kind};
  }
  void run_preloads() {
    while (images.preload_step()) {
    }
  }

  RunState run;
  ErrorReporter errors{run};
  std::vector<std::string> messages;
  TableFiles files;
  ThreadPairWorkers workers;
  Images images;
};

TEST_F(LoaderTest, MissingNameGivesOneTransparentPixelQuietly) {
  DecodedImage out;
  EXPECT_EQ(images.load_image("lset", "nothing", out), Images::Load::Loaded);
  EXPECT_EQ(out.width(), 1);
  EXPECT_EQ(out.height(), 1);
  EXPECT_EQ(test::pixel(out.pixels, 0, 0), 0x00808080u);
  EXPECT_EQ(out.use_alpha, UseAlpha::Yes) << "drawn with its alpha, the pixel is invisible";
  EXPECT_TRUE(messages.empty());
  EXPECT_EQ(errors.last_code(), 0);
}

TEST_F(LoaderTest, DecodesOnTheDecoderThreadAndNormalisesTransparentPixels) {
  add("a.bmp", small_bmp(0xFF336699u, 32), kKindBmp);
  DecodedImage out;
  ASSERT_EQ(images.load_image("lset", "a.bmp", out), Images::Load::Loaded);
  EXPECT_EQ(out.use_alpha, UseAlpha::Yes);
  // Pixel (0,0) had alpha 0 with a real colour, but it comes back as the same value the
  // missing-image pixel has.
  EXPECT_EQ(test::pixel(out.pixels, 0, 0), 0x00808080u);
  EXPECT_EQ(test::pixel(out.pixels, 1, 0), 0xFF336699u);
}

TEST_F(LoaderTest, NonImageKindAndUnreadableBytes) {
  add("s.wav", {1, 2, 3}, 5);
  DecodedImage out;
  EXPECT_EQ(images.load_image("lset", "s.wav", out), Images::Load::Failed);
  // Kind 5 is not an image kind, so the load fails and records code 100030.
  EXPECT_EQ(errors.last_code(), 100030);

  add("gone.png", {}, kKindPng);
  files.files["gone.png"].readable = false;
  // The -3 from read_located surfaces as Unreadable rather than Failed.
  EXPECT_EQ(images.load_image("lset", "gone.png", out), Images::Load::Unreadable);
}

TEST_F(LoaderTest, FailedDecodeLeavesTheDecoderReadyAndTheLayerInvisible) {
  kcgtool::Image image{8, 8, std::vector<uint8_t>(8 * 8 * 4, 0xFF), true};
  std::vector<uint8_t> kcg;
  ASSERT_TRUE(kcgtool::encode_kcg(image, format::KcgEncoding::Zlib, kcgtool::kLossless, kcg).ok);
  format::KcgHeader header;
  ASSERT_EQ(format::read_kcg_header(kcg, header), format::KcgHeaderStatus::Ok);
  // Flipping the first byte at the second part's offset breaks its zlib header, which produces the
  // "Uncompress Status Error 2." message.
  kcg[format::kcg_part_offset(header, 1)] ^= 0xFF;  // the second part's zlib header
  add("bad.kcg", kcg, kKindKcg);
  add("good.bmp", small_bmp(0xFF102030u), kKindBmp);

  DecodedImage out;
  // A corrupt KCG still counts as Loaded and does not set quit. Its rows that were never written
  // keep the transparent value.
  EXPECT_EQ(images.load_image("lset", "bad.kcg", out), Images::Load::Loaded);  // the engine goes on
  EXPECT_EQ(messages, std::vector<std::string>{"Uncompress Status Error 2."});
  EXPECT_NE(out.decode_result, 0);
  EXPECT_EQ(out.use_alpha, UseAlpha::Yes);
  EXPECT_EQ(test::pixel(out.pixels, 0, 7), 0x00808080u);  // never written: invisible
  EXPECT_FALSE(run.quit);

  DecodedImage next;
  // After the failed decode, the next image decodes normally on the same decoder.
  ASSERT_EQ(images.load_image("lset", "good.bmp", next), Images::Load::Loaded);
  EXPECT_EQ(next.decode_result, 0);
  EXPECT_EQ(test::pixel(next.pixels, 2, 1), 0xFF102030u);
}

TEST_F(LoaderTest, PluginResultsBecomeNumberedErrors) {
  add("junk.png", {1, 2, 3}, kKindPng);
  DecodedImage out;
  // Unlike the KCG case, a junk PNG records code 100200 and sets quit, yet the layer still
  // receives a 1x1 picture.
  EXPECT_EQ(images.load_image("lset", "junk.png", out), Images::Load::Loaded);
  EXPECT_EQ(errors.last_code(), 100200);
  EXPECT_TRUE(run.quit);
  // Nothing was decoded: the layer still gets an invisible pixel, never an empty buffer.
  ASSERT_EQ(out.width(), 1);
  EXPECT_EQ(test::pixel(out.pixels, 0, 0), 0x00808080u);
}

TEST_F(LoaderTest, PreloadedImageIsCopiedWithoutReading) {
  add("c.bmp", small_bmp(0xFF445566u, 32), kKindBmp);
  images.queue_preload("c.bmp", 0);
  run_preloads();
  ASSERT_EQ(images.cache_count(0), 1);
  // The read count is taken after preloading, so an unchanged count shows that load_image copied
  // from the cache.
  const int reads = files.reads;
  DecodedImage out;
  ASSERT_EQ(images.load_image("lset", "c.bmp", out), Images::Load::Loaded);
  EXPECT_EQ(files.reads, reads);
  EXPECT_EQ(out.use_alpha, UseAlpha::Yes);
  EXPECT_EQ(test::pixel(out.pixels, 0, 0), 0x00808080u);
  EXPECT_EQ(test::pixel(out.pixels, 2, 1), 0xFF445566u);
  CacheHit hit;
  // find_cached matches names regardless of ASCII case.
  ASSERT_TRUE(images.find_cached("C.BMP", hit));  // the locate compares without ASCII case
  EXPECT_EQ(hit.cache, 0);
  EXPECT_EQ(hit.kind, kKindBmp);
}

TEST_F(LoaderTest, PreloadingTwiceKeepsOneCopyAndMakesItNewest) {
  for (const char* n : {"a.bmp", "b.bmp"}) add(n, small_bmp(0xFF000001u), kKindBmp);
  images.queue_preload("a.bmp", 0);
  images.queue_preload("b.bmp", 0);
  // Queuing "a.bmp" again leaves a single entry and makes it the newest. Index 0 is the oldest
  // entry.
  images.queue_preload("a.bmp", 0);
  run_preloads();
  ASSERT_EQ(images.cache_count(0), 2);
  EXPECT_EQ(images.cached_name(0, 0), "b.bmp");
  EXPECT_EQ(images.cached_name(0, 1), "a.bmp");

  // Another cache cannot take a name that cache 0 holds.
  images.queue_preload("a.bmp", 1);
  run_preloads();
  EXPECT_EQ(images.cache_count(1), 0);
  EXPECT_EQ(messages, std::vector<std::string>{"キャッシュ読み込みエラーです。"});
}

TEST_F(LoaderTest, The129thImageEvictsTheOldest) {
  // Runs kCacheCapacity+1 preloads. Since img0 is evicted and index kCacheCapacity-1 holds img128,
  // the capacity is 128.
  for (int i = 0; i <= kCacheCapacity; ++i) {
    const std::string name = "img" + std::to_string(i) + ".bmp";
    add(name, small_bmp(0xFF000000u | uint32_t(i)), kKindBmp);
    images.queue_preload(name, 2);
  }
  run_preloads();
  EXPECT_EQ(images.cache_count(2), kCacheCapacity);
  EXPECT_EQ(images.cached_name(2, 0), "img1.bmp");
  EXPECT_EQ(images.cached_name(2, kCacheCapacity - 1), "img128.bmp");
  CacheHit hit;
  EXPECT_FALSE(images.find_cached("img0.bmp", hit));
}

TEST_F(LoaderTest, QueueRules) {
  // While preloading is Off, queue requests are dropped.
  images.set_preload_setting(PreloadSetting::Off);
  images.queue_preload("a.bmp", 0);
  EXPECT_EQ(images.preload_queue_count(), 0);

  images.set_preload_setting(PreloadSetting::On);
  // Cache numbers -1 and 4 are refused, and so is a 300-character name. None of them is queued.
  images.queue_preload("a.bmp", -1);
  images.queue_preload("a.bmp", 4);
  images.queue_preload(std::string(300, 'x'), 0);
  EXPECT_EQ(images.preload_queue_count(), 0);

  // One request more than the queue holds is made, and the extra one is dropped.
  for (int i = 0; i < kPreloadQueueSize + 1; ++i) images.queue_preload("n" + std::to_string(i), 3);
  EXPECT_EQ(images.preload_queue_count(), kPreloadQueueSize);
  run_preloads();  // none of them exists: nothing is cached and nothing is said
  EXPECT_EQ(images.preload_queue_count(), 0);
  EXPECT_EQ(images.cache_count(3), 0);
  EXPECT_TRUE(messages.empty());
}

TEST_F(LoaderTest, FailedPreloadDecodeIsNotCached) {
  // Only a six-byte GIF header is present, so the decode fails. Nothing is cached, and the message
  // names the file.
  add("bad.gif", {'G', 'I', 'F', '8', '9', 'a'}, kKindGif);
  images.queue_preload("bad.gif", 0);
  run_preloads();
  EXPECT_EQ(images.cache_count(0), 0);
  EXPECT_EQ(messages, std::vector<std::string>{"GIF Decode Error. = bad.gif"});
}

// Uses the real preloader thread: start() with no argument runs it in the background. The test
// polls for up to 5 seconds until cache 1 fills, and after stop a decode returns -1.
TEST(PreloaderThread, FillsTheCacheInTheBackgroundAndFinishesOnStop) {
  RunState run;
  ErrorReporter errors(run);
  TableFiles files;
  Images images(errors, files, nullptr);
  files.images = &images;
  files.files["bg.bmp"] = {small_bmp(0xFF010203u), kKindBmp};
  EXPECT_EQ(images.preloader_status(), PreloaderStatus::NotStarted);
  images.start();
  EXPECT_EQ(images.preloader_status(), PreloaderStatus::Running);
  images.queue_preload("bg.bmp", 1);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (images.cache_count(1) == 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(images.cache_count(1), 1);
  images.stop();
  EXPECT_EQ(images.preloader_status(), PreloaderStatus::Finished);
  // After shutdown a decode request fails instead of waiting for a thread that is gone.
  DecodedImage out;
  EXPECT_EQ(images.decode("x.bmp", test::owned(small_bmp(0)), kKindBmp, WorkerUse::Pool, out), -1);
}

// A player that keeps each character file it is handed, as the GPU path's does.
class KeepingPlayer final : public EmotePlayer {
 public:
  // Copies the bytes into a shared vector that becomes the layer's emote file.
  int load(const std::string&, OwnedBytes&& bytes, EmoteFile& out) override {
    out = std::make_shared<const std::vector<uint8_t>>(bytes.data(), bytes.data() + bytes.size());
    return 0;
  }
};

TEST_F(LoaderTest, ACharacterFileStaysWithItsOwnLoadAndWithItsCachedImage) {
  KeepingPlayer player;
  images.set_emote_player(&player);
  const std::vector<uint8_t> a = {'A', 1, 2}, b = {'B', 3, 4, 5};
  add("a.psb", a, kKindPsb);
  add("b.psb", b, kKindPsb);
  DecodedImage first;
  // After the preloader decodes "b.psb", the first load's file must still hold a's bytes.
  ASSERT_EQ(images.load_image("lset", "a.psb", first), Images::Load::Loaded);
  // The preloader decodes another character before the layer takes the first one.
  images.queue_preload("b.psb", 0);
  run_preloads();
  ASSERT_EQ(images.cache_count(0), 1);
  ASSERT_TRUE(first.emote_file);
  EXPECT_EQ(*first.emote_file, a);
  // Every copy of the cached character brings its file, without reading it again.
  const int reads = files.reads;
  // Both cached copies carry b's bytes, and the read count stays unchanged.
  for (int k = 0; k < 2; ++k) {
    DecodedImage cached;
    ASSERT_EQ(images.load_image("lset", "b.psb", cached), Images::Load::Loaded);
    EXPECT_EQ(cached.emote, EmoteLayer::Yes);
    ASSERT_TRUE(cached.emote_file);
    EXPECT_EQ(*cached.emote_file, b);
  }
  EXPECT_EQ(files.reads, reads);
  // `player` is a local of the test body and is destroyed before the fixture's loader, so it is
  // detached here first.
  images.set_emote_player(nullptr);
}

}  // namespace
}  // namespace koromi::data
