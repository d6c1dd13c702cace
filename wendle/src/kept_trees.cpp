/*
 * Flattens each of the sampler's current trees into parallel arrays, with one entry per node in
 * predictor, cut, right and value, by a recursive preorder walk from the root.
 */
#include "kept_trees.h"

#include "sampler.h"

namespace wendle {

namespace {

// Appends the subtree under index in preorder; returns its first node's
// index within the tree.
std::int32_t appendSubtree(KeptTrees& kept, const Tree& tree, std::int32_t index,
                           std::size_t treeStart) {
  const Node& node = tree.node(index);
  const std::size_t position = kept.predictor.size();
  const bool isLeaf = node.isLeaf();
  kept.predictor.push_back(isLeaf ? 0 : static_cast<std::int32_t>(node.predictor) + 1);
  kept.cut.push_back(isLeaf ? 0 : static_cast<std::int32_t>(node.cut));
  // The right child's index is known only once the whole left subtree is written, so 0 holds its
  // place; a root over two leaves ends with right 2, 0, 0.
  kept.right.push_back(0);
  kept.value.push_back(isLeaf ? node.value : 0.0);
  if (!isLeaf) {
    appendSubtree(kept, tree, node.left, treeStart);
    kept.right[position] = appendSubtree(kept, tree, node.right, treeStart);
  }
  return static_cast<std::int32_t>(position - treeStart);
}

}  // namespace

void KeptTrees::append(const Sampler& sampler) {
  for (std::uint32_t t = 0; t < sampler.numTrees(); ++t) {
    const Tree& tree = sampler.tree(t);
    nodeCounts.push_back(static_cast<std::int32_t>(tree.numNodes()));
    appendSubtree(*this, tree, 0, predictor.size());
  }
}

}  // namespace wendle
