#include "platform/shared_library.h"

#include <dlfcn.h>

namespace koromi::platform {

bool SharedLibrary::open(const std::string& path, std::string& why) {
  close();
  // A bare name would send the loader searching the system's folders: only the file named
  // here is loaded.
  const std::string exact = path.find('/') == std::string::npos ? "./" + path : path;
  m_handle = dlopen(exact.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!m_handle) {
    const char* error = dlerror();
    why = error ? error : "cannot load " + path;
    return false;
  }
  return true;
}

void* SharedLibrary::symbol(const char* name) const {
  if (!m_handle) return nullptr;
  return dlsym(m_handle, name);
}

void SharedLibrary::close() {
  if (m_handle) dlclose(m_handle);
  m_handle = nullptr;
}

}  // namespace koromi::platform
