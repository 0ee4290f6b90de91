// Look-ups in the archive index (bisecting 200000 hashes, then re-reading and comparing
// the candidate's name from the archive file) against a std::unordered_map holding the
// same names in memory, the cost the index avoids paying in memory.
#include <benchmark/benchmark.h>

#include "../support/rate_reporter.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/context.h"
#include "core/error_reporter.h"
#include "data/archive.h"
#include "format/kpf_writer.h"

namespace {

using namespace koromi;
namespace kpf = koromi::format::kpf;

// Number of names written into the archive and into the map. The 64-byte name buffers hold the
// longest name, "cg\ev699\ev036_199999.png", and "%06d" fits every index below 200000.
constexpr int kEntries = 200000;

// Built once and shared by every benchmark. It holds the names to find, and names in the same
// folders that are never written. It also holds the engine's archive set over a temporary folder,
// and the in-memory peer keyed by the written names.
struct Game {
  std::filesystem::path folder;
  std::vector<std::string> names;
  std::vector<std::string> misses;
  Context ctx;
  ErrorReporter errors{ctx.run};
  std::unique_ptr<data::Archives> archives;
  std::unordered_map<std::string, uint32_t> peer;

  Game() {
    // The random suffix keeps two runs at once from writing into the same folder.
    folder = std::filesystem::temp_directory_path() / ("koromi-bench-" + std::to_string(std::random_device{}()));
    std::filesystem::create_directories(folder);
    std::vector<kpf::PackInput> inputs;
    for (int i = 0; i < kEntries; ++i) {
      char name[64];
      // The folder and stem repeat with i % 700 and i % 37. For example, i = 1234 gives
      // "cg\ev534\ev013_001234.png".
      std::snprintf(name, sizeof name, "cg\\ev%03d\\ev%03d_%06d.png", i % 700, i % 37, i);
      names.push_back(name);
      inputs.push_back({name, {}});
      // Each miss shares its folder with the hit of the same i and differs only after it.
      std::snprintf(name, sizeof name, "cg\\ev%03d\\missing_%06d.png", i % 700, i);
      misses.push_back(name);
    }
    std::vector<uint8_t> bytes;
    std::string error;
    kpf::build_archive(inputs, {kpf::kVersion, kpf::RepairMode::None}, bytes, error);
    std::ofstream((folder / "game.kpf").string(), std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    // The reporter is attached before the archives are made from the context, so a failed survey
    // can be read back through last_text().
    ctx.errors = &errors;
    archives = std::make_unique<data::Archives>(ctx);
    archives->set_program_folder(folder.string());
    if (archives->survey() != 0) std::fprintf(stderr, "survey failed: %s\n", errors.last_text().c_str());
    // The map is filled while the names are still in written order, so each name maps to its
    // index. The shuffle with a fixed seed then makes every run visit the names in the same order,
    // unrelated to how they were built.
    for (size_t i = 0; i < names.size(); ++i) peer.emplace(names[i], uint32_t(i));
    std::shuffle(names.begin(), names.end(), std::mt19937(1));
  }
  ~Game() {
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
  }
};

// Function-local static: constructed on the first call, and destroyed at exit, when ~Game removes
// the folder.
Game& game() {
  static Game g;
  return g;
}

void BM_ArchiveLookUpHit(benchmark::State& state) {
  Game& g = game();
  size_t i = 0, found = 0;
  for (auto _ : state) {
    data::FileRequest r;
    found += g.archives->look_up(r, g.names[i++ % g.names.size()]) == koromi::data::Lookup::Found;
  }
  // Every looked-up name was written, so a count short of the iteration count means some look-up
  // failed, and the run is marked as an error.
  if (found != size_t(state.iterations())) state.SkipWithError("a name was not found");
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ArchiveLookUpHit);

void BM_ArchiveLookUpMiss(benchmark::State& state) {
  Game& g = game();
  size_t i = 0;
  for (auto _ : state) {
    data::FileRequest r;
    // Keeps the unused result of each miss from being optimised away.
    benchmark::DoNotOptimize(g.archives->look_up(r, g.misses[i++ % g.misses.size()]));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ArchiveLookUpMiss);

void BM_UnorderedMapHit(benchmark::State& state) {
  Game& g = game();
  size_t i = 0, found = 0;
  // Summing the results, then passing the sum to DoNotOptimize, keeps every find in use.
  for (auto _ : state) found += g.peer.find(g.names[i++ % g.names.size()]) != g.peer.end();
  benchmark::DoNotOptimize(found);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_UnorderedMapHit);

void BM_UnorderedMapMiss(benchmark::State& state) {
  Game& g = game();
  size_t i = 0, found = 0;
  for (auto _ : state) found += g.peer.find(g.misses[i++ % g.misses.size()]) != g.peer.end();
  benchmark::DoNotOptimize(found);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_UnorderedMapMiss);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // Building the 200000-entry archive and the map here keeps that cost out of the first
  // benchmark's timing.
  game();  // build the archive before any timing
  koromi::bench::RateReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  for (const char* kind : {"Hit", "Miss"}) {
    double archive = reporter.rates[std::string("BM_ArchiveLookUp") + kind];
    double peer = reporter.rates[std::string("BM_UnorderedMap") + kind];
    // A kind is printed only when both of its rates are positive.
    if (archive > 0 && peer > 0)
      std::printf("%-4s look-ups per second over %d entries: archive index %.0f, unordered_map %.0f (ratio %.3f)\n",
                  kind, kEntries, archive, peer, archive / peer);
  }
  benchmark::Shutdown();
  return 0;
}
