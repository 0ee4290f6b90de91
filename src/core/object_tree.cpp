#include "core/object_tree.h"

#include <algorithm>
#include <cstring>
#include <ext/pb_ds/assoc_container.hpp>
#include <ext/pb_ds/tree_policy.hpp>
#include <functional>
#include <limits>
#include <new>
#include <set>
#include <vector>

#include "core/error_codes.h"
#include "core/error_reporter.h"
#include "format/hash.h"

namespace koromi {

// A child's place in sibling order.
struct SiblingSlot {
  int64_t priority;
  uint64_t stamp;
  ObjectNode* node;
  bool operator<(const SiblingSlot& o) const {
    return priority != o.priority ? priority < o.priority : stamp < o.stamp;
  }
};

// A child by name; equal names in sibling order.
struct NameSlot {
  uint32_t key;
  std::string_view name;  // the node's own bytes: taken out before they change
  int64_t priority;
  uint64_t stamp;
  ObjectNode* node;
  bool operator<(const NameSlot& o) const {
    if (key != o.key) return key < o.key;
    if (const int c = name.compare(o.name); c != 0) return c < 0;
    return priority != o.priority ? priority < o.priority : stamp < o.stamp;
  }
};

struct ChildOrder {
  // Order statistics give the n-th child for the task walk's count from the top.
  __gnu_pbds::tree<SiblingSlot, __gnu_pbds::null_type, std::less<SiblingSlot>, __gnu_pbds::rb_tree_tag,
                   __gnu_pbds::tree_order_statistics_node_update>
      siblings;
  std::set<NameSlot> names;
};

void ChildOrderDeleter::operator()(ChildOrder* order) const { delete order; }

namespace {

constexpr int kErrorMissingPathElement = 100230;
constexpr int kErrorSpaceInName = 100242;

thread_local uint64_t t_scan_steps = 0;

SiblingSlot sibling_slot(ObjectNode* node) { return {node->priority, node->link_stamp, node}; }
NameSlot name_slot(ObjectNode* node) { return {node->key, node->name(), node->priority, node->link_stamp, node}; }

bool before_in_siblings(const ObjectNode* a, const ObjectNode* b) {
  return a->priority != b->priority ? a->priority < b->priority : a->link_stamp < b->link_stamp;
}

// The first child of this key and name in sibling order, through the name tree.
ObjectNode* first_named(const ChildOrder& order, uint32_t key, std::string_view name) {
  auto it = order.names.lower_bound(NameSlot{key, name, std::numeric_limits<int64_t>::min(), 0, nullptr});
  if (it != order.names.end() && it->key == key && it->name == name) return it->node;
  return nullptr;
}

bool same_name(const ObjectNode& node, std::string_view name) {
  return node.name_length == int32_t(name.size()) &&
         (name.empty() || std::memcmp(node.name_bytes.get(), name.data(), name.size()) == 0);
}

// The first child of this key and name in sibling order, walking a small set's siblings;
// `outside_index` passes over the children the key index holds.
ObjectNode* first_named_by_walk(const ObjectNode* parent, uint32_t key, std::string_view name, bool outside_index) {
  for (ObjectNode* c = parent->first_child; c; c = c->next_sibling) {
    ++t_scan_steps;
    if (c->key == key && !(outside_index && c->in_index) && same_name(*c, name)) return c;
  }
  return nullptr;
}

ObjectNode* first_named_child(const ObjectNode* parent, uint32_t key, std::string_view name) {
  return parent->order ? first_named(*parent->order, key, name) : first_named_by_walk(parent, key, name, false);
}

// The key index's entries of one key: a binary search in the key's group.
std::pair<int, int> index_range(const ChildIndex& ix, uint32_t key) {
  const int group = int(key >> 24);
  const uint32_t* begin = ix.keys + ix.bucket_start[group];
  const uint32_t* end = begin + ix.bucket_count[group];
  const uint32_t* first = std::lower_bound(begin, end, key);
  return {int(first - ix.keys), int(end - ix.keys)};
}

bool index_insert(ChildIndex& ix, uint32_t key, ObjectNode* node) {
  if (ix.count >= kMaxIndexedChildren) return false;
  const int group = int(key >> 24);
  // Before the entries of an equal key: the newest indexed child of a name is found first.
  const int pos = index_range(ix, key).first;
  const int tail = ix.count - pos;
  std::memmove(&ix.keys[pos + 1], &ix.keys[pos], size_t(tail) * sizeof(ix.keys[0]));
  std::memmove(&ix.nodes[pos + 1], &ix.nodes[pos], size_t(tail) * sizeof(ix.nodes[0]));
  ix.keys[pos] = key;
  ix.nodes[pos] = node;
  ++ix.bucket_count[group];
  for (int g = group + 1; g <= 256; ++g) ++ix.bucket_start[g];
  ++ix.count;
  return true;
}

void index_erase(ChildIndex& ix, const ObjectNode* node) {
  const int group = int(node->key >> 24);
  const auto [first, end] = index_range(ix, node->key);
  for (int pos = first; pos < end && ix.keys[pos] == node->key; ++pos) {
    if (ix.nodes[pos] != node) continue;
    const int tail = ix.count - pos - 1;
    std::memmove(&ix.keys[pos], &ix.keys[pos + 1], size_t(tail) * sizeof(ix.keys[0]));
    std::memmove(&ix.nodes[pos], &ix.nodes[pos + 1], size_t(tail) * sizeof(ix.nodes[0]));
    --ix.bucket_count[group];
    for (int g = group + 1; g <= 256; ++g) --ix.bucket_start[g];
    --ix.count;
    return;
  }
}

// Looks a child up by exact key: the key index first (the newest indexed child of the
// name), then, when the parent has more children than the index holds, the first of the
// children left out of the index in sibling order. When the index holds no child of the
// name, every child of it is left out, so the name tree's first is that child.
ObjectNode* lookup_key(const ObjectNode* parent, std::string_view name, uint32_t key) {
  if (!parent->index) return nullptr;
  const ChildIndex& ix = *parent->index;
  const auto [first, end] = index_range(ix, key);
  for (int pos = first; pos < end && ix.keys[pos] == key; ++pos) {
    if (same_name(*ix.nodes[pos], name)) return ix.nodes[pos];
  }
  if (parent->child_count <= ix.count) return nullptr;
  return parent->order ? first_named(*parent->order, key, name) : first_named_by_walk(parent, key, name, true);
}

// Inserts before the first sibling whose priority is strictly greater: newest last among
// equal priorities. A small set is scanned from the top end, where new nodes usually go.
void link_sibling(ObjectNode* parent, ObjectNode* node) {
  node->link_stamp = ++parent->links_made;
  ObjectNode* before = nullptr;  // the node goes just below this one (null: on top)
  if (parent->order) {
    auto it =
        parent->order->siblings.upper_bound(SiblingSlot{node->priority, std::numeric_limits<uint64_t>::max(), nullptr});
    if (it != parent->order->siblings.end()) before = it->node;
    parent->order->siblings.insert(sibling_slot(node));
    parent->order->names.insert(name_slot(node));
  } else {
    ObjectNode* after = parent->last_child;
    while (after && after->priority > node->priority) {
      ++t_scan_steps;
      before = after;
      after = after->prev_sibling;
    }
  }
  ObjectNode* after = before ? before->prev_sibling : parent->last_child;
  node->prev_sibling = after;
  node->next_sibling = before;
  if (before)
    before->prev_sibling = node;
  else
    parent->last_child = node;
  if (after)
    after->next_sibling = node;
  else
    parent->first_child = node;
  ++parent->sibling_changes;
}

void unlink_sibling(ObjectNode* parent, ObjectNode* node) {
  if (parent->order) {
    parent->order->siblings.erase(sibling_slot(node));
    parent->order->names.erase(name_slot(node));
  }
  if (node->prev_sibling)
    node->prev_sibling->next_sibling = node->next_sibling;
  else
    parent->first_child = node->next_sibling;
  if (node->next_sibling)
    node->next_sibling->prev_sibling = node->prev_sibling;
  else
    parent->last_child = node->prev_sibling;
  node->prev_sibling = node->next_sibling = nullptr;
  ++parent->sibling_changes;
}

// Builds the search trees of a set that has grown to kOrderedChildren children.
void build_order(ObjectNode* parent) {
  parent->order.reset(new (std::nothrow) ChildOrder());
  if (!parent->order) return;  // the set goes on with walks
  for (ObjectNode* c = parent->first_child; c; c = c->next_sibling) {
    parent->order->siblings.insert(sibling_slot(c));
    parent->order->names.insert(name_slot(c));
  }
}

}  // namespace

uint32_t node_key(std::string_view name, NodeKind kind) {
  uint32_t key = format::murmur2(name) & ~kSetKeyBit;
  return kind == NodeKind::Set ? key | kSetKeyBit : key;
}

ObjectTree::ObjectTree(ErrorReporter* errors, ReleasePayload release, void* release_user)
    : m_errors(errors), m_release(release), m_release_user(release_user) {
  m_root.kind = NodeKind::Set;
  m_root.key = node_key({}, NodeKind::Set);
}

ObjectTree::~ObjectTree() {
  clear();
  if (m_root.payload && m_release) m_release(m_root, m_release_user);
  m_root.payload = nullptr;
}

ObjectNode* ObjectTree::create_node(ObjectNode* parent_root, std::string_view path, NodeKind kind, int64_t priority) {
  ObjectNode* parent = parent_root ? parent_root : &m_root;
  std::string_view last;
  bool missing = false;
  for_each_path_component(path, [&](std::string_view component, bool is_last) {
    if (is_last) {
      last = component;
      return false;
    }
    ObjectNode* next = lookup_key(parent, component, node_key(component, NodeKind::Set));
    if (!next) {
      if (m_errors) m_errors->report_formatted(kErrorMissingPathElement, Stop::Yes, {component});
      missing = true;
      return false;
    }
    parent = next;
    return true;
  });
  if (missing) return nullptr;

  auto fail_memory = [&]() -> ObjectNode* {
    if (m_errors) m_errors->report(kErrorOutOfMemory, Stop::Yes);
    return nullptr;
  };
  if (!parent->index) {
    parent->index.reset(new (std::nothrow) ChildIndex());
    if (!parent->index) return fail_memory();
  }
  std::unique_ptr<ObjectNode> node(new (std::nothrow) ObjectNode());
  if (!node) return fail_memory();
  node->name_bytes.reset(new (std::nothrow) char[last.size() + 1]);
  if (!node->name_bytes) return fail_memory();
  if (!last.empty()) std::memcpy(node->name_bytes.get(), last.data(), last.size());
  node->name_bytes[last.size()] = '\0';
  node->name_length = int32_t(last.size());
  node->kind = kind;
  node->key = node_key(last, kind);
  node->priority = priority;
  node->parent = parent;

  ObjectNode* raw = node.release();
  link_sibling(parent, raw);
  ++parent->child_count;
  if (!parent->order && parent->child_count >= kOrderedChildren) build_order(parent);
  // A set holds 4096 indexed children; any further child is still linked, ordered and
  // found by name (through the name tree).
  raw->in_index = index_insert(*parent->index, raw->key, raw);
  return raw;
}

void ObjectTree::free_node(ObjectNode* node) {
  if (!node) return;
  if (node == &m_root) {
    clear();
    return;
  }
  remove_node(node);
  destroy(node);
}

void ObjectTree::clear() {
  while (m_root.first_child) free_node(m_root.first_child);
}

void ObjectTree::destroy(ObjectNode* node) {
  while (ObjectNode* child = node->first_child) {
    remove_node(child);
    destroy(child);
  }
  if (node->payload && m_release) m_release(*node, m_release_user);
  node->payload = nullptr;
  delete node;
}

ObjectNode* find_node(ObjectNode* root, std::string_view path, FindMode mode) {
  if (!root) return nullptr;
  ObjectNode* current = root;
  ObjectNode* found = nullptr;
  for_each_path_component(path, [&](std::string_view component, bool is_last) {
    if (!is_last) {
      current = lookup_key(current, component, node_key(component, NodeKind::Set));
      return current != nullptr;
    }
    switch (mode) {
      case FindMode::Index:
        found = lookup_key(current, component, node_key(component, NodeKind::Leaf));
        if (!found) found = lookup_key(current, component, node_key(component, NodeKind::Set));
        break;
      case FindMode::Set:
        found = first_named_child(current, node_key(component, NodeKind::Set), component);
        break;
      case FindMode::Any: {
        // The first in sibling order of a leaf and a set of that name.
        ObjectNode* leaf = first_named_child(current, node_key(component, NodeKind::Leaf), component);
        ObjectNode* set = first_named_child(current, node_key(component, NodeKind::Set), component);
        found = leaf && (!set || before_in_siblings(leaf, set)) ? leaf : set;
        break;
      }
    }
    return false;
  });
  return found;
}

ObjectNode* nth_child(ObjectNode* set, int64_t n) {
  if (!set || n < 1 || n > set->child_count) return nullptr;
  if (set->order) return set->order->siblings.find_by_order(size_t(n - 1))->node;
  ObjectNode* c = set->first_child;
  while (c && --n > 0) {
    ++t_scan_steps;
    c = c->next_sibling;
  }
  return c;
}

void set_priority(ObjectNode* node, int64_t priority) {
  if (!node) return;
  ObjectNode* parent = node->parent;
  if (!parent) {
    node->priority = priority;
    return;
  }
  unlink_sibling(parent, node);
  node->priority = priority;
  link_sibling(parent, node);
}

void remove_node(ObjectNode* node) {
  if (!node || !node->parent) return;
  ObjectNode* parent = node->parent;
  unlink_sibling(parent, node);
  if (node->in_index && parent->index) index_erase(*parent->index, node);
  node->in_index = false;
  --parent->child_count;
  node->parent = nullptr;
  if (parent->order && parent->child_count < kOrderedChildren / 2) parent->order.reset();
}

uint64_t object_tree_scan_steps() { return t_scan_steps; }

void swap_node_names(ObjectNode* a, ObjectNode* b) {
  if (!a || !b || a == b) return;
  // Take both out of their indexes under their old keys, then put them back under the
  // new ones; the slots freed make room, so the re-insertion cannot fail for lack of it.
  const bool a_indexed = a->in_index && a->parent && a->parent->index;
  const bool b_indexed = b->in_index && b->parent && b->parent->index;
  if (a_indexed) index_erase(*a->parent->index, a);
  if (b_indexed) index_erase(*b->parent->index, b);
  // The name trees hold the names' bytes: out before the swap, back in after it.
  ChildOrder* a_order = a->parent ? a->parent->order.get() : nullptr;
  ChildOrder* b_order = b->parent ? b->parent->order.get() : nullptr;
  if (a_order) a_order->names.erase(name_slot(a));
  if (b_order) b_order->names.erase(name_slot(b));
  std::swap(a->name_bytes, b->name_bytes);
  std::swap(a->name_length, b->name_length);
  a->key = node_key(a->name(), a->kind);
  b->key = node_key(b->name(), b->kind);
  if (a_order) a_order->names.insert(name_slot(a));
  if (b_order) b_order->names.insert(name_slot(b));
  if (a_indexed) a->in_index = index_insert(*a->parent->index, a->key, a);
  if (b_indexed) b->in_index = index_insert(*b->parent->index, b->key, b);
}

int resolve_object_path(std::string& out, std::string_view name, std::string_view base, SpacesInNames spaces,
                        ErrorReporter* errors) {
  const std::string_view original = name;
  bool special = false;
  for (size_t i = 0; i < name.size(); i += sjis::char_length(name, i)) {
    const char c = name[i];
    if (c == '.' || c == '/' || c == ':') {
      special = true;
      break;
    }
  }
  if (!special) {
    out.assign(base);
    if (!out.empty()) out += '/';
    out.append(name);
    return 0;
  }

  std::string combined;
  if (!name.empty() && name[0] == ':') {
    name.remove_prefix(1);
    if (!name.empty() && name[0] == '/') name.remove_prefix(1);
    combined.assign(name);
  } else {
    if (!name.empty() && name[0] == '/') name.remove_prefix(1);
    combined.assign(base);
    if (!combined.empty()) combined += '/';
    combined.append(name);
  }

  // Component by component; a component followed by "/" may be "." or "..", the last
  // one (not followed by "/") is kept whatever it is.
  std::string result;
  std::vector<size_t> starts;  // where each kept component begins in `result`
  bool ends_with_slash = false;
  bool failed = false;
  for_each_path_component(combined, [&](std::string_view component, bool is_last) {
    if (is_last && component.empty()) {
      ends_with_slash = !combined.empty();
      return false;
    }
    if (!is_last) {
      if (component.empty() || component == ".") return true;
      if (component == "..") {
        if (!starts.empty()) {
          result.resize(starts.back() == 0 ? 0 : starts.back() - 1);
          starts.pop_back();
        }
        return true;
      }
    }
    if (spaces == SpacesInNames::Refused) {
      for (size_t i = 0; i < component.size(); i += sjis::char_length(component, i)) {
        if (component[i] == ' ') {
          if (errors) errors->report_formatted(kErrorSpaceInName, Stop::Yes, {original});
          failed = true;
          return false;
        }
      }
    }
    if (!result.empty() || !starts.empty()) result += '/';
    starts.push_back(result.size());
    result.append(component);
    return true;
  });
  if (failed) return kResolveFailed;
  out = std::move(result);
  return ends_with_slash ? 1 : 0;
}

}  // namespace koromi
