#pragma once
// A shared library loaded at run time, and the functions it exports by name.
//
// Threads: any thread; one object is used by one thread at a time.
#include <string>

namespace koromi::platform {

class SharedLibrary {
 public:
  SharedLibrary() = default;
  ~SharedLibrary() { close(); }
  SharedLibrary(const SharedLibrary&) = delete;
  SharedLibrary& operator=(const SharedLibrary&) = delete;

  // Loads the library at `path` (a path, never searched for). False with the loader's
  // reason in `why`.
  bool open(const std::string& path, std::string& why);
  bool is_open() const { return m_handle != nullptr; }
  // The exported symbol, or null.
  void* symbol(const char* name) const;
  void close();

 private:
  void* m_handle = nullptr;
};

}  // namespace koromi::platform
