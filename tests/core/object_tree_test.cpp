/*
 * Tests ObjectTree: node keys, sibling order by priority and age, the three find modes, path
 * walking and its error, the per-set key index and its capacity, removal and freeing, name swaps,
 * and resolve_object_path. The fixture's tree reports through an ErrorReporter bound to a
 * RunState. It calls count_release with `released` as its user pointer, so tests see which nodes
 * were released. expect_consistent cross-checks the sibling list against the ChildIndex after
 * changes. ObjectTreeModelTest compares random runs with a plain model of the look-up rules.
 */
#include "core/object_tree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "core/context.h"
#include "core/error_reporter.h"
#include "format/hash.h"

namespace koromi {
namespace {

class ObjectTreeTest : public ::testing::Test {
 protected:
  // The tree passes back the pointer it was given, here &released, with each node it releases. The
  // tests show that only nodes carrying a payload arrive here.
  static void count_release(ObjectNode& node, void* user) {
    static_cast<std::vector<std::string>*>(user)->emplace_back(node.name());
  }

  RunState run;
  ErrorReporter errors{run};
  std::vector<std::string> released;
  // Declared after errors and released, so both exist when the tree takes their addresses.
  ObjectTree tree{&errors, &count_release, &released};

  ObjectNode* make(std::string_view path, NodeKind kind = NodeKind::Leaf, int64_t priority = 0) {
    return tree.create_node(tree.root(), path, kind, priority);
  }
  static std::vector<std::string> child_names(const ObjectNode* set) {
    std::vector<std::string> out;
    for (const ObjectNode* c = set->first_child; c; c = c->next_sibling) out.emplace_back(c->name());
    return out;
  }
  // Walks both directions of the sibling list and the index, checking that they agree.
  static void expect_consistent(const ObjectNode* set) {
    std::vector<const ObjectNode*> forward, backward;
    for (const ObjectNode* c = set->first_child; c; c = c->next_sibling) forward.push_back(c);
    for (const ObjectNode* c = set->last_child; c; c = c->prev_sibling) backward.push_back(c);
    std::reverse(backward.begin(), backward.end());
    ASSERT_EQ(forward, backward);
    ASSERT_EQ(int(forward.size()), set->child_count);
    // Priorities never decrease along the list; order among equal priorities is by age, which this
    // check cannot see.
    for (size_t i = 1; i < forward.size(); ++i) ASSERT_LE(forward[i - 1]->priority, forward[i]->priority);
    // A set without an index has only its list to check.
    if (!set->index) return;
    const ChildIndex& ix = *set->index;
    // bucket_start is a 257-entry prefix sum over the 256 buckets, and its last entry equals the
    // number of indexed keys.
    ASSERT_EQ(ix.bucket_start[256], ix.count);
    for (int g = 0; g < 256; ++g) {
      ASSERT_EQ(ix.bucket_start[g + 1], ix.bucket_start[g] + ix.bucket_count[g]);
      for (int i = ix.bucket_start[g]; i < ix.bucket_start[g] + ix.bucket_count[g]; ++i) {
        // The key's top byte picks its bucket, so set keys, with bit 31 set, land in buckets 128
        // to 255.
        ASSERT_EQ(int(ix.keys[i] >> 24), g);
        ASSERT_EQ(ix.keys[i], ix.nodes[i]->key);
        ASSERT_EQ(ix.nodes[i]->parent, set);
      }
    }
    // Keys also ascend across the whole array, not just within a bucket.
    for (int i = 1; i < ix.count; ++i) ASSERT_LE(ix.keys[i - 1], ix.keys[i]);
  }
};

TEST_F(ObjectTreeTest, KeyIsThe31BitHashWithTheSetBit) {
  for (std::string_view name : {"", "W0", "SYSTEM", "a long layer name"}) {
    // A key is the name's murmur2 hash with bit 31 cleared, and set again for a set. A leaf and a
    // set of one name therefore get different keys, and the empty name hashes like any other.
    const uint32_t h = format::murmur2(name) & 0x7FFFFFFFu;
    EXPECT_EQ(node_key(name, NodeKind::Leaf), h) << name;
    EXPECT_EQ(node_key(name, NodeKind::Set), h | 0x80000000u) << name;
  }
  ObjectNode* w0 = make("W0", NodeKind::Set, 1);
  ASSERT_NE(w0, nullptr);
  EXPECT_EQ(w0->key, node_key("W0", NodeKind::Set));
  EXPECT_EQ(w0->name(), "W0");
  EXPECT_EQ(w0->name_length, 2);
  // The name bytes carry a terminating zero after name_length bytes.
  EXPECT_EQ(w0->name_bytes[2], '\0');
}

TEST_F(ObjectTreeTest, SiblingsSortByPriorityNewestLastAmongEquals) {
  struct Case {
    const char* name;
    int64_t priority;
  };
  const Case cases[] = {{"a", 5}, {"b", 3}, {"c", 5}, {"d", 5}, {"e", -7}, {"f", INT64_MAX}, {"g", 3}};
  for (const Case& c : cases) ASSERT_NE(make(c.name, NodeKind::Leaf, c.priority), nullptr);
  // Priorities sort ascending: e (-7), then b and g (3) in creation order, then a, c and d (5),
  // and f (INT64_MAX) last.
  EXPECT_EQ(child_names(tree.root()), (std::vector<std::string>{"e", "b", "g", "a", "c", "d", "f"}));
  expect_consistent(tree.root());

  EXPECT_EQ(nth_child(tree.root(), 1)->name(), "e");
  EXPECT_EQ(nth_child(tree.root(), 7)->name(), "f");
  // nth_child counts from 1, so positions 0 and 8 of seven children give null.
  EXPECT_EQ(nth_child(tree.root(), 0), nullptr);
  EXPECT_EQ(nth_child(tree.root(), 8), nullptr);

  // Re-prioritising to an existing priority makes the node the newest of that priority.
  set_priority(find_node(tree.root(), "a", FindMode::Index), 5);
  EXPECT_EQ(child_names(tree.root()), (std::vector<std::string>{"e", "b", "g", "c", "d", "a", "f"}));
  // INT64_MIN sorts before everything, so f moves to the front.
  set_priority(find_node(tree.root(), "f", FindMode::Index), INT64_MIN);
  EXPECT_EQ(child_names(tree.root()), (std::vector<std::string>{"f", "e", "b", "g", "c", "d", "a"}));
  expect_consistent(tree.root());
}

TEST_F(ObjectTreeTest, FindModesTellLeavesFromSets) {
  ObjectNode* leaf = make("same", NodeKind::Leaf, 2);
  ObjectNode* set = make("same", NodeKind::Set, 1);
  ObjectNode* only_set = make("group", NodeKind::Set, 3);
  ASSERT_TRUE(leaf && set && only_set);

  // Index prefers the leaf of a name and Set takes only sets. Any takes the first in sibling
  // order, here the set, whose priority 1 comes before the leaf's 2. With no leaf, as for group,
  // Index falls back to the set.
  EXPECT_EQ(find_node(tree.root(), "same", FindMode::Index), leaf);
  EXPECT_EQ(find_node(tree.root(), "same", FindMode::Set), set);
  EXPECT_EQ(find_node(tree.root(), "same", FindMode::Any), set);  // first in sibling order
  EXPECT_EQ(find_node(tree.root(), "group", FindMode::Index), only_set);
  EXPECT_EQ(find_node(tree.root(), "SAME", FindMode::Index), nullptr);  // case-sensitive
  EXPECT_EQ(find_node(tree.root(), "absent", FindMode::Any), nullptr);
  EXPECT_EQ(find_mode_from_int(0), FindMode::Index);
  EXPECT_EQ(find_mode_from_int(1), FindMode::Set);
  EXPECT_EQ(find_mode_from_int(-5), FindMode::Any);
}

TEST_F(ObjectTreeTest, PathsWalkSetsAndMissingComponentIsReported) {
  ASSERT_NE(make("W0", NodeKind::Set, 1), nullptr);
  ASSERT_NE(make("W0/menu", NodeKind::Set, 1), nullptr);
  ObjectNode* button = make("W0/menu/button", NodeKind::Leaf, 0);
  ASSERT_NE(button, nullptr);
  EXPECT_EQ(button->parent->name(), "menu");
  EXPECT_EQ(find_node(tree.root(), "W0/menu/button", FindMode::Index), button);
  EXPECT_EQ(find_node(find_node(tree.root(), "W0", FindMode::Set), "menu/button", FindMode::Any), button);
  // An intermediate component must be a set: a leaf of that name does not lead anywhere.
  EXPECT_EQ(find_node(tree.root(), "W0/menu/button/x", FindMode::Any), nullptr);
  // That failed look-up reports nothing and does not stop the run.
  EXPECT_FALSE(run.quit);

  errors.set_messages({{100230, "no such set: %s"}});
  // A missing component is reported as error 100230 with that component's name. It stops the run
  // and creates nothing, so W0 still holds only menu.
  EXPECT_EQ(make("W0/nowhere/x"), nullptr);
  EXPECT_EQ(errors.last_code(), 100230);
  EXPECT_EQ(errors.last_text(), "no such set: nowhere");
  EXPECT_TRUE(run.quit);
  EXPECT_EQ(find_node(tree.root(), "W0", FindMode::Set)->child_count, 1);
}

TEST_F(ObjectTreeTest, EmptyNamesAndDoubleByteNamesAreOrdinaryComponents) {
  // The task tree has a group with the empty name.
  ObjectNode* group = make("", NodeKind::Set, 100);
  ASSERT_NE(group, nullptr);
  EXPECT_EQ(find_node(tree.root(), "", FindMode::Set), group);
  // A leading slash gives an empty first component, so t goes into the empty-named set.
  ObjectNode* inside = make("/t", NodeKind::Leaf, 0);
  ASSERT_NE(inside, nullptr);
  EXPECT_EQ(inside->parent, group);
  // "\x83\x5C" is one double-byte character whose trail byte is a backslash; a lone lead
  // byte at the end stays part of the name.
  const std::string sj = "\x83\x5C\x82\xA0";
  ObjectNode* japanese = make(sj + "/", NodeKind::Leaf);
  // The trailing slash asks for a child of a set named sj, which does not exist yet.
  EXPECT_EQ(japanese, nullptr);  // no such set
  ASSERT_NE(make(sj, NodeKind::Set), nullptr);
  ObjectNode* child = make(sj + "/\x83", NodeKind::Leaf);
  ASSERT_NE(child, nullptr);
  EXPECT_EQ(child->name(), "\x83");
}

TEST_F(ObjectTreeTest, IndexStaysSortedThroughInsertionsAndRemovals) {
  std::mt19937 rng(7);
  std::vector<ObjectNode*> nodes;
  for (int i = 0; i < 3000; ++i) {
    std::string name = "n" + std::to_string(rng() % 100000) + "_" + std::to_string(i);
    // Every third node is a set, and priorities repeat across 50 values, so many nodes share a
    // priority.
    nodes.push_back(make(name, i % 3 ? NodeKind::Leaf : NodeKind::Set, int64_t(rng() % 50)));
    ASSERT_NE(nodes.back(), nullptr);
  }
  expect_consistent(tree.root());
  std::shuffle(nodes.begin(), nodes.end(), rng);
  // Half the nodes, picked at random, are freed; the other half must still be found through Index
  // look-ups.
  for (size_t i = 0; i < nodes.size() / 2; ++i) tree.free_node(nodes[i]);
  expect_consistent(tree.root());
  for (size_t i = 0; i < nodes.size(); ++i) {
    if (i < nodes.size() / 2) continue;
    ObjectNode* n = nodes[i];
    ASSERT_EQ(find_node(tree.root(), n->name(), FindMode::Index), n);
  }
  EXPECT_EQ(released.size(), 0u);  // no payloads were attached
}

TEST_F(ObjectTreeTest, ChildrenBeyondTheIndexAreStillFound) {
  // The first kMaxIndexedChildren children take the index and the last ten are outside it. The
  // probes at 4095 and 4096 straddle that edge.
  const int total = kMaxIndexedChildren + 10;
  for (int i = 0; i < total; ++i) ASSERT_NE(make("c" + std::to_string(i), NodeKind::Leaf, i), nullptr);
  EXPECT_EQ(tree.root()->child_count, total);
  EXPECT_EQ(tree.root()->indexed_count(), kMaxIndexedChildren);
  for (int i : {0, 4095, 4096, total - 1}) {
    ObjectNode* n = find_node(tree.root(), "c" + std::to_string(i), FindMode::Index);
    ASSERT_NE(n, nullptr) << i;
    EXPECT_EQ(n->priority, i);
  }
  tree.free_node(find_node(tree.root(), "c0", FindMode::Index));
  tree.free_node(find_node(tree.root(), "c4100", FindMode::Index));
  EXPECT_EQ(tree.root()->child_count, total - 2);
  // Freeing an indexed child lowers the indexed count by one, while freeing c4100, which was never
  // indexed, leaves it. The freed slot is not given to a child already outside the index.
  EXPECT_EQ(tree.root()->indexed_count(), kMaxIndexedChildren - 1);
  EXPECT_EQ(find_node(tree.root(), "c4100", FindMode::Index), nullptr);
  expect_consistent(tree.root());
}

// A set driven through creations, removals, moves and name swaps of a few names, each in
// many copies, against a plain model of the look-up rules: sibling order is priority, then
// age (newest last); an Index look-up gives the newest child of the name the key index
// took in (the first 4096 indexed at any time), else the first in sibling order; Set and
// Any give the first in sibling order. Sizes cross the search trees' threshold both ways
// and pass the key index's 4096.
class ObjectTreeModelTest : public ObjectTreeTest {
 protected:
  // One entry per live child: age orders equal priorities, and indexed_at decides which duplicate
  // an Index look-up returns.
  struct Entry {
    ObjectNode* node;
    std::string name;
    NodeKind kind;
    int64_t priority;
    uint64_t age;         // when it was last linked
    uint64_t indexed_at;  // 0: not in the key index
  };
  std::vector<Entry> model;
  uint64_t clock = 0;
  // How many model entries are in the key index, at most kMaxIndexedChildren.
  int indexed = 0;
  std::mt19937 rng{11};
  // A few names, so duplicates pile up; they include the empty name and a double-byte one.
  const std::vector<std::string> names{"a", "b", "\x83\x5C", "", "long name", "a2"};

  static bool before(const Entry& x, const Entry& y) {
    return x.priority != y.priority ? x.priority < y.priority : x.age < y.age;
  }
  void create() {
    const std::string& name = names[rng() % names.size()];
    const NodeKind kind = rng() % 3 ? NodeKind::Leaf : NodeKind::Set;
    // Priorities fall in -3..3, so ties are frequent.
    const int64_t priority = int64_t(rng() % 7) - 3;
    ObjectNode* n = tree.create_node(tree.root(), name, kind, priority);
    ASSERT_NE(n, nullptr);
    // A new child enters the key index only while fewer than kMaxIndexedChildren are indexed. One
    // created while the index is full never enters it in the model, even after frees make room for
    // newer children.
    const bool in_index = indexed < kMaxIndexedChildren;
    if (in_index) ++indexed;
    model.push_back({n, name, kind, priority, ++clock, in_index ? clock : 0});
  }
  void free_one() {
    const size_t i = rng() % model.size();
    if (model[i].indexed_at) --indexed;
    tree.free_node(model[i].node);
    model.erase(model.begin() + std::ptrdiff_t(i));
  }
  void move_one() {
    Entry& e = model[rng() % model.size()];
    e.priority = int64_t(rng() % 7) - 3;
    // Any set_priority makes the node the newest of its priority, even when the value is
    // unchanged.
    e.age = ++clock;
    set_priority(e.node, e.priority);
  }
  void swap_two() {
    Entry& x = model[rng() % model.size()];
    Entry& y = model[rng() % model.size()];
    if (&x == &y) return;
    swap_node_names(x.node, y.node);
    std::swap(x.name, y.name);
    // Both go back into the key index under their new names, x first.
    if (x.indexed_at) x.indexed_at = ++clock;
    if (y.indexed_at) y.indexed_at = ++clock;
  }
  // Returns the entry of the name and kinds that sorts first by priority, then age, or null when
  // there is none.
  const Entry* first(std::string_view name, int kinds) const {  // kinds: 1 leaf, 2 set, 3 both
    const Entry* best = nullptr;
    for (const Entry& e : model) {
      if (e.name != name || !(kinds & (e.kind == NodeKind::Set ? 2 : 1))) continue;
      if (!best || before(e, *best)) best = &e;
    }
    return best;
  }
  const Entry* by_index(std::string_view name, NodeKind kind) const {
    const Entry* newest = nullptr;
    for (const Entry& e : model) {
      if (e.name == name && e.kind == kind && e.indexed_at && (!newest || e.indexed_at > newest->indexed_at))
        newest = &e;
    }
    // The newest indexed child of the name and kind wins. With none indexed, the look-up falls
    // back to the first of that kind in sibling order.
    return newest ? newest : first(name, kind == NodeKind::Set ? 2 : 1);
  }
  static ObjectNode* node_of(const Entry* e) { return e ? e->node : nullptr; }
  void check() {
    std::vector<const Entry*> order;
    for (const Entry& e : model) order.push_back(&e);
    std::sort(order.begin(), order.end(), [](const Entry* x, const Entry* y) { return before(*x, *y); });
    std::vector<ObjectNode*> expected, got;
    for (const Entry* e : order) expected.push_back(e->node);
    for (ObjectNode* c = tree.root()->first_child; c; c = c->next_sibling) got.push_back(c);
    ASSERT_EQ(got, expected);
    ASSERT_NO_FATAL_FAILURE(expect_consistent(tree.root()));
    // Up to 20 random positions check nth_child, whose positions count from 1.
    for (int probe = 0; probe < 20 && !expected.empty(); ++probe) {
      const size_t k = rng() % expected.size();
      ASSERT_EQ(nth_child(tree.root(), int64_t(k) + 1), expected[k]);
    }
    for (const std::string& name : names) {
      const Entry* leaf = by_index(name, NodeKind::Leaf);
      // An Index look-up tries the leaf of the name before the set.
      ASSERT_EQ(find_node(tree.root(), name, FindMode::Index), node_of(leaf ? leaf : by_index(name, NodeKind::Set)))
          << name;
      ASSERT_EQ(find_node(tree.root(), name, FindMode::Set), node_of(first(name, 2))) << name;
      ASSERT_EQ(find_node(tree.root(), name, FindMode::Any), node_of(first(name, 3))) << name;
    }
  }
  // Random steps that drift the size towards `target`.
  void drift(size_t target, int steps) {
    for (int i = 0; i < steps; ++i) {
      const unsigned r = rng() % 10;
      // Below the target, four draws in ten create and two free; at or above it, two create and
      // four free. The size therefore drifts towards the target.
      if (model.empty() || (r < 4 && model.size() < target) || (r < 2 && model.size() >= target)) {
        ASSERT_NO_FATAL_FAILURE(create());
      } else if (r < 6) {
        free_one();
      } else if (r < 8) {
        move_one();
      } else {
        swap_two();
      }
      // The whole model is checked on steps 0, 97, 194 and so on, and once more at the end.
      if (i % 97 == 0) {
        ASSERT_NO_FATAL_FAILURE(check());
      }
    }
    ASSERT_NO_FATAL_FAILURE(check());
  }
};

TEST_F(ObjectTreeModelTest, ManyChildrenOfFewNamesFollowTheLookUpRules) {
  ASSERT_NO_FATAL_FAILURE(drift(150, 1500));  // across the search trees' threshold
  ASSERT_NO_FATAL_FAILURE(drift(0, 1500));    // and down past it, to empty
  while (model.size() < size_t(kMaxIndexedChildren) + 300) ASSERT_NO_FATAL_FAILURE(create());
  ASSERT_NO_FATAL_FAILURE(check());
  ASSERT_NO_FATAL_FAILURE(drift(model.size(), 3000));  // children in and out of the key index
}

// Linking, looking up, counting to and removing children of a large set must not walk
// the set: each was a walk over the siblings before (setting up 100,000 named tasks did
// not finish).
TEST_F(ObjectTreeTest, LargeSetsAreNotWalked) {
  const int total = 20000;
  std::mt19937 rng(3);
  std::vector<ObjectNode*> nodes;
  for (int i = 0; i < total; ++i) {
    nodes.push_back(make("t" + std::to_string(i), i % 5 ? NodeKind::Leaf : NodeKind::Set, int64_t(rng() % 100)));
    ASSERT_NE(nodes.back(), nullptr);
  }
  // object_tree_scan_steps is a global counter read before and after. The 2000 rounds, each with
  // three look-ups, a position query, a re-prioritisation and a creation, plus the 2000 frees,
  // must add fewer than 2000 to it in total.
  const uint64_t before = object_tree_scan_steps();
  const int ops = 2000;
  for (int i = 0; i < ops; ++i) {
    const int k = int(rng() % total);
    const std::string name = "t" + std::to_string(k);
    ASSERT_EQ(find_node(tree.root(), name, FindMode::Index), nodes[size_t(k)]);
    ASSERT_EQ(find_node(tree.root(), name, FindMode::Any), nodes[size_t(k)]);
    // A name that exists nowhere must also be rejected without a walk.
    ASSERT_EQ(find_node(tree.root(), "absent" + name, FindMode::Set), nullptr);
    ASSERT_NE(nth_child(tree.root(), 1 + int64_t(rng() % total)), nullptr);
    set_priority(nodes[size_t(k)], int64_t(rng() % 100));
    ASSERT_NE(make("u" + std::to_string(i), NodeKind::Leaf, int64_t(rng() % 100)), nullptr);
  }
  for (int i = 0; i < ops; ++i) tree.free_node(find_node(tree.root(), "u" + std::to_string(i), FindMode::Index));
  EXPECT_LT(object_tree_scan_steps() - before, uint64_t(ops));
  EXPECT_EQ(tree.root()->child_count, total);
  expect_consistent(tree.root());
}

TEST_F(ObjectTreeTest, RemoveUnlinksAndFreeReleasesTheWholeSubtree) {
  static int payload_a, payload_b, payload_c;
  ObjectNode* g = make("g", NodeKind::Set, 0);
  ObjectNode* a = make("g/a", NodeKind::Leaf, 0);
  ObjectNode* h = make("g/h", NodeKind::Set, 0);
  ObjectNode* b = make("g/h/b", NodeKind::Leaf, 0);
  ObjectNode* c = make("c", NodeKind::Leaf, 1);
  ASSERT_TRUE(g && a && h && b && c);
  g->payload = &payload_a;
  b->payload = &payload_b;
  c->payload = &payload_c;

  // remove_node only unlinks: a loses its parent, g's count drops and a is no longer found. a can
  // still be freed afterwards.
  remove_node(a);
  EXPECT_EQ(a->parent, nullptr);
  EXPECT_EQ(g->child_count, 1);
  EXPECT_EQ(find_node(tree.root(), "g/a", FindMode::Index), nullptr);
  expect_consistent(g);
  tree.free_node(a);  // an unlinked node can still be freed

  // Freeing g releases the payload-carrying nodes of its subtree, g and b, but not h, which has no
  // payload; a was unlinked beforehand. The sort makes the check independent of release order.
  tree.free_node(g);
  std::sort(released.begin(), released.end());
  EXPECT_EQ(released, (std::vector<std::string>{"b", "g"}));
  EXPECT_EQ(child_names(tree.root()), (std::vector<std::string>{"c"}));
  released.clear();
  // clear releases the remaining c and leaves the root empty.
  tree.clear();
  EXPECT_EQ(released, (std::vector<std::string>{"c"}));
  EXPECT_EQ(tree.root()->first_child, nullptr);
  EXPECT_EQ(tree.root()->child_count, 0);
}

TEST_F(ObjectTreeTest, SwappedNamesFindTheOtherNode) {
  ObjectNode* a = make("alpha", NodeKind::Leaf, 1);
  ObjectNode* b = make("beta", NodeKind::Leaf, 2);
  ASSERT_TRUE(a && b);
  // Swapping names also swaps keys, so each name now finds the other node and the index stays
  // sorted.
  swap_node_names(a, b);
  EXPECT_EQ(find_node(tree.root(), "alpha", FindMode::Index), b);
  EXPECT_EQ(find_node(tree.root(), "beta", FindMode::Index), a);
  EXPECT_EQ(a->key, node_key("beta", NodeKind::Leaf));
  expect_consistent(tree.root());
}

TEST(ResolveObjectPath, PathRules) {
  struct Case {
    const char* name;
    const char* base;
    const char* expected;
    int result;
  };
  // Plain names are joined to the base with a slash. A trailing slash is dropped and returns 1,
  // and empty components from leading or doubled slashes vanish. A leading colon starts from the
  // root instead of the base. "./" stays where it is, each "../" goes up one level and stops at
  // the root, and "." or ".." without a following slash is ordinary text.
  const Case cases[] = {
      {"bg", "W0", "W0/bg", 0},
      {"bg", "", "bg", 0},
      {"with space", "W0", "W0/with space", 0},  // plain names are taken as they are
      {"menu/", "W0", "W0/menu", 1},
      {"menu/item", "W0", "W0/menu/item", 0},
      {"/menu//item", "W0", "W0/menu/item", 0},
      {":W1/x", "W0", "W1/x", 0},
      {":/W1/x", "W0", "W1/x", 0},
      {":W0/", "W0/menu", "W0", 1},
      {"./x", "W0/menu", "W0/menu/x", 0},
      {"../x", "W0/menu", "W0/x", 0},
      {"../../../x", "W0/menu", "x", 0},
      {"a/../b/./c", "W0", "W0/b/c", 0},
      {"x.1", "W0", "W0/x.1", 0},
      {".hidden", "W0", "W0/.hidden", 0},
      {"a/..", "W0", "W0/a/..", 0},  // only "../" goes up
      {"task.2", "", "task.2", 0},
      {"\x83\x5C/x", "", "\x83\x5C/x", 0},
  };
  for (const Case& c : cases) {
    // out starts as "unchanged" so each case shows it was overwritten.
    std::string out = "unchanged";
    EXPECT_EQ(resolve_object_path(out, c.name, c.base, SpacesInNames::Refused, nullptr), c.result) << c.name;
    EXPECT_EQ(out, c.expected) << c.name << " in " << c.base;
  }
}

TEST(ResolveObjectPath, SpacesInComponentsAreRefusedUnlessAllowed) {
  RunState run;
  ErrorReporter errors(run);
  std::string out = "unchanged";
  // A space in a component is refused by default: error 100242 is reported, the run stops, and out
  // is left as it was.
  EXPECT_EQ(resolve_object_path(out, "menu/a b", "W0", SpacesInNames::Refused, &errors), kResolveFailed);
  EXPECT_EQ(out, "unchanged");
  EXPECT_EQ(errors.last_code(), 100242);
  EXPECT_TRUE(run.quit);
  EXPECT_EQ(resolve_object_path(out, "menu/a b", "W0", SpacesInNames::Allowed, &errors), 0);
  EXPECT_EQ(out, "W0/menu/a b");
}

}  // namespace
}  // namespace koromi
