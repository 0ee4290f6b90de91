// One save of 100 variable blocks (10,000 integers in 50 arrays, 1,000 texts in 50
// arrays) and one 1280x720 layer image into a file, and the load of every block back:
//   Engine          the script's save and load commands (atomic write with fsync)
//   Plain/fsync     the same records compressed the same way, written with write(),
//                   fsync'ed, read back with read() and decompressed
//   Plain/no_fsync  the same without the fsync: the difference is the cost of the flush
// The engine's overhead is read from the CPU column (Engine against Plain/fsync): the real
// time also holds the disk's flush, which varies with the disk and what else writes to it.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "format/save_file.h"
#include "graphics/graphics.h"
#include "graphics/layer_commands_internal.h"
#include "kmc/compiler.h"
#include "shell/engine_fixture.h"
#include "shell/subsystems.h"
#include "vm/vm.h"

namespace {

namespace save = koromi::format::save;
constexpr int kWidth = 1280, kHeight = 720;
constexpr int kArrays = 50, kInts = 200, kTexts = 20;

std::vector<uint32_t> picture() {
  // A picture with gradients and some noise, as a thumbnail would be.
  std::mt19937 rng(1);
  std::vector<uint32_t> p(size_t(kWidth) * kHeight);
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x)
      p[size_t(y) * kWidth + x] = 0xFF000000u | uint32_t(x & 0xFF) << 16 | uint32_t(y & 0xFF) << 8 | (rng() & 0x1F);
  return p;
}

std::string script() {
  std::string s = "global int done = 0\nglobal int go = 0\n";
  for (int a = 0; a < kArrays; ++a)
    s += "global int i" + std::to_string(a) + "[" + std::to_string(kInts) + "] = " + std::to_string(a * 7919) + "\n";
  for (int a = 0; a < kArrays; ++a)
    s += "global text t" + std::to_string(a) + "[" + std::to_string(kTexts) + "] = \"a saved line of text, chapter " +
         std::to_string(a) + "\"\n";
  s += "label SYSTEM_START\nlayer.set \"pic\", image = \"\", priority = 1, width = 1280, height = 720, visible = 0\n"
       "done = 1\nlabel LOOP\nwhile go == 0 {\nwait 1\n}\ngo = 0\n";
  for (int a = 0; a < kArrays; ++a) s += "save dno = " + std::to_string(a + 1) + ", var = i" + std::to_string(a) + "\n";
  for (int a = 0; a < kArrays; ++a)
    s += "save dno = " + std::to_string(kArrays + a + 1) + ", var = t" + std::to_string(a) + "\n";
  s += "save dno = 101, layer = \"pic\"\nsave file = \"bench\"\n";
  for (int a = 0; a < kArrays; ++a)
    s += "load file = \"bench\", dno = " + std::to_string(a + 1) + ", var = i" + std::to_string(a) + "\n";
  for (int a = 0; a < kArrays; ++a)
    s += "load file = \"bench\", dno = " + std::to_string(kArrays + a + 1) + ", var = t" + std::to_string(a) + "\n";
  s += "load file = \"bench\", dno = 101, layer = \"pic\"\ndone += 1\njump LOOP\n";
  return s;
}

void Engine(benchmark::State& state) {
  koromi::testing::GameFolder game;
  auto compiled = koromi::kmc::compile({{"start.kms", script()}}, {});
  if (!compiled.ok()) {
    state.SkipWithError("the script does not compile");
    return;
  }
  for (const auto& [name, bytes] : compiled.files) game.write("kmbin/" + name, bytes);
  koromi::testing::HeadlessEngine e(game.str());
  e->enter();
  e->initialize();
  koromi::vm::Variables& vars = e->subsystems().vm->variables();
  for (int i = 0; i < 10 && vars.read_int(1000, 0) < 1; ++i) e->frame_step();
  const std::vector<uint32_t> p = picture();
  auto fill_picture = [&] {
    koromi::graphics::detail::ResolvedLayer layer;
    koromi::graphics::detail::resolve_layer(*e->subsystems().graphics, "pic", layer);
    koromi::PixelBuffer& pixels = koromi::graphics::Graphics::record(layer.node)->base_pixels;
    for (int y = 0; y < kHeight; ++y)
      std::memcpy(pixels.pixels32(y), p.data() + size_t(y) * kWidth, size_t(kWidth) * 4);
  };
  fill_picture();
  for (auto _ : state) {
    vars.write_int(1001, 0, 1);
    const int64_t before = vars.read_int(1000, 0);
    while (vars.read_int(1000, 0) == before && !e->run_state().quit) e->frame_step();
    if (e->run_state().quit) {
      state.SkipWithError("the engine stopped");
      break;
    }
    state.PauseTiming();
    fill_picture();  // the load made the layer anew
    state.ResumeTiming();
  }
  e->shutdown();
}

// The same records, made once; the loop compresses, writes, reads and decompresses them.
struct Plain {
  std::vector<std::vector<uint8_t>> records;  // decompressed, the last one the layer image
  Plain() {
    for (int a = 0; a < kArrays; ++a) {
      koromi::format::Writer w;
      const uint32_t dims[1] = {kInts};
      save::write_variable_record_head(w, save::ValueType::Integer, dims, kInts * 8);
      for (int i = 0; i < kInts; ++i) w.i64(a * 7919);
      records.push_back(std::move(w.data()));
    }
    for (int a = 0; a < kArrays; ++a) {
      koromi::format::Writer w;
      const std::string t = "a saved line of text, chapter " + std::to_string(a);
      const uint32_t dims[1] = {kTexts};
      save::write_variable_record_head(w, save::ValueType::Text, dims, uint32_t(kTexts * (4 + t.size())));
      for (int i = 0; i < kTexts; ++i) {
        w.u32(uint32_t(t.size()));
        w.text(t);
      }
      records.push_back(std::move(w.data()));
    }
    const std::vector<uint32_t> p = picture();
    koromi::format::Writer w;
    save::write_layer_image(w, kWidth, kHeight, reinterpret_cast<const uint8_t*>(p.data()), size_t(kWidth) * 4);
    records.push_back(std::move(w.data()));
  }
};

void PlainWriteRead(benchmark::State& state, bool flush) {
  const Plain plain;
  const std::string path = "/tmp/koromi-saves-bench-" + std::to_string(::getpid());
  std::vector<uint8_t> file, back, out;
  std::vector<size_t> sizes(plain.records.size());
  for (auto _ : state) {
    file.clear();
    for (size_t r = 0; r < plain.records.size(); ++r) {
      const size_t before = file.size();
      if (r + 1 == plain.records.size())
        save::zlib_compress(plain.records[r], 9, file);
      else
        save::snappy_compress(plain.records[r], file);
      sizes[r] = file.size() - before;
    }
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (::write(fd, file.data(), file.size()) != ssize_t(file.size())) state.SkipWithError("write");
    if (flush) ::fsync(fd);
    ::close(fd);
    back.resize(file.size());
    fd = ::open(path.c_str(), O_RDONLY);
    if (::read(fd, back.data(), back.size()) != ssize_t(back.size())) state.SkipWithError("read");
    ::close(fd);
    size_t at = 0;
    for (size_t r = 0; r < plain.records.size(); ++r) {
      const koromi::format::Bytes stored(back.data() + at, sizes[r]);
      at += sizes[r];
      if (r + 1 == plain.records.size())
        save::zlib_uncompress(stored, uint32_t(plain.records[r].size()), out);
      else
        save::snappy_uncompress(stored, uint32_t(plain.records[r].size()), out);
      benchmark::DoNotOptimize(out.data());
    }
  }
  ::unlink(path.c_str());
}

}  // namespace

BENCHMARK(Engine)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(PlainWriteRead, fsync, true)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(PlainWriteRead, no_fsync, false)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_MAIN();
