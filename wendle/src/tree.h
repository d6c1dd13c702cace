#ifndef WENDLE_TREE_H
#define WENDLE_TREE_H

#include <cstdint>
#include <vector>

#include "cut_points.h"

namespace wendle {

constexpr std::int32_t noNode = -1;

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
  std::uint32_t* order() { return order_.data(); }
  const std::uint32_t* order() const { return order_.data(); }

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
  std::vector<std::uint32_t> order_;
  std::vector<std::int32_t> leaves_, internal_, prunable_;  // ascending
  std::uint32_t numBirthable_;
};

// Moves order[begin, end) so that the observations going left (bin at most
// cut) come first, keeping their order; returns how many they are. scratch
// holds room for end - begin values.
std::uint32_t partitionRange(std::uint32_t* order, std::uint32_t begin, std::uint32_t end,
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
LeftShare shareGoingLeft(const std::uint32_t* order, std::uint32_t begin, std::uint32_t end,
                         const Bin* predictorBins, std::uint32_t cut, const double* values);

// shareGoingLeft for weighted observations: the sums are of weight times
// value, and the weights' own sums come along.
struct WeightedLeftShare {
  std::uint32_t count;
  double weight, sum;         // over the observations going left
  double totalWeight, total;  // over all of them
};

WeightedLeftShare shareGoingLeft(const std::uint32_t* order, std::uint32_t begin, std::uint32_t end,
                                 const Bin* predictorBins, std::uint32_t cut, const double* values,
                                 const double* weights);

struct WeightedSum {
  double weight, sum;  // of the weights, and of weight times value
};

WeightedSum weightedSumOver(const std::uint32_t* order, std::uint32_t begin, std::uint32_t end,
                            const double* values, const double* weights);

// Sum of values over order[begin, end).
double sumOver(const std::uint32_t* order, std::uint32_t begin, std::uint32_t end,
               const double* values);

// Subtracts amount from values over order[begin, end).
void subtractOver(const std::uint32_t* order, std::uint32_t begin, std::uint32_t end, double amount,
                  double* values);

}  // namespace wendle

#endif
