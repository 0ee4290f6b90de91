#pragma once
// The named-node tree shared by the four object kinds: layers, tasks, sounds and menus.
//
// Every node has a Shift-JIS name, a 32-bit key (bit 31 = the node is a set, bits 0..30
// the MurmurHash2 of the name) and a 64-bit priority. The children of a node form a
// doubly linked list sorted ascending by priority; among equal priorities the newest is
// last, so it is drawn on top (layers) or run last (tasks). A node that has children also
// keeps a sorted index of up to 4096 child keys, grouped by the key's top byte, so that a
// lookup by name scans one group only. A node with many children (kOrderedChildren or
// more) also keeps its children in two search trees: by sibling place, which links a
// child, moves it and finds the n-th one in logarithmic time, and by name, which finds
// the first child of a name in sibling order (the children the key index does not hold,
// and the Set and Any look-ups). Sibling order is (priority, link stamp): every link
// takes the parent's next stamp, so newest-last among equal priorities is a plain
// comparison.
//
// Each tree owns its nodes; the payload of a node (layer record, task record, ...) is
// released through the function the tree was built with, once per node that is freed.
//
// Threads: main thread only (the frame thread in frame-thread mode).
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "core/sjis.h"

namespace koromi {

class ErrorReporter;

enum class NodeKind : uint8_t { Leaf = 0, Set = 1 };

// How find_node looks up the last path component. The numbers are the script-visible
// mode values; every value other than 0 and 1 means Any.
enum class FindMode : int {
  Index = 0,  // through the parent's key index; a leaf of that name first, else a set
  Set = 1,    // scan the children for a set of that name
  Any = 2,    // scan the children for a leaf or set of that name
};
inline FindMode find_mode_from_int(int64_t mode) {
  return mode == 0 ? FindMode::Index : mode == 1 ? FindMode::Set : FindMode::Any;
}

inline constexpr int kMaxIndexedChildren = 4096;
// A set with this many children gets the search trees; they go again when it falls below
// half of it. Small sets are walked, which costs less than keeping the trees.
inline constexpr int kOrderedChildren = 64;
inline constexpr uint32_t kSetKeyBit = 0x80000000u;

// The key of a name: the low 31 bits of its MurmurHash2, with bit 31 set for a set.
uint32_t node_key(std::string_view name, NodeKind kind);

struct ObjectNode;

// The search trees of a set with many children (defined in object_tree.cpp).
struct ChildOrder;
struct ChildOrderDeleter {
  void operator()(ChildOrder* order) const;
};

// The key index of a node's children. Keys stay sorted; bucket_start[b] is the number of
// entries whose key's top byte is below b, bucket_count[b] the number with top byte b
// (bucket_start[256] is the total).
struct ChildIndex {
  uint32_t keys[kMaxIndexedChildren];
  ObjectNode* nodes[kMaxIndexedChildren];
  uint16_t bucket_start[257];
  uint16_t bucket_count[257];
  int32_t count;
};

struct ObjectNode {
  ObjectNode* first_child = nullptr;   // lowest priority
  ObjectNode* last_child = nullptr;    // highest priority
  ObjectNode* prev_sibling = nullptr;  // next lower priority
  ObjectNode* next_sibling = nullptr;  // next higher priority
  ObjectNode* parent = nullptr;        // null for a root and for an unlinked node
  std::unique_ptr<char[]> name_bytes;  // NUL-terminated
  int32_t name_length = 0;
  uint32_t key = 0;
  std::unique_ptr<ChildIndex> index;                     // allocated with the first child
  std::unique_ptr<ChildOrder, ChildOrderDeleter> order;  // with kOrderedChildren children
  int32_t child_count = 0;
  // The node's place among equal priorities: the parent's link count when it was linked.
  uint64_t link_stamp = 0;
  uint64_t links_made = 0;  // as a parent: the last stamp given
  // Bumped whenever a child is linked or unlinked: a walk that holds a child can tell
  // whether its neighbours are still the ones it saw.
  uint32_t sibling_changes = 0;
  int64_t priority = 0;
  NodeKind kind = NodeKind::Leaf;
  bool in_index = false;  // false for a child beyond the 4096 the index holds
  void* payload = nullptr;

  std::string_view name() const { return {name_bytes ? name_bytes.get() : "", size_t(name_length)}; }
  bool is_set() const { return kind == NodeKind::Set; }
  int32_t indexed_count() const { return index ? index->count : 0; }
};

// Called for every node with a payload when the node is freed.
using ReleasePayload = void (*)(ObjectNode& node, void* user);

class ObjectTree {
 public:
  // The root is a set with an empty name; errors of create_node go to `errors` (may be
  // null in tests, then failures are silent but still return null).
  ObjectTree(ErrorReporter* errors, ReleasePayload release = nullptr, void* release_user = nullptr);
  ~ObjectTree();
  ObjectTree(const ObjectTree&) = delete;
  ObjectTree& operator=(const ObjectTree&) = delete;

  ObjectNode* root() { return &m_root; }
  const ObjectNode* root() const { return &m_root; }

  // Creates a node at `path` below `parent_root`: every component but the last must name
  // an existing set (error 100230 with the component otherwise). The node is linked into
  // its parent's sibling list by priority and into the parent's index. Returns null after
  // reporting (100010 when memory cannot be had).
  ObjectNode* create_node(ObjectNode* parent_root, std::string_view path, NodeKind kind, int64_t priority);

  // Unlinks the node from its parent and frees it with all its descendants, releasing
  // each payload (children first).
  void free_node(ObjectNode* node);

  // Frees every child of the root (the root itself and its payload stay).
  void clear();

 private:
  void destroy(ObjectNode* node);

  ErrorReporter* m_errors;
  ReleasePayload m_release;
  void* m_release_user;
  ObjectNode m_root;
};

// Walks `path` ("/"-separated, Shift-JIS aware) from `root`. Every component but the last
// is looked up as a set through the index; the last one as `mode` says. Null when absent.
ObjectNode* find_node(ObjectNode* root, std::string_view path, FindMode mode);

// The n-th child (1-based) in sibling order, or null.
ObjectNode* nth_child(ObjectNode* set, int64_t n);

// Moves the node among its siblings to the place of the new priority (newest last among
// equal priorities).
void set_priority(ObjectNode* node, int64_t priority);

// Unlinks the node from its parent's sibling list and index; the node stays allocated
// and owns its subtree.
void remove_node(ObjectNode* node);

// Exchanges the names (bytes, lengths and keys) of two nodes and keeps both parents'
// indexes right, so each name afterwards finds the other node.
void swap_node_names(ObjectNode* a, ObjectNode* b);

// How many children this thread's linear look-ups and walks have stepped over so far: a
// test measures with it that a look-up or a link in a large set does not walk the set.
uint64_t object_tree_scan_steps();

// Whether a resolved name may contain spaces.
enum class SpacesInNames { Refused, Allowed };

// Resolution of an object name against a current base path (layers: "W0" by default;
// tasks: empty), giving a path from the root of the tree in `out`:
// - a name with none of ".", "/" and ":" is appended to the base with "/" (an empty base
//   gives the name itself);
// - otherwise a name beginning with ":" is taken from the root (one "/" after the ":" is
//   dropped), any other name is appended to the base (a leading "/" dropped), and the
//   result is normalised: repeated "/" collapse, "./" is dropped, "../" removes the
//   component before it; a space in a component is error 100242 unless allowed.
// Returns 0 for a leaf name, 1 when the name ends in "/" (the set itself; the "/" is
// removed), or kResolveFailed (bit 7 set) after reporting the error.
inline constexpr int kResolveFailed = 0x80;
int resolve_object_path(std::string& out, std::string_view name, std::string_view base, SpacesInNames spaces,
                        ErrorReporter* errors);

// Splits a path at "/" without splitting a double-byte character. Calls fn(component,
// is_last) for each component; stops early when fn returns false.
// An empty path is one empty component (the task tree has a group with the empty name).
template <typename Fn>
void for_each_path_component(std::string_view path, Fn&& fn) {
  size_t start = 0;
  size_t i = 0;
  while (i < path.size()) {
    uint8_t c = uint8_t(path[i]);
    if (c == '/') {
      if (!fn(path.substr(start, i - start), false)) return;
      start = ++i;
      continue;
    }
    i += sjis::char_length(path, i);
  }
  fn(path.substr(start), true);
}

}  // namespace koromi
