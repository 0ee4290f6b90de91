/*
 * Provides a throwaway game folder for archive tests. SetUp makes a uniquely named temporary
 * directory and points the shared Context at the fixture's error reporter and config. write and
 * write_archive place raw bytes or freshly built archives in the folder, and survey rebuilds the
 * Archives index and then the FileLayer over it. Tests then read through files or serve and
 * inspect errors, boxes and ctx.run.quit. text_data and random_data give repeatable seeded
 * contents, the first compressible and the second not.
 */
#pragma once
// A game folder in a temporary directory, with archives written by the same writer the
// kpf tool uses, and the engine's archive index and file layer over it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "core/context.h"
#include "core/error_reporter.h"
#include "data/archive.h"
#include "data/file_layer.h"
#include "format/kpf.h"
#include "format/kpf_writer.h"
#include "format/project_config.h"
#include "platform/headless/headless_boxes.h"

namespace koromi::data::testing {

namespace kpf = format::kpf;

inline std::vector<uint8_t> bytes_of(std::string_view s) { return std::vector<uint8_t>(s.begin(), s.end()); }

// Data that zlib shrinks but that is not trivially uniform.
inline std::vector<uint8_t> text_data(size_t size, uint32_t seed = 1) {
  // Words are drawn from a fixed list by a seeded mt19937, so the same seed always gives the same
  // bytes; the last word is cut short to hit size exactly.
  std::vector<uint8_t> out(size);
  std::mt19937 rng(seed);
  const char* words[] = {"koromi ", "layer ", "sound ", "task ", "\r\n", "script "};
  size_t i = 0;
  while (i < size) {
    const char* w = words[rng() % 6];
    for (size_t k = 0; w[k] && i < size; ++k) out[i++] = uint8_t(w[k]);
  }
  return out;
}

inline std::vector<uint8_t> random_data(size_t size, uint32_t seed = 7) {
  std::vector<uint8_t> out(size);
  std::mt19937 rng(seed);
  // Keeps only the low byte of each 32-bit draw.
  for (auto& b : out) b = uint8_t(rng());
  return out;
}

inline std::vector<uint8_t> build(const std::vector<kpf::PackInput>& inputs, kpf::PackOptions options = {}) {
  std::vector<uint8_t> out;
  std::string error;
  // A failure is recorded with the writer's message but does not stop the test; out is returned as
  // it stands.
  EXPECT_TRUE(kpf::build_archive(inputs, options, out, error)) << error;
  return out;
}

class GameFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    std::random_device rd;
    // Two random_device draws make the folder name unique, so concurrent runs do not share a
    // folder.
    m_root = std::filesystem::temp_directory_path() /
             ("koromi-archive-" + std::to_string(rd()) + "-" + std::to_string(rd()));
    std::filesystem::create_directories(m_root);
    // ctx must point at this fixture's reporter and config before any index or file layer is built
    // from it.
    ctx.errors = &errors;
    ctx.config = &config;
    boxes.set_echo(platform::HeadlessMessageBoxes::Echo::Silent);
  }
  void TearDown() override {
    // The file layer is dropped first because it was built after, and on top of, the index.
    files.reset();
    archives.reset();
    std::error_code ec;
    // The error_code overload keeps a failed cleanup from throwing out of TearDown.
    std::filesystem::remove_all(m_root, ec);
  }

  std::string root() const { return m_root.string(); }
  std::string path(const std::string& relative) const { return (m_root / relative).string(); }

  void write(const std::string& relative, const std::vector<uint8_t>& data) {
    auto p = m_root / relative;
    // Parent folders are created so that tests can write nested paths such as "pac/deeper/d.kpf".
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
  }
  void write_archive(const std::string& relative, const std::vector<kpf::PackInput>& inputs,
                     kpf::PackOptions options = {}) {
    write(relative, build(inputs, options));
  }
  std::vector<uint8_t> read(const std::string& relative) const {
    std::ifstream in(m_root / relative, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
  }

  // Builds a fresh index (and file layer) over the folder, as start-up does.
  int survey(const EmbeddedArchive* embedded = nullptr, const std::string& exe = {}) {
    // The old file layer is dropped before its index is replaced. ctx.archives is set before the
    // survey so the file layer built afterwards sees the new index.
    files.reset();
    archives = std::make_unique<Archives>(ctx);
    archives->set_program_folder(root());
    archives->set_message_boxes(&boxes);
    if (embedded) archives->use_embedded(exe, *embedded);
    ctx.archives = archives.get();
    int r = archives->survey();
    files = std::make_unique<FileLayer>(ctx);
    files->set_data_folder(root());
    files->set_message_boxes(&boxes);
    return r;
  }

  // The bytes the engine serves for a name, or "<error N>".
  std::string serve(std::string_view name) {
    ReadResult r = files->read_file(name, ReportErrors::No);
    if (!r.ok()) return "<error " + std::to_string(r.code) + ">";
    return std::string(r.bytes.text());
  }

  Context ctx;
  // Declared after ctx, so ctx.run already exists when the reporter is constructed from it.
  ErrorReporter errors{ctx.run};
  format::ProjectConfig config;
  platform::HeadlessMessageBoxes boxes;
  std::unique_ptr<Archives> archives;
  std::unique_ptr<FileLayer> files;

 private:
  std::filesystem::path m_root;
};

}  // namespace koromi::data::testing
