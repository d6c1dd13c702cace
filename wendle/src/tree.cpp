/*
 * Grows, prunes and re-sorts a binary tree of split rules, and sums per-observation values over a
 * node's observations. The nodes share one array of observation indices: a node covers the stretch
 * from begin up to end, and its children divide that stretch at one point, left part first. Nodes
 * sit packed in the slots below numNodes_, with the root in slot 0, while ascending lists of
 * leaves, internal and prunable nodes and a count of birthable leaves are kept in step with them.
 * split expects the stretch to be partitioned already, whereas partition re-sorts a whole subtree
 * by its rules. Changes of shape or ranges raise revision_, by which TestPrediction tells whether
 * the leaves it stored still hold.
 */
#include "tree.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <utility>

namespace wendle {

namespace {

// The lists are short and their capacity is reserved, so these never allocate.
void insertSorted(std::vector<std::int32_t>& list, std::int32_t index) {
  // Inserting at the lower bound keeps the list ascending, but an index already present would be
  // listed twice, so callers add only absent ones.
  list.insert(std::lower_bound(list.begin(), list.end(), index), index);
}

// The index must be in the list: the assert vanishes in builds with NDEBUG, and the erase would
// then hit a different entry or the end.
void eraseSorted(std::vector<std::int32_t>& list, std::int32_t index) {
  auto found = std::lower_bound(list.begin(), list.end(), index);
  assert(found != list.end() && *found == index);
  list.erase(found);
}

bool containsSorted(const std::vector<std::int32_t>& list, std::int32_t index) {
  return std::binary_search(list.begin(), list.end(), index);
}

// Moves an entry to its new sorted place rather than overwriting it, since the new number may
// belong elsewhere in the order. Does nothing when from is not listed, which lets removeNode call
// it without knowing whether the node is prunable.
void renumberSorted(std::vector<std::int32_t>& list, std::int32_t from, std::int32_t to) {
  if (!containsSorted(list, from)) return;
  eraseSorted(list, from);
  insertSorted(list, to);
}

}  // namespace

// Starts as a lone root leaf that covers all observations in their natural order. The capacity is
// final: split writes into slots of nodes_ without growing it, so references to nodes stay valid
// across a split. The order holds packed entries of orderWidth_ bytes, followed by eight spare
// bytes.
Tree::Tree(std::uint32_t numObservations, std::uint32_t capacity, bool rootCanSplit)
    : nodes_(capacity),
      numObservations_(numObservations),
      orderWidth_(orderWidth(numObservations)),
      order_(std::size_t{numObservations} * orderWidth_ + sizeof(std::uint64_t)),
      numBirthable_(rootCanSplit) {
  for (std::uint32_t i = 0; i < numObservations; ++i) setOrderEntries(order(), i, &i, 1);
  nodes_[0] = Node{0.0, 0.0, 0, numObservations, noNode, noNode, noNode, 0, 0, 0, rootCanSplit};
  leaves_.reserve(capacity);
  internal_.reserve(capacity);
  prunable_.reserve(capacity);
  leaves_.push_back(0);
}

// Picks the k-th birthable leaf, counting from 0 in ascending slot order; k must be below
// numBirthable_. The short circuit lets k fall only at birthable leaves: with leaves 1, 3 and 4,
// of which 3 and 4 can split, k = 1 passes over 1, counts down at 3 and returns 4.
std::int32_t Tree::birthableLeaf(std::uint32_t k) const {
  for (std::int32_t leaf : leaves_)
    if (nodes_[leaf].canSplit && k-- == 0) return leaf;
  assert(false && "fewer birthable leaves than asked for");
  return noNode;
}

std::int32_t Tree::swappableNode(std::uint32_t k) const {
  // The internal nodes that are not prunable, by a merge of the two lists.
  auto prunable = prunable_.begin();
  // Both lists ascend and prunable nodes are a subset of the internal ones, so one forward walk is
  // enough. With internal nodes 0, 1, 2, 5 and prunable nodes 1, 5, the candidates are 0 and 2,
  // and k = 1 gives 2.
  for (std::int32_t index : internal_) {
    while (prunable != prunable_.end() && *prunable < index) ++prunable;
    if ((prunable == prunable_.end() || *prunable != index) && k-- == 0) return index;
  }
  assert(false && "fewer swappable nodes than asked for");
  return noNode;
}

// An internal node takes the flag without touching the count, because numBirthable_ covers leaves
// alone; prune adds the flag in when the node becomes a leaf again. The revision stays as it is,
// since the flag does not affect which leaf a row reaches.
void Tree::setCanSplit(std::int32_t index, bool canSplit) {
  Node& node = nodes_[index];
  if (node.isLeaf()) numBirthable_ += static_cast<int>(canSplit) - static_cast<int>(node.canSplit);
  node.canSplit = canSplit;
}

bool Tree::isPrunable(std::int32_t index) const {
  const Node& node = nodes_[index];
  return !node.isLeaf() && nodes_[node.left].isLeaf() && nodes_[node.right].isLeaf();
}

// Brings the node's entry in prunable_ in line with its present children, whichever way it
// changed, so repeating the call is harmless. Accepts noNode, which spares callers a test for the
// root's missing parent.
void Tree::refreshPrunable(std::int32_t index) {
  if (index == noNode) return;
  const bool listed = containsSorted(prunable_, index);
  if (isPrunable(index) && !listed) insertSorted(prunable_, index);
  if (!isPrunable(index) && listed) eraseSorted(prunable_, index);
}

// Rebuilds the lists and the count from the nodes and compares them with the stored ones; walking
// the slots upwards yields the same ascending order. It allocates, unlike the moves, and does not
// check that the observations in a stretch obey the rules above it.
bool Tree::isConsistent() const {
  std::vector<std::int32_t> leaves, internal, prunable;
  std::uint32_t numBirthable = 0;
  for (std::uint32_t k = 0; k < numNodes_; ++k) {
    const std::int32_t index = static_cast<std::int32_t>(k);
    const Node& node = nodes_[k];
    if (node.isLeaf()) {
      leaves.push_back(index);
      numBirthable += node.canSplit;
      continue;
    }
    internal.push_back(index);
    if (isPrunable(index)) prunable.push_back(index);
    // Children must point back to their parent, lie one level deeper and tile its stretch without
    // gap or overlap.
    const Node& left = nodes_[node.left];
    const Node& right = nodes_[node.right];
    if (left.parent != index || right.parent != index || left.depth != node.depth + 1 ||
        right.depth != node.depth + 1 || left.begin != node.begin || left.end != right.begin ||
        right.end != node.end)
      return false;
  }
  return nodes_[0].parent == noNode && nodes_[0].begin == 0 && nodes_[0].end == numObservations_ &&
         leaves == leaves_ && internal == internal_ && prunable == prunable_ &&
         numBirthable == numBirthable_ && leaves_.size() == internal_.size() + 1;
}

// The root has no sibling, so the answer for it is false.
bool Tree::isSiblingLeaf(std::int32_t index) const {
  std::int32_t parent = nodes_[index].parent;
  if (parent == noNode) return false;
  const Node& p = nodes_[parent];
  return nodes_[p.left == index ? p.right : p.left].isLeaf();
}

// Turns a leaf into an internal node with two new leaves. The caller must already have put the
// numLeft observations that go left at the front of the leaf's stretch, as partitionRange does,
// and two free slots must remain.
void Tree::split(std::int32_t leaf, std::uint32_t predictor, std::uint32_t cut,
                 std::uint32_t numLeft, bool leftCanSplit, bool rightCanSplit) {
  Node& n = nodes_[leaf];
  // A leaf covering 10 to 30 with numLeft = 8 gives the children 10 to 18 and 18 to 30, the ends
  // being exclusive.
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

  eraseSorted(leaves_, leaf);
  insertSorted(internal_, leaf);
  leaves_.push_back(left);  // the highest indices, so the list stays ascending
  leaves_.push_back(left + 1);
  // The split leaf leaves the count and its children join it: a birthable leaf with one birthable
  // child leaves the total unchanged. The node keeps its own flag for a later prune.
  numBirthable_ += static_cast<int>(leftCanSplit) + static_cast<int>(rightCanSplit) -
                   static_cast<int>(n.canSplit);
  // The new node has two leaves and so becomes prunable, while its parent, having lost a leaf
  // child, can no longer be.
  refreshPrunable(leaf);
  refreshPrunable(n.parent);
}

// Makes a prunable node a leaf again and returns its slot, which may differ from the one passed in
// because freed slots are refilled from the end. Callers must go on with the returned index and
// drop other stored ones. The node's stretch of the order already holds both children's
// observations, so nothing is re-sorted.
std::int32_t Tree::prune(std::int32_t index) {
  std::int32_t left = nodes_[index].left, right = nodes_[index].right;
  numBirthable_ += static_cast<int>(nodes_[index].canSplit) -
                   static_cast<int>(nodes_[left].canSplit) -
                   static_cast<int>(nodes_[right].canSplit);
  nodes_[index].left = nodes_[index].right = noNode;
  ++revision_;
  // The lists are settled before any slot is freed, because removeNode renumbers entries by slot
  // and must find them matching the nodes.
  eraseSorted(leaves_, left);
  eraseSorted(leaves_, right);
  eraseSorted(internal_, index);
  eraseSorted(prunable_, index);
  insertSorted(leaves_, index);
  refreshPrunable(nodes_[index].parent);
  // Remove the higher slot first so that the lower one is not the node moved.
  if (left < right) std::swap(left, right);
  // Follows the pruned node if it is the one moved. With seven nodes, pruning node 6 with children
  // 3 and 4 frees slot 4 first, which takes node 6; slot 3 then takes node 5, and 4 is returned.
  if (removeNode(left) == index) index = left;
  if (removeNode(right) == index) index = right;
  return index;
}

// Keeps the slots packed by filling the gap with the last node. Returns the old index of the node
// that moved, or noNode when the freed slot was itself the last.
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
  // The moved node is in exactly one of leaves_ and internal_, and perhaps also in prunable_.
  renumberSorted(moved.isLeaf() ? leaves_ : internal_, last, index);
  renumberSorted(prunable_, last, index);
  return last;
}

// Re-sorts the stretch of a subtree by the rules now in its nodes. A parent goes before its
// children, since it sets the ranges they then divide. The flags and lists are left alone, as the
// shape does not change; scratch must hold as many entries as the top node has observations.
void Tree::partition(std::int32_t index, const Bin* bins, std::uint32_t numObservations,
                     std::uint32_t* scratch) {
  Node& n = nodes_[index];
  if (n.isLeaf()) return;
  ++revision_;
  // Bins are stored predictor by predictor: with 100 observations, those of predictor 2 start at
  // 200. The product is formed in size_t so that it cannot wrap at 32 bits.
  const Bin* predictorBins = bins + static_cast<std::size_t>(n.predictor) * numObservations;
  std::uint32_t numLeft = partitionRange(order(), n.begin, n.end, predictorBins, n.cut, scratch);
  Node& left = nodes_[n.left];
  Node& right = nodes_[n.right];
  left.begin = n.begin;
  left.end = right.begin = n.begin + numLeft;
  right.end = n.end;
  partition(n.left, bins, numObservations, scratch);
  partition(n.right, bins, numObservations, scratch);
}

// Takes over a partition worked out elsewhere instead of sorting again. newOrder is indexed by
// position in the whole order, newBegin and newEnd by node. The top node must keep its range, or
// it would no longer fit its parent and sibling.
void Tree::adoptPartition(std::int32_t index, const std::uint32_t* newOrder,
                          const std::uint32_t* newBegin, const std::uint32_t* newEnd) {
  ++revision_;
  const Node& top = nodes_[index];
  setOrderEntries(order(), top.begin, newOrder + top.begin, top.end - top.begin);
  adoptRanges(index, newBegin, newEnd);
}

void Tree::adoptRanges(std::int32_t index, const std::uint32_t* newBegin,
                       const std::uint32_t* newEnd) {
  Node& node = nodes_[index];
  node.begin = newBegin[index];
  node.end = newEnd[index];
  if (node.isLeaf()) return;
  adoptRanges(node.left, newBegin, newEnd);
  adoptRanges(node.right, newBegin, newEnd);
}

// Does the same as partitionRange for plain 32-bit indices with values that travel along. Here
// values go by position in the order, not by observation. Both sides keep their relative order,
// and each scratch array needs room for end - begin entries.
std::uint32_t partitionPairs(std::uint32_t* order, double* values, std::uint32_t begin,
                             std::uint32_t end, const Bin* predictorBins, std::uint32_t cut,
                             std::uint32_t* orderScratch, double* valueScratch) {
  std::uint32_t numLeft = 0, numRight = 0;
  for (std::uint32_t j = begin; j < end; ++j) {
    const std::uint32_t i = order[j];
    const double value = values[j];
    const bool left = predictorBins[i] <= cut;
    order[begin + numLeft] = i;
    values[begin + numLeft] = value;
    orderScratch[numRight] = i;
    valueScratch[numRight] = value;
    numLeft += left;
    numRight += !left;
  }
  std::copy(orderScratch, orderScratch + numRight, order + begin + numLeft);
  std::copy(valueScratch, valueScratch + numRight, values + begin + numLeft);
  return numLeft;
}

namespace {

// Returns how many observations go left, and keeps the relative order on both sides. scratch needs
// end - begin entries even if few go right, since the write to it happens for left-going
// observations too.
template <unsigned Width>
std::uint32_t partitionRangeOf(unsigned char* bytes, std::uint32_t begin, std::uint32_t end,
                               const Bin* predictorBins, std::uint32_t cut,
                               std::uint32_t* scratch) {
  // Without branches: every observation is written to both places and only
  // the count of its side advances. The left run never overtakes the read
  // position, so it can be written in place; each group of four is read
  // before any of it is written, so that no load waits on a store whose
  // place is still being worked out.
  const OrderEntries<Width> order{bytes};
  std::uint32_t numLeft = 0, numRight = 0;
  // With bins 3, 1, 2, 5 for observations a, b, c, d and cut 2, the front ends up as b, c and
  // scratch as a, d; the copy after the loops gives b, c, a, d and the result is 2.
  auto place = [&](std::uint32_t i) {
    const bool left = predictorBins[i] <= cut;
    setOrderEntry<Width>(bytes, begin + numLeft, i);
    scratch[numRight] = i;
    numLeft += left;
    numRight += !left;
  };
  std::uint32_t j = begin;
  for (; j + 4 <= end; j += 4) {
    std::uint32_t i[4];
    order.takeFour(j, i);
    place(i[0]);
    place(i[1]);
    place(i[2]);
    place(i[3]);
  }
  for (; j < end; ++j) place(order[j]);
  setOrderEntries<Width>(bytes, begin + numLeft, scratch, numRight);
  return numLeft;
}

}  // namespace

// Chooses the entry width once, so that the loop itself is compiled for a fixed width; any width
// other than 3 is taken as 4.
std::uint32_t partitionRange(MutableOrderView order, std::uint32_t begin, std::uint32_t end,
                             const Bin* predictorBins, std::uint32_t cut, std::uint32_t* scratch) {
  return order.width == 3
             ? partitionRangeOf<3>(order.bytes, begin, end, predictorBins, cut, scratch)
             : partitionRangeOf<4>(order.bytes, begin, end, predictorBins, cut, scratch);
}

namespace {

// value when keep, else +0.0, without a branch on data that the predictor
// cannot foresee.
inline double keptOrZero(bool keep, double value) {
  // Subtracting keep from 0 in unsigned arithmetic gives all ones for true and all zeros for
  // false. Multiplying by 0 or 1 instead would yield NaN for an infinite value that is not kept.
  std::uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  bits &= 0 - static_cast<std::uint64_t>(keep);
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

}  // namespace

// The loops below are the sampler's hottest. Each keeps four partial counts
// and sums in locals, so that they stay in registers and the additions do
// not wait on one another; the sums are combined as (0 + 1) + (2 + 3). Each
// group of four takes its observations' indices at once.
namespace {

// Gathers the left share and the total in one pass, so the right side follows by subtraction
// without another read of the data. values is indexed by observation.
template <class Entries>
LeftShare leftShareOf(Entries order, std::uint32_t begin, std::uint32_t end,
                      const Bin* predictorBins, std::uint32_t cut, const double* values) {
  std::uint32_t count0 = 0, count1 = 0, count2 = 0, count3 = 0;
  double sum0 = 0.0, sum1 = 0.0, sum2 = 0.0, sum3 = 0.0;
  double total0 = 0.0, total1 = 0.0, total2 = 0.0, total3 = 0.0;
  auto share = [&](std::uint32_t i, std::uint32_t& count, double& sum, double& total) {
    const bool left = predictorBins[i] <= cut;
    const double value = values[i];
    count += left;
    sum += keptOrZero(left, value);
    total += value;
  };
  std::uint32_t j = begin;
  for (; j + 4 <= end; j += 4) {
    std::uint32_t i[4];
    order.takeFour(j, i);
    share(i[0], count0, sum0, total0);
    share(i[1], count1, sum1, total1);
    share(i[2], count2, sum2, total2);
    share(i[3], count3, sum3, total3);
  }
  // Leftover observations join the first partial: of ten, the last two do. Floating-point addition
  // is not associative, so another grouping could change the last bits of a result.
  for (; j < end; ++j) share(order[j], count0, sum0, total0);
  return LeftShare{count0 + count1 + count2 + count3, (sum0 + sum1) + (sum2 + sum3),
                   (total0 + total1) + (total2 + total3)};
}

// values come unweighted and are multiplied by their weights here. count remains a plain number of
// observations, beside the weight they carry.
template <class Entries>
WeightedLeftShare weightedLeftShareOf(Entries order, std::uint32_t begin, std::uint32_t end,
                                      const Bin* predictorBins, std::uint32_t cut,
                                      const double* values, const double* weights) {
  // Four partial shares, as in the unweighted one, so that the additions
  // do not wait on each other.
  WeightedLeftShare shares[4] = {};
  auto share = [&](std::uint32_t i, WeightedLeftShare& into) {
    const bool left = predictorBins[i] <= cut;
    const double weight = weights[i], weighted = weight * values[i];
    into.count += left;
    into.weight += keptOrZero(left, weight);
    into.sum += keptOrZero(left, weighted);
    into.totalWeight += weight;
    into.total += weighted;
  };
  std::uint32_t j = begin;
  for (; j + 4 <= end; j += 4) {
    std::uint32_t i[4];
    order.takeFour(j, i);
    for (std::uint32_t q = 0; q < 4; ++q) share(i[q], shares[q]);
  }
  for (; j < end; ++j) share(order[j], shares[0]);
  auto pairwise = [&](double WeightedLeftShare::*field) {
    return (shares[0].*field + shares[1].*field) + (shares[2].*field + shares[3].*field);
  };
  return WeightedLeftShare{shares[0].count + shares[1].count + shares[2].count + shares[3].count,
                           pairwise(&WeightedLeftShare::weight), pairwise(&WeightedLeftShare::sum),
                           pairwise(&WeightedLeftShare::totalWeight),
                           pairwise(&WeightedLeftShare::total)};
}

// Groups its partials as the totals in weightedLeftShareOf are grouped, for a stretch that needs
// no division by a rule.
template <class Entries>
WeightedSum weightedSumOf(Entries order, std::uint32_t begin, std::uint32_t end,
                          const double* values, const double* weights) {
  WeightedSum sums[4] = {};
  auto add = [&](std::uint32_t i, WeightedSum& into) {
    into.weight += weights[i];
    into.sum += weights[i] * values[i];
  };
  std::uint32_t j = begin;
  for (; j + 4 <= end; j += 4) {
    std::uint32_t i[4];
    order.takeFour(j, i);
    for (std::uint32_t q = 0; q < 4; ++q) add(i[q], sums[q]);
  }
  for (; j < end; ++j) add(order[j], sums[0]);
  return WeightedSum{(sums[0].weight + sums[1].weight) + (sums[2].weight + sums[3].weight),
                     (sums[0].sum + sums[1].sum) + (sums[2].sum + sums[3].sum)};
}

template <class Entries>
double sumOf(Entries order, std::uint32_t begin, std::uint32_t end, const double* values) {
  double sum0 = 0.0, sum1 = 0.0, sum2 = 0.0, sum3 = 0.0;
  std::uint32_t j = begin;
  for (; j + 4 <= end; j += 4) {
    std::uint32_t i[4];
    order.takeFour(j, i);
    sum0 += values[i[0]];
    sum1 += values[i[1]];
    sum2 += values[i[2]];
    sum3 += values[i[3]];
  }
  for (; j < end; ++j) sum0 += values[order[j]];
  return (sum0 + sum1) + (sum2 + sum3);
}

// An index occurring twice in a group of four would lose one subtraction, because both loads would
// see the old value and the second store would replace the first.
template <class Entries>
void subtractOf(Entries order, std::uint32_t begin, std::uint32_t end, double amount,
                double* values) {
  // The indices within a range are distinct: four loads may go ahead of
  // four stores, so no load waits on the store before it.
  std::uint32_t j = begin;
  for (; j + 4 <= end; j += 4) {
    std::uint32_t i[4];
    order.takeFour(j, i);
    const double v0 = values[i[0]] - amount, v1 = values[i[1]] - amount;
    const double v2 = values[i[2]] - amount, v3 = values[i[3]] - amount;
    values[i[0]] = v0;
    values[i[1]] = v1;
    values[i[2]] = v2;
    values[i[3]] = v3;
  }
  for (; j < end; ++j) values[order[j]] -= amount;
}

}  // namespace

// The generic lambda gives the loop its own instance for the entry type handed to it, so the type
// is settled before the loop starts. The functions below work the same way.
LeftShare shareGoingLeft(OrderView order, std::uint32_t begin, std::uint32_t end,
                         const Bin* predictorBins, std::uint32_t cut, const double* values) {
  return withOrderEntries(order, [&](auto entries) {
    return leftShareOf(entries, begin, end, predictorBins, cut, values);
  });
}

WeightedLeftShare shareGoingLeft(OrderView order, std::uint32_t begin, std::uint32_t end,
                                 const Bin* predictorBins, std::uint32_t cut, const double* values,
                                 const double* weights) {
  return withOrderEntries(order, [&](auto entries) {
    return weightedLeftShareOf(entries, begin, end, predictorBins, cut, values, weights);
  });
}

WeightedSum weightedSumOver(OrderView order, std::uint32_t begin, std::uint32_t end,
                            const double* values, const double* weights) {
  return withOrderEntries(
      order, [&](auto entries) { return weightedSumOf(entries, begin, end, values, weights); });
}

double sumOver(OrderView order, std::uint32_t begin, std::uint32_t end, const double* values) {
  return withOrderEntries(order, [&](auto entries) { return sumOf(entries, begin, end, values); });
}

// Changes values in place at the observations listed in the stretch; those of other nodes outside
// it stay untouched. An empty stretch changes nothing.
void subtractOver(OrderView order, std::uint32_t begin, std::uint32_t end, double amount,
                  double* values) {
  withOrderEntries(order, [&](auto entries) { subtractOf(entries, begin, end, amount, values); });
}

}  // namespace wendle
