/*
 * Chooses and builds the platform host. The choice is headless when asked for, or when neither
 * DISPLAY nor WAYLAND_DISPLAY holds a non-empty value, and SDL otherwise. The file also strips
 * ampersand mnemonics from button labels.
 */
#include "platform/host.h"

#include <cstdlib>

#include "platform/headless/headless_host.h"
#include "platform/sdl/sdl_host.h"

namespace koromi::platform {

namespace {
bool env_set(const char* name) {
  const char* v = std::getenv(name);
  // An empty value counts as unset.
  return v && *v;
}
}  // namespace

Backend choose_backend(BackendRequest request) {
  if (request == BackendRequest::Headless) return Backend::Headless;
  if (!env_set("DISPLAY") && !env_set("WAYLAND_DISPLAY")) return Backend::Headless;
  return Backend::Sdl;
}

std::unique_ptr<Host> create_host(Backend backend) {
  if (backend == Backend::Headless) return std::make_unique<HeadlessHost>();
  return std::make_unique<SdlHost>();
}

std::string strip_mnemonic(const std::string& label) {
  std::string out;
  out.reserve(label.size());
  for (size_t i = 0; i < label.size(); ++i) {
    // A lone "&" is dropped and "&&" becomes one "&": "Save && &Quit" gives "Save & Quit", and a
    // trailing "&" is dropped.
    if (label[i] == '&') {
      if (i + 1 < label.size() && label[i + 1] == '&') {
        out += '&';
        ++i;
      }
      continue;
    }
    out += label[i];
  }
  return out;
}

}  // namespace koromi::platform
