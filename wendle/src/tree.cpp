#include "tree.h"

#include <algorithm>
#include <utility>

namespace wendle {

Tree::Tree(std::uint32_t numObservations, std::uint32_t capacity, bool rootCanSplit)
    : nodes_(capacity), order_(numObservations) {
  for (std::uint32_t i = 0; i < numObservations; ++i) order_[i] = i;
  nodes_[0] = Node{0.0, 0.0, 0, numObservations, noNode, noNode, noNode, 0, 0, 0, rootCanSplit};
}

bool Tree::isSiblingLeaf(std::int32_t index) const {
  std::int32_t parent = nodes_[index].parent;
  if (parent == noNode) return false;
  const Node& p = nodes_[parent];
  return nodes_[p.left == index ? p.right : p.left].isLeaf();
}

void Tree::split(std::int32_t leaf, std::uint32_t predictor, std::uint32_t cut,
                 std::uint32_t numLeft, bool leftCanSplit, bool rightCanSplit) {
  Node& n = nodes_[leaf];
  const std::uint32_t middle = n.begin + numLeft;
  const std::int32_t left = static_cast<std::int32_t>(numNodes_);
  nodes_[left] =
      Node{0.0, 0.0, n.begin, middle, leaf, noNode, noNode, 0, 0, n.depth + 1, leftCanSplit};
  nodes_[left + 1] =
      Node{0.0, 0.0, middle, n.end, leaf, noNode, noNode, 0, 0, n.depth + 1, rightCanSplit};
  numNodes_ += 2;
  ++revision_;
  n.left = left;
  n.right = left + 1;
  n.predictor = predictor;
  n.cut = cut;
}

std::int32_t Tree::prune(std::int32_t index) {
  std::int32_t left = nodes_[index].left, right = nodes_[index].right;
  nodes_[index].left = nodes_[index].right = noNode;
  ++revision_;
  // Remove the higher slot first so that the lower one is not the node moved.
  if (left < right) std::swap(left, right);
  if (removeNode(left) == index) index = left;
  if (removeNode(right) == index) index = right;
  return index;
}

std::int32_t Tree::removeNode(std::int32_t index) {
  const std::int32_t last = static_cast<std::int32_t>(--numNodes_);
  if (index == last) return noNode;
  // Move the last node into the free slot and repoint its relatives.
  Node& moved = nodes_[index] = nodes_[last];
  if (moved.parent != noNode) {
    Node& p = nodes_[moved.parent];
    (p.left == last ? p.left : p.right) = index;
  }
  if (!moved.isLeaf()) nodes_[moved.left].parent = nodes_[moved.right].parent = index;
  return last;
}

void Tree::partition(std::int32_t index, const Bin* bins, std::uint32_t numObservations,
                     std::uint32_t* scratch) {
  Node& n = nodes_[index];
  if (n.isLeaf()) return;
  ++revision_;
  const Bin* predictorBins = bins + static_cast<std::size_t>(n.predictor) * numObservations;
  std::uint32_t numLeft =
      partitionRange(order_.data(), n.begin, n.end, predictorBins, n.cut, scratch);
  Node& left = nodes_[n.left];
  Node& right = nodes_[n.right];
  left.begin = n.begin;
  left.end = right.begin = n.begin + numLeft;
  right.end = n.end;
  partition(n.left, bins, numObservations, scratch);
  partition(n.right, bins, numObservations, scratch);
}

std::uint32_t partitionRange(std::uint32_t* order, std::uint32_t begin, std::uint32_t end,
                             const Bin* predictorBins, std::uint32_t cut, std::uint32_t* scratch) {
  // Without branches: every observation is written to both places and only
  // the count of its side advances. The left run never overtakes the read
  // position, so it can be written in place.
  std::uint32_t numLeft = 0, numRight = 0;
  for (std::uint32_t j = begin; j < end; ++j) {
    const std::uint32_t i = order[j];
    const bool left = predictorBins[i] <= cut;
    order[begin + numLeft] = i;
    scratch[numRight] = i;
    numLeft += left;
    numRight += !left;
  }
  std::copy(scratch, scratch + numRight, order + begin + numLeft);
  return numLeft;
}

// Both loops below keep four partial sums so that the additions do not wait
// on one another; they are on the sampler's hottest path.
LeftShare shareGoingLeft(const std::uint32_t* order, std::uint32_t begin, std::uint32_t end,
                         const Bin* predictorBins, std::uint32_t cut, const double* values) {
  std::uint32_t count[4] = {0, 0, 0, 0};
  double sum[4] = {0.0, 0.0, 0.0, 0.0};
  std::uint32_t j = begin;
  for (; j + 4 <= end; j += 4) {
    for (int u = 0; u < 4; ++u) {
      const std::uint32_t i = order[j + u];
      const bool left = predictorBins[i] <= cut;
      count[u] += left;
      sum[u] += values[i] * left;
    }
  }
  for (; j < end; ++j) {
    const std::uint32_t i = order[j];
    const bool left = predictorBins[i] <= cut;
    count[0] += left;
    sum[0] += values[i] * left;
  }
  return LeftShare{count[0] + count[1] + count[2] + count[3],
                   (sum[0] + sum[1]) + (sum[2] + sum[3])};
}

double sumOver(const std::uint32_t* order, std::uint32_t begin, std::uint32_t end,
               const double* values) {
  double sum[4] = {0.0, 0.0, 0.0, 0.0};
  std::uint32_t j = begin;
  for (; j + 4 <= end; j += 4)
    for (int u = 0; u < 4; ++u) sum[u] += values[order[j + u]];
  for (; j < end; ++j) sum[0] += values[order[j]];
  return (sum[0] + sum[1]) + (sum[2] + sum[3]);
}

}  // namespace wendle
