/*
 * The engine's sound system: the script thread posts requests into a ring queue under the sound
 * lock, and a sound thread drains them, runs fades, tracks each record's play cursor and refills
 * its two-half buffer, feeds attached movie streams, and mixes fixed blocks into the chosen
 * output. Each tree node made by create owns a SoundRecord as its payload; set nodes scale the
 * volume of their children. The count of mixed frames is the system's clock: now() turns it into
 * milliseconds, and wait() compares executed entries against the ticket a request returned. The
 * thread's mixing target comes from the device's queued frames, from wall time, or, in driven
 * runs, from the steps handed over by advance_to.
 */
#include "sound/sound.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "core/audio_stream.h"
#include "core/context.h"
#include "core/error_reporter.h"
#include "platform/audio_output.h"
#include "platform/host.h"
#include "sound/decoder.h"

namespace koromi::sound {

namespace {

// Each mix_block call mixes at most this many frames, and thread_main runs one pass() before each
// block, so requests, fades and refills act at this granularity; at an output rate of 48000 it
// would be 240 frames.
constexpr size_t kBlockFrames = kOutputRate / 200;   // 5 ms: one pass per block
// Device runs top up only the shortfall below this many queued frames, never a whole new lead.
constexpr uint64_t kDeviceLead = kOutputRate / 100;  // 10 ms queued ahead of a device
constexpr auto kDeviceWake = std::chrono::milliseconds(2);
// Counted as consecutive 1 ms waits; once it is reached, the block is mixed whether or not the
// stream has caught up.
constexpr int kStreamPatienceMs = 3000;  // driven runs: how long to wait for a stream's producer

// The tree's release callback, so that freeing a node or the whole tree also deletes the record it
// owns.
void release_record(ObjectNode& node, void*) {
  delete static_cast<SoundRecord*>(node.payload);
  node.payload = nullptr;
}

// Maps the 0..512 pan scale (256 centre) to signed hundredths of a decibel, with negative values
// toward the left. The distance from the near edge is read as a volume: p = 128 gives c = 128 and
// 4000 x log10(0.5), about -1204, so the result is -1204; p = 384 gives +1204; p = 0 gives -10000
// (left only). Values outside 0..512 fall back to centre.
int32_t pan_to_hundredths_db(int64_t p) {
  if (p < 0 || p > 512) p = 256;
  const int64_t c = p <= 256 ? p : 512 - p;
  const int32_t a = volume_to_hundredths_db(c);
  return p <= 256 ? a : -a;
}

}  // namespace

// The root gets no record; "S0" is created directly under it as a set.
Sound::Sound(Context& ctx, int sound_mode) : m_ctx(ctx), m_sound_mode(sound_mode) {
  m_tree = std::make_unique<ObjectTree>(ctx.errors, release_record, nullptr);
  m_tree->root()->payload = nullptr;
  m_base = create("S0", NodeKind::Set);
  m_queue.resize(kQueueEntries);
}

// stop() ends the thread before the lock is taken and the tree is freed, so records are not
// deleted under a running pass. The tree goes before the mixer because each record's Voice holds a
// reference to the mixer.
Sound::~Sound() {
  stop();
  std::lock_guard<std::mutex> hold(m_lock);
  m_tree.reset();
  m_mixer.reset();
}

// A record is attached only when the tree actually made the node; a null node is returned as it
// came.
ObjectNode* Sound::create(std::string_view path, NodeKind kind) {
  ObjectNode* node = m_tree->create_node(m_tree->root(), path, kind, 1);
  if (node) node->payload = new SoundRecord();
  return node;
}

// ---------------------------------------------------------------- start and stop

int Sound::start(const SoundOutputChoice& output, uint32_t watchdog_ms) {
  // Kept for the sound thread, which reads the kind, capture path and driven flag from it.
  m_choice = output;
  // The audio subsystem starts here, on the main thread; the sound thread only opens the
  // device (which the watchdog covers, as a device can hang).
  if (!m_opener && sound_mode() != 0 && m_choice.kind == SoundOutputChoice::Kind::Device)
    m_device_audio = platform::start_device_audio(m_device_error);
  // Taken before the thread starts, so the first advance_to step is measured from here.
  if (m_ctx.host) m_clock_origin = m_ctx.host->clock().now_ms();
  m_thread = std::thread(&Sound::thread_main, this);
  const auto began = std::chrono::steady_clock::now();
  // Polls every 1 ms until the thread reports state 0. The watchdog counts only while
  // m_output_ready is unset, so once the output is open the wait has no limit.
  for (;;) {
    if (m_thread_state.load() == 0) break;
    if (!m_output_ready.load() && std::chrono::steady_clock::now() - began >= std::chrono::milliseconds(watchdog_ms)) {
      // Setting quit and state 1 makes stop() detach the hung thread instead of joining it, and
      // makes wait() return at once.
      m_watchdog_fired = true;
      m_quit.store(true);
      m_thread_state.store(1);
      if (m_ctx.host) {
        platform::MessageBoxRequest box;
        box.text = "DirectSoundの初期化でフリーズを検出しました。\r\n強制的に終了します。";
        m_ctx.host->boxes().show(box);
      }
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // With sound mode 0 there is no keep-alive record.
  if (sound_mode() == 0) return 0;
  ObjectNode* keep = nullptr;
  {
    std::lock_guard<std::mutex> hold(m_lock);
    // The tag makes load_file build its data with make_keep_alive_file instead of reading a file,
    // and the name " " is not empty, so Load and Play accept it.
    keep = create("ROOT", NodeKind::Leaf);
    if (!keep) return -1;
    SoundRecord& r = *record(keep);
    r.tag = kKeepAliveTag;
    r.file_name = " ";
    r.file_kind = FileKind::Wav;
    m_keep_alive = keep;
  }
  request(keep, Request::VolumeNow, {}, 2);
  request(keep, Request::Load, " ");
  // Entries execute in queue order, so waiting on the Play ticket also covers the VolumeNow and
  // Load entries posted before it.
  wait(request(keep, Request::Play, {}, 0));
  return 0;
}

void Sound::stop() {
  if (!m_thread.joinable()) return;
  m_quit.store(true);
  {
    std::lock_guard<std::mutex> hold(m_lock);
    // The thread checks its wake predicate while holding the lock, so a notify sent under the lock
    // cannot fall between that check and its sleep.
    m_wake.notify_all();
  }
  // A thread that hung while opening the device cannot be joined; the process is ending.
  if (m_watchdog_fired) {
    m_thread.detach();
    return;
  }
  m_thread.join();
  // Device audio ends only after the join, because the thread writes to the output until it exits.
  if (m_device_audio) platform::end_device_audio();
  m_device_audio = false;
}

// ---------------------------------------------------------------- script thread

uint64_t Sound::request(ObjectNode* node, Request code, std::string_view name, int32_t parameter) {
  std::unique_lock<std::mutex> lk(m_lock);
  bool waited = false;
  // The ring is full when advancing the write index would meet the read index; one slot always
  // stays empty, so read == write means empty.
  while ((m_write + 1) % int(m_queue.size()) == m_read) {
    // The first full queue is reported once, with the lock dropped around the reporter call, and
    // then the queue is checked again.
    if (!m_overrun_reported) {
      m_overrun_reported = true;
      lk.unlock();
      if (m_ctx.errors) m_ctx.errors->report(kErrorQueueFull, Stop::No);
      lk.lock();
      continue;
    }
    if (m_thread_state.load() != 0) {
      // Nobody drains the ring: it grows instead of losing what is waiting.
      std::vector<Entry> grown(m_queue.size() * 2);
      int n = 0;
      // Copies the waiting entries in order from m_read to m_write into the front of a ring twice
      // the size.
      for (int i = m_read; i != m_write; i = (i + 1) % int(m_queue.size())) grown[size_t(n++)] = m_queue[size_t(i)];
      m_queue = std::move(grown);
      m_read = 0;
      m_write = n;
      break;
    }
    // While the thread runs, the caller wakes it and waits in 1 ms steps for it to drain entries.
    waited = true;
    m_wake.notify_one();
    m_progress.wait_for(lk, std::chrono::milliseconds(1));
  }
  // The report flag re-arms only after a request that did not have to wait, so a run of full-queue
  // waits reports once.
  if (!waited) m_overrun_reported = false;
  Entry& e = m_queue[size_t(m_write)];
  e.node = node;
  e.code = code;
  // Names longer than the entry's buffer are cut so that the terminator still fits.
  const size_t n = std::min(name.size(), sizeof e.name - 1);
  if (n != 0) std::memcpy(e.name, name.data(), n);  // an empty view may carry no pointer
  e.name[n] = '\0';
  e.parameter = parameter;
  m_write = (m_write + 1) % int(m_queue.size());
  // The ticket is the number of entries written before this one. wait(ticket) returns once m_done
  // exceeds it: the first request gets ticket 0 and is done when m_done reaches 1.
  const uint64_t ticket = m_written++;
  m_wake.notify_one();
  return ticket;
}

void Sound::wait(uint64_t ticket) {
  std::unique_lock<std::mutex> lk(m_lock);
  while (m_done.load() <= ticket) {
    // A thread that is not running never drains the queue, so the caller is not kept waiting for
    // it.
    if (m_thread_state.load() != 0) return;
    m_wake.notify_one();
    m_progress.wait_for(lk, std::chrono::milliseconds(1));
  }
}

void Sound::advance_to(uint32_t clock_ms) {
  if (!m_choice.driven || !running()) return;
  // The frame clock wraps at 2^32 ms; the steps between calls do not.
  const uint32_t step = clock_ms - m_clock_origin;
  m_clock_origin = clock_ms;
  // Each step's frame count is truncated on its own; at a rate of 44100, a 1 ms step adds 44
  // frames.
  const uint64_t target = m_step_target.load() + uint64_t(step) * kOutputRate / 1000;
  std::unique_lock<std::mutex> lk(m_lock);
  m_step_target.store(target);
  m_wake.notify_one();
  while (m_mixed_frames.load() < target && running()) m_progress.wait_for(lk, std::chrono::milliseconds(5));
}

// The stream gets its own Voice with a 16-bit PCM format at the stream's rate and channel count,
// and a buffer of one second.
bool Sound::attach_stream(const std::shared_ptr<AudioStream>& stream, uint32_t start_clock_ms) {
  if (!stream || sound_mode() == 0 || !running()) return false;
  if (stream->channels() < 1 || stream->channels() > 2 || stream->rate() == 0 || stream->rate() > 384000) return false;
  std::lock_guard<std::mutex> hold(m_lock);
  if (!m_mixer) return false;
  WaveFormat f;
  f.channels = uint16_t(stream->channels());
  f.samples_per_second = stream->rate();
  f.bits_per_sample = 16;
  f.block_align = uint16_t(2 * f.channels);
  f.average_bytes_per_second = f.samples_per_second * f.block_align;
  auto voice = std::make_unique<Voice>(*m_mixer, f, f.average_bytes_per_second);
  uint64_t delay = 0;
  if (m_choice.driven) {
    // The frame the mixer reaches at that clock: what is mixed so far plus the steps the
    // frame clock has taken since it was last handed over.
    const uint64_t at = m_step_target.load() + uint64_t(uint32_t(start_clock_ms - m_clock_origin)) * kOutputRate / 1000;
    const uint64_t mixed = m_mixed_frames.load();
    if (at > mixed) delay = at - mixed;
  }
  voice->begin_stream(delay);
  voice->set_volume(volume_to_hundredths_db(stream->volume()));
  stream->set_attached(true);
  m_streams.push_back({stream, std::move(voice)});
  return true;
}

// Closed streams are detached and erased, and the index is not advanced so that the next stream
// moves into that slot.
void Sound::serve_streams() {
  for (size_t i = 0; i < m_streams.size();) {
    StreamVoice& sv = m_streams[i];
    AudioStream& s = *sv.stream;
    Voice& v = *sv.voice;
    if (s.closed()) {
      s.set_attached(false);
      m_streams.erase(m_streams.begin() + std::ptrdiff_t(i));
      continue;
    }
    const size_t ch = size_t(s.channels());
    for (;;) {
      // Frames are pulled in chunks of at most 4096, limited by the ring's room; the loop stops
      // when the ring is full or the producer has nothing queued.
      const size_t room = std::min<size_t>(v.stream_room(), 4096);
      if (room == 0) break;
      if (m_stream_buffer.size() < room * ch) m_stream_buffer.resize(room * ch);
      const size_t got = s.take(m_stream_buffer.data(), room);
      if (got == 0) break;
      v.stream_write(m_stream_buffer.data(), uint32_t(got));
    }
    // The stream is ended only when the producer has finished, nothing is left queued, and the
    // ring has more than 64 frames free.
    if (s.finished() && s.queued() == 0 && v.stream_room() > 64) v.stream_end();
    s.set_played(v.stream_played());
    if (v.stream_drained()) s.set_drained();
    // During the all-pause, stream voices are muted through their volume; they are not paused.
    v.set_volume(m_all_paused ? kVolumeFloor : volume_to_hundredths_db(s.volume()));
    ++i;
  }
}

// Serves the streams first, so frames produced since the last pass count toward readiness.
bool Sound::streams_starved(size_t frames) {
  serve_streams();
  for (const StreamVoice& sv : m_streams)
    if (!sv.voice->stream_ready(frames, m_mixer->rate())) return true;
  return false;
}

void Sound::release_streams() {
  for (StreamVoice& sv : m_streams) sv.stream->set_attached(false);
  m_streams.clear();
}

// These atomics are read by the sound thread in background_pause at the start of the next pass.
void Sound::set_focus(bool background_paused, bool window_active, bool keep_running) {
  m_background.store(background_paused);
  m_active.store(window_active);
  m_keep_running.store(keep_running);
}

// ---------------------------------------------------------------- sound thread

void Sound::open_output() {
  std::string error;
  std::unique_ptr<platform::AudioOutput> out;
  // An installed opener takes precedence over the choice's own kind.
  if (m_opener) {
    out = m_opener(m_choice, error);
  } else if (sound_mode() != 0) {
    switch (m_choice.kind) {
      case SoundOutputChoice::Kind::Device:
        if (m_device_audio)
          out = platform::open_device_audio_output(kOutputRate, error);
        else
          error = m_device_error;
        break;
      case SoundOutputChoice::Kind::Capture:
        out = platform::open_wav_audio_output(m_choice.capture_path, kOutputRate, error);
        break;
      case SoundOutputChoice::Kind::Null:
        out = platform::make_null_audio_output(kOutputRate);
        break;
    }
  }
  if (!out) {
    if (sound_mode() != 0)
      std::fprintf(stderr, "koromi: no sound output (%s); the game runs on without sound\n", error.c_str());
    // Every failure ends in a null output, so the thread always has an output to write to.
    out = platform::make_null_audio_output(kOutputRate);
  }
  std::lock_guard<std::mutex> hold(m_lock);
  // The mixer runs at the rate the output reports, which is not necessarily kOutputRate.
  m_mixer = std::make_unique<Mixer>(out->rate());
  m_output = std::move(out);
  m_mix_buffer.assign(kBlockFrames * 2, 0.0f);
  // Once this flag is set, start()'s watchdog stops counting.
  m_output_ready.store(true);
}

void Sound::thread_main() {
  open_output();
  {
    std::lock_guard<std::mutex> hold(m_lock);
    // When the watchdog has already given up, the thread leaves without reporting state 0.
    if (m_quit.load()) return;
    m_thread_state.store(0);
  }
  m_progress.notify_all();
  const auto wall_start = std::chrono::steady_clock::now();
  const bool device = m_output->realtime();
  std::unique_lock<std::mutex> lk(m_lock);
  while (!m_quit.load()) {
    const bool queue_empty = m_read == m_write;
    // Device runs wake every 2 ms to keep the lead topped up; other runs wake every 3 ms while
    // requests are waiting and every 20 ms when the queue is empty. The predicate ends the wait
    // early for a request, for quit, or for a new driven target.
    const auto timeout = device ? kDeviceWake : std::chrono::milliseconds(queue_empty ? 20 : 3);
    m_wake.wait_for(lk, timeout, [&] {
      return m_quit.load() || m_read != m_write || (m_choice.driven && m_mixed_frames.load() < m_step_target.load());
    });
    if (m_quit.load()) break;
    drain_queue();
    uint64_t target = m_mixed_frames.load();
    if (m_choice.driven) {
      target = m_step_target.load();
    } else if (device) {
      const uint64_t queued = m_output->queued_frames();
      if (queued < kDeviceLead) target += kDeviceLead - queued;
    } else {
      const auto ms =
          std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - wall_start);
      // Without a device, mixing follows wall time since the thread started: 1500 ms in, the
      // target is 1.5 seconds of frames.
      target = uint64_t(ms.count()) * kOutputRate / 1000;
    }
    int starved_ms = 0;
    while (m_mixed_frames.load() < target && !m_quit.load()) {
      const size_t block = size_t(std::min<uint64_t>(kBlockFrames, target - m_mixed_frames.load()));
      // A driven run waits for a producer (a movie's decoder) that is behind, so that its
      // sound lands where its clock says every time; a stuck producer is given up on.
      if (m_choice.driven && starved_ms < kStreamPatienceMs && streams_starved(block)) {
        // The wait releases the lock, so the producer and the script thread can move on meanwhile.
        m_wake.wait_for(lk, std::chrono::milliseconds(1));
        ++starved_ms;
        continue;
      }
      // The patience counter covers consecutive waits only; each mixed block resets it.
      starved_ms = 0;
      pass();
      mix_block(block);
    }
    m_progress.notify_all();
  }
  // Quit: every buffer and file goes.
  release_streams();
  // Releases every record in the tree on quit.
  for_each_node(m_tree->root(), [&](ObjectNode* n) {
    if (SoundRecord* r = record(n)) release_sound(*r);
  });
  m_output.reset();
  m_thread_state.store(1);
  m_progress.notify_all();
}

int64_t Sound::now() const {
  // Milliseconds of mixed audio, truncated: 96000 frames at 48000 give 2000.
  return int64_t(m_mixed_frames.load() * 1000 / uint64_t(m_mixer ? m_mixer->rate() : kOutputRate));
}

void Sound::mix_block(size_t frames) {
  if (frames == 0) return;
  if (m_mix_buffer.size() < frames * 2) m_mix_buffer.resize(frames * 2);
  m_mixer->mix(m_mix_buffer.data(), frames);
  if (!m_output->write(m_mix_buffer.data(), frames)) {
    std::fprintf(stderr, "koromi: the sound output (%s) failed; sound goes on unheard\n", m_output->name());
    // After a failed write the frames are still counted, so the clock and the fades go on against
    // a null output at the same rate.
    m_output = platform::make_null_audio_output(m_mixer->rate());
  }
  m_mixed_frames.fetch_add(frames);
}

void Sound::drain_queue() {
  bool any = false;
  while (m_read != m_write) {
    // The entry is copied out before the read index moves. Entries with a null node are not
    // executed but still count as done, so their tickets can be waited on.
    const Entry e = m_queue[size_t(m_read)];
    m_read = (m_read + 1) % int(m_queue.size());
    if (e.node) execute(e);
    m_done.fetch_add(1);
    any = true;
  }
  if (any) m_progress.notify_all();
}

// Post-order: each child's subtree is visited before the child itself, and the node passed in is
// not visited, so callers that need it handle it themselves.
void Sound::for_each_node(ObjectNode* node, const std::function<void(ObjectNode*)>& fn) {
  for (ObjectNode* c = node->first_child; c; c = c->next_sibling) {
    for_each_node(c, fn);
    fn(c);
  }
}

// Order matters: the background pause comes before the queued requests, all fades run before any
// cursor tracking, and m_last_pass_ms is recorded for fades() to freeze paused fade clocks on the
// next pass.
void Sound::pass() {
  background_pause();
  drain_queue();
  ObjectNode* root = m_tree->root();
  for_each_node(root, [&](ObjectNode* n) { fades(n); });
  for_each_node(root, [&](ObjectNode* n) { track_and_refill(n); });
  serve_streams();
  m_last_pass_ms = now();
}

void Sound::log_failure(const SoundRecord& rec, int code) {
  std::fprintf(stderr, "koromi: sound \"%s\" not played: %.*s (%d)\n", rec.file_name.c_str(),
               int(decode_error_text(code).size()), decode_error_text(code).data(), code);
}

// ---------------------------------------------------------------- requests

int Sound::load_file(SoundRecord& rec) {
  if (rec.tag == kKeepAliveTag) return make_keep_alive_file(rec);
  std::vector<uint8_t> bytes;
  // kUnreadable is returned both when no reader is installed and when the reader fails.
  if (!m_reader || m_reader(rec.file_name, bytes) != 0) return kUnreadable;
  return take_file(rec, std::move(bytes));
}

void Sound::stop_and_release(SoundRecord& rec) {
  release_sound(rec);
  rec.suspended = false;
  rec.state = kIdle;
}

void Sound::do_load(ObjectNode* node, const std::string& name) {
  SoundRecord& r = *record(node);
  // A Load on a record that is not idle only stops and releases it; the new name is not taken, so
  // a second Load is needed.
  if (r.state != kIdle) {
    stop_and_release(r);
    return;
  }
  r.file_name = name.substr(0, 255);
  r.pan = r.speed = 256;
  r.position = r.start_position = r.loop_start = r.loop_end = 0;
  r.pending_loop_start = r.pending_loop_end = 0;
  r.decoder_passes_left = 0;
  r.half_to_fill = 1;
  release_sound(r);
  int e = load_file(r);
  if (e == 0) e = open_sound(r, *m_mixer);
  if (e != 0) {
    log_failure(r, e);
    release_sound(r);
    return;
  }
  r.state = kLoaded;
}

void Sound::do_play(ObjectNode* node, int32_t t) {
  SoundRecord& r = *record(node);
  // The divisor guards fade times of zero or less. Rates are volume units per millisecond times
  // 1024: a target of 256 over 1000 ms gives 262, and after 500 ms the volume is 500 x 262 / 1024
  // = 127.
  const int64_t divisor = t > 0 ? t : 1;
  r.fade_time = t;
  switch (r.state) {
    case kIdle: {
      if (r.file_name.empty() || node->is_set()) return;
      r.position = 0;
      r.silence_to_insert = 0;
      r.fade_start_tick = now();
      release_sound(r);
      // The loop points and start position are saved before the load and put back afterwards: a
      // loop end only when it is positive and below the new length, the others only when they are
      // below it, else 0.
      const int64_t loop_start = r.loop_start, loop_end = r.loop_end, start = r.start_position;
      int e = load_file(r);
      if (e == 0) e = open_sound(r, *m_mixer);
      if (e != 0) {
        log_failure(r, e);
        release_sound(r);
        return;
      }
      // A replay keeps the loop points the script set, where they still fit the sound.
      if (loop_end > 0 && loop_end < r.length) r.loop_end = loop_end;
      r.loop_start = loop_start < r.length ? loop_start : 0;
      r.start_position = start < r.length ? start : 0;
      r.state = kLoaded;
      [[fallthrough]];
    }
    case kLoaded: {
      if (!r.voice) return;
      r.half_to_fill = 1;
      r.position = 0;
      r.last_cursor = 0;
      r.carry_length = 0;
      r.silence_to_insert = 0;
      r.fade_start_tick = now();
      // The start position is used only when it lies before the loop end.
      const int64_t start = r.start_position < r.loop_end ? r.start_position : 0;
      int e = seek_sound(r, start);
      r.position = r.decoded_bytes;
      r.write_offset = 0;
      if (e == 0) e = fill_half(r);
      if (e != 0) {
        log_failure(r, e);
        stop_and_release(r);
        return;
      }
      r.voice->set_play_cursor(0);
      // The voice starts silent at its new position, and fades() raises its volume from 0 toward
      // fade_target.
      r.voice->set_volume(kVolumeFloor);
      apply_pan(r);
      apply_speed(r);
      r.voice->play();
      r.fade_start_volume = 0;
      r.fade_rate = r.fade_target * 1024 / divisor;
      r.state = kFading;
      return;
    }
    case kFading:
      r.fade_start_tick = now();
      r.fade_start_volume = r.volume;
      // A Play during a fade restarts the fade from the current volume, at a rate scaled from the
      // previous target to the current one.
      r.fade_rate = (r.fade_target - r.previous_target) * 1024 / divisor;
      return;
    case kSteady:
      r.fade_start_tick = now();
      r.fade_start_volume = r.volume;
      r.fade_rate = (r.fade_target - r.volume) * 1024 / divisor;
      r.state = kFading;
      return;
    case kFadingOut:
      // A Play during a fade-out stops the sound.
      stop_and_release(r);
      return;
    default:
      return;
  }
}

void Sound::do_fade_out(SoundRecord& r, int32_t t) {
  if (r.state < kFading) return;
  const int64_t divisor = t > 0 ? t : 1;
  r.fade_time = t;
  r.fade_start_tick = now();
  r.fade_start_volume = r.volume;
  // The rate drops from the previous target while fading and from the current volume when steady.
  // Volume 200 over 500 ms gives -409, which reaches 0 after about 500 ms.
  r.fade_rate = -(r.state == kFading ? r.previous_target : r.volume) * 1024 / divisor;
  r.fade_target = 0;
  r.state = kFadingOut;
}

void Sound::execute(const Entry& e) {
  ObjectNode* node = e.node;
  SoundRecord* rp = record(node);
  if (!rp) return;
  SoundRecord& r = *rp;
  const int32_t p = e.parameter;
  // Requests gated on this are ignored for idle records.
  const bool loaded = r.state != kIdle;
  switch (e.code) {
    case Request::Load:
      do_load(node, e.name);
      break;
    case Request::Play:
      do_play(node, p);
      break;
    case Request::Pause:
      r.paused = p;
      if (p == 1)
        pause_tree(node);
      else
        resume_tree(node);
      break;
    case Request::FadeOut:
      do_fade_out(r, p);
      break;
    case Request::VolumeNow:
      r.volume = r.previous_target = r.fade_target = p;
      apply_volume(node, p);
      break;
    case Request::VolumeTarget:
      r.previous_target = r.fade_target;
      r.fade_target = p;
      break;
    case Request::Passes:
      if (loaded) r.decoder_passes_left = p;
      break;
    case Request::LoopEnd:
      // A loop end beyond the length is clamped to it, whereas start positions and loop starts
      // beyond the length become 0.
      if (loaded) r.loop_end = p < r.length ? p : r.length;
      break;
    case Request::StartPosition:
      if (loaded) r.start_position = p < r.length ? p : 0;
      break;
    case Request::LoopStart:
      if (loaded) r.loop_start = p < r.length ? p : 0;
      break;
    case Request::Pan:
      if (loaded) {
        r.pan = p;
        apply_pan(r);
      }
      break;
    case Request::Speed:
      if (loaded) {
        r.speed = p;
        apply_speed(r);
      }
      break;
    case Request::Check:
      // Does nothing, but its ticket still serves as a point to wait on.
      break;
    case Request::Release:
      if (loaded) {
        r.file_name.clear();
        stop_and_release(r);
      }
      break;
  }
}

// ---------------------------------------------------------------- volume, pan, speed

int64_t Sound::group_factor(ObjectNode* node) const {
  // Objects directly under the root get unity (256); otherwise the parent's effective volume,
  // which recurses up the chain of groups.
  ObjectNode* parent = node->parent;
  if (!parent || parent == m_tree->root()) return 256;
  return effective_volume(parent);
}

int64_t Sound::effective_volume(ObjectNode* node) const {
  const SoundRecord* r = record(node);
  if (!r) return 256;
  // Volumes are scaled so that 256 is unity: an object at 128 in a group at 128 under the root
  // gives (128 x 128) >> 8 = 64, and a disabled node gives 0.
  return ((r->enabled == 1 ? r->volume : 0) * group_factor(node)) >> 8;
}

void Sound::apply_volume(ObjectNode* node, int64_t v) {
  SoundRecord* r = record(node);
  if (!r) return;
  // A set has no voice of its own; each child is re-applied from its stored volume, and nested
  // sets recurse.
  if (node->is_set()) {
    for (ObjectNode* c = node->first_child; c; c = c->next_sibling) {
      SoundRecord* cr = record(c);
      if (!cr) continue;
      if (c->is_set())
        apply_volume(c, cr->volume);
      else if (cr->voice)
        cr->voice->set_volume(volume_to_hundredths_db(effective_volume(c)));
    }
    return;
  }
  // A disabled object is muted as well as one in a disabled group.
  const int64_t own = r->enabled == 1 ? v : 0;
  // Uses v rather than the stored volume, so fades() can apply a value before storing it.
  if (r->voice) r->voice->set_volume(volume_to_hundredths_db((own * group_factor(node)) >> 8));
}

void Sound::apply_pan(SoundRecord& r) {
  if (r.voice) r.voice->set_pan(pan_to_hundredths_db(r.pan));
}

void Sound::apply_speed(SoundRecord& r) {
  if (!r.voice) return;
  // Speed 0..512 maps the frequency from half to one and a half times the format's rate: at 44100,
  // a speed of 512 gives 44100 + 256 x 22050 / 256 = 66150 and a speed of 0 gives 22050. Values
  // outside that range count as 256.
  const int64_t s = r.speed < 0 || r.speed > 512 ? 256 : r.speed;
  const int64_t f = r.format.samples_per_second;
  r.voice->set_frequency(uint32_t(f + (s - 256) * (f / 2) / 256));
}

// ---------------------------------------------------------------- pause and resume

void Sound::pause_object(SoundRecord& r) {
  if (r.state < kFading || r.suspended) return;
  if (r.voice) {
    // The cursor distance since the last tracking is added first, wrapping at the buffer size:
    // last 60000, cursor 4000 and a buffer of 88200 give 32200. The position is then exact when
    // the buffer is released.
    const uint32_t cursor = r.voice->play_cursor();
    int64_t delta = int64_t(cursor) - int64_t(r.last_cursor);
    if (delta < 0) delta += r.buffer_size;
    r.position += delta;
    r.last_cursor = cursor;
  }
  release_buffer(r);
  r.pause_time = uint32_t(now());
  r.suspended = true;
}

bool Sound::chain_allows_play(ObjectNode* node) const {
  if (m_all_paused) return false;
  // Walks the node and each ancestor up to the root; any disabled or paused one blocks playing.
  for (ObjectNode* n = node; n && n != m_tree->root(); n = n->parent) {
    const SoundRecord* r = record(n);
    if (r && (r->enabled != 1 || r->paused != 0)) return false;
  }
  return true;
}

void Sound::resume_object(ObjectNode* node) {
  SoundRecord& r = *record(node);
  if (r.state < kFading || !r.suspended || !chain_allows_play(node)) return;
  // The byte position becomes a start time in milliseconds: 132300 bytes at 88200 bytes per second
  // give 1500 ms.
  r.start_position = r.bytes_per_second > 0 ? r.position * 1000 / r.bytes_per_second : 0;
  r.position = r.last_cursor = 0;
  r.carry_length = 0;
  r.silence_to_insert = 0;
  const int64_t loop_end = r.loop_end;
  // The loop end is saved around open_sound and put back afterwards; the start position is reset
  // when it lies at or past it.
  int e = open_sound(r, *m_mixer);
  r.loop_end = loop_end;
  if (r.start_position >= r.loop_end) r.start_position = 0;
  if (e == 0) e = seek_sound(r, r.start_position);
  // Positions count from the start of the sound, as after a play, so that the loop end
  // and the passes are met where the sound really is.
  r.position = r.decoded_bytes;
  r.half_to_fill = 1;
  r.write_offset = 0;
  if (e == 0) e = fill_half(r);
  if (e != 0) {
    log_failure(r, e);
    stop_and_release(r);
    return;
  }
  r.voice->set_play_cursor(0);
  // The fade target is applied directly, with no fade in.
  apply_volume(node, r.fade_target);
  apply_pan(r);
  apply_speed(r);
  r.voice->play();
  r.pause_time = 0;
  r.suspended = false;
}

void Sound::pause_tree(ObjectNode* node) {
  // The node itself first, then every node below it.
  if (SoundRecord* r = record(node)) pause_object(*r);
  for_each_node(node, [&](ObjectNode* n) {
    if (SoundRecord* r = record(n)) pause_object(*r);
  });
}

void Sound::resume_tree(ObjectNode* node) {
  // Only non-set nodes are resumed, because sets hold no voice.
  if (record(node) && !node->is_set()) resume_object(node);
  for_each_node(node, [&](ObjectNode* n) {
    if (record(n) && !n->is_set()) resume_object(n);
  });
}

void Sound::background_pause() {
  const bool f = m_background.load(), a = m_active.load(), k = m_keep_running.load();
  bool pause = false, resume = false;
  // Without keep_running, a background pause or an inactive window pauses everything, and only
  // both clearing resumes. With keep_running, only the background flag counts.
  if (!k) {
    if (f || (!a && !m_all_paused))
      pause = true;
    else if (!f && a && m_all_paused)
      resume = true;
  } else {
    if (f && !m_all_paused)
      pause = true;
    else if (!f && m_all_paused)
      resume = true;
  }
  if (pause) {
    m_all_paused = true;
    pause_tree(m_tree->root());
  } else if (resume) {
    m_all_paused = false;
    resume_tree(m_tree->root());
  }
}

// ---------------------------------------------------------------- fades, tracking, refill

void Sound::fades(ObjectNode* node) {
  SoundRecord* rp = record(node);
  if (!rp) return;
  SoundRecord& r = *rp;
  if (r.state != kFading && r.state != kFadingOut) return;
  const int64_t t = now();
  if (r.suspended || r.paused || m_all_paused) {
    // Moving the start tick forward by the time since the last pass keeps the paused time out of
    // the elapsed time.
    r.fade_start_tick += t - m_last_pass_ms;  // the fade clock stands still
    return;
  }
  const int64_t elapsed = t - r.fade_start_tick;
  if (r.state == kFading && elapsed < 0) {
    // Before the start tick, a fading voice plays at volume 2 scaled by its group factor.
    if (r.voice) r.voice->set_volume(volume_to_hundredths_db(2 * group_factor(node) / 256));
  } else {
    int64_t v = elapsed * r.fade_rate / 1024 + r.fade_start_volume;
    // A rate of 0 (a target reached already, or too close for a step) ends the fade.
    if ((r.fade_rate >= 0 && v >= r.fade_target) || (r.fade_rate <= 0 && v <= r.fade_target)) {
      v = r.fade_target;
      r.fade_ended = true;
    }
    apply_volume(node, v);
    r.volume = v;
  }
  if (!r.fade_ended) return;
  r.fade_ended = false;
  if (r.state == kFading) {
    r.state = kSteady;
  } else {
    // After a finished fade-out, the volumes are reset to unity for the next play and the buffer
    // is released.
    r.volume = 256;
    r.fade_start_volume = 0;
    r.fade_target = r.previous_target = 256;
    stop_and_release(r);
  }
}

void Sound::track_and_refill(ObjectNode* node) {
  SoundRecord* rp = record(node);
  if (!rp) return;
  SoundRecord& r = *rp;
  if (r.state < kFading || r.suspended || !r.voice || r.bytes_per_second <= 0) return;
  const int64_t bps = r.bytes_per_second;
  uint32_t cursor = r.voice->play_cursor();
  // Progress is counted in bytes, wrapping at the buffer size as in pause_object.
  int64_t delta = int64_t(cursor) - int64_t(r.last_cursor);
  if (delta < 0) delta += r.buffer_size;
  r.last_cursor = cursor;
  const int64_t p = r.position + delta;
  // Pending loop points take precedence over the current ones and are cleared once they are used.
  const int64_t end = r.pending_loop_end != 0 ? r.pending_loop_end : r.loop_end;
  const int64_t restart = r.pending_loop_end != 0 ? r.pending_loop_start : r.loop_start;
  // Compared in milliseconds: the byte position times 1000 divided by the bytes per second.
  if (p * 1000 / bps < end) {
    r.position = p;
  } else {
    r.pending_loop_start = r.pending_loop_end = 0;
    // plays_done only grows from 0, so a plays count of 0 never matches here and the sound loops
    // on.
    if (r.plays_done + 1 == r.plays) {
      r.plays = r.plays_done = r.position = 0;
      stop_and_release(r);
      return;
    }
    ++r.plays_done;
    // The restart time becomes bytes: 2000 ms at 176400 bytes per second gives 352800.
    r.position = restart * bps / 1000;
  }
  // Refill the half the cursor has left.
  const uint32_t half = r.buffer_size / 2;
  bool fill = false;
  // When the cursor enters the first half, the second half is refilled, and the reverse, so
  // writing stays one half ahead of the cursor.
  if (r.half_to_fill == 1 && cursor < half) {
    r.half_to_fill = 2;
    r.write_offset = half;
    fill = true;
  } else if (r.half_to_fill == 2 && cursor >= half) {
    r.half_to_fill = 1;
    r.write_offset = 0;
    fill = true;
  }
  if (fill) {
    if (int e = fill_half(r); e != 0) {
      // A stream that breaks off stops instead of repeating its last second for ever.
      log_failure(r, e);
      stop_and_release(r);
    }
  }
}

}  // namespace koromi::sound
