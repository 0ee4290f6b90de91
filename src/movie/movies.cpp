/*
 * Keeps the script-facing movie state and turns the video, Theora and Flash commands into calls on
 * the one Movies object held in the context. Each command handler decodes its arguments, applies
 * the position and size arguments to the stored rectangle, and then starts, stops or queries the
 * matching movie. Movies::frame_step runs the movie clock once per frame: it takes video pictures
 * from the player, feeds Theora sound to the mixer and decodes the Theora frame that the clock has
 * reached into the target layer. When a movie's sound is attached, movie_ms makes the pictures
 * follow that sound; otherwise they follow the wall clock.
 */
#include "movie/movies.h"

#include <algorithm>
#include <fstream>

#include "core/context.h"
#include "core/error_codes.h"
#include "core/error_reporter.h"
#include "core/object_tree.h"
#include "data/file_layer.h"
#include "format/arithmetic.h"
#include "format/kmbin_command_table.h"
#include "graphics/graphics.h"
#include "graphics/layer.h"
#include "graphics/layer_commands.h"
#include "graphics/layer_commands_internal.h"
#include "movie/frame_files.h"
#include "platform/host.h"
#include "platform/message_box.h"
#include "vm/vm.h"

namespace koromi::movie {

namespace {

using graphics::Graphics;
using graphics::LayerRecord;

// Reported by the Flash command when its file does not exist, with the path as the only formatted
// value.
constexpr int kErrorMissingFile = 104060;

using format::kmbin::arg_id;
using format::kmbin::Cmd;

// Argument ids from the command table, one per named argument of a command; vm.given and the
// vm.arg_* calls take them.
enum TheoraArg {
  kTheoraLayer = arg_id(Cmd::kTheora, "layer"),
  kTheoraIndex = arg_id(Cmd::kTheora, "index"),
  kTheoraFile = arg_id(Cmd::kTheora, "file"),
  kTheoraWidth = arg_id(Cmd::kTheora, "width"),
  kTheoraHeight = arg_id(Cmd::kTheora, "height")
};
enum TheoraQueryArg {
  kTqPlaying = arg_id(Cmd::kTheoraQuery, "playing"),
  kTqSample = arg_id(Cmd::kTheoraQuery, "sample"),
  kTqHeight = arg_id(Cmd::kTheoraQuery, "height"),
  kTqVolume = arg_id(Cmd::kTheoraQuery, "volume"),
  kTqKind = arg_id(Cmd::kTheoraQuery, "kind"),
  kTqInto = arg_id(Cmd::kTheoraQuery, "into")
};
enum FlashArg {
  kFlFile = arg_id(Cmd::kFlash, "file"),
  kFlPlay = arg_id(Cmd::kFlash, "play"),
  kFlX = arg_id(Cmd::kFlash, "x"),
  kFlY = arg_id(Cmd::kFlash, "y"),
  kFlWidth = arg_id(Cmd::kFlash, "width"),
  kFlHeight = arg_id(Cmd::kFlash, "height"),
  kFlValue = arg_id(Cmd::kFlash, "value")
};
enum FlashQueryArg {
  kFqPlaying = arg_id(Cmd::kFlashQuery, "playing"),
  kFqRootValue = arg_id(Cmd::kFlashQuery, "root_value"),
  kFqX = arg_id(Cmd::kFlashQuery, "x"),
  kFqY = arg_id(Cmd::kFlashQuery, "y"),
  kFqWidth = arg_id(Cmd::kFlashQuery, "width"),
  kFqHeight = arg_id(Cmd::kFlashQuery, "height"),
  kFqFrame = arg_id(Cmd::kFlashQuery, "frame"),
  kFqValue = arg_id(Cmd::kFlashQuery, "value"),
  kFqFrames = arg_id(Cmd::kFlashQuery, "frames"),
  kFqInto = arg_id(Cmd::kFlashQuery, "into"),
};

// Changes `field` only when the argument was given, combining the current value with the
// argument's value through the argument's operator, so the script can set a value or adjust it
// relative to the stored one.
void update(vm::Vm& vm, int id, int64_t& field) {
  if (vm.given(id)) field = format::arith::apply_relative(field, vm.arg_op(id), vm.arg_int(id));
}

// Script names may use either separator; the stored form uses backslashes, so "mov/op.mpg" is kept
// as "mov\op.mpg".
std::string with_backslashes(std::string_view name) {
  std::string out(name);
  std::replace(out.begin(), out.end(), '/', '\\');
  return out;
}

// Without a host no box is shown and the caller carries on as if it had been dismissed.
void show_box(Context& ctx, const std::string& text) {
  if (ctx.host) ctx.host->boxes().show(platform::MessageBoxRequest{"", text, {}, platform::BoxIcon::None, 0});
}

// Every handler assumes the engine has already put its Movies into the context.
Movies& movies(Context& ctx) { return *ctx.movies; }

// The host path of a name below the program folder (which holds the game's data).
std::string program_file(Context& ctx, std::string_view name) {
  // Turns backslashes back into slashes under the data folder, so with data folder "data" the name
  // "mov\op.mpg" becomes "data/mov/op.mpg"; with no file service the path is relative.
  std::string path = ctx.files ? ctx.files->data_folder() : std::string();
  if (!path.empty() && path.back() != '/') path += '/';
  for (char c : name) path += c == '\\' ? '/' : c;
  return path;
}

// ----- Video

enum VideoArg {
  kViFile = arg_id(Cmd::kVideo, "file"),
  kViPlay = arg_id(Cmd::kVideo, "play"),
  kViX = arg_id(Cmd::kVideo, "x"),
  kViY = arg_id(Cmd::kVideo, "y"),
  kViWidth = arg_id(Cmd::kVideo, "width"),
  kViHeight = arg_id(Cmd::kVideo, "height"),
  kViVolume = arg_id(Cmd::kVideo, "volume")
};
enum VideoQueryArg {
  kVqPlaying = arg_id(Cmd::kVideoQuery, "playing"),
  kVqX = arg_id(Cmd::kVideoQuery, "x"),
  kVqY = arg_id(Cmd::kVideoQuery, "y"),
  kVqWidth = arg_id(Cmd::kVideoQuery, "width"),
  kVqHeight = arg_id(Cmd::kVideoQuery, "height"),
  kVqVolume = arg_id(Cmd::kVideoQuery, "volume"),
  kVqKind = arg_id(Cmd::kVideoQuery, "kind"),
  kVqInto = arg_id(Cmd::kVideoQuery, "into"),
};
constexpr int kErrorNoVideoName = 101510;

// The rectangle arguments are applied before the file is checked, so they stay applied even when a
// missing file ends the command early.
int cmd_video(Context& ctx) {
  vm::Vm& vm = *ctx.vm;
  if (vm.decode_arguments(vm::Cmd::kVideo) != 0) return -1;
  Movies& m = movies(ctx);
  MovieRect& r = m.rect();
  update(vm, kViX, r.x);
  update(vm, kViY, r.y);
  update(vm, kViWidth, r.width);
  update(vm, kViHeight, r.height);
  if (vm.given(kViFile)) {
    const std::string name = with_backslashes(vm.arg_text(kViFile));
    // Only opening the file is tested; nothing is read from it here, and the player opens it again
    // on play.
    std::ifstream probe(program_file(ctx, name), std::ios::binary);
    // Returning here also skips the volume and play arguments of the same command.
    if (!probe) return 0;  // a missing video makes the command do nothing
    m.video().name = name;
    // A new file resets each side the command did not give to the whole screen, so a stale
    // rectangle from an earlier movie is not reused.
    const MovieRect d = m.default_rect();
    if (!vm.given(kViX)) r.x = d.x;
    if (!vm.given(kViY)) r.y = d.y;
    if (!vm.given(kViWidth)) r.width = d.width;
    if (!vm.given(kViHeight)) r.height = d.height;
  }
  // The volume reaches a playing movie's sound at the next frame step.
  if (vm.given(kViVolume)) m.volume() = std::clamp<int64_t>(vm.arg_int(kViVolume), 0, kFullVolume);
  if (vm.given(kViPlay)) {
    // Play returns the result of play_video, so a play failure fails the command; any value other
    // than 0 or 1 is ignored.
    if (vm.arg_int(kViPlay) == 1) return m.play_video();
    if (vm.arg_int(kViPlay) == 0) m.stop_video();
  }
  return 0;
}

int cmd_video_close(Context& ctx) {
  if (ctx.vm->decode_arguments(vm::Cmd::kVideoClose) != 0) return -1;
  movies(ctx).close_video();
  return 0;
}

// Only the first selector given, in the order below, is written into the `into` variable; without
// `into` nothing is written.
int cmd_video_query(Context& ctx) {
  vm::Vm& vm = *ctx.vm;
  if (vm.decode_arguments(vm::Cmd::kVideoQuery) != 0) return -1;
  if (!vm.given(kVqInto)) return 0;
  Movies& m = movies(ctx);
  const vm::ReferenceRegister target = vm.arg_ref(kVqInto);
  auto put = [&](int64_t v) { return vm.write_int(target.variable, target.offset, v); };
  if (vm.given(kVqPlaying)) return put(m.video().playing ? 1 : 0);
  if (vm.given(kVqX)) return put(m.rect().x);
  if (vm.given(kVqY)) return put(m.rect().y);
  if (vm.given(kVqWidth)) return put(m.rect().width);
  if (vm.given(kVqHeight)) return put(m.rect().height);
  if (vm.given(kVqVolume)) return put(m.volume());
  // The kind argument names a file, which is probed with mpeg_kind; it need not be the current
  // video.
  if (vm.given(kVqKind)) return put(mpeg_kind(program_file(ctx, vm.arg_text(kVqKind))));
  return 0;
}

// ----- Theora

int cmd_theora(Context& ctx) {
  vm::Vm& vm = *ctx.vm;
  if (vm.decode_arguments(vm::Cmd::kTheora) != 0) return -1;
  Movies& m = movies(ctx);
  // Resolving can fail outright (-1) or succeed without a node, which is reported here as a
  // missing layer together with the command name.
  const std::string name = graphics::detail::layer_name_argument(vm, kTheoraLayer, kTheoraIndex);
  graphics::detail::ResolvedLayer layer;
  if (!graphics::detail::resolve_layer(*ctx.graphics, name, layer)) return -1;
  if (!layer.node) return vm.fail_formatted(kErrorLayerNotFound, {vm.command_name(kTheoraCommand), name});
  // Width and height are stored even when no file follows, so a later Theora command or video play
  // uses them.
  update(vm, kTheoraWidth, m.rect().width);
  update(vm, kTheoraHeight, m.rect().height);
  if (!vm.given(kTheoraFile)) return 0;
  const std::string file(vm.arg_text(kTheoraFile));
  // A missing movie returns 0, so the script goes on; an unreadable one fails in start_theora.
  if (!ctx.files || !ctx.files->exists(file)) return 0;  // a missing movie is skipped quietly
  return m.start_theora(file, layer.path);
}

int cmd_theora_stop(Context& ctx) {
  if (ctx.vm->decode_arguments(vm::Cmd::kTheoraStop) != 0) return -1;
  movies(ctx).stop_theora();
  return 0;
}

int cmd_theora_query(Context& ctx) {
  vm::Vm& vm = *ctx.vm;
  if (vm.decode_arguments(vm::Cmd::kTheoraQuery) != 0) return -1;
  if (!vm.given(kTqInto)) return 0;
  Movies& m = movies(ctx);
  const vm::ReferenceRegister target = vm.arg_ref(kTqInto);
  auto put = [&](int64_t v) { return vm.write_int(target.variable, target.offset, v); };
  if (vm.given(kTqPlaying)) return put(m.theora().playing ? 1 : 0);
  if (vm.given(kTqSample)) return put(m.theora_audio_sample());
  if (vm.given(kTqHeight)) return put(m.rect().height);
  if (vm.given(kTqVolume)) return put(m.volume());
  if (vm.given(kTqKind)) return put(mpeg_kind(program_file(ctx, vm.arg_text(kTqKind))));
  return 0;
}

// This command has no effect besides decoding its arguments, which still fails the command when
// they are bad.
int cmd_theora_check(Context& ctx) { return ctx.vm->decode_arguments(vm::Cmd::kCheckOnly76) != 0 ? -1 : 0; }

// ----- Flash

int cmd_flash(Context& ctx) {
  vm::Vm& vm = *ctx.vm;
  if (vm.decode_arguments(vm::Cmd::kFlash) != 0) return -1;
  FlashState& f = movies(ctx).flash();
  update(vm, kFlX, f.rect.x);
  update(vm, kFlY, f.rect.y);
  update(vm, kFlWidth, f.rect.width);
  update(vm, kFlHeight, f.rect.height);
  if (vm.given(kFlValue)) f.value = vm.arg_int(kFlValue);
  if (vm.given(kFlFile)) {
    const std::string path = with_backslashes(vm.arg_text(kFlFile));
    // Unlike the video command, a missing Flash file is an error that fails the command.
    if (!ctx.files || !ctx.files->exists(path)) return vm.fail_formatted(kErrorMissingFile, {path});
    f.path = path;
    const MovieRect d = movies(ctx).default_rect();
    if (!vm.given(kFlX)) f.rect.x = d.x;
    if (!vm.given(kFlY)) f.rect.y = d.y;
    if (!vm.given(kFlWidth)) f.rect.width = d.width;
    if (!vm.given(kFlHeight)) f.rect.height = d.height;
  }
  if (vm.given(kFlPlay) && vm.arg_int(kFlPlay) == 1) {
    // The movie's window would be made here; the control that plays the movie needs a
    // component this platform does not have, so creating it fails as on a machine
    // without that component: the message, no movie, and the script goes on.
    show_box(ctx, "ATL.DLLが見つかりませんでした。");
    f.playing = false;
  }
  return 0;
}

int cmd_flash_stop(Context& ctx) {
  if (ctx.vm->decode_arguments(vm::Cmd::kFlashStop) != 0) return -1;
  // Resets the whole state, including the rectangle, to zeros rather than to the whole screen; the
  // next file argument restores the default sides.
  movies(ctx).flash() = FlashState{};
  return 0;
}

int cmd_flash_query(Context& ctx) {
  vm::Vm& vm = *ctx.vm;
  if (vm.decode_arguments(vm::Cmd::kFlashQuery) != 0) return -1;
  if (!vm.given(kFqInto)) return 0;
  const FlashState& f = movies(ctx).flash();
  const vm::ReferenceRegister target = vm.arg_ref(kFqInto);
  auto put = [&](int64_t v) { return vm.write_int(target.variable, target.offset, v); };
  if (vm.given(kFqPlaying)) return put(f.playing ? 1 : 0);
  // Without a running movie there is no root variable to read.
  if (vm.given(kFqRootValue)) return put(0);
  if (vm.given(kFqX)) return put(f.rect.x);
  if (vm.given(kFqY)) return put(f.rect.y);
  if (vm.given(kFqWidth)) return put(f.rect.width);
  if (vm.given(kFqHeight)) return put(f.rect.height);
  // Frame, value and frame count read 0 while nothing plays; the frame selector reads 0 even while
  // playing.
  if (vm.given(kFqFrame) || vm.given(kFqValue) || vm.given(kFqFrames)) {
    if (!f.playing) return put(0);
    if (vm.given(kFqValue)) return put(f.value);
    if (vm.given(kFqFrames)) return put(f.total_frames);
    return put(0);
  }
  return 0;
}

}  // namespace

// Both stored rectangles start as the whole logical screen.
Movies::Movies(Context& ctx, int screen_width, int screen_height)
    : m_ctx(ctx), m_screen_width(screen_width), m_screen_height(screen_height) {
  m_rect = default_rect();
  m_flash.rect = default_rect();
}

Movies::~Movies() = default;

// Opens the stored name in the clamped rectangle and marks the video playing; a failed open shows
// the player's error number in a box.
int Movies::play_video() {
  VideoState& v = m_video;
  if (v.name.empty()) {
    if (m_ctx.errors) m_ctx.errors->report(kErrorNoVideoName, Stop::No);
    return -1;
  }
  // Any earlier picture is dropped so video_over shows nothing until the new player delivers one.
  stop_video();
  v.frame.reset();
  // Negative sizes become 0 and very large ones kMaxMovieSide before the player sizes its
  // pictures.
  const int width = int(std::clamp<int64_t>(m_rect.width, 0, kMaxMovieSide));
  const int height = int(std::clamp<int64_t>(m_rect.height, 0, kMaxMovieSide));
  v.player.set_wait(m_wait_for_video);
  v.start_tick = m_ctx.host ? m_ctx.host->clock().now_ms() : 0;
  m_video_audio_end_ms = -1;
  VideoPlayer::AudioOpener audio;
  if (m_attach_audio) {
    // The player calls this once it knows the sound format; the stream starts at the movie's start
    // tick and takes the current volume, and null is returned when the attacher refuses it so the
    // movie runs silent.
    audio = [this, tick = v.start_tick](uint32_t rate, int channels) -> std::shared_ptr<AudioStream> {
      auto stream = std::make_shared<AudioStream>(rate, channels);
      stream->set_volume(m_volume);
      return m_attach_audio(stream, tick) ? stream : nullptr;
    };
  }
  const int failure = v.player.open(program_file(m_ctx, v.name), width, height, audio);
  if (failure != 0) {
    show_box(m_ctx, "ムービー再生エラー (Error No." + std::to_string(failure) + ")");
    return -1;
  }
  v.playing = true;
  return 0;
}

void Movies::stop_video() { m_video.playing = false; }

// Unlike stop_video, this releases the player and both pictures and puts the volume back to full.
void Movies::close_video() {
  m_video.player.close();
  m_video.frame.reset();
  m_video.presented.reset();
  m_video.name.clear();
  m_video.playing = false;
  m_volume = kFullVolume;
}

// Returns the composed picture, rebuilt into the cached `presented` buffer, which is reallocated
// only when the base size changes.
const PixelBuffer* Movies::video_over(const PixelBuffer& base) {
  const PixelBuffer& pic = m_video.frame;
  PixelBuffer& out = m_video.presented;
  if (!m_video.playing || pic.empty() || base.empty() || m_screen_width <= 0 || m_screen_height <= 0) return nullptr;
  if (out.width() != base.width() || out.height() != base.height()) {
    if (!out.allocate(base.width(), base.height())) return nullptr;
  }
  for (int y = 0; y < base.height(); ++y) std::copy_n(base.pixels32(y), base.width(), out.pixels32(y));
  // The rectangle in client pixels; the picture is stretched to it (nearest sample).
  const int64_t cw = base.width(), ch = base.height();
  // Logical coordinates are scaled to client pixels: on an 800x600 screen shown in a 1600x1200
  // client, x 100 and width 400 become left 200 and width 800.
  const int64_t left = m_rect.x * cw / m_screen_width, top = m_rect.y * ch / m_screen_height;
  const int64_t width = m_rect.width * cw / m_screen_width, height = m_rect.height * ch / m_screen_height;
  // Rows and columns are clipped to the client, so a rectangle partly off screen draws only its
  // visible part.
  for (int64_t y = std::max<int64_t>(top, 0); y < std::min(top + height, ch); ++y) {
    // Nearest sampling: in the example above, a 320-wide picture at client x 600 (400 into the
    // rectangle) reads source column 400*320/800 = 160.
    const int sy = int((y - top) * pic.height() / height);
    const uint32_t* src = pic.pixels32(sy);
    uint32_t* dst = out.pixels32(int(y));
    for (int64_t x = std::max<int64_t>(left, 0); x < std::min(left + width, cw); ++x)
      dst[x] = src[(x - left) * pic.width() / width];
  }
  return &out;
}

int Movies::start_theora(std::string_view file_name, std::string layer_path) {
  // Any running movie is stopped first, which closes its sound stream before the new one is
  // attached.
  stop_theora();
  data::ReadResult r = m_ctx.files->read_file(file_name);
  // A file that cannot be read fails the command with -1 without a report from here.
  if (!r.ok()) return -1;
  TheoraState& t = m_theora;
  const TheoraOpen opened = t.decoder.open(format::Bytes(r.bytes.data(), r.bytes.size()));
  if (opened != TheoraOpen::Ok) {
    t.decoder.close();
    return m_ctx.vm->fail_formatted(kErrorUnreadable, {file_name});
  }
  // The file image is not kept: the decoder holds the video and sound packets it needs.
  t.layer_path = std::move(layer_path);
  t.total_frames = t.decoder.total_frames();
  t.current_frame = 0;
  t.start_tick = m_ctx.host ? m_ctx.host->clock().now_ms() : 0;
  t.playing = true;
  m_theora_audio_end_ms = -1;
  // Sound plays only when the file has it and the shell gave an attacher that accepts the stream;
  // otherwise the movie follows the wall clock.
  if (t.decoder.has_audio() && m_attach_audio) {
    auto stream = std::make_shared<AudioStream>(t.decoder.audio_rate(), t.decoder.audio_channels());
    stream->set_volume(m_volume);
    if (m_attach_audio(stream, t.start_tick)) {
      t.audio = std::move(stream);
      // Fills the stream before the first frame so sound starts with the pictures.
      feed_theora_audio();
    }
  }
  show_theora_frame(0);
  return 0;
}

void Movies::stop_theora() {
  TheoraState& t = m_theora;
  if (t.audio) t.audio->close();
  t.audio.reset();
  t.audio_pending.clear();
  t.audio_pending_at = 0;
  t.decoder.close();
  t.layer_path.clear();
  t.playing = false;
  t.current_frame = 0;
  t.total_frames = 0;
}

// Reads 0 unless a movie with sound is playing and a host exists.
int64_t Movies::theora_audio_sample() {
  const TheoraState& t = m_theora;
  if (!t.playing || !t.decoder.has_audio() || !m_ctx.host) return 0;
  if (t.audio && t.audio->attached()) return int64_t(t.audio->played());
  // A movie whose sound is not heard (no sound output): where it would be by the clock.
  const uint32_t elapsed = m_ctx.host->clock().now_ms() - t.start_tick;
  return int64_t(elapsed) * t.decoder.audio_rate() / 1000;
}

// Runs the video first and then Theora; the two are independent and both need a host clock.
void Movies::frame_step() {
  VideoState& v = m_video;
  if (v.playing && m_ctx.host) {
    // Frames follow the clock; only headless runs wait for the decoding thread.
    if (v.player.audio()) v.player.audio()->set_volume(m_volume);
    const int64_t elapsed =
        movie_ms(v.start_tick, v.player.audio().get(), m_video_audio_end_ms, m_video_audio_end_tick);
    v.player.take_frame(elapsed, v.frame);
    // A finished video is closed and its picture dropped, so video_over stops drawing it.
    if (v.player.finished(elapsed)) {
      v.player.close();
      v.frame.reset();
      v.playing = false;
    }
  }
  TheoraState& t = m_theora;
  if (!t.playing || !m_ctx.host) return;
  // The frame follows the clock: a late engine skips frames, it never slows the movie.
  feed_theora_audio();
  const int64_t elapsed = movie_ms(t.start_tick, t.audio.get(), m_theora_audio_end_ms, m_theora_audio_end_tick);
  // At 30 frames per second, 2500 ms gives frame 75; reaching the movie's frame count stops it.
  const int64_t frame = elapsed * kMovieFramesPerSecond / 1000;
  if (frame >= t.total_frames) {
    stop_theora();
    return;
  }
  t.current_frame = frame;
  show_theora_frame(frame);
}

// Each movie keeps its own end point pair, so the video and Theora clocks do not disturb each
// other.
int64_t Movies::movie_ms(uint32_t start_tick, const AudioStream* audio, int64_t& audio_end_ms,
                         uint32_t& audio_end_tick) {
  const uint32_t now = m_ctx.host->clock().now_ms();
  const int64_t wall = int64_t(uint32_t(now - start_tick));
  // Headless runs mix the sound up to the frame clock, so the two agree by construction.
  if (m_wait_for_video || !audio || !audio->attached() || audio->rate() == 0) return wall;
  // The mixer's played samples give the heard time: 88200 samples at 44100 Hz is 2000 ms.
  const int64_t heard = int64_t(audio->played() * 1000 / audio->rate());
  if (!audio->drained()) return heard;
  // A sound shorter than the pictures: the clock goes on from where the sound ended.
  if (audio_end_ms < 0) {
    audio_end_ms = heard;
    audio_end_tick = now;
  }
  return audio_end_ms + int64_t(uint32_t(now - audio_end_tick));
}

// Fills the attached stream from decoded sound until it takes no more; leftover samples wait in
// audio_pending for the next frame step.
void Movies::feed_theora_audio() {
  TheoraState& t = m_theora;
  if (!t.audio || !t.audio->attached()) return;
  t.audio->set_volume(m_volume);
  // audio_pending holds interleaved samples while audio_pending_at counts frames, so positions
  // multiply by the channel count.
  const size_t channels = size_t(t.decoder.audio_channels());
  // As much decoded sound as the stream takes: it holds a second, well ahead of the frames.
  for (;;) {
    if (t.audio_pending_at * channels >= t.audio_pending.size()) {
      t.audio_pending.clear();
      t.audio_pending_at = 0;
      // The buffer is refilled only when fully written; when the decoder gives nothing more the
      // stream is told the sound is finished.
      if (t.decoder.decode_audio(t.audio_pending, 4096) == 0) {
        t.audio->finish();
        return;
      }
    }
    // With 2 channels, 8192 pending values and 1000 frames written, 3096 frames are offered.
    const size_t left = t.audio_pending.size() / channels - t.audio_pending_at;
    const size_t taken = t.audio->write(t.audio_pending.data() + t.audio_pending_at * channels, left);
    t.audio_pending_at += taken;
    // A short write means the stream is full; the rest stays pending.
    if (taken < left) return;
  }
}

// The layer is found again by path each time, so a layer removed by the scripts stops the movie
// instead of being drawn into.
void Movies::show_theora_frame(int64_t frame) {
  TheoraState& t = m_theora;
  if (!m_ctx.graphics) return;
  Graphics& g = *m_ctx.graphics;
  ObjectNode* node = find_node(g.layer_root(), t.layer_path, FindMode::Index);
  LayerRecord* record = node ? Graphics::record(node) : nullptr;
  if (!record) {  // the layer went away: the movie has nowhere to play
    stop_theora();
    return;
  }
  PixelBuffer& dst = record->base_pixels;
  // A layer without pixels is left alone, but the movie keeps running.
  if (dst.empty()) return;
  // Converted straight into the layer: a layer smaller than the movie shows its top-left
  // part; a larger one keeps the rest.
  if (!t.decoder.decode_into(frame, dst)) return;
  // The adjusted copy and its stamp are cleared so the layer's adjusted pixels are built again
  // from the new frame, and the node is marked so the new picture is drawn.
  record->adjusted_pixels.reset();
  record->adjusted_stamp = 0;
  graphics::detail::mark_layer(g, node);
}

// Reads the first five bytes; a shorter file or a missing pack start code gives 255.
int mpeg_kind(const std::string& host_path) {
  std::ifstream in(host_path, std::ios::binary);
  if (!in) return 0;
  unsigned char head[5] = {};
  in.read(reinterpret_cast<char*>(head), sizeof head);
  if (in.gcount() < 5 || head[0] != 0 || head[1] != 0 || head[2] != 1 || head[3] != 0xBA) return 255;
  // A fifth byte of 0x21 has high bits 2 and gives 1; 0x44 gives 2; 0x10 gives 255.
  if ((head[4] >> 4) == 2) return 1;
  if (head[4] >= 0x40) return 2;
  return 255;
}

// Each command id gets its handler; the frame-file commands are registered with the movie
// commands.
void register_movie_commands(vm::Vm& vm) {
  vm.register_command(vm::Cmd::kVideo, cmd_video);
  vm.register_command(vm::Cmd::kVideoClose, cmd_video_close);
  vm.register_command(vm::Cmd::kVideoQuery, cmd_video_query);
  vm.register_command(vm::Cmd::kFlash, cmd_flash);
  vm.register_command(vm::Cmd::kFlashStop, cmd_flash_stop);
  vm.register_command(vm::Cmd::kFlashQuery, cmd_flash_query);
  vm.register_command(vm::Cmd::kTheora, cmd_theora);
  vm.register_command(vm::Cmd::kTheoraStop, cmd_theora_stop);
  vm.register_command(vm::Cmd::kTheoraQuery, cmd_theora_query);
  vm.register_command(vm::Cmd::kCheckOnly76, cmd_theora_check);
  register_frame_file_commands(vm);
}

}  // namespace koromi::movie
