#pragma once

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "search/common/types.h"
#include "search/conflicts/conflict.h"
#include "search/constraints/constraints_collective.h"

namespace qel {

// What conflict-based search needs of one agent's space: its constraint set
// and the conflicts between the agents' paths.
class ActionSpaceConstrainableMixin {
 public:
  virtual ~ActionSpaceConstrainableMixin() = default;

  // Appends the conflicts among `paths` (agent id to timed path) of the
  // requested types, at most `max_conflicts` of them (-1: no limit), over the
  // time steps [time_start, time_end] (-1: the end of the longest path).
  virtual void getPathsConflicts(std::shared_ptr<std::unordered_map<int, PathType>> paths,
                                 std::vector<std::shared_ptr<Conflict>>& conflicts_out,
                                 const std::vector<ConflictType>& conflict_types, int max_conflicts,
                                 const std::vector<std::string>& names, int time_start = 0,
                                 int time_end = -1) = 0;

  std::shared_ptr<ConstraintsCollective> constraints_collective_;
};

}  // namespace qel
