#pragma once
// The sound engine: the sound tree, the request queue and the sound thread.
//
// Scripts name sound objects and groups in a tree of their own (root set "S0"); the
// script thread never touches a playing buffer. It writes requests into a ring of 1024
// entries and, for load, play, pause and release, waits until the sound thread has
// carried them out. The sound thread drains the queue, runs the fades, tracks play
// positions and passes, refills each playing object's one-second buffer half a second
// ahead, and mixes every buffer into the output (a device, nothing, or a WAV file).
//
// Time. The sound thread's clock is the mixed output itself: its milliseconds are the
// frames mixed so far at the output rate, so fades, passes and positions follow exactly
// what was heard. Mixing goes in blocks of 5 ms with a pass before each. A real device
// is kept about 20 ms ahead; with no device the wall clock decides how much to mix; and
// in a driven run (the headless host) the frame step hands the frame clock over with
// advance_to() and waits while the sound thread mixes up to it, so a capture is the same
// sample for sample on every run.
//
// Threads:
// - Script (main or frame) thread: everything public except the sound-thread internals;
//   request(), wait(), the command handlers, advance_to() and set_focus().
// - Sound thread: started by start(), ended by stop(); the only user of voices, the mixer
//   and the output.
// - Shared state: the records, the tree and the queue are guarded by lock() (the sound
//   lock), which the sound thread holds for each pass and mix block and the script thread
//   for each queue write, node creation or removal and record read; the thread state, the
//   request counters, the focus flags and the step target are atomics or guarded by the
//   same lock, as marked below.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/object_tree.h"
#include "sound/record.h"

namespace koromi {
class AudioStream;
struct Context;
namespace platform {
class AudioOutput;
}
}  // namespace koromi

namespace koromi::sound {

enum class Request : uint8_t {
  Load = 1,
  Play = 2,
  Pause = 3,
  FadeOut = 4,
  VolumeNow = 5,
  VolumeTarget = 6,
  Passes = 7,
  LoopEnd = 8,
  StartPosition = 9,
  LoopStart = 10,
  Pan = 11,
  Speed = 12,
  Check = 13,
  Release = 14,
};

inline constexpr int kQueueEntries = 1024;
inline constexpr int kErrorQueueFull = 110200;
inline constexpr int kOutputRate = 48000;

// Where the mix goes.
struct SoundOutputChoice {
  enum class Kind { Device, Null, Capture } kind = Kind::Null;
  std::string capture_path;  // Capture: the WAV file
  bool driven = false;       // time comes from advance_to() (headless runs)
};

// Reads a game file by its resolved name (the file access layer); 0 on success. Called
// on the sound thread.
using SoundFileReader = std::function<int(const std::string& name, std::vector<uint8_t>& out)>;
// Opens the output on the sound thread; null when it cannot (the engine then mixes into
// a null output and logs one line). Tests replace it.
using OutputOpener =
    std::function<std::unique_ptr<platform::AudioOutput>(const SoundOutputChoice&, std::string& error)>;

class Sound {
 public:
  // `sound_mode`: 0 no sound at all (the commands do nothing), 1 or 2 sound.
  Sound(Context& ctx, int sound_mode);
  ~Sound();
  Sound(const Sound&) = delete;
  Sound& operator=(const Sound&) = delete;

  // --- script thread ---
  void set_file_reader(SoundFileReader reader) { m_reader = std::move(reader); }
  void set_output_opener(OutputOpener opener) { m_opener = std::move(opener); }
  int sound_mode() const { return m_sound_mode.load(); }

  // Starts the sound thread and waits for it (at most 3000 ms, then a message box and
  // -1). Creates the keep-alive sound when there is sound. 0 or -1.
  int start(const SoundOutputChoice& output, uint32_t watchdog_ms = 3000);
  // Ends the sound thread and waits for it; every buffer and file is released.
  void stop();
  bool running() const { return m_thread_state.load() == 0; }
  // The start-up watchdog gave up on the thread (it may still be inside the device).
  bool hung() const { return m_watchdog_fired; }

  // The tree; change it only while holding lock().
  std::mutex& lock() { return m_lock; }
  ObjectTree& tree() { return *m_tree; }
  ObjectNode* base() { return m_base; }  // the "S0" set
  static SoundRecord* record(ObjectNode* node) { return node ? static_cast<SoundRecord*>(node->payload) : nullptr; }
  // Creates a node with a fresh record (lock held by the caller). Null after reporting.
  ObjectNode* create(std::string_view path, NodeKind kind);

  // Queues a request and returns its ticket. A full queue reports 110200 (non-fatal) and
  // the writer waits for room: no request is ever dropped.
  uint64_t request(ObjectNode* node, Request code, std::string_view name = {}, int32_t parameter = 0);
  // Waits until the request with this ticket (and all before it) has been carried out.
  void wait(uint64_t ticket);

  // Driven runs: mix up to the frame clock's `clock_ms` and return when it is done.
  void advance_to(uint32_t clock_ms);
  // The focus state the background pause reads: the engine's background pause flag, the
  // main window's active flag and whether running in the background is allowed.
  void set_focus(bool background_paused, bool window_active, bool keep_running);

  // Plays a producer's stream (a movie's sound) through the mixer, starting at the frame
  // clock's `start_clock_ms` in driven runs and at once otherwise. False (and the stream
  // stays detached) when there is no sound. Script thread.
  bool attach_stream(const std::shared_ptr<AudioStream>& stream, uint32_t start_clock_ms);

  // Frames mixed so far (tests).
  uint64_t mixed_frames() const { return m_mixed_frames.load(); }

 private:
  struct Entry {
    ObjectNode* node = nullptr;
    Request code = Request::Check;
    char name[256] = {};
    int32_t parameter = 0;
  };

  // --- sound thread (lock held unless said otherwise) ---
  void thread_main();  // no lock on entry
  void open_output();  // no lock
  void drain_queue();
  void execute(const Entry& e);
  void pass();
  void mix_block(size_t frames);
  int64_t now() const;  // ms of mixed output
  void background_pause();
  void fades(ObjectNode* node);
  void track_and_refill(ObjectNode* node);
  void for_each_node(ObjectNode* node, const std::function<void(ObjectNode*)>& fn);
  void serve_streams();
  bool streams_starved(size_t frames);  // a stream lacks what the next block plays
  void release_streams();

  int load_file(SoundRecord& rec);
  void do_load(ObjectNode* node, const std::string& name);
  void do_play(ObjectNode* node, int32_t fade_time);
  void do_fade_out(SoundRecord& rec, int32_t fade_time);
  void stop_and_release(SoundRecord& rec);
  void pause_object(SoundRecord& rec);
  void resume_object(ObjectNode* node);
  void pause_tree(ObjectNode* node);
  void resume_tree(ObjectNode* node);
  bool chain_allows_play(ObjectNode* node) const;
  int64_t group_factor(ObjectNode* node) const;
  int64_t effective_volume(ObjectNode* node) const;
  void apply_volume(ObjectNode* node, int64_t v);
  void apply_pan(SoundRecord& rec);
  void apply_speed(SoundRecord& rec);
  void log_failure(const SoundRecord& rec, int code);

  Context& m_ctx;
  std::atomic<int> m_sound_mode;
  SoundFileReader m_reader;
  OutputOpener m_opener;
  SoundOutputChoice m_choice;

  std::mutex m_lock;                   // the sound lock
  std::condition_variable m_wake;      // requests, steps, quit -> sound thread
  std::condition_variable m_progress;  // done requests, room in the queue, finished steps
  std::unique_ptr<ObjectTree> m_tree;
  ObjectNode* m_base = nullptr;
  ObjectNode* m_keep_alive = nullptr;

  // The queue (guarded by m_lock).
  std::vector<Entry> m_queue;
  int m_read = 0, m_write = 0;
  uint64_t m_written = 0;           // tickets handed out
  std::atomic<uint64_t> m_done{0};  // requests carried out
  bool m_overrun_reported = false;

  std::thread m_thread;
  std::atomic<uint8_t> m_thread_state{0xFF};  // 0xFF not yet running, 0 running, 1 ended
  std::atomic<bool> m_output_ready{false};    // the output was opened (or given up)
  std::atomic<bool> m_quit{false};
  bool m_watchdog_fired = false;
  bool m_device_audio = false;  // main thread: SDL's audio was started by start()
  std::string m_device_error;   // why it could not be (the sound thread logs it)

  // Focus (written by the script thread, read by the sound thread).
  std::atomic<bool> m_background{false}, m_active{true}, m_keep_running{true};
  bool m_all_paused = false;  // sound thread

  // Time and output (sound thread; the counters are atomics for advance_to and tests).
  std::unique_ptr<platform::AudioOutput> m_output;
  std::unique_ptr<Mixer> m_mixer;
  std::vector<float> m_mix_buffer;
  std::atomic<uint64_t> m_mixed_frames{0};
  std::atomic<uint64_t> m_step_target{0};  // driven: frames to mix up to
  bool m_clock_started = false;            // driven: m_clock_origin holds the first frame clock
  uint32_t m_clock_origin = 0;             // script thread
  int64_t m_last_pass_ms = 0;

  // Producers' streams and the voices that play them (guarded by m_lock).
  struct StreamVoice {
    std::shared_ptr<AudioStream> stream;
    std::unique_ptr<Voice> voice;
  };
  std::vector<StreamVoice> m_streams;
  std::vector<float> m_stream_buffer;  // sound thread: frames on their way into a voice
};

}  // namespace koromi::sound
