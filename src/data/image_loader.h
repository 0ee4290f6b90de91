#pragma once
// The image loader: load image for the layer commands, the preload queue and the
// preloader thread, the decoded-image caches, and the decoder thread they share.
//
// Hand-over to layers: load_image fills a DecodedImage; the layer code moves its pixel
// buffer into the layer record (base pixels, drawn pixels pointing at the same buffer),
// takes width and height as the image size and copies the use-alpha-channel flag and
// the E-mote mark with the character file that belongs to this very request (a cached
// image hands on the file it was decoded from).
//
// Threads: load_image, queue_preload: the script thread. find_cached: any thread (the
// file layer's locate, under the cache lock). The preloader runs on its own thread
// between start() and stop(); preload_step() runs one request on the calling thread for
// tests and batch use when the thread is not started. Lock order: the file layer's
// file-read lock before the cache lock; the cache lock is never held while reading or
// decoding.
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "data/decoder_thread.h"
#include "data/image_cache.h"
#include "data/image_files.h"
#include "data/preload_queue.h"

namespace koromi::data {

// The SSE2 field of the engine settings also switches preloading on.
enum class PreloadSetting { Off, On };

enum class PreloaderStatus : int { NotStarted = -1, Running = 0, Finished = 9 };

class Images {
 public:
  Images(ErrorReporter& errors, ImageFiles& files, MessageFn message, DecodeWorkers* workers = nullptr,
         EmotePlayer* emote = nullptr);
  ~Images();
  Images(const Images&) = delete;
  Images& operator=(const Images&) = delete;

  // Starts the decoder thread and, unless told otherwise, the preloader thread.
  enum class Preloader { Start, Manual };
  void start(Preloader preloader = Preloader::Start);
  // Ends both threads (shutdown: after the quit flag is set).
  void stop();

  void set_preload_setting(PreloadSetting setting) { m_preload_setting = setting; }
  // Debug mode and headless runs: a name that resolves to no file is noted on the error
  // reporter's warning sink with the script and line that asked for it.
  void set_warn_missing(bool on) { m_warn_missing = on; }

  // Load image. Loaded also for a name that resolves to nothing (a 1 x 1 transparent
  // image) and for a decode that failed after reporting itself (`out` then holds what was
  // decoded, or the 1 x 1 transparent image when nothing was, and out.decode_result the
  // failure); `out` never has an empty buffer after Loaded. `command_name` names the
  // command in error 100030.
  enum class Load {
    Loaded,
    Unreadable,  // found, but its bytes cannot be read
    Failed,      // an error, already reported
  };
  Load load_image(std::string_view command_name, std::string_view script_name, DecodedImage& out);

  // Decodes bytes already read (used by load_image and the preloader, and by callers
  // that hold bytes of their own).
  int decode(const std::string& name, OwnedBytes&& bytes, int kind, WorkerUse use, DecodedImage& out) {
    return m_decoder.decode(name, std::move(bytes), kind, use, out);
  }

  // Queues a preload of `name` into cache 0-3. Ignored when the preload setting is off,
  // when the queue holds 1024 requests, for a cache number outside 0-3 and for a name
  // of 260 bytes or more.
  void queue_preload(std::string_view name, int cache);

  // Runs the request at the head of the preload queue; false when the queue is empty.
  bool preload_step();

  // The cache search of the file layer's locate.
  bool find_cached(std::string_view name, CacheHit& hit) const;

  // Copies the cached image `name` into `out`.
  enum class CachedCopy {
    Copied,
    NotCached,  // no longer cached (the preloader evicted it)
    Failed,     // no memory (error 104030), or a cache slot without pixels (message "あれ？")
  };
  CachedCopy copy_cached_image(std::string_view name, DecodedImage& out);

  // Read-only views for tests and the debug console.
  int cache_count(int cache) const;
  std::string cached_name(int cache, int slot) const;
  int preload_queue_count() const;
  PreloaderStatus preloader_status() const { return m_preloader_status.load(); }
  bool decoder_idle() const { return m_decoder.idle(); }
  // The character player that takes .psb files from now on (null: none).
  void set_emote_player(EmotePlayer* emote) { m_decoder.set_emote(emote); }

 private:
  void process_preload(const PreloadRequest& request);
  void preloader_loop();

  ErrorReporter& m_errors;
  ImageFiles& m_files;
  MessageFn m_message;
  DecoderThread m_decoder;
  PreloadSetting m_preload_setting = PreloadSetting::On;
  bool m_warn_missing = false;

  mutable std::mutex m_cache_lock;  // the caches and the preload queue
  ImageCacheSet m_caches;
  PreloadQueue m_queue;

  std::mutex m_stop_mutex;
  std::condition_variable m_stop_cv;
  bool m_stop = false;
  std::thread m_preloader;
  std::atomic<PreloaderStatus> m_preloader_status{PreloaderStatus::NotStarted};
};

}  // namespace koromi::data
