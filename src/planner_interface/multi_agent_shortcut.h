#pragma once

// The lockstep shortcut of the agents' timed paths of a multi-agent plan.

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace qel {

class ManipulationActionSpace;
class ValidityChecker;
template <typename S>
class PlanningWorldTpl;

namespace planner_interface_detail {

using Paths = std::map<std::string, std::vector<std::vector<double>>>;

// Shortcuts each agent's timed path in turn (name order) while the others
// keep theirs: a straight stretch replaces a window of time steps when the
// agent's checker finds it clear of the scene all along and the window is
// free at dense samples, the arm pairs shown apart between them by the
// inter-arm certification of `shortcut_space` (null: samples only). `out`
// holds the paths; false, after a line, when an agent could not be
// shortcut.
bool shortcutPaths(Paths paths, const std::shared_ptr<PlanningWorldTpl<double>>& world,
                   ManipulationActionSpace* shortcut_space, Paths& out,
                   const std::map<std::string, std::shared_ptr<ValidityChecker>>& checkers);

}  // namespace planner_interface_detail
}  // namespace qel
