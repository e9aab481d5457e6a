/*
 * Copies the counts of one finished search into the planner's statistics, replacing values already
 * stored under the same keys; goal_events is not among the reported numbers.
 */
#include "mgs_work_counters.h"

namespace qel {
namespace mgs {

void WorkCounters::report(PlannerStats& stats, std::size_t graphs) const {
  stats.num_expanded = expanded;
  stats.num_generated = generated;
  stats.bonus_stats["mgs_graphs"] = static_cast<double>(graphs);
  stats.bonus_stats["mgs_roots"] = roots_added;
  stats.bonus_stats["mgs_bridges"] = bridges;
  stats.bonus_stats["mgs_meetings"] = meetings;
  stats.bonus_stats["mgs_lazy_edges_checked"] = lazy_checked;
  stats.bonus_stats["mgs_lazy_edges_invalid"] = lazy_invalid;
}

}  // namespace mgs
}  // namespace qel
