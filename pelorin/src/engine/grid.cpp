// The grid of sensitivity cells as chains: its serpentine traversal, cut into
// one contiguous stretch per thread, each sampled as one chain that draws
// from the host's generator and writes its cells' draws by output index.

#include <algorithm>

#include "engine/analysis.h"

namespace norvel {

std::vector<std::uint32_t> buildSerpentinePath(std::uint32_t numZetaY, std::uint32_t numZetaZ) {
  std::vector<std::uint32_t> path;
  path.reserve(static_cast<std::size_t>(numZetaY) * numZetaZ);
  for (std::uint32_t i = 0; i < numZetaY; ++i) {
    for (std::uint32_t step = 0; step < numZetaZ; ++step) {
      const std::uint32_t j = i % 2 == 0 ? step : numZetaZ - 1 - step;
      path.push_back(i + j * numZetaY);
    }
  }
  return path;
}

ChainArguments GridChains::arguments() const {
  return ChainArguments{cellZetaY.data(),
                        cellZetaZ.data(),
                        static_cast<std::uint32_t>(cellZetaY.size()),
                        plans.data(),
                        static_cast<std::uint32_t>(plans.size()),
                        {nullptr, nullptr}};
}

GridChains buildGridChains(const AnalysisArguments& arguments) {
  GridChains grid;
  const std::uint32_t numZetaY = arguments.numZetaY;
  const std::uint32_t numCells = numZetaY * arguments.numZetaZ;
  if (numCells == 0) return grid;
  for (std::uint32_t c = 0; c < numCells; ++c) {
    grid.cellZetaY.push_back(arguments.zetaY[c % numZetaY]);
    grid.cellZetaZ.push_back(arguments.zetaZ[c / numZetaY]);
  }
  grid.path = buildSerpentinePath(numZetaY, arguments.numZetaZ);

  // Zero threads means the calling thread, like one. The run lengths differ
  // by at most one cell, the longer ones first.
  const std::uint32_t numRuns = std::min(std::max(arguments.numThreads, 1u), numCells);
  const std::uint32_t shortLength = numCells / numRuns;
  const std::uint32_t numLongRuns = numCells % numRuns;
  std::uint32_t start = 0;
  for (std::uint32_t t = 0; t < numRuns; ++t) {
    ChainPlan plan{};
    plan.cells = grid.path.data() + start;
    plan.numCells = shortLength + (t < numLongRuns ? 1 : 0);
    plan.numSims = arguments.numSims;
    plan.estimates = arguments.sensitivityCoefficients;
    plan.treatedMeans = arguments.treatedMeans;
    plan.controlMeans = arguments.controlMeans;
    plan.outputsByCell = true;
    plan.standardDeviations = arguments.sensitivityStandardErrors;
    plan.drawsFromHost = true;
    grid.plans.push_back(plan);
    start += plan.numCells;
  }
  return grid;
}

}  // namespace norvel
