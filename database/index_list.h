// IndexList: the record numbers of one index in key order, as a counted B-tree. Every inner node
// knows how many entries each child holds, so a position is found, and an entry inserted or
// erased at a position, in O(log n); a search by key descends the tree the same way. The order is
// the caller's: the list never compares record numbers itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <type_traits>
#include <vector>

namespace hv::vault {

class IndexList {
 public:
  // Entries per leaf and children per inner node at most; a node that falls below a quarter of
  // that is joined with a neighbour.
  static constexpr size_t kLeafMax = 256;
  static constexpr size_t kInnerMax = 64;

  IndexList() = default;
  ~IndexList();
  IndexList(IndexList&&) noexcept = default;
  IndexList& operator=(IndexList&&) noexcept = default;
  IndexList(const IndexList& other);
  IndexList& operator=(const IndexList& other);

  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  int32_t operator[](size_t position) const;

  void Insert(size_t position, int32_t value);
  void Erase(size_t position);
  void Set(size_t position, int32_t value);
  void Clear();
  // Replaces the whole list, in O(n).
  void Assign(std::span<const int32_t> values);
  std::vector<int32_t> ToVector() const;

  // The first position whose value is not `before` (like std::partition_point): before must hold
  // for a prefix of the list and for nothing after it.
  template <class Before>
  size_t PartitionPoint(Before before) const;

  // Calls visit(value) for positions [first, last) in order until visit returns false.
  template <class Visit>
  void ForEach(size_t first, size_t last, Visit visit) const;
  template <class Visit>
  void ForEach(Visit visit) const {
    ForEach(0, size_, visit);
  }

  // The first position holding value, by a walk over the whole list; size() when absent.
  size_t Find(int32_t value) const;

 private:
  struct Node {
    std::vector<int32_t> values;                  // a leaf's entries
    std::vector<std::unique_ptr<Node>> children;  // an inner node's children, never empty
    std::vector<size_t> counts;                   // entries under each child
    bool Leaf() const { return children.empty(); }
    size_t Size() const;
  };

  static int32_t FirstOf(const Node* node);
  // Returns the new right half when the node had to split.
  static std::unique_ptr<Node> InsertInto(Node& node, size_t position, int32_t value);
  static void EraseFrom(Node& node, size_t position);
  // Joins child i with a neighbour, or evens them out, when it has grown too small.
  static void Rebalance(Node& node, size_t i);
  static std::unique_ptr<Node> Copy(const Node& node);
  template <class Visit>
  static bool VisitRange(const Node& node, size_t first, size_t last, Visit& visit);

  std::unique_ptr<Node> root_;  // null while nothing was ever inserted
  size_t size_ = 0;
};

template <class Before>
size_t IndexList::PartitionPoint(Before before) const {
  if (size_ == 0) return 0;
  size_t base = 0;
  const Node* node = root_.get();
  while (!node->Leaf()) {
    // The last child that starts before the point holds it, or ends right at it.
    size_t lo = 1, hi = node->children.size();
    while (lo < hi) {
      const size_t mid = lo + (hi - lo) / 2;
      if (before(FirstOf(node->children[mid].get()))) lo = mid + 1;
      else hi = mid;
    }
    for (size_t c = 0; c + 1 < lo; ++c) base += node->counts[c];
    node = node->children[lo - 1].get();
  }
  size_t lo = 0, hi = node->values.size();
  while (lo < hi) {
    const size_t mid = lo + (hi - lo) / 2;
    if (before(node->values[mid])) lo = mid + 1;
    else hi = mid;
  }
  return base + lo;
}

template <class Visit>
bool IndexList::VisitRange(const Node& node, size_t first, size_t last, Visit& visit) {
  if (node.Leaf()) {
    for (size_t p = first; p < last; ++p) {
      if (!visit(node.values[p])) return false;
    }
    return true;
  }
  size_t start = 0;
  for (size_t c = 0; c < node.children.size() && start < last; ++c) {
    const size_t end = start + node.counts[c];
    if (end > first) {
      const size_t from = first > start ? first - start : 0;
      const size_t to = (last < end ? last : end) - start;
      if (!VisitRange(*node.children[c], from, to, visit)) return false;
    }
    start = end;
  }
  return true;
}

template <class Visit>
void IndexList::ForEach(size_t first, size_t last, Visit visit) const {
  if (last > size_) last = size_;
  if (first >= last) return;
  auto step = [&visit](int32_t value) {
    if constexpr (std::is_same_v<decltype(visit(value)), void>) {
      visit(value);
      return true;
    } else {
      return static_cast<bool>(visit(value));
    }
  };
  VisitRange(*root_, first, last, step);
}

}  // namespace hv::vault
