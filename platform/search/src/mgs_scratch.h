#pragma once

// Buffers one expansion and one round of a multi-graph search refill, kept
// across them so that their storage is reused.

#include <utility>
#include <vector>

namespace qel {
namespace mgs {

struct Scratch {
  // The median of move_lengths (reordering them), or 0 when there are none.
  double medianMoveLength();

  std::vector<std::vector<int>> seq_ids;
  std::vector<std::vector<double>> seq_costs;
  std::vector<double> move_lengths;
  std::vector<int> bridge_ids;
  std::vector<double> bridge_costs;
  std::vector<std::pair<int, bool>> rounds;  // graph and anchor queue, per expansion
};

}  // namespace mgs
}  // namespace qel
