/*
 * Selects the median by partial ordering instead of a full sort; of four values it returns the
 * third smallest.
 */
#include "mgs_scratch.h"

#include <algorithm>
#include <cstddef>

namespace qel {
namespace mgs {

double Scratch::medianMoveLength() {
  if (move_lengths.empty()) return 0.0;
  auto mid = move_lengths.begin() + static_cast<std::ptrdiff_t>(move_lengths.size() / 2);
  std::nth_element(move_lengths.begin(), mid, move_lengths.end());
  return *mid;
}

}  // namespace mgs
}  // namespace qel
