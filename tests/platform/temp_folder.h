/*
 * Creates a fresh, randomly named folder under the system temporary directory and deletes it with
 * all its contents on destruction. The helpers take paths relative to that folder, so tests can
 * write, read and list files without building full paths.
 */
#pragma once
// A fresh folder under the system's temporary folder, removed with everything in it when
// the test ends.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace koromi::testing {

class TempFolder {
 public:
  // Keeps drawing random names until create_directory reports that it made a new folder; it
  // returns false for a name already taken, so two live instances never share a folder.
  TempFolder() {
    std::random_device rd;
    for (;;) {
      m_path = std::filesystem::temp_directory_path() / ("koromi-test-" + std::to_string(rd()));
      if (std::filesystem::create_directory(m_path)) break;
    }
  }
  ~TempFolder() {
    // The error_code overload lets the destructor finish even if removal fails.
    std::error_code ec;
    std::filesystem::remove_all(m_path, ec);
  }
  // Copying is deleted so that two objects never remove the same folder.
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::filesystem::path& path() const { return m_path; }
  std::string str() const { return m_path.string(); }
  std::string file(const std::string& relative) const { return (m_path / relative).string(); }

  void write(const std::string& relative, const std::vector<uint8_t>& bytes) const {
    auto p = m_path / relative;
    // Creates any missing parent folders, so a nested name such as "kmbin/x" can be written into
    // an empty folder.
    std::filesystem::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  }
  std::vector<uint8_t> read(const std::string& relative) const {
    std::ifstream in(m_path / relative, std::ios::binary);
    // Reads the whole file into the vector; a file that cannot be opened yields an empty vector.
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
  }
  std::vector<std::string> entries() const {
    std::vector<std::string> names;
    // Lists only direct children, by name, in whatever order the directory iterator gives.
    for (const auto& e : std::filesystem::directory_iterator(m_path)) names.push_back(e.path().filename().string());
    return names;
  }

 private:
  std::filesystem::path m_path;
};

}  // namespace koromi::testing
