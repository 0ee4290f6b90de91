/*
 * Provides the script commands that attach a frame file to a layer, show one of its frames,
 * release it and query it. cmd_frames resolves the layer and can replace its attachment with a
 * newly read and parsed file. It then decodes the chosen frame's JPEG colour picture, and its
 * alpha picture when the file has one, into the layer's base pixels. cmd_frames_query writes the
 * frame count or a header value into a script variable. Each frame's streams pass through
 * scramble_frame_stream once, when the file is attached, so each show decodes from memory held on
 * the layer record.
 */
#include "movie/frame_files.h"

#include <algorithm>

#include "core/context.h"
#include "core/error_codes.h"
#include "data/file_layer.h"
#include "format/kmbin_command_table.h"
#include "graphics/graphics.h"
#include "graphics/layer.h"
#include "graphics/layer_commands_internal.h"
#include "movie/jpeg_frame.h"
#include "vm/vm.h"

namespace koromi::movie {

namespace {

using graphics::Graphics;
using graphics::LayerRecord;

// A frame file whose tables or pictures cannot be used is reported like one that cannot
// be read: the author sees the file's name and rebuilds it.

using format::kmbin::arg_id;
using format::kmbin::Cmd;

enum FramesArg {
  kLayer = arg_id(Cmd::kFrameFile, "layer"),
  kIndex = arg_id(Cmd::kFrameFile, "index"),
  kFile = arg_id(Cmd::kFrameFile, "file"),
  kFrame = arg_id(Cmd::kFrameFile, "frame")
};
enum FramesQueryArg {
  kQueryLayer = arg_id(Cmd::kFrameFileQuery, "layer"),
  kQueryIndex = arg_id(Cmd::kFrameFileQuery, "index"),
  kInto = arg_id(Cmd::kFrameFileQuery, "into"),
  kCount = arg_id(Cmd::kFrameFileQuery, "count"),
  kHeader1 = arg_id(Cmd::kFrameFileQuery, "header1"),
  kHeader2 = arg_id(Cmd::kFrameFileQuery, "header2"),
  kHeader3 = arg_id(Cmd::kFrameFileQuery, "header3")
};

// Null when the record has no frame file; every command uses it as the attached test.
AttachedFrameFile* attached(LayerRecord& record) { return static_cast<AttachedFrameFile*>(record.frame_file.get()); }

// Resolves the layer of a frame-file command; null after reporting (a missing layer is
// error 101250).
ObjectNode* find_layer(Context& ctx, int code, int name_id, int index_id) {
  vm::Vm& vm = *ctx.vm;
  const std::string name = graphics::detail::layer_name_argument(vm, name_id, index_id);
  graphics::detail::ResolvedLayer layer;
  // When resolve_layer returns false, null comes back with nothing reported here. A name that
  // resolves to no node is reported with the command's name.
  if (!graphics::detail::resolve_layer(*ctx.graphics, name, layer)) return nullptr;
  if (!layer.node) {
    vm.fail_formatted(kErrorLayerNotFound, {vm.command_name(code), name});
    return nullptr;
  }
  return layer.node;
}

int attach(Context& ctx, LayerRecord& record, std::string_view name) {
  vm::Vm& vm = *ctx.vm;
  // Without a file layer the file is reported as unreadable.
  if (!ctx.files) return vm.fail_formatted(kErrorUnreadable, {name});
  data::ReadResult r = ctx.files->read_file(name);  // a missing file is reported by the file layer
  // The file layer has already reported the failure, so only -1 is returned.
  if (!r.ok()) return -1;
  auto file = std::make_shared<AttachedFrameFile>();
  file->name = std::string(name);
  // The table is parsed from the read bytes before they move into file->image. A vector move keeps
  // the same storage, so the offsets stay valid.
  if (format::read_frame_file(format::Bytes(r.bytes.data(), r.bytes.size()), file->table) !=
      format::FrameFileStatus::Ok)
    return vm.fail_formatted(kErrorUnreadable, {name});
  file->image = std::move(r.bytes);
  // Both streams of every frame are processed in place once, here, so show_frame can read them as
  // they are.
  for (const format::FrameEntry& f : file->table.frames) {
    format::scramble_frame_stream(file->image.data() + f.offset, f.colour_size);
    format::scramble_frame_stream(file->image.data() + f.offset + f.colour_size, f.alpha_size);
  }
  // The record receives the file only when every step succeeded. cmd_frames has already dropped
  // the old one.
  record.frame_file = std::move(file);
  return 0;
}

// Decodes frame n (clamped to the file's frames) into the layer, resizing its image to the
// picture. A damaged picture ends the decode and the layer keeps what was written; an
// alpha picture of another size than its colour picture is reported.
int show_frame(Context& ctx, ObjectNode* node, int64_t n) {
  vm::Vm& vm = *ctx.vm;
  Graphics& g = *ctx.graphics;
  LayerRecord& record = *Graphics::record(node);
  const AttachedFrameFile& file = *attached(record);
  const auto& frames = file.table.frames;
  if (frames.empty()) return vm.fail_formatted(kErrorUnreadable, {file.name});
  // The frame number is clamped into range: with 10 frames, -3 shows frame 0 and 25 shows frame 9.
  const format::FrameEntry& f = frames[size_t(std::clamp<int64_t>(n, 0, int64_t(frames.size()) - 1))];
  const uint8_t* colour = file.image.data() + f.offset;
  const bool with_alpha = file.table.alpha_flag != 0;
  record.use_alpha_channel = with_alpha;

  int width = 0, height = 0;
  // If the colour picture's size cannot be read, the pixels stay as they were and nothing is
  // reported. The alpha flag has already been set at this point.
  if (!jpeg_size(colour, f.colour_size, width, height)) return 0;
  graphics::detail::mark_layer(g, node);
  // Frames of the size the layer already has reuse its pixels; any other size reallocates them.
  if (record.base_pixels.empty() || record.base_pixels.width() != width || record.base_pixels.height() != height) {
    if (g.allocate_pixels(record, width, height, file.name) < 0) return -1;
  }
  // The adjusted copy and its stamp are cleared because base_pixels is about to change.
  record.adjusted_pixels.reset();
  record.adjusted_stamp = 0;
  // Alpha is decoded only after the colour picture decoded fully. Of its results, only a size
  // mismatch is reported.
  if (decode_colour_jpeg(colour, f.colour_size, record.base_pixels) == JpegStatus::Ok && with_alpha) {
    if (decode_alpha_jpeg(colour + f.colour_size, f.alpha_size, record.base_pixels) == JpegStatus::SizeDiffers) {
      graphics::detail::mark_layer(g, node);
      return vm.fail_formatted(kErrorUnreadable, {file.name});
    }
  }
  graphics::detail::mark_layer(g, node);
  return 0;
}

int cmd_frames(Context& ctx) {
  vm::Vm& vm = *ctx.vm;
  if (vm.decode_arguments(vm::Cmd::kFrameFile) != 0) return -1;
  ObjectNode* node = find_layer(ctx, kFramesCommand, kLayer, kIndex);
  if (!node) return -1;
  LayerRecord& record = *Graphics::record(node);
  if (vm.given(kFile)) {
    record.frame_file.reset();  // the previous file goes even when the new one cannot be read
    if (attach(ctx, record, vm.arg_text(kFile)) != 0) return -1;
  }
  // A frame is shown only when the layer has a file, whether attached just now or by an earlier
  // call.
  if (vm.given(kFrame) && attached(record)) return show_frame(ctx, node, vm.arg_int(kFrame));
  return 0;
}

int cmd_frames_release(Context& ctx) {
  vm::Vm& vm = *ctx.vm;
  if (vm.decode_arguments(vm::Cmd::kFrameFileRelease) != 0) return -1;
  // With no layer argument the command does nothing and succeeds.
  if (!vm.given(kLayer)) return 0;
  ObjectNode* node = find_layer(ctx, kFramesReleaseCommand, kLayer, kIndex);
  if (!node) return -1;
  Graphics::record(node)->frame_file.reset();
  return 0;
}

int cmd_frames_query(Context& ctx) {
  vm::Vm& vm = *ctx.vm;
  if (vm.decode_arguments(vm::Cmd::kFrameFileQuery) != 0) return -1;
  ObjectNode* node = find_layer(ctx, kFramesQueryCommand, kQueryLayer, kQueryIndex);
  if (!node) return -1;
  // Without an into argument nothing is written.
  if (!vm.given(kInto)) return 0;
  const vm::ReferenceRegister target = vm.arg_ref(kInto);
  const AttachedFrameFile* file = attached(*Graphics::record(node));
  // With no file attached, the variable receives a zero or empty value of its own type. Other
  // variable types fail.
  if (!file) {
    switch (vm.variable_type(target.variable)) {
      case vm::VarType::Integer:
        return vm.write_int(target.variable, target.offset, 0);
      case vm::VarType::Float:
        return vm.write_double(target.variable, target.offset, 0.0);
      case vm::VarType::Text:
        return vm.write_text(target.variable, target.offset, "");
      default:
        return vm.fail(kErrorWrongResultType);
    }
  }
  int64_t value = 0;
  // The first given selector wins, in the order count, header1, header2, header3. With none given,
  // nothing is written and the command succeeds.
  if (vm.given(kCount))
    value = int64_t(file->table.frames.size());
  else if (vm.given(kHeader1))
    value = file->table.values[0];
  else if (vm.given(kHeader2))
    value = file->table.values[1];
  else if (vm.given(kHeader3))
    value = file->table.values[2];
  else
    return 0;
  return vm.write_int(target.variable, target.offset, value);
}

}  // namespace

// Binds the three frame-file commands to their handlers in the VM.
void register_frame_file_commands(vm::Vm& vm) {
  vm.register_command(vm::Cmd::kFrameFile, cmd_frames);
  vm.register_command(vm::Cmd::kFrameFileRelease, cmd_frames_release);
  vm.register_command(vm::Cmd::kFrameFileQuery, cmd_frames_query);
}

}  // namespace koromi::movie
