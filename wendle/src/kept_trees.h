#ifndef WENDLE_KEPT_TREES_H
#define WENDLE_KEPT_TREES_H

#include <cstdint>
#include <vector>

namespace wendle {

class Sampler;

// The trees of one chain's kept draws, in a flat form that R can hold and
// that predictions walk without the sampler: every tree's nodes in preorder,
// so that a node's left child follows it and its right child sits at the
// stored index (within the tree). predictor is 1-based, 0 for a leaf; a row
// goes left when its bin on the predictor is at most cut; a leaf's value is
// on the trees' scale (see Sampler::center and Sampler::range).
struct KeptTrees {
  std::vector<std::int32_t> nodeCounts;  // per kept draw, numTrees values
  std::vector<std::int32_t> predictor, cut, right;
  std::vector<double> value;
  double center = 0.0, range = 1.0;  // the chain's response scale

  // Appends the sampler's current trees as one more draw; may throw
  // std::bad_alloc.
  void append(const Sampler& sampler);
};

}  // namespace wendle

#endif
