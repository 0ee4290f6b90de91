// Runs a program of layer-tree operations read from the input against a small screen:
// every operation is one byte of opcode followed by its operands. Whatever the bytes,
// nothing may crash, hang or touch memory outside a buffer, and the tree's sibling lists
// and indexes must stay consistent.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/context.h"
#include "core/error_reporter.h"
#include "graphics/graphics.h"

namespace {

using namespace koromi;
using namespace koromi::graphics;

// Serves the fuzz input as a stream of operands; reads past the end yield 0 instead of failing, so
// each operation can always take its operands and the loop ends through done().
class Input {
 public:
  Input(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}
  bool done() const { return m_pos >= m_size; }
  uint8_t byte() { return m_pos < m_size ? m_data[m_pos++] : 0; }
  // Little-endian: the next eight bytes fill the value from its lowest byte up.
  int64_t i64() {
    uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v |= uint64_t(byte()) << (8 * i);
    return int64_t(v);
  }
  // A small coordinate most of the time, anything in 64 bits sometimes.
  int64_t coord() { return byte() < 32 ? i64() : int64_t(byte()) - 64; }
  // Length is 0..23 and stops early at the end of the input.
  std::string text() {
    const size_t n = byte() % 24;
    std::string s;
    for (size_t i = 0; i < n && !done(); ++i) s += char(byte());
    return s;
  }

 private:
  const uint8_t* m_data;
  size_t m_size;
  size_t m_pos = 0;
};

// Walks the whole subtree and aborts on the first inconsistency, so the fuzzer records it as a
// crash: back links and parents must match, priorities must not decrease along the list, and the
// end pointer and count must agree with what was walked.
void check_children(const ObjectNode* set) {
  int count = 0;
  const ObjectNode* prev = nullptr;
  for (const ObjectNode* c = set->first_child; c; c = c->next_sibling) {
    if (c->prev_sibling != prev || c->parent != set) std::abort();
    if (prev && prev->priority > c->priority) std::abort();
    prev = c;
    ++count;
    check_children(c);
  }
  if (prev != set->last_child || count != set->child_count) std::abort();
  if (set->index && set->index->count > set->child_count) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Input in(data, size);
  Context ctx;
  ErrorReporter errors(ctx.run);
  ctx.errors = &errors;
  Graphics g(ctx, 0);
  if (g.init(48, 32) != 0) return 0;
  g.window(0).shown = true;
  std::vector<std::string> names{"W0"};
  int steps = 0;
  // The step cap keeps one input's work bounded even when every operand read returns 0.
  while (!in.done() && ++steps < 200) {
    const uint8_t op = in.byte() % 10;
    std::string path;
    const int kind =
        g.resolve_layer_name(path, in.text(), in.byte() & 1 ? SpacesInNames::Allowed : SpacesInNames::Refused);
    // Name and flag bytes are already consumed, so a failed name still advances the stream.
    if (kind & kResolveFailed) continue;
    ObjectNode* node = find_node(g.layer_root(), path, FindMode::Any);
    switch (op) {
      case 0:
      case 1: {
        ObjectNode* n = g.layers().create_node(g.layer_root(), path, kind == 1 ? NodeKind::Set : NodeKind::Leaf,
                                               int64_t(in.byte() % 8));
        if (!n) break;
        LayerRecord* r = g.attach_new_layer_record(n);
        if (!r) break;
        const int w = in.byte() % 70, h = in.byte() % 50;
        // The third byte is only read for kind 1, so a third of the sets get zero width.
        g.allocate_pixels(*r, kind == 1 && in.byte() % 3 == 0 ? 0 : w, h, path);
        for (int y = 0; y < r->base_pixels.height(); ++y) {
          for (int x = 0; x < r->base_pixels.width(); ++x)
            r->base_pixels.pixels32(y)[x] = uint32_t(x * 77 + y * 13 + op);
        }
        r->move_to(in.coord(), in.coord());
        g.mark_area_in_ancestors(n);
        names.push_back(path);
        break;
      }
      case 2:
        if (node && node != g.screen_set()) {
          // Marked before freeing, while the node and its area are still reachable.
          g.mark_area_in_ancestors(node);
          g.free_layer_node(node);
        }
        break;
      case 3:
        if (LayerRecord* r = Graphics::record(node)) {
          r->use_alpha_channel = in.byte() & 1;
          // The byte promotes to int, giving -100..410 before the cast.
          r->alpha = int16_t(in.byte() * 2 - 100);
          r->blend_mode = in.byte();
          r->visible = in.byte() % 4 != 0;
          g.mark_node_and_ancestors(node);
        }
        break;
      case 4:
        if (LayerRecord* r = Graphics::record(node)) {
          r->mask_name = in.text();
          r->mask_level = int16_t(in.byte() + in.byte());
          r->mask_softness = int16_t(in.byte() + in.byte());
        }
        break;
      case 5:
        if (LayerRecord* r = Graphics::record(node)) {
          // Only the low 24 bits of the tone are kept; saturation spans 0..382.
          r->tone = int32_t(in.i64() & 0xFFFFFF);
          r->saturation = in.byte() + in.byte() / 2;
        }
        break;
      case 6:
        // Any 64-bit priority; check_children then verifies the sibling order was kept.
        if (node) set_priority(node, in.i64());
        break;
      case 7: {
        Rect64 r{in.coord(), in.coord(), in.coord(), in.coord()};
        if (LayerRecord* rec = Graphics::record(node)) merge_dirty(*rec, r);
        break;
      }
      case 8:
        if (node && node->is_set()) g.compose_set_into_own_buffer(node);
        break;
      case 9:
        g.current_base() = path;
        break;
    }
    // Composition runs on about a quarter of the steps, so edits also pile up between frames.
    if (in.byte() % 4 == 0) {
      g.compose_window(0);
      g.end_of_frame();
    }
    check_children(g.layer_root());
  }
  g.compose_window(0);
  return 0;
}
