#include "core/object_tree.h"

#include <cstring>
#include <new>
#include <vector>

#include "core/error_codes.h"
#include "core/error_reporter.h"
#include "format/hash.h"

namespace koromi {

namespace {

constexpr int kErrorMissingPathElement = 100230;
constexpr int kErrorSpaceInName = 100242;

bool same_name(const ObjectNode& node, std::string_view name) {
  return node.name_length == int32_t(name.size()) &&
         (name.empty() || std::memcmp(node.name_bytes.get(), name.data(), name.size()) == 0);
}

bool index_insert(ChildIndex& ix, uint32_t key, ObjectNode* node) {
  if (ix.count >= kMaxIndexedChildren) return false;
  const int group = int(key >> 24);
  int pos = ix.bucket_start[group];
  const int end = pos + ix.bucket_count[group];
  while (pos < end && ix.keys[pos] < key) ++pos;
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
  const int begin = ix.bucket_start[group];
  const int end = begin + ix.bucket_count[group];
  for (int pos = begin; pos < end; ++pos) {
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

// Looks a child up by exact key: the key's index group first, then, when the parent has
// more children than the index holds, the children left out of the index.
ObjectNode* lookup_key(const ObjectNode* parent, std::string_view name, uint32_t key) {
  if (!parent->index) return nullptr;
  const ChildIndex& ix = *parent->index;
  const int group = int(key >> 24);
  const int begin = ix.bucket_start[group];
  const int end = begin + ix.bucket_count[group];
  for (int pos = begin; pos < end; ++pos) {
    if (ix.keys[pos] == key && same_name(*ix.nodes[pos], name)) return ix.nodes[pos];
  }
  if (parent->child_count > ix.count) {
    for (ObjectNode* c = parent->first_child; c; c = c->next_sibling) {
      if (!c->in_index && c->key == key && same_name(*c, name)) return c;
    }
  }
  return nullptr;
}

// Inserts before the first sibling whose priority is strictly greater: newest last among
// equal priorities. Scans from the top end, where new nodes usually go.
void link_sibling(ObjectNode* parent, ObjectNode* node) {
  ObjectNode* after = parent->last_child;
  while (after && after->priority > node->priority) after = after->prev_sibling;
  node->prev_sibling = after;
  node->next_sibling = after ? after->next_sibling : parent->first_child;
  if (node->next_sibling) node->next_sibling->prev_sibling = node; else parent->last_child = node;
  if (after) after->next_sibling = node; else parent->first_child = node;
  ++parent->sibling_changes;
}

void unlink_sibling(ObjectNode* parent, ObjectNode* node) {
  if (node->prev_sibling) node->prev_sibling->next_sibling = node->next_sibling;
  else parent->first_child = node->next_sibling;
  if (node->next_sibling) node->next_sibling->prev_sibling = node->prev_sibling;
  else parent->last_child = node->prev_sibling;
  node->prev_sibling = node->next_sibling = nullptr;
  ++parent->sibling_changes;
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

ObjectNode* ObjectTree::create_node(ObjectNode* parent_root, std::string_view path, NodeKind kind,
                                    int64_t priority) {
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
  // A set holds 4096 indexed children; any further child is still linked, ordered and
  // found by name (through a scan), it only misses the fast lookup.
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
      case FindMode::Set: {
        const uint32_t key = node_key(component, NodeKind::Set);
        for (ObjectNode* c = current->first_child; c && !found; c = c->next_sibling) {
          if (c->key == key && same_name(*c, component)) found = c;
        }
        break;
      }
      case FindMode::Any: {
        const uint32_t hash = node_key(component, NodeKind::Leaf);
        for (ObjectNode* c = current->first_child; c && !found; c = c->next_sibling) {
          if ((c->key & ~kSetKeyBit) == hash && same_name(*c, component)) found = c;
        }
        break;
      }
    }
    return false;
  });
  return found;
}

ObjectNode* nth_child(ObjectNode* set, int64_t n) {
  if (!set || n < 1 || n > set->child_count) return nullptr;
  ObjectNode* c = set->first_child;
  while (c && --n > 0) c = c->next_sibling;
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
}

void swap_node_names(ObjectNode* a, ObjectNode* b) {
  if (!a || !b || a == b) return;
  // Take both out of their indexes under their old keys, then put them back under the
  // new ones; the slots freed make room, so the re-insertion cannot fail for lack of it.
  const bool a_indexed = a->in_index && a->parent && a->parent->index;
  const bool b_indexed = b->in_index && b->parent && b->parent->index;
  if (a_indexed) index_erase(*a->parent->index, a);
  if (b_indexed) index_erase(*b->parent->index, b);
  std::swap(a->name_bytes, b->name_bytes);
  std::swap(a->name_length, b->name_length);
  a->key = node_key(a->name(), a->kind);
  b->key = node_key(b->name(), b->kind);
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
