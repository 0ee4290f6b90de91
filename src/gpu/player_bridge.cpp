/*
 * Bridges the engine to an outside animated-character library. load_library resolves every
 * function of the contract. create_driver builds a driver for the current device and loads again
 * the characters whose files the 128-slot table keeps, and release_driver and release_all undo
 * that, players before the driver. A layer record points at its slot: attach fills a free slot,
 * release_player empties it, and slot_of turns that pointer back into an index. frame_step gives
 * each character the real time since the previous step, and draw uses it up inside the GPU frame
 * or the next step applies it. command applies the script's player command to one layer's
 * character.
 */
#include "gpu/player_bridge.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "core/context.h"
#include "core/object_tree.h"
#include "gpu/gpu.h"
#include "gpu/renderer.h"
#include "graphics/graphics.h"
#include "graphics/layer.h"
#include "graphics/layer_commands_internal.h"
#include "platform/host.h"
#include "platform/text_encoding.h"
#include "vm/variables.h"
#include "vm/vm.h"

namespace koromi::gpu {

using graphics::GpuTextureState;
using graphics::LayerRecord;

// Copies the file's bytes into a new shared vector, which is what travels with the decoded image;
// it always returns 0.
int PsbIntake::load(const std::string&, data::OwnedBytes&& bytes, data::EmoteFile& out) {
  const format::Bytes view = bytes.view();
  out = std::make_shared<const std::vector<uint8_t>>(view.data(), view.data() + view.size());
  return 0;
}

PlayerBridge::~PlayerBridge() { release_all(); }

bool PlayerBridge::load_library(const std::string& path) {
  std::string why;
  if (!m_library.open(path, why)) {
    m_gpu.trace("player library not loaded: " + why);
    return false;
  }
  Api api;
  bool complete = true;
  // Casts each symbol to its field's function-pointer type. A missing one is logged and marks the
  // set incomplete, but lookup goes on, so the trace names every missing function.
  auto take = [&](auto& fn, const char* name) {
    fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(m_library.symbol(name));
    if (!fn) {
      m_gpu.trace(std::string("player library lacks ") + name);
      complete = false;
    }
  };
  take(api.contract_version, "kmp_contract_version");
  take(api.create_driver, "kmp_create_driver");
  take(api.setup_driver, "kmp_setup_driver");
  take(api.release_driver, "kmp_release_driver");
  take(api.load_player, "kmp_load_player");
  take(api.release_player, "kmp_release_player");
  take(api.prepare, "kmp_prepare");
  take(api.set_param_a, "kmp_set_param_a");
  take(api.set_param_b, "kmp_set_param_b");
  take(api.set_param_c, "kmp_set_param_c");
  take(api.set_coord, "kmp_set_coord");
  take(api.set_offset, "kmp_set_offset");
  take(api.set_viewport, "kmp_set_viewport");
  take(api.hold, "kmp_hold");
  take(api.release_hold, "kmp_release_hold");
  take(api.set_variable, "kmp_set_variable");
  take(api.play_timeline, "kmp_play_timeline");
  take(api.stop_timeline, "kmp_stop_timeline");
  take(api.is_timeline_playing, "kmp_is_timeline_playing");
  take(api.rewind, "kmp_rewind");
  take(api.progress, "kmp_progress");
  take(api.is_animating, "kmp_is_animating");
  take(api.draw, "kmp_draw");
  // The version is asked only when every function was found, since contract_version could
  // otherwise be null.
  if (complete && api.contract_version() != KMP_CONTRACT_VERSION) {
    m_gpu.trace("player library speaks another contract");
    complete = false;
  }
  // On any failure the library is closed and m_api keeps its old value; only a complete set
  // replaces it.
  if (!complete) {
    m_library.close();
    return false;
  }
  m_api = api;
  return true;
}

// The handle is compared with slot addresses. Only occupied slots match: those with a player, or
// with a file waiting to be loaded again. A null or freed handle gives -1.
int PlayerBridge::slot_of(const void* handle) const {
  for (size_t i = 0; i < m_table.size(); ++i)
    if (handle == &m_table[i] && (m_table[i].player || !m_table[i].file.empty())) return int(i);
  return -1;
}

int PlayerBridge::player_count() const {
  return int(std::count_if(m_table.begin(), m_table.end(), [](const Slot& s) { return s.player != nullptr; }));
}

kmp_player* PlayerBridge::load_into_driver(const std::vector<uint8_t>& bytes) {
  kmp_player* player = nullptr;
  // A nonzero status and a null player both count as failure.
  if (m_api.load_player(m_driver, bytes.data(), bytes.size(), &player) != 0 || !player) {
    m_gpu.trace("EmotePlayer読み込みに失敗しました.");
    return nullptr;
  }
  // Every character loaded here, after a device reset too, starts from these values, so values set
  // by the script are not carried over.
  m_api.set_param_a(player, 0.5f);
  m_api.set_param_b(player, 0.5f);
  m_api.set_param_c(player, 0.5f);
  m_api.set_offset(player, 0.0f, 0.0f);
  m_api.prepare(player);
  return player;
}

void PlayerBridge::create_driver() {
  if (!m_library.is_open()) return;
  // Frees any existing driver and its players first, so calling this twice leaves only one driver.
  release_driver();
  kmp_device device{KMP_CONTRACT_VERSION, m_gpu.screen_width(), m_gpu.screen_height()};
  m_driver = m_api.create_driver(&device);
  if (!m_driver) {
    m_gpu.trace("player driver not created");
    return;
  }
  m_api.setup_driver(m_driver, 0);
  m_gpu.trace("E-mote初期化完了");
  // Characters of the previous device come back from their files; layers hold their
  // slot, which stays the same.
  for (Slot& s : m_table) {
    // A slot whose reload fails keeps its file and a null player. It stays occupied, and draw and
    // command skip it.
    if (s.file.empty()) continue;
    s.player = load_into_driver(s.file);
    // Time that passed on the lost device is not replayed.
    s.elapsed_ms = 0;
  }
}

void PlayerBridge::release_driver() {
  if (!m_driver) return;
  for (Slot& s : m_table) {
    if (s.player) m_api.release_player(m_driver, s.player);
    // Only players go; the files stay so create_driver can load the characters again.
    s.player = nullptr;
  }
  m_api.release_driver(m_driver);
  m_driver = nullptr;
}

void PlayerBridge::release_all() {
  release_driver();
  // Clearing the files too means records that still point at these slots now get -1 from slot_of.
  for (Slot& s : m_table) s = Slot{};
}

void PlayerBridge::fail_message(const std::string& name) {
  const std::string text = "E-mote 読込に失敗しました. = " + name;
  if (m_gpu.context().host)
    m_gpu.context().host->boxes().show(platform::MessageBoxRequest{"", text, {}, platform::BoxIcon::None, 0});
}

int PlayerBridge::attach(LayerRecord& record, const std::string& name, const std::vector<uint8_t>& bytes) {
  if (!available()) return 0;  // the layer stays a 2 x 2 picture
  // The old slot is freed before loading so the search below can find it again.
  record.gpu_texture = GpuTextureState::EmotePlayer;
  release_player(record);
  kmp_player* player = load_into_driver(bytes);
  if (!player) {
    fail_message(name);
    return -1;
  }
  // A slot that holds only a file is waiting for a reload and is not free.
  auto free_slot =
      std::find_if(m_table.begin(), m_table.end(), [](const Slot& s) { return !s.player && s.file.empty(); });
  if (free_slot == m_table.end()) {
    m_gpu.trace("EmotePlayer最大読込数をオーバーしました.");
    // No slot can own the new character, so it is released at once.
    m_api.release_player(m_driver, player);
    fail_message(name);
    return -1;
  }
  free_slot->player = player;
  free_slot->file = bytes;
  free_slot->name = name;
  free_slot->elapsed_ms = 0;
  record.emote_player = &*free_slot;
  return 0;
}

void PlayerBridge::release_player(LayerRecord& record) {
  // Without a character n is -1, and only the record's pointer is cleared.
  const int n = slot_of(record.emote_player);
  if (n >= 0) {
    // After release_driver the player is already null; only the slot's file and name remain to
    // drop.
    if (m_driver && m_table[size_t(n)].player) m_api.release_player(m_driver, m_table[size_t(n)].player);
    m_table[size_t(n)] = Slot{};
  }
  record.emote_player = nullptr;
}

void PlayerBridge::draw(LayerRecord& record) {
  const int n = slot_of(record.emote_player);
  if (n < 0 || !m_driver || !m_table[size_t(n)].player) return;
  Slot& s = m_table[size_t(n)];
  Renderer& renderer = *m_gpu.renderer();
  graphics::TextureTileGrid& grid = record.tiles;
  // The texture is made at the first draw as a 1 x 1 grid of screen size. Adding it to m_textured
  // lets the texture release path find it.
  if (grid.textures.empty()) {
    // The character draws into a texture of the screen's size, drawn then as the layer.
    const uint32_t texture = renderer.create_texture(m_gpu.screen_width(), m_gpu.screen_height(), nullptr, 0, 0, true);
    if (!texture) return;
    grid.textures.push_back(texture);
    grid.columns = grid.rows = 1;
    grid.tile_widths[0] = m_gpu.screen_width();
    grid.tile_heights[0] = m_gpu.screen_height();
    m_gpu.m_textured.insert(&record);
  }
  renderer.draw_into_texture(grid.textures[0], [&] {
    // Offsets are in 1/100 pixel and are halved: an offset of 300 gives 1.5.
    m_api.set_coord(s.player, float(record.emote_offset_x) / 100.0f * 0.5f,
                    float(record.emote_offset_y) / 100.0f * 0.5f);
    m_api.set_offset(s.player, 0.0f, 0.0f);
    m_api.set_viewport(s.player, float(m_gpu.screen_width()), float(m_gpu.screen_height()));
    // Time pending from frame_step is applied just before drawing and cleared, so the next step
    // does not apply it again.
    if (s.elapsed_ms != 0) {
      m_api.progress(s.player, s.elapsed_ms * 0.06f);
      s.elapsed_ms = 0;
    }
    m_api.draw(s.player);
  });
}

void PlayerBridge::frame_step(uint32_t now_ms) {
  if (!available()) return;
  // A character not drawn since the last frame catches up now, so each advances once per
  // frame by the real time, at its drawing or here.
  uint32_t elapsed = m_have_last ? now_ms - m_last_ms : 0;
  if (elapsed > 10000) elapsed = 16;
  m_last_ms = now_ms;
  m_have_last = true;
  bool changed = false;
  for (Slot& s : m_table) {
    if (!s.player) continue;
    // Time that no draw used up is applied here. The slot then holds only this step's time,
    // because the old time is already spent.
    if (s.elapsed_ms != 0) m_api.progress(s.player, s.elapsed_ms * 0.06f);
    s.elapsed_ms = float(elapsed);
    // Any moving character sets layers_changed, and that is how the next composition of window 0
    // comes to run a GPU frame.
    if (m_api.is_animating(s.player) == 1 || m_api.is_timeline_playing(s.player, "") == 1) changed = true;
  }
  if (changed) m_gpu.graphics().layer_commands().layers_changed = true;
}

namespace {

// Positions in the decoded argument list of the player command.
enum PlayerArg : int {
  kLayer = 0,
  kIndex = 1,
  kParamA = 2,
  kParamB = 3,
  kParamC = 4,
  kSwitch = 5,
  kRewind = 11,
  kTimeline = 12,
  kPlay = 13,
  kTime = 14,
  kNames = 15,
  kValues = 16,
  kCount = 17,
};

// Names go to the player as UTF-8; scripts hold Shift-JIS.
std::string utf8_name(std::string_view sjis) { return platform::sjis_to_utf8(sjis); }

// Elements left in an array from the reference's offset on.
int64_t elements_from(vm::Vm& vm, const vm::ReferenceRegister& ref) {
  const vm::Variable* v = vm.variables().get(ref.variable);
  if (!v) return 0;
  // An offset past the end gives 0, not a negative count.
  return std::max<int64_t>(v->count - ref.offset, 0);
}

}  // namespace

int PlayerBridge::command(Context& ctx) {
  vm::Vm& vm = *ctx.vm;
  // Only a decoding or layer-name failure returns -1; every later miss returns 0 without effect.
  if (vm.decode_arguments(vm::Cmd::kEmote) != 0) return -1;
  graphics::Graphics& g = m_gpu.graphics();
  graphics::detail::ResolvedLayer layer;
  if (!graphics::detail::resolve_layer(g, graphics::detail::layer_name_argument(vm, kLayer, kIndex), layer)) return -1;
  LayerRecord* record = graphics::Graphics::record(layer.node);
  // make_current binds the device to this thread before any player call.
  if (!record || !available() || !m_gpu.renderer()->make_current()) return 0;
  const int n = slot_of(record->emote_player);
  if (n < 0 || !m_table[size_t(n)].player) return 0;
  kmp_player* p = m_table[size_t(n)].player;

  if (vm.given(kTimeline)) {
    const std::string timeline = utf8_name(vm.arg_text(kTimeline));
    // Only a kPlay of 1 plays; any other value, or none, stops the timeline.
    if (vm.given(kPlay) && vm.arg_int(kPlay) == 1)
      m_api.play_timeline(p, timeline.c_str(), 1);
    else
      m_api.stop_timeline(p, timeline.c_str());
  }
  if (vm.given(kRewind) && vm.arg_int(kRewind) == 1) m_api.rewind(1, p);
  if (vm.given(kParamA)) m_api.set_param_a(p, float(vm.arg_int(kParamA)));
  if (vm.given(kParamB)) m_api.set_param_c(p, float(vm.arg_int(kParamB)));
  if (vm.given(kParamC)) m_api.set_param_b(p, float(vm.arg_int(kParamC)));
  if (vm.given(kSwitch)) {
    if (vm.arg_int(kSwitch) != 0) {
      const float values[4] = {0, 0, 0, 0};
      m_api.hold(p, 1.0f, values);
    } else {
      m_api.release_hold(p);
    }
  }
  if (vm.given(kNames) && vm.given(kValues) && vm.given(kCount)) {
    const vm::ReferenceRegister names = vm.arg_ref(kNames);
    const vm::ReferenceRegister values = vm.arg_ref(kValues);
    // For example, a count of 5 with 2 names left after the offset and 4 values gives 2 pairs.
    const int64_t count =
        std::min({std::max<int64_t>(vm.arg_int(kCount), 0), elements_from(vm, names), elements_from(vm, values)});
    // kTime is in milliseconds and becomes frames at 0.06 per ms: 500 gives 30. Without kTime the
    // change is immediate.
    const float frames = float(vm.given(kTime) ? vm.arg_int(kTime) : 0) * 0.06f;
    char text[vm::kTextBuffer];
    for (int64_t k = 0; k < count; ++k) {
      const int32_t length = vm.read_text(names.variable, names.offset + k, text);
      if (length <= 0) break;  // the names end at the first empty one
      const std::string name = utf8_name(std::string_view(text, size_t(length)));
      // The value array's own type decides whether values are read as floats or as integers.
      const double value = vm.variable_type(values.variable) == vm::VarType::Float
                               ? vm.read_float(values.variable, values.offset + k)
                               : double(vm.read_int(values.variable, values.offset + k));
      m_api.set_variable(p, name.c_str(), float(value), frames, 0);
    }
  }
  // Any command that reaches a character asks for a redraw.
  g.layer_commands().layers_changed = true;
  return 0;
}

}  // namespace koromi::gpu
