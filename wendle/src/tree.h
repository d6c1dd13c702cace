#ifndef WENDLE_TREE_H
#define WENDLE_TREE_H

#include <cstdint>
#include <cstring>
#include <vector>

#include "cut_points.h"

namespace wendle {

constexpr std::int32_t noNode = -1;

// A tree's order of the observations keeps each index in orderWidth()
// little-endian bytes. The orders are most of what a fit holds (one per
// tree): from 2^16 observations, where they no longer fit the caches, 3
// bytes an index (up to 2^24 observations) take a quarter less memory and
// are read as fast, since they take less of the memory's bandwidth; below,
// full words are read faster. The storage has room for an eight-byte load
// at the last entry.
inline std::uint32_t orderWidth(std::uint32_t numObservations) {
  return numObservations >= (std::uint32_t{1} << 16) && numObservations < (std::uint32_t{1} << 24)
             ? 3
             : 4;
}

struct OrderView {
  const unsigned char* bytes;
  std::uint32_t width;
};

struct MutableOrderView {
  unsigned char* bytes;
  std::uint32_t width;
  operator OrderView() const { return OrderView{bytes, width}; }
};

namespace detail {

inline std::uint64_t loadLongWord(const unsigned char* at) {
  std::uint64_t word;
  std::memcpy(&word, at, sizeof word);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  word = __builtin_bswap64(word);
#endif
  return word;
}

inline std::uint32_t loadWord(const unsigned char* at) {
  std::uint32_t word;
  std::memcpy(&word, at, sizeof word);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  word = __builtin_bswap32(word);
#endif
  return word;
}

}  // namespace detail

// The entries of an order of a fixed width, for the loops over them.
template <unsigned Width>
struct OrderEntries {
  static_assert(Width == 3 || Width == 4, "an order entry takes 3 or 4 bytes");
  const unsigned char* bytes;

  std::uint32_t operator[](std::uint32_t j) const {
    const std::uint32_t word = detail::loadWord(bytes + std::size_t{j} * Width);
    return Width == 4 ? word : word & 0xffffffu;
  }
  // Entries j to j + 3; 3-byte ones by two eight-byte loads.
  void takeFour(std::uint32_t j, std::uint32_t* indices) const {
    const unsigned char* at = bytes + std::size_t{j} * Width;
    if (Width == 4) {
      indices[0] = detail::loadWord(at);
      indices[1] = detail::loadWord(at + 4);
      indices[2] = detail::loadWord(at + 8);
      indices[3] = detail::loadWord(at + 12);
      return;
    }
    const std::uint64_t first = detail::loadLongWord(at), second = detail::loadLongWord(at + 6);
    indices[0] = static_cast<std::uint32_t>(first) & 0xffffffu;
    indices[1] = static_cast<std::uint32_t>(first >> 24) & 0xffffffu;
    indices[2] = static_cast<std::uint32_t>(second) & 0xffffffu;
    indices[3] = static_cast<std::uint32_t>(second >> 24) & 0xffffffu;
  }
};

// Writes entry j and no byte beyond it: a wider store would overlap the
// next entry, whose load would then wait for the store.
template <unsigned Width>
inline void setOrderEntry(unsigned char* bytes, std::uint32_t j, std::uint32_t index) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  index = __builtin_bswap32(index);
#endif
  std::memcpy(bytes + std::size_t{j} * Width, &index, Width);
}

// Writes entries [first, first + count) from indices: 4-byte ones at once,
// four 3-byte ones by two stores.
template <unsigned Width>
inline void setOrderEntries(unsigned char* bytes, std::uint32_t first, const std::uint32_t* indices,
                            std::uint32_t count) {
  std::uint32_t k = 0;
#if !defined(__BYTE_ORDER__) || __BYTE_ORDER__ != __ORDER_BIG_ENDIAN__
  if (Width == 4) {
    std::memcpy(bytes + std::size_t{first} * 4, indices, std::size_t{count} * 4);
    return;
  }
  for (; k + 4 <= count; k += 4) {
    const std::uint64_t low =
        indices[k] | std::uint64_t{indices[k + 1]} << 24 | std::uint64_t{indices[k + 2]} << 48;
    const std::uint32_t high = indices[k + 2] >> 16 | indices[k + 3] << 8;
    unsigned char* at = bytes + std::size_t{first + k} * 3;
    std::memcpy(at, &low, sizeof low);
    std::memcpy(at + sizeof low, &high, sizeof high);
  }
#endif
  for (; k < count; ++k) setOrderEntry<Width>(bytes, first + k, indices[k]);
}

inline void setOrderEntries(MutableOrderView order, std::uint32_t first,
                            const std::uint32_t* indices, std::uint32_t count) {
  if (order.width == 3)
    setOrderEntries<3>(order.bytes, first, indices, count);
  else
    setOrderEntries<4>(order.bytes, first, indices, count);
}

// Calls f with the order's entries of their width.
template <class Function>
inline auto withOrderEntries(OrderView order, Function f) {
  return order.width == 3 ? f(OrderEntries<3>{order.bytes}) : f(OrderEntries<4>{order.bytes});
}

struct Node {
  double value;         // leaves: the leaf's mean
  double sum;           // leaves: sum of the partial residuals of its observations
  std::uint32_t begin;  // the node's observations are order[begin, end) of its tree
  std::uint32_t end;
  std::int32_t parent;
  std::int32_t left;  // noNode for a leaf
  std::int32_t right;
  std::uint32_t predictor;
  std::uint32_t cut;
  std::uint32_t depth;
  bool canSplit;        // some predictor still has a cut inside the node's ancestors' ranges
  double weight = 0.0;  // leaves of weighted fits: sum of its observations' weights

  bool isLeaf() const { return left == noNode; }
  std::uint32_t count() const { return end - begin; }
};

// One tree of the sum: its nodes in a compact array (the root first) and an
// ordering of the observations in which every node's observations are
// contiguous. Storage is allocated once, so growing and pruning never
// allocates; the tree cannot hold more than its capacity.
//
// The tree keeps, as it changes, the ascending lists of its leaves, of its
// internal nodes and of its prunable nodes (internal with two leaf children),
// and the count of leaves that can split, so that a move finds the k-th node
// of a kind, in the nodes' order, without a scan of the whole tree.
class Tree {
 public:
  Tree(std::uint32_t numObservations, std::uint32_t capacity, bool rootCanSplit);

  std::uint32_t numNodes() const { return numNodes_; }
  bool hasRoomForBirth() const { return numNodes_ + 2 <= nodes_.size(); }
  // Node fields other than canSplit may be written through node(); the
  // shape changes only through split and prune.
  Node& node(std::int32_t index) { return nodes_[index]; }
  const Node& node(std::int32_t index) const { return nodes_[index]; }
  OrderView order() const { return OrderView{order_.data(), orderWidth_}; }
  MutableOrderView order() { return MutableOrderView{order_.data(), orderWidth_}; }

  std::uint32_t numLeaves() const { return static_cast<std::uint32_t>(leaves_.size()); }
  std::uint32_t numInternal() const { return static_cast<std::uint32_t>(internal_.size()); }
  std::uint32_t numPrunable() const { return static_cast<std::uint32_t>(prunable_.size()); }
  // Internal nodes with an internal child.
  std::uint32_t numSwappable() const { return numInternal() - numPrunable(); }
  std::uint32_t numBirthable() const { return numBirthable_; }
  const std::vector<std::int32_t>& leaves() const { return leaves_; }
  // The k-th node of its kind in the nodes' order; k below that kind's count.
  std::int32_t birthableLeaf(std::uint32_t k) const;
  std::int32_t internalNode(std::uint32_t k) const { return internal_[k]; }
  std::int32_t prunableNode(std::uint32_t k) const { return prunable_[k]; }
  std::int32_t swappableNode(std::uint32_t k) const;

  void setCanSplit(std::int32_t index, bool canSplit);
  // Whether the lists, the count and the links agree with the nodes (for
  // assertions in debug builds).
  bool isConsistent() const;

  bool isSiblingLeaf(std::int32_t index) const;
  // Changes whenever the tree's shape, its rules or its nodes' places change
  // (not its leaf values).
  std::uint32_t revision() const { return revision_; }

  // Makes the leaf internal with two leaf children; order[begin, begin +
  // numLeft) must already hold the observations that go left.
  void split(std::int32_t leaf, std::uint32_t predictor, std::uint32_t cut, std::uint32_t numLeft,
             bool leftCanSplit, bool rightCanSplit);
  // Removes the two leaf children of the node, which becomes a leaf; returns
  // the node's index afterwards (removal moves nodes).
  std::int32_t prune(std::int32_t index);

  // Re-sorts the observations of the node's subtree by its current rules;
  // scratch holds room for the node's observations.
  void partition(std::int32_t index, const Bin* bins, std::uint32_t numObservations,
                 std::uint32_t* scratch);

  // Takes the subtree's order and node ranges from a partition done aside:
  // newOrder holds the order at the subtree's positions, newBegin and
  // newEnd the ranges by node.
  void adoptPartition(std::int32_t index, const std::uint32_t* newOrder,
                      const std::uint32_t* newBegin, const std::uint32_t* newEnd);

 private:
  void adoptRanges(std::int32_t index, const std::uint32_t* newBegin, const std::uint32_t* newEnd);
  // Frees the slot by moving the last node into it; returns the moved node's
  // former index, or noNode when nothing moved.
  std::int32_t removeNode(std::int32_t index);

  bool isPrunable(std::int32_t index) const;
  // Keeps the prunable list right for the node after its children changed.
  void refreshPrunable(std::int32_t index);

  std::vector<Node> nodes_;
  std::uint32_t numNodes_ = 1;
  std::uint32_t revision_ = 0;
  std::uint32_t numObservations_, orderWidth_;
  std::vector<unsigned char> order_;                        // see OrderView
  std::vector<std::int32_t> leaves_, internal_, prunable_;  // ascending
  std::uint32_t numBirthable_;
};

// Moves order[begin, end) so that the observations going left (bin at most
// cut) come first, keeping their order; returns how many they are. scratch
// holds room for end - begin values.
std::uint32_t partitionRange(MutableOrderView order, std::uint32_t begin, std::uint32_t end,
                             const Bin* predictorBins, std::uint32_t cut, std::uint32_t* scratch);

// partitionRange for order and values side by side; the scratch arrays
// hold room for end - begin values each.
std::uint32_t partitionPairs(std::uint32_t* order, double* values, std::uint32_t begin,
                             std::uint32_t end, const Bin* predictorBins, std::uint32_t cut,
                             std::uint32_t* orderScratch, double* valueScratch);

struct LeftShare {
  std::uint32_t count;
  double sum;    // of values over the observations going left
  double total;  // over all of them, equal to sumOver's
};

// Counts the observations of order[begin, end) that go left (bin at most cut)
// and sums their values, without moving anything.
LeftShare shareGoingLeft(OrderView order, std::uint32_t begin, std::uint32_t end,
                         const Bin* predictorBins, std::uint32_t cut, const double* values);

// shareGoingLeft for weighted observations: the sums are of weight times
// value, and the weights' own sums come along.
struct WeightedLeftShare {
  std::uint32_t count;
  double weight, sum;         // over the observations going left
  double totalWeight, total;  // over all of them
};

WeightedLeftShare shareGoingLeft(OrderView order, std::uint32_t begin, std::uint32_t end,
                                 const Bin* predictorBins, std::uint32_t cut, const double* values,
                                 const double* weights);

struct WeightedSum {
  double weight, sum;  // of the weights, and of weight times value
};

WeightedSum weightedSumOver(OrderView order, std::uint32_t begin, std::uint32_t end,
                            const double* values, const double* weights);

// Sum of values over order[begin, end).
double sumOver(OrderView order, std::uint32_t begin, std::uint32_t end, const double* values);

// Subtracts amount from values over order[begin, end).
void subtractOver(OrderView order, std::uint32_t begin, std::uint32_t end, double amount,
                  double* values);

}  // namespace wendle

#endif
