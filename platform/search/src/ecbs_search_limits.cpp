#include "ecbs_search_limits.h"

namespace qel {
namespace ecbs {

void SearchLimits::reset(const ECBSParams& params, bool open_window) {
  expansions = 0;
  expansion_cap = open_window ? params.open_window_expansion_cap : 0;
  // Under vertex and edge constraints alone the low level must steer round
  // the conflicts itself, one step at a time: no budget there.
  focal_budget = params.conflict_ending_constraints ? params.low_level_focal_budget : 0;
  look_ahead = params.low_level_look_ahead && params.look_ahead_points > 0;
  look_ahead_points = params.look_ahead_points;
}

}  // namespace ecbs
}  // namespace qel
