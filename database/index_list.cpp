/*
 * Implements a counted B-tree. Leaves hold the values; inner nodes hold children plus the number
 * of entries under each child. Every positional operation descends by subtracting child counts
 * until the position falls inside one child. Insert pushes a value down through InsertInto, which
 * splits an overfull node and hands the right half back up for its parent to link in, or for
 * Insert to link in at the root. Erase goes through EraseFrom, which rebalances each child on the
 * way back up, and then collapses single-child roots. Assign builds the tree bottom-up. size_ is
 * updated alongside every change to the tree.
 */
#include "database/index_list.h"

#include <stdexcept>
#include <string>

namespace hv::vault {
namespace {

// With kLeafMax 256 and kInnerMax 64, these are 64 and 16. Rebalance merges any child below them
// with a neighbour.
constexpr size_t kLeafMin = IndexList::kLeafMax / 4;
constexpr size_t kInnerMin = IndexList::kInnerMax / 4;

// Builds messages such as "IndexList::at - position 5 of 5".
[[noreturn]] void OutOfRange(const char* what, size_t position, size_t size) {
  throw std::out_of_range(std::string("IndexList::") + what + " - position " +
                          std::to_string(position) + " of " + std::to_string(size));
}

// The child of an inner node that holds position, which becomes the position within it.
template <class NodeT>
size_t ChildAt(const NodeT& node, size_t& position) {
  size_t i = 0;
  // Requires position to be less than the node's total, or i runs past counts. For example, with
  // counts {3,4} and position 5, it subtracts 3 and returns child 1 at position 2.
  while (position >= node.counts[i]) {
    position -= node.counts[i];
    ++i;
  }
  return i;
}

// Splits [0, count) into the fewest runs of at most `most` of nearly equal length; calls
// make(begin, end) for each.
template <class Make>
void EvenRuns(size_t count, size_t most, Make make) {
  // For example, count 600 with most 256 gives 3 parts, so the runs are [0,200), [200,400) and
  // [400,600).
  const size_t parts = (count + most - 1) / most;
  for (size_t k = 0; k < parts; ++k) make(count * k / parts, count * (k + 1) / parts);
}

}  // namespace

IndexList::~IndexList() = default;

// Copies the whole tree node by node, so the two lists share nothing.
IndexList::IndexList(const IndexList& other) : size_(other.size_) {
  if (other.root_) root_ = Copy(*other.root_);
}

IndexList& IndexList::operator=(const IndexList& other) {
  if (this != &other) {
    root_ = other.root_ ? Copy(*other.root_) : nullptr;
    size_ = other.size_;
  }
  return *this;
}

// An inner node's size comes from its counts, without descending into the children.
size_t IndexList::Node::Size() const {
  if (Leaf()) return values.size();
  size_t total = 0;
  for (size_t c : counts) total += c;
  return total;
}

std::unique_ptr<IndexList::Node> IndexList::Copy(const Node& node) {
  auto out = std::make_unique<Node>();
  out->values = node.values;
  out->counts = node.counts;
  out->children.reserve(node.children.size());
  for (const auto& child : node.children) out->children.push_back(Copy(*child));
  return out;
}

// This relies on no reachable leaf being empty. PartitionPoint calls it only when size_ is
// non-zero.
int32_t IndexList::FirstOf(const Node* node) {
  while (!node->Leaf()) node = node->children.front().get();
  return node->values.front();
}

int32_t IndexList::operator[](size_t position) const {
  // Also guards against a null root_: with size_ 0, every position throws before the tree is
  // touched.
  if (position >= size_) OutOfRange("at", position, size_);
  const Node* node = root_.get();
  while (!node->Leaf()) node = node->children[ChildAt(*node, position)].get();
  return node->values[position];
}

void IndexList::Set(size_t position, int32_t value) {
  if (position >= size_) OutOfRange("Set", position, size_);
  Node* node = root_.get();
  while (!node->Leaf()) node = node->children[ChildAt(*node, position)].get();
  node->values[position] = value;
}

std::unique_ptr<IndexList::Node> IndexList::InsertInto(Node& node, size_t position, int32_t value) {
  if (node.Leaf()) {
    node.values.insert(node.values.begin() + long(position), value);
    // A leaf splits at 257 entries: half is 128, so the left keeps 128 and the right takes 129.
    if (node.values.size() <= kLeafMax) return nullptr;
    auto right = std::make_unique<Node>();
    const size_t half = node.values.size() / 2;
    right->values.assign(node.values.begin() + long(half), node.values.end());
    node.values.resize(half);
    return right;
  }
  // A position at the end of a child goes into that child, so appends stay in the last leaf.
  size_t i = 0;
  // The loop tests > rather than >=, so a position at a child's end stays in that child. With
  // counts {3,4}, position 3 goes to child 0 at position 3, not to child 1 at position 0. The last
  // child is taken whatever remains.
  while (i + 1 < node.children.size() && position > node.counts[i]) {
    position -= node.counts[i];
    ++i;
  }
  // The count is raised before recursing. After a split, the right half's size is taken back off,
  // leaving counts[i] as the left part's size.
  ++node.counts[i];
  std::unique_ptr<Node> split = InsertInto(*node.children[i], position, value);
  if (!split) return nullptr;
  const size_t moved = split->Size();
  node.counts[i] -= moved;
  node.children.insert(node.children.begin() + long(i) + 1, std::move(split));
  node.counts.insert(node.counts.begin() + long(i) + 1, moved);
  // An inner node splits at 65 children into 32 and 33.
  if (node.children.size() <= kInnerMax) return nullptr;
  auto right = std::make_unique<Node>();
  const size_t half = node.children.size() / 2;
  for (size_t c = half; c < node.children.size(); ++c) {
    right->children.push_back(std::move(node.children[c]));
    right->counts.push_back(node.counts[c]);
  }
  node.children.resize(half);
  node.counts.resize(half);
  return right;
}

void IndexList::Insert(size_t position, int32_t value) {
  // position == size_ is allowed and appends.
  if (position > size_) OutOfRange("Insert", position, size_);
  // The root is created as an empty leaf on first insert, including after Clear.
  if (!root_) root_ = std::make_unique<Node>();
  std::unique_ptr<Node> split = InsertInto(*root_, position, value);
  // size_ is already incremented here, so size_ - moved is what the old root kept after its split.
  ++size_;
  if (!split) return;
  auto root = std::make_unique<Node>();
  const size_t moved = split->Size();
  root->counts = {size_ - moved, moved};
  root->children.push_back(std::move(root_));
  root->children.push_back(std::move(split));
  root_ = std::move(root);
}

void IndexList::Rebalance(Node& node, size_t i) {
  Node& child = *node.children[i];
  const bool leaf = child.Leaf();
  const size_t have = leaf ? child.values.size() : child.children.size();
  // Returns when the child is large enough, or when the node has no sibling to pair it with.
  if (have >= (leaf ? kLeafMin : kInnerMin) || node.children.size() < 2) return;
  // Pairs the child with its right neighbour, or with its left one when it is the last child.
  const size_t left = i + 1 < node.children.size() ? i : i - 1;
  Node& a = *node.children[left];
  Node& b = *node.children[left + 1];
  if (leaf) {
    a.values.insert(a.values.end(), b.values.begin(), b.values.end());
    b.values.clear();
    // After a merge, a node over the maximum is split evenly again. For example, leaves of 63 and
    // 256 entries merge to 319, which splits into 159 and 160.
    if (a.values.size() > kLeafMax) {
      const size_t half = a.values.size() / 2;
      b.values.assign(a.values.begin() + long(half), a.values.end());
      a.values.resize(half);
    }
  } else {
    for (size_t c = 0; c < b.children.size(); ++c) {
      a.children.push_back(std::move(b.children[c]));
      a.counts.push_back(b.counts[c]);
    }
    b.children.clear();
    b.counts.clear();
    if (a.children.size() > kInnerMax) {
      const size_t half = a.children.size() / 2;
      for (size_t c = half; c < a.children.size(); ++c) {
        b.children.push_back(std::move(a.children[c]));
        b.counts.push_back(a.counts[c]);
      }
      a.children.resize(half);
      a.counts.resize(half);
    }
  }
  // b is removed from the parent only when the merge emptied it. Otherwise both counts are
  // recomputed because entries moved between a and b.
  const bool joined = leaf ? b.values.empty() : b.children.empty();
  node.counts[left] = a.Size();
  if (joined) {
    node.children.erase(node.children.begin() + long(left) + 1);
    node.counts.erase(node.counts.begin() + long(left) + 1);
  } else {
    node.counts[left + 1] = b.Size();
  }
}

void IndexList::EraseFrom(Node& node, size_t position) {
  if (node.Leaf()) {
    node.values.erase(node.values.begin() + long(position));
    return;
  }
  // ChildAt makes position child-relative. The count is lowered before recursing, and Rebalance
  // runs after it, so lower levels are already fixed.
  const size_t i = ChildAt(node, position);
  --node.counts[i];
  EraseFrom(*node.children[i], position);
  Rebalance(node, i);
}

void IndexList::Erase(size_t position) {
  if (position >= size_) OutOfRange("Erase", position, size_);
  EraseFrom(*root_, position);
  --size_;
  // Collapses single-child roots until the root is a leaf or branches. After the last erase, an
  // empty leaf remains as root.
  while (!root_->Leaf() && root_->children.size() == 1) {
    std::unique_ptr<Node> only = std::move(root_->children.front());
    root_ = std::move(only);
  }
}

void IndexList::Clear() {
  root_.reset();
  size_ = 0;
}

void IndexList::Assign(std::span<const int32_t> values) {
  // Clearing first means an empty span leaves a null root.
  Clear();
  if (values.empty()) return;
  // Leaves and inner nodes filled evenly, each at least half full.
  std::vector<std::unique_ptr<Node>> level;
  EvenRuns(values.size(), kLeafMax, [&](size_t begin, size_t end) {
    auto leaf = std::make_unique<Node>();
    leaf->values.assign(values.begin() + long(begin), values.begin() + long(end));
    level.push_back(std::move(leaf));
  });
  // Each pass groups up to kInnerMax nodes into parents. A child's Size is read before the child
  // is moved out of level.
  while (level.size() > 1) {
    std::vector<std::unique_ptr<Node>> up;
    EvenRuns(level.size(), kInnerMax, [&](size_t begin, size_t end) {
      auto inner = std::make_unique<Node>();
      for (size_t k = begin; k < end; ++k) {
        inner->counts.push_back(level[k]->Size());
        inner->children.push_back(std::move(level[k]));
      }
      up.push_back(std::move(inner));
    });
    level = std::move(up);
  }
  // With at most 256 values, the single remaining node is a leaf.
  root_ = std::move(level.front());
  size_ = values.size();
}

std::vector<int32_t> IndexList::ToVector() const {
  std::vector<int32_t> out;
  out.reserve(size_);
  ForEach([&](int32_t value) { out.push_back(value); });
  return out;
}

size_t IndexList::Find(int32_t value) const {
  size_t position = 0;
  bool found = false;
  // Returning false stops the walk at the first match, and position counts the mismatches before
  // it. For {7,5,5} and value 5, the result is position 1.
  ForEach([&](int32_t v) {
    found = v == value;
    if (!found) ++position;
    return !found;
  });
  return found ? position : size_;
}

}  // namespace hv::vault
