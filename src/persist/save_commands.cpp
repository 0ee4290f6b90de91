// The save (86), load (54) and data release (87) commands.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/context.h"
#include "core/error_codes.h"
#include "core/error_reporter.h"
#include "format/kmbin_command_table.h"
#include "format/kmbin_opcodes.h"
#include "persist/save_data.h"
#include "platform/file_write.h"
#include "platform/host.h"
#include "platform/message_box.h"
#include "platform/text_encoding.h"
#include "vm/vm.h"

namespace koromi::persist {

namespace save = format::save;

namespace {

// Command codes passed to command_name and argument_name for error messages.
constexpr int kSaveCommand = 86;
constexpr int kLoadCommand = 54;
constexpr int kReleaseCommand = 87;

using format::kmbin::arg_id;
using format::kmbin::Cmd;

// Argument ids from the save command's table. pack_block treats ints1..texts4 as twelve
// consecutive ids, ordered by type and then by scope class.
enum SaveArg : int {
  kSaveFile = arg_id(Cmd::kSave, "file"),
  kSaveSlot = arg_id(Cmd::kSave, "slot"),
  kSaveDno = arg_id(Cmd::kSave, "dno"),
  kSaveVar = arg_id(Cmd::kSave, "var"),
  kSaveLayer = arg_id(Cmd::kSave, "layer"),
  kSaveLayerIndex = arg_id(Cmd::kSave, "index"),
  kFirstGroupFlag = arg_id(Cmd::kSave, "ints1"),  // ints1..ints4, floats1..floats4, texts1..texts4
  kLastGroupFlag = arg_id(Cmd::kSave, "texts4"),
};

enum LoadArg : int {
  kLoadFile = arg_id(Cmd::kLoad, "file"),
  kLoadSlot = arg_id(Cmd::kLoad, "slot"),
  kLoadDno = arg_id(Cmd::kLoad, "dno"),
  kLoadVar = arg_id(Cmd::kLoad, "var"),
  kLoadLayer = arg_id(Cmd::kLoad, "layer"),
  kLoadLayerIndex = arg_id(Cmd::kLoad, "index"),
};

constexpr int kErrorNotDefined = 108010;
constexpr int kErrorOpenForLoad = 102100;
constexpr int kErrorNoBlock = 102110;
constexpr int kErrorTypeMismatch = 102120;
constexpr int kErrorDnoInUse = 102170;
constexpr int kErrorNotSaveFile = 108030;
constexpr int kErrorVersion = 108040;
constexpr int kErrorLayerNeedsName = 108050;
constexpr int kErrorTooLarge = 108070;
constexpr int kErrorDimensionCount = 108080;
constexpr int kErrorDimensionSize = 108090;
constexpr int kErrorNotLayerImage = 108100;
constexpr int kErrorLayerState = 108110;
constexpr int kErrorBadData = 900000;

// Shown as the source name when loading from a memory slot rather than a file.
const char kMemorySourceName[] = "(mem)";

// Without a host nothing is shown, and callers still stop the run.
void show(Context& ctx, const std::string& utf8) {
  if (ctx.host) ctx.host->boxes().show(platform::MessageBoxRequest{"", utf8, {}, platform::BoxIcon::None, 0});
}

// A message box that ends the run: the command fails without a numbered error.
int show_and_stop(Context& ctx, const std::string& utf8) {
  show(ctx, utf8);
  // The -1 fails the command while the quit flag ends the run; no numbered error is reported.
  ctx.run.quit = true;
  return -1;
}

// Appends ".index" when an index is given, so name "bg" with index 2 gives "bg.2", the form passed
// to find, image_rows and replace.
std::string layer_argument(vm::Vm& vm, int name_id, int index_id) {
  std::string name(vm.arg_text(name_id));
  if (vm.given(index_id)) name += "." + std::to_string(vm.arg_int(index_id));
  return name;
}

// Resolves a layer argument: 0 found, -1 after reporting.
int find_layer(Context& ctx, vm::Vm& vm, int code, const std::string& name) {
  // Without a layer table every name counts as missing. A negative result from find has already
  // been reported.
  LayerImages* layers = ctx.saves->layers();
  const int found = layers ? layers->find(name) : 0;
  if (found < 0) return -1;
  if (found == 0) return vm.fail_formatted(kErrorLayerNotFound, {vm.command_name(code), name});
  return 0;
}

// Checks the script's file name with save_file_name and reports that function's error code with
// the name as given.
int prepare_file_name(vm::Vm& vm, std::string_view given, std::string& out) {
  const int code = save_file_name(given, out);
  if (code != 0) return vm.fail_formatted(code, {std::string(given)});
  return 0;
}

// Whether a variable argument names the variable itself (`v`) rather than one of its
// elements (`v[i]`): its expression is then the variable alone.
bool names_whole_variable(vm::Vm& vm, int id) {
  // Otherwise the recorded expression must be exactly one push-variable or variable-target item
  // whose 16-bit length word is 3, kExprItemHeader + 3 bytes in all. Any longer expression means
  // an element.
  if (vm.arg_ref(id).reference_only) return true;
  const uint8_t* expr = nullptr;
  int32_t length = 0;
  if (!vm.given(id) || !vm.record_expression(vm.position(id) - 1, expr, length) || !expr) return false;
  namespace kb = format::kmbin;
  if (length != kb::kExprItemHeader + 3 || format::load_u16(expr + 1) != 3) return false;
  return expr[0] == uint8_t(kb::ExprOp::kPushVar) || expr[0] == uint8_t(kb::ExprOp::kVarTarget);
}

const vm::Variable* user_variable(vm::Vm& vm, uint32_t number) {
  // Numbers below kFirstUserVariable and variables of type None give null, which callers report as
  // not defined.
  if (number < vm::kFirstUserVariable) return nullptr;
  const vm::Variable* v = vm.variables().get(number);
  return v && v->type != vm::VarType::None ? v : nullptr;
}

// ----- packing ---------------------------------------------------------------------------

// The decompressed variable record of a whole variable, or of its element `offset`.
// False (nothing written) when its values pass what a load accepts.
bool write_variable_record(const vm::Variable& v, bool whole, int64_t offset, format::Writer& w) {
  // The save value type is the VM's VarType number cast directly.
  const auto type = save::ValueType(uint32_t(v.type));
  uint32_t dims[vm::kMaxDimensions];
  for (int d = 0; d < v.dims; ++d) dims[d] = uint32_t(v.sizes[d]);
  // An element record has an empty shape (zero dimensions), which prepare_restore requires for
  // element loads.
  const std::span<const uint32_t> shape(dims, whole ? v.dims : 0);
  const int64_t first = whole ? 0 : offset;
  const int64_t count = whole ? v.count : 1;
  // An offset outside the variable does not fail; the record gets one zero or empty value instead.
  // For example, offset 10 of a 5-element int variable writes a single 0.
  const bool inside = first >= 0 && first + count <= v.count;
  if (v.type == vm::VarType::Text) {
    uint64_t bytes = 0;
    // Each text takes a 4-byte length plus its bytes, so "ab" and "" need 6 + 4 = 10 bytes. The
    // total is checked before anything is written, so a refused record leaves w untouched.
    for (int64_t i = 0; i < count; ++i) bytes += 4 + (inside ? v.texts[size_t(first + i)].size() : 0);
    if (bytes > save::kMaxValueBytes) return false;
    save::write_variable_record_head(w, type, shape, uint32_t(bytes));
    for (int64_t i = 0; i < count; ++i) {
      const std::string_view t = inside ? std::string_view(v.texts[size_t(first + i)]) : std::string_view();
      w.u32(uint32_t(t.size()));
      w.text(t);
    }
    return true;
  }
  // Integers and floats take 8 bytes each.
  if (uint64_t(count) * 8 > save::kMaxValueBytes) return false;
  save::write_variable_record_head(w, type, shape, uint32_t(count * 8));
  for (int64_t i = 0; i < count; ++i) {
    if (!inside)
      w.u64(0);
    else if (v.type == vm::VarType::Integer)
      w.i64(v.ints[size_t(first + i)]);
    else
      w.f64(v.floats[size_t(first + i)]);
  }
  return true;
}

// Compresses a decompressed variable record (Snappy) into `block` behind its 12-byte
// header. Layer images are compressed from their rows instead (pack_block).
void append_variable_record(std::vector<uint8_t>& block, uint32_t variable, format::Bytes record) {
  // Reserves the header first; snappy_compress appends after it, and the stored size is then how
  // far block grew.
  const size_t at = block.size();
  block.resize(at + save::kRecordHeaderSize);
  save::snappy_compress(record, block);
  save::RecordHeader h;
  h.type = uint8_t(save::RecordType::Variable);
  // The variable number is stored in 16 bits.
  h.variable = uint16_t(variable);
  h.stored = uint32_t(block.size() - at - save::kRecordHeaderSize);
  h.decompressed = uint32_t(record.size());
  save::store_record_header(block.data() + at, h);
}

// Packs a scope class and type group: a type-2 header and a whole-variable record of
// every user variable of that class and type, in number order. 0, or -1 after reporting a
// variable too large to be loaded again (the block stays empty).
int pack_group(vm::Vm& vm, int scope_class, vm::VarType type, std::vector<uint8_t>& block) {
  // Starts with room for the group header, which is filled in at the end once the sizes are known.
  block.assign(save::kRecordHeaderSize, 0);
  uint64_t decompressed = 0;
  format::Writer work;
  vm::Variables& vars = vm.variables();
  // Scans user variables in number order and packs only those of exactly this type and scope
  // class.
  for (uint32_t n = vm::kFirstUserVariable; n < vars.size(); ++n) {
    const vm::Variable* v = vars.get(n);
    if (!v || v->type != type || v->cls != scope_class) continue;
    work.data().clear();
    if (!write_variable_record(*v, true, 0, work)) {
      // A refused variable leaves the block empty, so the DNO stays free.
      block.clear();
      return vm.fail(kErrorTooLarge);
    }
    append_variable_record(block, n, work.data());
    decompressed += work.size();
  }
  save::RecordHeader h;
  h.type = uint8_t(save::RecordType::Group);
  h.stored = uint32_t(block.size() - save::kRecordHeaderSize);
  // The group's decompressed size is the sum of its records' decompressed sizes; record headers
  // are not counted.
  h.decompressed = uint32_t(decompressed);
  save::store_record_header(block.data(), h);
  return 0;
}

int pack_block(Context& ctx, vm::Vm& vm, const std::string& layer_name) {
  SaveData& saves = *ctx.saves;
  const int64_t dno = vm.arg_int(kSaveDno);
  // DNOs run from 1 to kDnoCount.
  if (dno < 1 || dno > int64_t(save::kDnoCount))
    return vm.fail_formatted(kErrorIndexRange, {"dno", static_cast<long long>(dno), int(save::kDnoCount)});
  std::vector<uint8_t>& block = saves.block(uint32_t(dno));
  // A DNO that already holds data cannot be saved again until the blocks are released.
  if (!block.empty())
    return vm.fail_formatted(kErrorDnoInUse,
                             {vm.command_name(kSaveCommand), vm.argument_name(kSaveCommand, kSaveDno), dno});
  int scope_class = 0;
  int type_row = -1;
  // A given flag's offset k maps to scope class k % 4 + 1 and type row k / 4, and the highest of
  // each among the given flags wins. With ints2 (k = 1) and floats1 (k = 4), class is 2 and row is
  // 1, which becomes VarType 2.
  for (int id = kFirstGroupFlag; id <= kLastGroupFlag; ++id) {
    if (!vm.given(id)) continue;
    scope_class = std::max(scope_class, (id - kFirstGroupFlag) % 4 + 1);
    type_row = std::max(type_row, (id - kFirstGroupFlag) / 4);
  }
  if (type_row >= 0) {
    return pack_group(vm, scope_class, vm::VarType(type_row + 1), block);
  }
  format::Writer work;
  if (vm.given(kSaveLayer)) {
    // cmd_save already passed find_layer, which fails when layers() is null, so the table exists
    // here.
    const LayerImages::Rows rows = saves.layers()->image_rows(layer_name);
    block.resize(save::kRecordHeaderSize);
    save::RecordHeader h;
    h.type = uint8_t(save::RecordType::LayerImage);
    if (!save::compress_layer_image(rows.width, rows.height, rows.rows, rows.pitch, 9, block, h.decompressed)) {
      // A failed compression clears the block so the DNO stays free.
      block.clear();
      return vm.fail(kErrorTooLarge);
    }
    h.stored = uint32_t(block.size() - save::kRecordHeaderSize);
    save::store_record_header(block.data(), h);
    return 0;
  }
  // Without group flags or a layer, the var argument is packed: the whole variable, or the element
  // at the reference's offset.
  const vm::ReferenceRegister ref = vm.arg_ref(kSaveVar);
  const vm::Variable* v = user_variable(vm, ref.variable);
  if (!v) return vm.fail(kErrorNotDefined);
  if (!write_variable_record(*v, names_whole_variable(vm, kSaveVar), ref.offset, work)) return vm.fail(kErrorTooLarge);
  append_variable_record(block, ref.variable, work.data());
  return 0;
}

int cmd_save(Context& ctx) {
  vm::Vm& vm = *ctx.vm;
  if (vm.decode_arguments(vm::Cmd::kSave) != 0) return -1;
  // Without save data the command succeeds after decoding and does nothing.
  if (!ctx.saves) return 0;
  SaveData& saves = *ctx.saves;
  std::string layer_name;
  if (vm.given(kSaveLayer)) {
    layer_name = layer_argument(vm, kSaveLayer, kSaveLayerIndex);
    // The layer and file name are checked before anything is packed, so a bad argument leaves
    // every block unchanged.
    if (find_layer(ctx, vm, kSaveCommand, layer_name) != 0) return -1;
  }
  std::string file;
  if (vm.given(kSaveFile) && prepare_file_name(vm, vm.arg_text(kSaveFile), file) != 0) return -1;
  // The archive slot number builds the slot archive and ends the command; dno and file are not
  // used.
  if (vm.given(kSaveSlot) && vm.arg_int(kSaveSlot) == save::kArchiveSlot) return saves.build_slot_archive();
  // Packing comes before the slot or file write so that the write includes the new block.
  if (vm.given(kSaveDno) && pack_block(ctx, vm, layer_name) != 0) return -1;
  // A slot wins over a file when both are given. The slot range is checked after packing, so an
  // out-of-range slot still leaves the block packed.
  if (vm.given(kSaveSlot)) {
    const int64_t slot = vm.arg_int(kSaveSlot);
    if (slot < 0 || slot >= save::kMemorySlots)
      return vm.fail_formatted(kErrorIndexRange, {"slot", static_cast<long long>(slot), int(save::kMemorySlots)});
    return saves.write_slot(int(slot));
  }
  if (vm.given(kSaveFile)) return saves.write_file(vm, kSaveCommand, file);
  return 0;
}

// ----- restoring -------------------------------------------------------------------------

// A variable record checked against its target, ready to be written: a group restores
// only after every record of it passed, so a damaged group changes no variable.
struct PreparedRestore {
  uint32_t number = 0;
  int64_t first = 0;
  save::VariableRecord record;
  std::vector<std::string_view> texts;
  std::vector<uint8_t> storage;  // the decompressed record the views point into
};

// Used only for the type mismatch message; any type other than int or float is named text.
const char* type_name(vm::VarType t) {
  return t == vm::VarType::Integer ? "int" : t == vm::VarType::Float ? "float" : "text";
}

// The warning shown before stopping when a stored text is too long. The Shift-JIS file name is
// converted for display.
std::string invalid_save_text(std::string_view file_sjis) {
  return "※不正セーブファイルの可能性※\n\n[" + platform::sjis_to_utf8(file_sjis) +
         "]\n\nこのままこのセーブファイルを読み込むと、予期せぬ動作をおこなう恐れがあります。\n"
         "読み込みを強制的に中断します。";
}

// Decompresses and checks one type-0 record for variable `number` (whole, or the single
// value at `offset`). 0, or -1 after reporting.
int prepare_restore(Context& ctx, vm::Vm& vm, const save::RecordHeader& header, format::Bytes stored, uint32_t number,
                    bool whole, int64_t offset, std::string_view file_name, PreparedRestore& out) {
  out.number = number;
  out.first = whole ? 0 : offset;
  const vm::Variable* v = user_variable(vm, number);
  if (!v) return vm.fail(kErrorNotDefined);
  // The claimed size is checked before decompressing, so an oversized claim allocates nothing.
  if (header.decompressed > save::kMaxVariableRecord) return vm.fail(kErrorTooLarge);
  if (!save::snappy_uncompress(stored, header.decompressed, out.storage))
    return show_and_stop(ctx, "Snp Uncompress Error.");
  save::VariableRecord& r = out.record;
  const save::RecordStatus status = save::parse_variable_record(out.storage, r);
  // The order fixes which error wins: a bad type is bad data, then a type mismatch, then a
  // too-large record, then any other parse failure.
  if (status == save::RecordStatus::BadType) return vm.fail(kErrorBadData);
  if (r.type != uint32_t(v->type))
    return vm.fail_formatted(kErrorTypeMismatch, {vm.command_name(kLoadCommand), type_name(v->type)});
  if (status == save::RecordStatus::TooLarge) return vm.fail(kErrorTooLarge);
  if (status != save::RecordStatus::Ok) return vm.fail(kErrorNotSaveFile);
  // A whole load needs the same dimension count and sizes as the target, and an element load needs
  // a record without a shape.
  if (whole) {
    if (r.dimension_count != v->dims) return vm.fail(kErrorDimensionCount);
    for (int d = 0; d < v->dims; ++d)
      if (r.dimensions[size_t(d)] != uint32_t(v->sizes[d])) return vm.fail(kErrorDimensionSize);
  } else if (r.dimension_count != 0) {
    return vm.fail(kErrorDimensionCount);
  }
  if (v->type == vm::VarType::Text) {
    uint32_t longest = 0;
    if (!save::split_texts(r.values, save::element_count(r), out.texts, longest)) return vm.fail(kErrorNotSaveFile);
    // A text over kMaxStoredText stops the run with the warning instead of giving a numbered
    // error.
    if (longest > save::kMaxStoredText) return show_and_stop(ctx, invalid_save_text(file_name));
  }
  return 0;
}

// Writes the values from first onward; how many values come from the record, which prepare_restore
// checked against the target.
void apply_restore(vm::Vm& vm, const PreparedRestore& p) {
  vm::Variables& vars = vm.variables();
  const vm::VarType type = vars.type_of(p.number);
  if (type == vm::VarType::Text) {
    for (size_t i = 0; i < p.texts.size(); ++i) vars.write_text(p.number, p.first + int64_t(i), p.texts[i]);
    return;
  }
  const size_t count = p.record.values.size() / 8;
  const uint8_t* at = p.record.values.data();
  // Each value is 8 bytes. Integers take the bits as they are, and floats get them reinterpreted
  // through memcpy.
  for (size_t i = 0; i < count; ++i, at += 8) {
    const uint64_t bits = format::load_u64(at);
    if (type == vm::VarType::Integer) {
      vars.write_int(p.number, p.first + int64_t(i), int64_t(bits));
    } else {
      double d;
      std::memcpy(&d, &bits, 8);
      vars.write_double(p.number, p.first + int64_t(i), d);
    }
  }
}

int restore_group(Context& ctx, vm::Vm& vm, format::Bytes payload, std::string_view file_name) {
  std::vector<PreparedRestore> prepared;
  format::Reader r(payload);
  // Records are read back to back until the payload runs out; a cut-off header or stored part
  // means the data is not a save file.
  while (r.remaining() > 0) {
    const format::Bytes head = r.bytes(save::kRecordHeaderSize);
    if (!r.ok()) return vm.fail(kErrorNotSaveFile);
    const save::RecordHeader h = save::load_record_header(head.data());
    const format::Bytes stored = r.bytes(h.stored);
    if (!r.ok()) return vm.fail(kErrorNotSaveFile);
    prepared.emplace_back();
    if (prepare_restore(ctx, vm, h, stored, h.variable, true, 0, file_name, prepared.back()) != 0) return -1;
  }
  // Nothing is written until every record is prepared, so one bad record leaves all the variables
  // unchanged.
  for (const PreparedRestore& p : prepared) apply_restore(vm, p);
  return 1;  // the task yields after a group
}

int restore_layer(Context& ctx, vm::Vm& vm, const save::RecordHeader& header, format::Bytes stored,
                  const std::string& layer_name) {
  LayerImages* layers = ctx.saves->layers();
  std::vector<uint8_t> head;
  // Decompresses just 8 bytes first, because the word at the start must equal kLayerStateSize
  // before the state is read.
  if (!save::zlib_uncompress_head(stored, 8, head)) return show_and_stop(ctx, "Uncompress Error.");
  if (format::load_u32(head.data()) != save::kLayerStateSize) return vm.fail(kErrorLayerState);
  if (!save::zlib_uncompress_head(stored, 8 + save::kLayerStateSize, head))
    return show_and_stop(ctx, "Uncompress Error.");
  save::LayerImageRecord image;
  const int32_t width = int32_t(format::load_u32(head.data() + 8 + save::kLayerWidthAt));
  const int32_t height = int32_t(format::load_u32(head.data() + 8 + save::kLayerHeightAt));
  // A width over kMaxLayerWidth goes to refuse_size before the full decompression.
  if (width > save::kMaxLayerWidth) return layers->refuse_size(width, height);
  // The header's decompressed size must equal 8 + state size + the word at offset 4, so the full
  // decompression below uses a size the data confirms.
  if (save::parse_layer_image(head, image) != save::LayerStatus::Ok ||
      uint64_t(header.decompressed) != 8 + save::kLayerStateSize + uint64_t(format::load_u32(head.data() + 4)))
    return show_and_stop(ctx, "Uncompress Error.");
  std::vector<uint8_t> record;
  if (!save::zlib_uncompress(stored, header.decompressed, record) ||
      save::parse_layer_image(record, image) != save::LayerStatus::Ok)
    return show_and_stop(ctx, "Uncompress Error.");
  return layers->replace(layer_name, image.width, image.height, image.pixels);
}

int cmd_load(Context& ctx) {
  vm::Vm& vm = *ctx.vm;
  if (vm.decode_arguments(vm::Cmd::kLoad) != 0) return -1;
  if (!ctx.saves) return 0;
  SaveData& saves = *ctx.saves;
  std::string layer_name;
  const bool to_layer = vm.given(kLoadLayer);
  if (to_layer) {
    layer_name = layer_argument(vm, kLoadLayer, kLoadLayerIndex);
    if (find_layer(ctx, vm, kLoadCommand, layer_name) != 0) return -1;
  }
  const bool from_slot = vm.given(kLoadSlot);
  const int64_t dno = vm.arg_int(kLoadDno);
  // Stays the memory-source label for slot loads; file loads replace it with the checked file
  // name.
  std::string shown_name = kMemorySourceName;
  // A file is read in pieces: its table, then the one block (a save may hold many).
  std::vector<uint8_t> head, file_block;
  platform::FilePieces file;
  format::Bytes image;
  if (from_slot) {
    const int64_t slot = vm.arg_int(kLoadSlot);
    if (slot < 0 || slot >= save::kMemorySlots)
      return vm.fail_formatted(kErrorIndexRange, {"slot", static_cast<long long>(slot), int(save::kMemorySlots)});
    // A slot holds a whole save image in memory, table and blocks together.
    image = saves.slot(int(slot)).bytes;
  } else {
    if (prepare_file_name(vm, vm.arg_text(kLoadFile), shown_name) != 0) return -1;
    if (file.open(saves.file_path(shown_name)) != 0)
      return vm.fail_formatted(kErrorOpenForLoad,
                               {vm.command_name(kLoadCommand), vm.argument_name(kLoadCommand, kLoadFile), shown_name});
    // Reads only the first kFirstBlockOffset bytes, or the whole file if it is shorter, to get the
    // table.
    head.resize(size_t(std::min<uint64_t>(file.size(), save::kFirstBlockOffset)));
    if (!file.read_at(0, head.size(), head.data())) return vm.fail(kErrorNotSaveFile);
    image = head;
  }
  save::Table table;
  switch (save::read_table(image, table)) {
    case save::ImageStatus::Ok:
      break;
    case save::ImageStatus::BadVersion:
      return vm.fail(kErrorVersion);
    default:
      return vm.fail(kErrorNotSaveFile);
  }
  // A DNO out of range, or one with a zero table offset, means there is no such block.
  if (dno < 1 || dno > int64_t(save::kDnoCount) || table.offset[size_t(dno)] == 0)
    return vm.fail_formatted(kErrorNoBlock, {vm.command_name(kLoadCommand), vm.argument_name(kLoadCommand, kLoadDno)});
  save::BlockView block;
  if (from_slot) {
    if (save::find_block(image, table, uint32_t(dno), block) != save::ImageStatus::Ok)
      return vm.fail(kErrorNotSaveFile);
  } else {
    // The DNO word and the record header, then the stored bytes, each checked against the
    // file's size before anything of the claimed size is made.
    const uint64_t at = table.offset[size_t(dno)];
    uint8_t prefix[save::kBlockPrefixSize];
    // The block must start after the table area, its prefix must fit in the file, and it must
    // begin with its own DNO.
    if (at < save::kFirstBlockOffset || at + save::kBlockPrefixSize > file.size() ||
        !file.read_at(at, sizeof prefix, prefix) || format::load_u32(prefix) != uint32_t(dno))
      return vm.fail(kErrorNotSaveFile);
    block.dno = uint32_t(dno);
    block.offset = uint32_t(at);
    block.header = save::load_record_header(prefix + 4);
    // Compared with the bytes left by subtraction, so a huge claimed size cannot wrap the sum.
    if (block.header.stored > file.size() - at - save::kBlockPrefixSize) return vm.fail(kErrorNotSaveFile);
    file_block.resize(block.header.stored);
    if (!file.read_at(at + save::kBlockPrefixSize, file_block.size(), file_block.data()))
      return vm.fail(kErrorNotSaveFile);
    block.payload = file_block;
  }

  // The archive DNO restores the memory slots only when read from a file; from a slot it is
  // handled like any other block.
  if (!from_slot && dno == save::kArchiveDno) {
    if (!saves.restore_slots(block.payload)) return show_and_stop(ctx, "Load Error.");
    return 0;
  }
  const save::RecordHeader& h = block.header;
  // A group restores into its own variables and ignores the var and layer arguments.
  if (h.type == uint8_t(save::RecordType::Group)) return restore_group(ctx, vm, block.payload, shown_name);
  if (to_layer) {
    if (h.type != uint8_t(save::RecordType::LayerImage)) return vm.fail(kErrorNotLayerImage);
    return restore_layer(ctx, vm, h, block.payload, layer_name);
  }
  // A layer image can only be loaded when a layer is named.
  if (h.type == uint8_t(save::RecordType::LayerImage)) return vm.fail(kErrorLayerNeedsName);
  const vm::ReferenceRegister ref = vm.arg_ref(kLoadVar);
  PreparedRestore prepared;
  if (prepare_restore(ctx, vm, h, block.payload, ref.variable, names_whole_variable(vm, kLoadVar), ref.offset,
                      shown_name, prepared) != 0)
    return -1;
  apply_restore(vm, prepared);
  return 0;
}

int cmd_release(Context& ctx) {
  vm::Vm& vm = *ctx.vm;
  if (vm.decode_arguments(vm::Cmd::kDataRelease) != 0) return -1;
  // Without save data the command only decodes its arguments.
  if (ctx.saves) ctx.saves->release_blocks();
  return 0;
}

}  // namespace

void register_save_commands(vm::Vm& vm) {
  vm.register_command(vm::Cmd::kSave, cmd_save);
  vm.register_command(vm::Cmd::kLoad, cmd_load);
  vm.register_command(vm::Cmd::kDataRelease, cmd_release);
}

}  // namespace koromi::persist
