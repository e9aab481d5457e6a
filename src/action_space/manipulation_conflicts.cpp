#include <algorithm>
#include <stdexcept>

#include "action_space/inter_arm_placement.h"
#include "action_space/manipulation_action_space.h"
#include "action_space/validity/multi_arm_validity_checker.h"
#include "search/common/collisions_collective.h"
#include "search/conflicts/edge_conflict.h"
#include "search/conflicts/vertex_conflict.h"
#include "search/constraints/motion_clearance_constraint.h"
#include "world/planning_world.h"

namespace qel {

namespace {

// The agent a body name belongs to: the agent of that exact name, else the
// name up to its first '_' (links are prefixed with their arm's name).
int agentOfBody(const std::string& body, const std::vector<std::string>& names) {
  auto at = std::find(names.begin(), names.end(), body);
  if (at == names.end()) {
    const std::string cut = body.substr(0, body.find('_'));
    if (cut.empty()) return -2;
    at = std::find(names.begin(), names.end(), cut);
  }
  return at == names.end() ? -1 : static_cast<int>(at - names.begin());
}

// The fractions of a step at which the conflict scan samples the arms:
// d, 2d, ... (accumulated) below 1, then 1, with d = 1 / steps.
std::vector<double> scanFractions(int steps) {
  std::vector<double> fractions;
  const double d = 1.0 / std::max(1, steps);
  for (double f = d; f < 1.0; f += d) fractions.push_back(f);
  fractions.push_back(1.0);
  return fractions;
}

bool anyObjectAttached(const PlanningWorldTpl<double>& world) {
  for (const auto& object : world.getObjectNames()) {
    if (world.isObjectAttached(object)) return true;
  }
  return false;
}

}  // namespace

bool ManipulationActionSpace::computeTransitionConflictsCost(const StateType& /*state_from*/,
                                                             const StateType& state_to,
                                                             double& conflicts_cost) {
  const auto context = constraints_collective_->getConstraintsContext();
  conflicts_cost = 0.0;
  if (context->agent_paths.empty()) return true;
  const auto n = static_cast<std::size_t>(std::max<std::int32_t>(arm_.moveGroupDof(), 0));
  const int t = static_cast<int>(state_to.back());
  std::vector<std::string> names;
  std::vector<StateType> states;
  for (const auto& [id, path] : context->agent_paths) {
    const std::string& name = context->agent_names.at(static_cast<std::size_t>(id));
    if (name == arm_.articulationName() || path.empty()) continue;
    const int last = static_cast<int>(path.back().back());
    const StateType& s = path.at(static_cast<std::size_t>(std::max(0, std::min(t, last))));
    names.push_back(name);
    states.emplace_back(s.begin(), s.begin() + static_cast<long>(std::min(n, s.size())));
  }
  const StateType own(state_to.begin(),
                      state_to.begin() + static_cast<long>(std::min(n, state_to.size())));
  // The same arms standing the same way (every joint, every base) in the
  // same scene give the same count, and many successors come again: from
  // other parents, in later replans. Only planned arms: placing the others
  // would be a scene change.
  bool planned = arm_.world()->isArticulationPlanned(arm_.articulationName());
  for (const auto& name : names) planned = planned && arm_.world()->isArticulationPlanned(name);
  // Kept apart by the answering backend: a sphere path does not look at the
  // other arms' own collisions.
  std::string key(validity_.multiArmChecker()->answeringBackend());
  if (planned) {
    inter_arm::place(*arm_.world(), arm_.articulationName(), own.data(), own.size());
    for (std::size_t i = 0; i < names.size(); ++i) {
      inter_arm::place(*arm_.world(), names[i], states[i].data(), states[i].size());
    }
    auto append = [&key, this](const std::string& name) {
      const auto arm = arm_.world()->getArticulation(name);
      const Eigen::VectorXd& q = arm->getCurrQpos();
      const Eigen::Matrix4d& m = arm->getBaseIsometry().matrix();
      key += name;
      key.push_back('\0');
      key.append(reinterpret_cast<const char*>(q.data()),
                 sizeof(double) * static_cast<std::size_t>(q.size()));
      key.append(reinterpret_cast<const char*>(m.data()), sizeof(double) * 16);
    };
    append(arm_.articulationName());
    for (const auto& name : names) append(name);
    const auto& counts =
        InterArmClearance::current(validity_.interArmClearance(), *arm_.world()).conflict_counts;
    if (const auto found = counts.find(key); found != counts.end()) {
      conflicts_cost = found->second;
      return true;
    }
  }
  // Most steps keep the arms' boxes apart: no narrow phase then (on either
  // backend, so that both count alike).
  if (validity_.armBoxesOverlap(own, names, states)) {
    if (validity_.multiArmChecker()->countsConflictsByQuery() || anyObjectAttached(*arm_.world())) {
      CollisionsCollective collisions;
      isStateValid(own, names, states, collisions);
      conflicts_cost = static_cast<double>(collisions.numContacts());
    } else {
      // The arms stand where the box test put them. At valid states they
      // touch neither themselves nor the scene, so the world's count is
      // that of the touching arm pairs, found without the self-collision
      // passes.
      std::vector<std::string> arms{arm_.articulationName()};
      arms.insert(arms.end(), names.begin(), names.end());
      conflicts_cost = static_cast<double>(validity_.armPairContacts(arms));
    }
  }
  if (planned) {
    auto& counts =
        InterArmClearance::current(validity_.interArmClearance(), *arm_.world()).conflict_counts;
    if (counts.size() >= 500000) counts.clear();  // bounded; starts over
    counts.emplace(std::move(key), conflicts_cost);
  }
  return true;
}

bool ManipulationActionSpace::isClearOf(const StateType& state_from, const StateType& state_to,
                                        const MotionClearanceConstraint& constraint) {
  // By joint values alone: the other agents' states are the constraint's
  // own at every step it covers, so the answer is the same at every time
  // (a wait, a later arrival, each step of an open window).
  const auto n = static_cast<std::ptrdiff_t>(std::max<std::int32_t>(arm_.moveGroupDof(), 0));
  const auto joints_end = [n](const StateType& s) {
    return s.begin() + std::min<std::ptrdiff_t>(n, static_cast<std::ptrdiff_t>(s.size()));
  };
  StateType key(state_from.begin(), joints_end(state_from));
  key.insert(key.end(), state_to.begin(), joints_end(state_to));
  if (const auto known = constraint.answers.find(key); known != constraint.answers.end()) {
    return known->second;
  }
  const bool clear = testClearance(state_from, state_to, constraint);
  // Bounded: past this many the answers start over.
  if (constraint.answers.size() >= 100000) constraint.answers.clear();
  constraint.answers.emplace(std::move(key), clear);
  return clear;
}

bool ManipulationActionSpace::testClearance(const StateType& state_from, const StateType& state_to,
                                            const MotionClearanceConstraint& constraint) {
  const auto context = constraints_collective_->getConstraintsContext();
  const auto n = static_cast<std::size_t>(std::max<std::int32_t>(arm_.moveGroupDof(), 0));
  auto cut = [n](const StateType& s) {
    return StateType(s.begin(), s.begin() + static_cast<long>(std::min(n, s.size())));
  };
  std::vector<std::string> names{arm_.articulationName()};
  std::vector<StateType> from{cut(state_from)}, to{cut(state_to)};
  for (std::size_t k = 0; k < constraint.agent_ids_to_avoid.size(); ++k) {
    names.push_back(
        context->agent_names.at(static_cast<std::size_t>(constraint.agent_ids_to_avoid[k])));
    from.push_back(cut(constraint.agent_states_from[k]));
    to.push_back(cut(constraint.agent_states_to[k]));
  }
  // What the conflict scan tests of the step (its end alone for a state):
  // its samples, and for a motion whose samples are free the certificate
  // that the arms stay apart in between. Each is a conflict the scan
  // reports, so every conflict-free solution passes; and a motion the scan
  // reports does not pass, or the child that should end its conflict would
  // plan the same motion again, for ever. A motion the certificate shows
  // apart touches at none of its samples: past the step's end, which
  // refuses most motions into the other arm at once, the certificate alone
  // decides.
  const std::vector<std::string> others(names.begin() + 1, names.end());
  std::vector<StateType> states(others.size());
  StateType own;
  const std::vector<double> fractions{1.0};
  auto blend = [](const StateType& a, const StateType& b, double f, StateType& out) {
    out.resize(a.size());
    for (std::size_t k = 0; k < a.size() && k < b.size(); ++k) out[k] = a[k] * (1.0 - f) + f * b[k];
  };
  // Arm pairs alone, as the subcost counts them: the arms' own validity is
  // the transition test's business, and a touching pair is what the scan's
  // query reports too.
  const bool by_query =
      validity_.multiArmChecker()->countsConflictsByQuery() || anyObjectAttached(*arm_.world());
  for (double f : fractions) {
    blend(from.front(), to.front(), f, own);
    for (std::size_t k = 0; k < others.size(); ++k) blend(from[k + 1], to[k + 1], f, states[k]);
    if (!validity_.armBoxesOverlap(own, others, states)) continue;  // places the arms
    if (by_query) {
      CollisionsCollective collisions;
      if (!isStateValid(own, others, states, collisions)) return false;
    } else if (validity_.armPairContacts(names) > 0) {
      return false;
    }
  }
  if (!constraint.whole_motion) return true;
  std::pair<int, int> pair{-1, -1};
  return validity_.areArmMotionsApart(names, from, to, pair);
}

void ManipulationActionSpace::getPathsConflicts(
    std::shared_ptr<std::unordered_map<int, PathType>> paths,
    std::vector<std::shared_ptr<Conflict>>& conflicts_out,
    const std::vector<ConflictType>& conflict_types, int max_conflicts,
    const std::vector<std::string>& names, int time_start, int time_end) {
  if (time_end == -1) {
    std::size_t longest = 0;
    for (const auto& entry : *paths) longest = std::max(longest, entry.second.size());
    time_end = static_cast<int>(longest) - 1;
  }
  if (max_conflicts == -1) max_conflicts = 32767;
  if (!(time_start < time_end)) return;
  const auto n = static_cast<std::size_t>(std::max<std::int32_t>(arm_.moveGroupDof(), 0));
  const std::size_t agents = paths->size();

  const std::vector<double> fractions = scanFractions(arm_.settings().constraint_check_steps);

  std::vector<StateType> from(agents), to(agents), mid(agents), before(agents);
  std::vector<StateType> joints_before(agents), joints_now(agents);
  // This space's arm carries its own agent's state; the other agents are the rest.
  std::size_t self = 0;
  for (std::size_t i = 0; i < names.size() && i < agents; ++i) {
    if (names[i] == arm_.articulationName()) {
      self = i;
      break;
    }
  }
  std::vector<std::string> others;
  for (std::size_t i = 0; i < names.size() && i < agents; ++i) {
    if (i != self) others.push_back(names[i]);
  }

  auto add = [&](bool at_end, int a, int b, int t) {
    StateType fa = from[static_cast<std::size_t>(a)], fb = from[static_cast<std::size_t>(b)];
    StateType ta = to[static_cast<std::size_t>(a)], tb = to[static_cast<std::size_t>(b)];
    fa.back() = fb.back() = t;
    ta.back() = tb.back() = t + 1;
    for (ConflictType type : conflict_types) {
      switch (static_cast<int>(type)) {
        case 0:
          if (at_end) {
            conflicts_out.push_back(std::make_shared<VertexConflict>(std::vector<StateType>{ta, tb},
                                                                     std::vector<int>{a, b}));
          }
          break;
        case 1:
          if (!at_end) {
            conflicts_out.push_back(std::make_shared<EdgeConflict>(std::vector<StateType>{fa, fb},
                                                                   std::vector<StateType>{ta, tb},
                                                                   std::vector<int>{a, b}));
          }
          break;
        case 4:
          throw std::runtime_error("Edge point3d conflict is not supported.");
        case 5:
          throw std::runtime_error("Vertex point3d conflict is not supported.");
        default:
          throw std::runtime_error("Conflict type " + std::to_string(static_cast<int>(type)) +
                                   " is not supported.");
      }
    }
    return static_cast<int>(conflicts_out.size()) >= max_conflicts;
  };

  for (int t = time_start; t < time_end; ++t) {
    for (std::size_t i = 0; i < agents; ++i) {
      const PathType& p = paths->at(static_cast<int>(i));
      const std::size_t last = p.size() - 1;
      from[i] = p.at(std::min(last, static_cast<std::size_t>(t)));
      to[i] = p.at(std::min(last, static_cast<std::size_t>(t + 1)));
      joints_before[i].assign(from[i].begin(),
                              from[i].begin() + static_cast<long>(std::min(n, from[i].size())));
    }
    bool step_collided = false;
    for (double f : fractions) {
      for (std::size_t i = 0; i < agents; ++i) {
        mid[i].resize(from[i].size());
        for (std::size_t k = 0; k < from[i].size(); ++k) {
          mid[i][k] = from[i][k] * (1.0 - f) + f * to[i][k];
        }
      }
      CollisionsCollective collisions;
      const StateType& own = mid[self];
      std::vector<StateType> rest;
      for (std::size_t i = 0; i < agents && i < names.size(); ++i) {
        if (i != self) rest.push_back(mid[i]);
      }
      const bool free = isStateValid(own, others, rest, collisions);
      if (!free) {
        const Collision& first = collisions.getCollisions().front();
        const int a = agentOfBody(first.body_name_1, names);
        const int b = agentOfBody(first.body_name_2, names);
        if (a == -2 || b == -2) continue;
        if (a < 0 || b < 0) {
          throw std::runtime_error(
              "Collision between agent and unknown obstacle while looking for conflicts.");
        }
        step_collided = true;
        if (add(f == 1.0, a, b, t)) return;
      }
    }
    if (step_collided || agents < 2) continue;
    // The samples are free; between them the arms must be shown apart too,
    // or a fast pair could pass through each other unseen.
    for (std::size_t i = 0; i < agents; ++i) {
      joints_now[i].assign(to[i].begin(),
                           to[i].begin() + static_cast<long>(std::min(n, to[i].size())));
    }
    std::pair<int, int> pair{-1, -1};
    if (!validity_.areArmMotionsApart(names, joints_before, joints_now, pair)) {
      if (add(false, pair.first, pair.second, t)) return;
    }
  }
}

}  // namespace qel
