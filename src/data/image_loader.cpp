#include "data/image_loader.h"

#include <chrono>
#include <cstring>

#include "platform/text_encoding.h"

namespace koromi::data {

namespace {
constexpr auto kIdleSleep = std::chrono::milliseconds(20);
constexpr auto kBusySleep = std::chrono::milliseconds(3);
}  // namespace

Images::Images(ErrorReporter& errors, ImageFiles& files, MessageFn message, DecodeWorkers* workers, EmotePlayer* emote)
    : m_errors(errors), m_files(files), m_message(message), m_decoder(errors, message, workers, emote) {}

Images::~Images() { stop(); }

void Images::start(Preloader preloader) {
  m_decoder.start();
  if (preloader == Preloader::Start && !m_preloader.joinable()) {
    {
      std::lock_guard lock(m_stop_mutex);
      m_stop = false;
    }
    m_preloader_status = PreloaderStatus::Running;
    m_preloader = std::thread([this] { preloader_loop(); });
  }
}

void Images::stop() {
  if (m_preloader.joinable()) {
    {
      std::lock_guard lock(m_stop_mutex);
      m_stop = true;
    }
    m_stop_cv.notify_all();
    m_preloader.join();
  }
  m_decoder.stop();
}

Images::Load Images::load_image(std::string_view command_name, std::string_view script_name, DecodedImage& out) {
  out = DecodedImage{};
  // A cached image can be evicted by the preloader between the locate and the copy; the
  // second pass then finds the file where it lives.
  for (int attempt = 0; attempt < 2; ++attempt) {
    ImageLocation where;
    const Lookup resolved = m_files.resolve_image(script_name, where);
    if (resolved == Lookup::Failed) return Load::Failed;
    if (resolved == Lookup::Missing) {
      // A missing file stands as one invisible pixel: a misspelt name must not leave a
      // dot on the screen. An author (debug mode, a headless run) is told where it was asked.
      if (m_warn_missing)
        m_errors.warn(platform::sjis_to_utf8(command_name) + ": no image file for \"" +
                          platform::sjis_to_utf8(script_name) + "\"; a 1 x 1 transparent image stands in",
                      true);
      out.pixels.allocate(1, 1);
      normalize_transparent(out.pixels);
      out.use_alpha = UseAlpha::Yes;
      return Load::Loaded;
    }
    out.use_alpha = UseAlpha::No;
    if (!is_image_kind(where.request.kind)) {
      m_errors.report_formatted(kErrNotImage, Stop::Yes, {command_name, where.name});
      return Load::Failed;
    }
    if (where.request.state == FileState::Cache) {
      const CachedCopy copied = copy_cached_image(where.name, out);
      if (copied == CachedCopy::NotCached) continue;
      return copied == CachedCopy::Copied ? Load::Loaded : Load::Unreadable;
    }
    OwnedBytes bytes;
    if (m_files.read_located(where, bytes) != 0) return Load::Unreadable;
    if (m_decoder.decode(where.name, std::move(bytes), where.request.kind, WorkerUse::Pool, out) != 0 &&
        out.pixels.empty()) {
      // Failed before it had a buffer: the layer still gets an image, an invisible pixel.
      out.pixels.allocate(1, 1);
      normalize_transparent(out.pixels);
      out.use_alpha = UseAlpha::Yes;
    }
    return Load::Loaded;
  }
  return Load::Unreadable;
}

Images::CachedCopy Images::copy_cached_image(std::string_view name, DecodedImage& out) {
  std::lock_guard lock(m_cache_lock);
  CacheHit hit;
  if (!m_caches.find(name, hit)) return CachedCopy::NotCached;
  const CachedImage& cached = m_caches.at(hit.cache, hit.slot);
  if (cached.pixels.empty()) {
    if (m_message) m_message("あれ？");
    return CachedCopy::Failed;
  }
  if (!out.pixels.allocate(cached.pixels.width(), cached.pixels.height())) {
    m_errors.report_formatted(kErrAllocation, Stop::Yes, {name});
    return CachedCopy::Failed;
  }
  std::memcpy(out.pixels.data(), cached.pixels.data(), cached.pixels.allocated_bytes());
  out.use_alpha = cached.use_alpha;
  out.emote = cached.emote;
  out.emote_file = cached.emote_file;
  return CachedCopy::Copied;
}

void Images::queue_preload(std::string_view name, int cache) {
  if (m_preload_setting == PreloadSetting::Off) return;
  // A cache number outside 0-3 names no cache; such a request is dropped like one that
  // finds the queue full.
  if (cache < 0 || cache >= kCacheCount) return;
  if (name.size() >= kPreloadNameLimit) return;
  std::lock_guard lock(m_cache_lock);
  m_queue.push(name, cache);
}

bool Images::preload_step() {
  PreloadRequest request;
  {
    std::lock_guard lock(m_cache_lock);
    if (m_queue.count() == 0) return false;
    request = m_queue.front();
  }
  process_preload(request);
  {
    std::lock_guard lock(m_cache_lock);
    m_queue.pop();
  }
  return true;
}

void Images::process_preload(const PreloadRequest& request) {
  const int c = request.cache;
  ImageLocation where;
  if (m_files.resolve_image(request.name, where) != Lookup::Found) return;
  if (where.request.state == FileState::Cache) {
    if (where.request.cache_number != c) {
      // Only load image can copy a cached image; reading it as a file is an error.
      if (m_message) m_message("キャッシュ読み込みエラーです。");
      return;
    }
    std::lock_guard lock(m_cache_lock);
    const int slot = m_caches.find_in(c, where.name);
    if (slot >= 0) m_caches.move_to_newest(c, slot);
    return;
  }
  OwnedBytes bytes;
  if (m_files.read_located(where, bytes) != 0) return;
  DecodedImage decoded;
  // A failed decode has reported itself; caching its half-filled buffer would hand it
  // to every later load without a word, so it is not kept.
  if (m_decoder.decode(where.name, std::move(bytes), where.request.kind, WorkerUse::Serial, decoded) != 0) return;
  if (decoded.pixels.empty()) return;
  CachedImage image;
  image.name = where.name;
  image.size = decoded.pixels.allocated_bytes();
  image.kind = where.request.kind;
  image.use_alpha = decoded.use_alpha;
  image.emote = decoded.emote;
  image.emote_file = std::move(decoded.emote_file);
  image.pixels = std::move(decoded.pixels);
  std::lock_guard lock(m_cache_lock);
  m_caches.insert_newest(c, std::move(image));
}

void Images::preloader_loop() {
  BackgroundThreadMark background;  // scripts run while it works: its reports carry no location
  std::unique_lock lock(m_stop_mutex);
  while (!m_stop) {
    lock.unlock();
    const bool worked = preload_step();
    lock.lock();
    m_stop_cv.wait_for(lock, worked ? kBusySleep : kIdleSleep, [this] { return m_stop; });
  }
  m_preloader_status = PreloaderStatus::Finished;
}

bool Images::find_cached(std::string_view name, CacheHit& hit) const {
  std::lock_guard lock(m_cache_lock);
  return m_caches.find(name, hit);
}

int Images::cache_count(int cache) const {
  if (cache < 0 || cache >= kCacheCount) return 0;
  std::lock_guard lock(m_cache_lock);
  return m_caches.count(cache);
}

std::string Images::cached_name(int cache, int slot) const {
  if (cache < 0 || cache >= kCacheCount) return {};
  std::lock_guard lock(m_cache_lock);
  if (slot < 0 || slot >= m_caches.count(cache)) return {};
  return m_caches.at(cache, slot).name;
}

int Images::preload_queue_count() const {
  std::lock_guard lock(m_cache_lock);
  return m_queue.count();
}

}  // namespace koromi::data
