/*
 * Adapts the engine's FileLayer to the image loader's ImageFiles interface and links the loader
 * back to it. The cache lookup makes locate search the loader's decoded-image caches first.
 */
#include "data/image_files.h"

#include <mutex>

#include "data/file_layer.h"
#include "data/image_loader.h"

namespace koromi::data {

Lookup FileLayerImageFiles::resolve_image(std::string_view script_name, ImageLocation& out) {
  return m_files.resolve_media_name(out.request, script_name, out.name, MediaClass::Image);
}

int FileLayerImageFiles::read_located(ImageLocation& where, OwnedBytes& out) {
  // The lock is recursive, so the read can take it again inside.
  std::lock_guard lock(m_files.read_lock());
  const int result = m_files.read_file(where.request, where.name, ReportErrors::Yes, LocateFirst::No);
  // Only a successful read hands over its bytes.
  if (result == 0) out = std::move(where.request.data);
  return result;
}

void connect_image_cache(FileLayer& files, const Images& images) {
  // The lambda keeps a reference to images, which must outlive every locate that uses it.
  files.set_cache_lookup([&images](std::string_view name, int& cache, int& slot, uint8_t& kind) {
    CacheHit hit;
    if (!images.find_cached(name, hit)) return false;
    cache = hit.cache;
    slot = hit.slot;
    kind = uint8_t(hit.kind);
    return true;
  });
}

MessageFn plain_box_messages(Context& ctx) {
  return [&ctx](const std::string& text) { show_plain_box(ctx, nullptr, text); };
}

}  // namespace koromi::data
