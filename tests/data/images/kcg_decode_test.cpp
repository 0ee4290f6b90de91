// .kcg files made by the image tool, decoded by the engine: every encoding, both halves
// on two workers or one after the other, and the checks of damaged files.
#include <gtest/gtest.h>

#include <atomic>

#include "data/decode.h"
#include "format/kcg.h"
#include "image_fixtures.h"
#include "kcg_codec.h"

namespace koromi::data {
namespace {

using format::KcgEncoding;

// Builds the source picture as the image tool sees it: the BGRA buffer holds four bytes per
// gradient pixel and is filled from the gradient's storage byte for byte, so the decoded output
// can be compared against it with memcmp.
kcgtool::Image tool_image(int width, int height) {
  test::Picture p = test::gradient(width, height, true);
  kcgtool::Image image{width, height, std::vector<uint8_t>(p.pixels.size() * 4), true};
  std::memcpy(image.bgra.data(), p.pixels.data(), image.bgra.size());
  return image;
}

std::vector<uint8_t> make_kcg(const kcgtool::Image& image, KcgEncoding encoding) {
  std::vector<uint8_t> out;
  // EXPECT_TRUE is used rather than ASSERT_TRUE because gtest allows ASSERT_* only in functions
  // returning void. On an encoding failure the test goes on with whatever `out` holds, and the
  // decode that follows then fails as well.
  kcgtool::Status s = kcgtool::encode_kcg(image, encoding, kcgtool::kLossless, out);
  EXPECT_TRUE(s.ok) << s.error;
  return out;
}

// Records which job codes were run and on how many threads at once.
class CountingWorkers final : public DecodeWorkers {
 public:
  // Reports two workers, so the decoder sees a pool that can take both halves.
  int count() const override { return 2; }
  // Records the job code before handing the pair to ThreadPairWorkers, which does the real
  // threaded run. `jobs` therefore lists every pool call in the order it was made.
  void run_pair(int job_code, const std::function<void(int)>& part) override {
    jobs.push_back(job_code);
    m_inner.run_pair(job_code, part);
  }
  std::vector<int> jobs;

 private:
  ThreadPairWorkers m_inner;
};

constexpr KcgEncoding kEncodings[] = {KcgEncoding::Raw, KcgEncoding::Zlib, KcgEncoding::Snappy, KcgEncoding::Webp};

TEST(KcgDecode, EveryEncodingRoundTripsOnTwoWorkersAndOne) {
  struct Size {
    int w, h;
  };
  for (KcgEncoding encoding : kEncodings) {
    // 13x7 gives an odd row count, 4x1 a single row and 32x32 an even square.
    for (Size size : {Size{13, 7}, Size{4, 1}, Size{32, 32}}) {
      SCOPED_TRACE(testing::Message() << "encoding " << int(encoding) << " " << size.w << "x" << size.h);
      const kcgtool::Image image = tool_image(size.w, size.h);
      const std::vector<uint8_t> file = make_kcg(image, encoding);
      // Each encoding and size is decoded twice on fresh counting workers. The worker object
      // always reports two; only `worker_use` changes.
      for (WorkerUse use : {WorkerUse::Pool, WorkerUse::Serial}) {
        CountingWorkers workers;
        test::DecodeHarness h;
        h.env.workers = &workers;
        h.env.worker_use = use;
        DecodedImage out;
        ASSERT_EQ(decode_kcg(h.env, "a.kcg", file, out), 0) << (h.messages.empty() ? "" : h.messages[0]);
        EXPECT_EQ(out.use_alpha, UseAlpha::Yes);
        ASSERT_EQ(out.width(), size.w);
        ASSERT_EQ(out.height(), size.h);
        // Compares every byte of the tool's image: for 13x7 that is 13*7*4 = 364 bytes.
        EXPECT_EQ(std::memcmp(out.pixels.data(), image.bgra.data(), image.bgra.size()), 0);
        // With Pool the decoder must call run_pair exactly once, with code 1000 plus the
        // encoding's value (Zlib gives 1000 + int(Zlib)). With Serial it must never call run_pair,
        // even though two workers are offered.
        EXPECT_EQ(workers.jobs, use == WorkerUse::Pool ? std::vector<int>{1000 + int(encoding)} : std::vector<int>{});
      }
    }
  }
}

TEST(KcgDecode, OneWorkerDecodesSerially) {
  const kcgtool::Image image = tool_image(8, 8);
  // Only the worker object is swapped here; `worker_use` stays at the harness default.
  SerialWorkers one;
  test::DecodeHarness h;
  h.env.workers = &one;
  DecodedImage out;
  ASSERT_EQ(decode_kcg(h.env, "a.kcg", make_kcg(image, KcgEncoding::Zlib), out), 0);
  EXPECT_EQ(std::memcmp(out.pixels.data(), image.bgra.data(), image.bgra.size()), 0);
}

// Flips the first byte of part `part`'s stored data (a length or header field in every
// encoding) and bytes in its middle.
std::vector<uint8_t> corrupt_part(std::vector<uint8_t> file, int part) {
  format::KcgHeader header;
  // The file comes straight from make_kcg, so the header is read without checking the result.
  format::read_kcg_header(file, header);
  const size_t start = format::kcg_part_offset(header, part);
  const size_t size = header.parts[part].stored_size;
  // Flips every bit of the part's first stored byte.
  file[start] ^= 0xFF;
  // Flips the middle third of the part. For a part stored in 300 bytes, bytes start+100 through
  // start+199 are XORed with 0x5A.
  for (size_t i = start + size / 3; i < start + size * 2 / 3; ++i) file[i] ^= 0x5A;
  return file;
}

TEST(KcgDecode, CorruptPartNamesThePart) {
  struct Case {
    KcgEncoding encoding;
    int part;
    const char* message;
  };
  const Case cases[] = {
      {KcgEncoding::Zlib, 0, "Uncompress Status Error 1."},
      {KcgEncoding::Zlib, 1, "Uncompress Status Error 2."},
      {KcgEncoding::Snappy, 0, "Uncompress Status Error 1."},
      {KcgEncoding::Snappy, 1, "Uncompress Status Error 1."},  // Snappy names the first whichever fails
      {KcgEncoding::Webp, 1, "Uncompress Status Error 2."},
  };
  // A 40x40 image gives parts large enough to have a middle third to damage.
  const kcgtool::Image image = tool_image(40, 40);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << int(c.encoding) << " part " << c.part);
    for (WorkerUse use : {WorkerUse::Pool, WorkerUse::Serial}) {
      ThreadPairWorkers workers;
      test::DecodeHarness h;
      h.env.workers = &workers;
      h.env.worker_use = use;
      DecodedImage out;
      // Each case runs on both paths, because the message must name the same part whether the
      // halves ran on two threads or one after the other.
      EXPECT_EQ(decode_kcg(h.env, "c.kcg", corrupt_part(make_kcg(image, c.encoding), c.part), out), -1);
      EXPECT_EQ(h.messages, std::vector<std::string>{c.message});
      // A damaged part is reported in a message box and the run goes on. The numbered errors in
      // the next test set quit instead.
      EXPECT_FALSE(h.run.quit);
    }
  }
}

TEST(KcgDecode, HeadersThatLieFailTheFileCheck) {
  // A valid 16x16 Raw file. Each case damages its own copy, taken just before the case runs.
  const std::vector<uint8_t> good = make_kcg(tool_image(16, 16), KcgEncoding::Raw);
  struct Case {
    const char* what;
    std::function<void(std::vector<uint8_t>&)> damage;
    const char* message;  // null: a numbered error instead
    int code;
  };
  const Case cases[] = {
      {"magic", [](auto& b) { b[3] = 'X'; }, "File Check Error.", 0},
      {"cut in the header", [](auto& b) { b.resize(40); }, "File Check Error.", 0},
      {"stored bytes past the end", [](auto& b) { b.resize(b.size() - 1); }, "File Check Error.", 0},
      {"part 0 decodes past the image", [](auto& b) { format::store_u32(&b[32], 16 * 16 * 4 + 4); },
       "File Check Error.", 0},
      {"part 1 decodes past the image", [](auto& b) { format::store_u32(&b[48], 0xFFFFFFF0u); }, "File Check Error.",
       0},
      {"negative height", [](auto& b) { format::store_u32(&b[8], uint32_t(-1)); }, "File Check Error.", 0},
      {"raw part shorter than it decodes", [](auto& b) { format::store_u32(&b[36], 4); }, "Uncompress Status Error 1.",
       0},
      {"8193 wide", [](auto& b) { format::store_u32(&b[4], 8193); }, nullptr, 100091},
      // Parts that decode to less than the picture would leave it blank: refused before
      // anything is allocated.
      {"8192 x 8192 with 64 bytes of data",
       [](auto& b) {
         // Keeps 64 bytes after the first 56, which is where the two 32-byte stored sizes written
         // below point. The picture would need 8192 * 8192 * 4 = 268,435,456 bytes.
         b.resize(56 + 64);
         format::store_u32(&b[4], 8192), format::store_u32(&b[8], 8192);
         format::store_u32(&b[32], 32), format::store_u32(&b[36], 32);
         format::store_u32(&b[48], 32), format::store_u32(&b[52], 32);
       },
       nullptr, 100080},
      {"second part decodes to nothing", [](auto& b) { format::store_u32(&b[48], 0); }, nullptr, 100080},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> bytes = good;
    c.damage(bytes);
    test::DecodeHarness h;
    DecodedImage out;
    EXPECT_EQ(decode_kcg(h.env, "l.kcg", bytes, out), -1);
    // Cases with a message expect exactly that box and a run that goes on. Cases with a null
    // message expect the numbered error and quit set.
    if (c.message) {
      EXPECT_EQ(h.messages, std::vector<std::string>{c.message});
      EXPECT_FALSE(h.run.quit);
    } else {
      EXPECT_EQ(h.errors.last_code(), c.code);
      EXPECT_TRUE(h.run.quit);
    }
  }
}

TEST(KcgDecode, UnknownEncodingKeepsTheBlankBuffer) {
  std::vector<uint8_t> bytes = make_kcg(tool_image(5, 5), KcgEncoding::Raw);
  // Offset 16 gets 7, which the test name treats as an encoding the decoder does not know.
  // Decoding still returns 0 with the header's width.
  format::store_u32(&bytes[16], 7);
  test::DecodeHarness h;
  DecodedImage out;
  EXPECT_EQ(decode_kcg(h.env, "u.kcg", bytes, out), 0);
  EXPECT_EQ(out.width(), 5);
  // The pixel read at 4,4 stays 0, so nothing was decoded into the buffer.
  EXPECT_EQ(test::pixel(out.pixels, 4, 4), 0u);
}

}  // namespace
}  // namespace koromi::data
