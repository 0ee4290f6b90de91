/*
 * The script side of the sound commands: each handler resolves a script name to a node in the
 * sound tree under "S0" and turns the given arguments into requests on the sound thread's queue.
 * Record fields the script side sets itself (file kind, enabled, plays) are written under the
 * sound lock before the matching request is queued. Load, play with 1, pause and release wait for
 * their ticket; the other requests are queued and left to run in queue order. Delete releases
 * every object below a node before the nodes are freed, and query reads one record under the lock
 * and writes answers into a script variable.
 */
#include "sound/sound_commands.h"

#include <mutex>
#include <string>

#include "core/context.h"
#include "core/error_reporter.h"
#include "data/file_layer.h"
#include "format/kmbin_command_table.h"
#include "format/kpf.h"
#include "sound/sound.h"
#include "vm/vm.h"

namespace koromi::sound {

namespace {

// The sound command's number, used to name the command in the not-a-sound message.
constexpr int kSoundCommand = 89;
constexpr int kSoundDeleteCommand = 90;
constexpr int kSoundQueryCommand = 91;
constexpr int kErrorGroupWithFile = 101292;
constexpr int kErrorNotSound = 100030;

using format::kmbin::arg_id;
using format::kmbin::Cmd;

// Argument ids of the sound command.
enum SoundArg {
  kPath = arg_id(Cmd::kSound, "path"),
  kEnabled = arg_id(Cmd::kSound, "enabled"),
  kFile = arg_id(Cmd::kSound, "file"),
  kPlay = arg_id(Cmd::kSound, "play"),
  kPause = arg_id(Cmd::kSound, "pause"),
  kFade = arg_id(Cmd::kSound, "fade"),
  kStart = arg_id(Cmd::kSound, "start"),
  kLoopStart = arg_id(Cmd::kSound, "loop_start"),
  kLoopEnd = arg_id(Cmd::kSound, "loop_end"),
  kPlays = arg_id(Cmd::kSound, "plays"),
  kVolume = arg_id(Cmd::kSound, "volume"),
  kPan = arg_id(Cmd::kSound, "pan"),
  kSpeed = arg_id(Cmd::kSound, "speed"),
  kCheck = arg_id(Cmd::kSound, "check"),
};

// Argument ids of the query command.
enum QueryArg {
  kQueryLoaded = arg_id(Cmd::kSoundQuery, "loaded"),
  kQueryEnabled = arg_id(Cmd::kSoundQuery, "enabled"),
  kQueryPlaying = arg_id(Cmd::kSoundQuery, "playing"),
  kQueryPaused = arg_id(Cmd::kSoundQuery, "paused"),
  kQueryVolume = arg_id(Cmd::kSoundQuery, "volume"),
  kQueryPan = arg_id(Cmd::kSoundQuery, "pan"),
  kQuerySpeed = arg_id(Cmd::kSoundQuery, "speed"),
  kQueryFile = arg_id(Cmd::kSoundQuery, "file"),
  kQueryKind = arg_id(Cmd::kSoundQuery, "kind"),
  kQueryStart = arg_id(Cmd::kSoundQuery, "start"),
  kQueryLoopStart = arg_id(Cmd::kSoundQuery, "loop_start"),
  kQueryLoopEnd = arg_id(Cmd::kSoundQuery, "loop_end"),
  kQueryPlays = arg_id(Cmd::kSoundQuery, "plays"),
  kQueryPlaysDone = arg_id(Cmd::kSoundQuery, "plays_done"),
  kQueryPosition = arg_id(Cmd::kSoundQuery, "position"),
  kQueryLength = arg_id(Cmd::kSoundQuery, "length"),
  kQueryChannels = arg_id(Cmd::kSoundQuery, "channels"),
  kQueryBits = arg_id(Cmd::kSoundQuery, "bits"),
  kQueryRate = arg_id(Cmd::kSoundQuery, "rate"),
  kQueryLevel = arg_id(Cmd::kSoundQuery, "level"),
  kQueryLevel2 = arg_id(Cmd::kSoundQuery, "level2"),
  kQueryDecodeKind = arg_id(Cmd::kSoundQuery, "decode_kind"),
  kQueryInto = arg_id(Cmd::kSoundQuery, "into"),
};

// The node a script name stands for: its path from the root and whether it names a group.
struct Target {
  std::string path;
  bool group = false;
  ObjectNode* node = nullptr;
};

// False only when the name cannot be resolved; a name that resolves to no existing node returns
// true with t.node null. A resolve result of 1 marks a group, which is looked up as a set,
// anything else as an index.
bool find_target(Context& ctx, Sound& s, std::string_view name, Target& t) {
  const int r = resolve_object_path(t.path, name, "S0", SpacesInNames::Allowed, ctx.errors);
  if (r & kResolveFailed) return false;
  t.group = r == 1;
  t.node = find_node(s.tree().root(), t.path, t.group ? FindMode::Set : FindMode::Index);
  return true;
}

// Saturates a script integer into a request parameter, e.g. 5000000000 becomes 2147483647 and
// -5000000000 becomes INT32_MIN.
int32_t clamp32(int64_t v) { return int32_t(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); }

int cmd_sound(Context& ctx) {
  vm::Vm& vm = *ctx.vm;
  if (vm.decode_arguments(vm::Cmd::kSound) != 0) return -1;
  Sound* sp = ctx.sound;
  // No engine or no path is not an error: the command does nothing.
  if (!sp || !vm.given(kPath)) return 0;
  Sound& s = *sp;
  Target t;
  if (!find_target(ctx, s, vm.arg_text(kPath), t)) return -1;
  // A missing group is created only without a file; a missing object is created only when a file
  // is given, so a bare name never makes an empty object.
  if (!t.node) {
    if (t.group && vm.given(kFile)) return vm.fail(kErrorGroupWithFile);
    if (!t.group && !vm.given(kFile)) return 0;
    std::lock_guard<std::mutex> hold(s.lock());
    t.node = s.create(t.path, t.group ? NodeKind::Set : NodeKind::Leaf);
    if (!t.node) return -1;
  }
  // In mode 0 the node still exists, but no request is ever queued.
  if (s.sound_mode() == 0) return 0;
  ObjectNode* node = t.node;
  // The sound thread changes the state, so each read takes the lock.
  auto state = [&] {
    std::lock_guard<std::mutex> hold(s.lock());
    return Sound::record(node)->state;
  };

  if (vm.given(kFile) && !node->is_set()) {
    // A loaded or playing object is released, and the release waited for, before the new file is
    // looked up.
    if (state() != kIdle) s.wait(s.request(node, Request::Release));
    std::string resolved;
    data::FileRequest file;
    if (!ctx.files) return 0;
    const data::Lookup found =
        ctx.files->resolve_media_name(file, vm.arg_text(kFile), resolved, data::MediaClass::Sound);
    if (found != data::Lookup::Found) return 0;  // a sound that is not there is simply not loaded
    // The lookup's kind wins; otherwise the kind comes from the resolved name. Only WAV and Ogg
    // are accepted.
    const uint8_t kind = file.kind ? file.kind : data::FileLayer::kind_of(resolved);
    if (kind != format::kpf::kKindWav && kind != format::kpf::kKindOgg)
      return vm.fail_formatted(kErrorNotSound, {vm.command_name(kSoundCommand), resolved});
    {
      // Set before Load is queued, so the sound thread finds the kind when it carries the load
      // out.
      std::lock_guard<std::mutex> hold(s.lock());
      Sound::record(node)->file_kind = kind == format::kpf::kKindWav ? FileKind::Wav : FileKind::Ogg;
    }
    s.wait(s.request(node, Request::Load, resolved));
  }
  // The flag is stored directly, then the stored volume is queued again unchanged as VolumeNow.
  if (vm.given(kEnabled)) {
    int64_t volume;
    {
      std::lock_guard<std::mutex> hold(s.lock());
      SoundRecord& r = *Sound::record(node);
      r.enabled = vm.arg_int(kEnabled);
      volume = r.volume;
    }
    s.request(node, Request::VolumeNow, {}, clamp32(volume));
  }
  // Queued without waiting; queue order still puts them before a Play queued later in this same
  // command.
  if (vm.given(kStart)) s.request(node, Request::StartPosition, {}, clamp32(vm.arg_int(kStart)));
  if (vm.given(kLoopStart)) s.request(node, Request::LoopStart, {}, clamp32(vm.arg_int(kLoopStart)));
  if (vm.given(kLoopEnd)) s.request(node, Request::LoopEnd, {}, clamp32(vm.arg_int(kLoopEnd)));
  // Stored here as well, so a query right after reads the new count before the sound thread has
  // run Passes.
  if (vm.given(kPlays)) {
    {
      std::lock_guard<std::mutex> hold(s.lock());
      Sound::record(node)->plays = vm.arg_int(kPlays);
    }
    s.request(node, Request::Passes, {}, clamp32(vm.arg_int(kPlays)));
  }
  if (vm.given(kPan)) s.request(node, Request::Pan, {}, clamp32(vm.arg_int(kPan)));
  if (vm.given(kSpeed)) s.request(node, Request::Speed, {}, clamp32(vm.arg_int(kSpeed)));
  if (vm.given(kCheck)) s.request(node, Request::Check, {}, clamp32(vm.arg_int(kCheck)));
  // With play given the volume becomes the fade target; otherwise it is set at once.
  if (vm.given(kVolume))
    s.request(node, vm.given(kPlay) ? Request::VolumeTarget : Request::VolumeNow, {}, clamp32(vm.arg_int(kVolume)));
  if (vm.given(kPlay)) {
    // Play 1 waits for the Play request with the fade time (0 without fade); any other play value
    // queues a fade-out and returns.
    const int32_t fade = vm.given(kFade) ? clamp32(vm.arg_int(kFade)) : 0;
    if (vm.arg_int(kPlay) == 1)
      s.wait(s.request(node, Request::Play, {}, fade));
    else
      s.request(node, Request::FadeOut, {}, fade);
  }
  // Any pause value other than 1 means resume (0).
  if (vm.given(kPause)) s.wait(s.request(node, Request::Pause, {}, vm.arg_int(kPause) == 1 ? 1 : 0));
  return 0;
}

int cmd_sound_delete(Context& ctx) {
  vm::Vm& vm = *ctx.vm;
  if (vm.decode_arguments(vm::Cmd::kSoundDelete) != 0) return -1;
  Sound* sp = ctx.sound;
  if (!sp || !vm.given(kPath)) return 0;
  Sound& s = *sp;
  Target t;
  if (!find_target(ctx, s, vm.arg_text(kPath), t)) return -1;
  // Deleting a name with no node is not an error.
  if (!t.node) return 0;
  // The base set stays (plain names are made in it); deleting it empties it.
  const bool keep_node = t.node == s.base();
  // Every object below, depth first, then the node itself: released by the sound thread
  // before the nodes go, so no queued request can still point at them.
  std::vector<ObjectNode*> order;
  // Post-order: children before their parent, so each object is released before the set holding
  // it.
  auto collect = [&](auto& self, ObjectNode* n) -> void {
    for (ObjectNode* c = n->first_child; c; c = c->next_sibling) self(self, c);
    order.push_back(n);
  };
  {
    std::lock_guard<std::mutex> hold(s.lock());
    collect(collect, t.node);
  }
  // Tickets rise in queue order, so waiting on the last one waits for every release.
  uint64_t last = 0;
  bool any = false;
  for (ObjectNode* n : order) {
    last = s.request(n, Request::Release);
    any = true;
  }
  if (any) s.wait(last);
  // Nodes are freed only after the releases are done, under the lock.
  std::lock_guard<std::mutex> hold(s.lock());
  if (!keep_node) {
    s.tree().free_node(t.node);
    return 0;
  }
  while (t.node->first_child) s.tree().free_node(t.node->first_child);
  return 0;
}

int cmd_sound_query(Context& ctx) {
  vm::Vm& vm = *ctx.vm;
  if (vm.decode_arguments(vm::Cmd::kSoundQuery) != 0) return -1;
  // Without a target variable there is nothing to answer.
  if (!vm.given(kQueryInto)) return 0;
  const vm::ReferenceRegister target = vm.arg_ref(kQueryInto);
  const bool text_target = vm.variable_type(target.variable) == vm::VarType::Text;
  auto put = [&](int64_t v) { return vm.write_int(target.variable, target.offset, v); };
  auto put_text = [&](std::string_view v) { return vm.write_text(target.variable, target.offset, v); };
  Sound* sp = ctx.sound;
  Target t;
  if (sp && vm.given(kPath) && !find_target(ctx, *sp, vm.arg_text(kPath), t)) return -1;
  // No engine, no path, no node or no record answers an empty text or 0, by the target variable's
  // type.
  if (!sp || !t.node || !Sound::record(t.node)) return text_target ? put_text("") : put(0);
  Sound& s = *sp;
  std::unique_lock<std::mutex> hold(s.lock());
  const SoundRecord& r = *Sound::record(t.node);
  // Only the first given of these is answered, e.g. loaded and volume together write only loaded;
  // the lock is dropped before the variable is written.
  const int64_t exclusive[][2] = {
      {kQueryLoaded, r.file_kind != FileKind::None ? 1 : 0},
      {kQueryEnabled, r.enabled},
      {kQueryPlaying, r.state >= kFading ? 1 : 0},
      {kQueryPaused, r.paused},
      {kQueryVolume, r.volume},
      {kQueryPan, r.pan},
      {kQuerySpeed, r.speed},
  };
  for (const auto& row : exclusive) {
    if (!vm.given(int(row[0]))) continue;
    const int64_t v = row[1];
    hold.unlock();
    return put(v);
  }
  // Copied under the lock, since the name is written after unlocking.
  const std::string file_name = r.file_name;
  // -1 when the object has no voice.
  auto level = [&](int channel) -> int64_t { return r.voice ? r.voice->level(channel) : -1; };
  // Position is bytes turned into ms: 96000 bytes at 192000 bytes per second gives 500.
  const int64_t values[][2] = {
      {kQueryKind, int64_t(r.file_kind)},
      {kQueryFile, 0},
      {kQueryStart, r.start_position},
      {kQueryLoopStart, r.loop_start},
      {kQueryLoopEnd, r.loop_end},
      {kQueryPlays, r.plays},
      {kQueryPlaysDone, r.plays_done},
      {kQueryPosition,
       r.file_kind != FileKind::None && r.bytes_per_second > 0 ? r.position * 1000 / r.bytes_per_second : 0},
      {kQueryLength, r.length},
      {kQueryChannels, r.format.channels},
      {kQueryBits, r.format.bits_per_sample},
      {kQueryRate, r.format.samples_per_second},
      {kQueryLevel, level(0)},
      {kQueryLevel2, level(1)},
      {kQueryDecodeKind, int64_t(r.decode_kind)},
  };
  // Every value was taken under the lock; the variable writes run without it.
  hold.unlock();
  // Each given query is written in table order; the file slot writes the name as text, and the
  // first failing write ends the command with its result.
  for (const auto& row : values) {
    if (!vm.given(int(row[0]))) continue;
    const int result = row[0] == kQueryFile ? put_text(file_name) : put(row[1]);
    if (result != 0) return result;
  }
  return 0;
}

// System variable 4: whether the game has sound.
int64_t read_sound_enabled(Context& ctx, uint32_t, int64_t) {
  // 1 only when an engine exists and its mode is not 0.
  return ctx.sound && ctx.sound->sound_mode() != 0 ? 1 : 0;
}

}  // namespace

void register_sound_commands(vm::Vm& vm) {
  vm.register_command(vm::Cmd::kSound, cmd_sound);
  vm.register_command(vm::Cmd::kSoundDelete, cmd_sound_delete);
  vm.register_command(vm::Cmd::kSoundQuery, cmd_sound_query);
  vm::SystemVariable enabled;
  enabled.read_int = read_sound_enabled;
  // Only a reader is set, for the single variable number 4.
  vm.register_system_variable(4, 4, enabled);
}

}  // namespace koromi::sound
