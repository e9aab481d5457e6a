#include "planner_interface/multi_agent_shortcut.h"

#include <tuple>

#include "action_space/manipulation_action_space.h"
#include "common/console.h"
#include "world/planning_world.h"

namespace qel::planner_interface_detail {

namespace {

using World = std::shared_ptr<PlanningWorldTpl<double>>;

void densifyStates(std::vector<std::vector<double>>& states, int k) {
  if (states.size() < 2) return;
  std::vector<std::vector<double>> out;
  for (std::size_t p = 0; p + 1 < states.size(); ++p) {
    const auto& a = states[p];
    const auto& b = states[p + 1];
    for (int i = 0; i <= k; ++i) {
      std::vector<double> s(a.size());
      for (std::size_t j = 0; j < a.size(); ++j) {
        s[j] = a[j] + (b[j] - a[j]) * static_cast<double>(i) / static_cast<double>(k + 1);
      }
      out.push_back(std::move(s));
    }
  }
  out.push_back(states.back());
  states = std::move(out);
}

// Certified answers for pairs of arms that keep their planned paths while
// one agent's path is shortcut: (arm, arm, time step) -> apart. Their
// motions are the same in every window, so is the answer.
using PairAnswers = std::map<std::tuple<std::string, std::string, long>, bool>;

bool isWindowCollisionFree(Paths& segments, const World& world,
                           ManipulationActionSpace* shortcut_space, int k, const std::string& robot,
                           int t0, PairAnswers& fixed_pairs) {
  if (segments.empty()) return true;
  const std::size_t length = segments.begin()->second.size();
  for (const auto& [name, segment] : segments) {
    if (segment.size() != length) {
      console::error() << "Path for agent " << name << " is not of the same length as the others.";
      return false;
    }
  }
  for (auto& entry : segments) densifyStates(entry.second, k);
  const std::size_t samples = segments.begin()->second.size();
  if (samples == 0) return true;
  std::vector<std::string> names;
  for (const auto& entry : segments) names.push_back(entry.first);
  // Only the moved agent can bring a collision: the others keep paths that
  // are already free of the scene, of themselves and of each other (the
  // search's conflict scan, or the windows of the agents shortcut before).
  // With the certified pair tests below standing for its contacts with the
  // other arms, the samples test it against itself and the scene alone.
  const bool certified = shortcut_space && names.size() > 1;
  const std::string sampled =
      certified && world->isArticulationPlanned(robot) ? robot : std::string();
  // Latest first: a window that fails mostly fails where it was stretched.
  for (std::size_t j = samples; j-- > 0;) {
    for (const auto& [name, segment] : segments) {
      const auto& q = segment[j];
      world->getArticulation(name)->setQpos(
          Eigen::Map<const Eigen::VectorXd>(q.data(), static_cast<Eigen::Index>(q.size())), false);
    }
    if (world->isStateColliding(sampled)) return false;
  }
  // Between the samples the arms must also be shown apart, pair by pair (a
  // pair's answer depends on its two arms alone): the moved agent's pairs
  // first, then the others, whose answers are kept. Every arm moves on a
  // straight line through each time step, so one certified test per step
  // covers its k + 1 samples.
  if (certified) {
    std::pair<int, int> pair;
    const std::size_t per_step = static_cast<std::size_t>(k) + 1;
    const std::size_t steps = (samples - 1) / per_step;
    auto apart = [&](const std::string& x, const std::string& y, std::size_t step) {
      const std::vector<std::string> two{x, y};
      const std::size_t a = step * per_step, b = a + per_step;
      return shortcut_space->validity().areArmMotionsApart(two, {segments[x][a], segments[y][a]},
                                                           {segments[x][b], segments[y][b]}, pair);
    };
    for (std::size_t step = steps; step-- > 0;) {
      for (const auto& other : names) {
        if (other != robot && !apart(robot, other, step)) return false;
      }
    }
    for (std::size_t step = 0; step < steps; ++step) {
      for (std::size_t x = 0; x < names.size(); ++x) {
        for (std::size_t y = x + 1; y < names.size(); ++y) {
          if (names[x] == robot || names[y] == robot) continue;
          const auto key =
              std::make_tuple(names[x], names[y], static_cast<long>(t0) + static_cast<long>(step));
          auto found = fixed_pairs.find(key);
          if (found == fixed_pairs.end()) {
            found = fixed_pairs.emplace(key, apart(names[x], names[y], step)).first;
          }
          if (!found->second) return false;
        }
      }
    }
  }
  return true;
}

bool shortcutAgentPath(const std::string& robot, Paths paths, const World& world,
                       ManipulationActionSpace* shortcut_space, Paths& out,
                       const std::map<std::string, std::shared_ptr<ValidityChecker>>& checkers) {
  if (paths.count(robot) == 0) {
    console::error() << "Robot name " << robot << " not found in paths.";
    return false;
  }
  out.clear();
  for (const auto& [name, path] : paths) {
    if (name != robot) out[name] = path;
  }
  const auto& own = paths[robot];
  const int T = static_cast<int>(own.back().back());
  for (auto& [name, path] : paths) {
    if (path.empty()) continue;
    std::vector<double> last = path.back();
    for (double t = last.back() + 1; t <= T; t += 1) {
      last.back() = t;
      path.push_back(last);
    }
  }
  if (T <= 2) {
    out = paths;
    return true;
  }
  const auto& P = paths;
  const auto& R = P.at(robot);
  const auto checker = checkers.find(robot);
  int t0 = 0, t1 = 2;
  PairAnswers fixed_pairs;
  std::vector<std::vector<double>> pending;
  auto& O = out[robot];
  while (true) {
    Paths segments;
    for (const auto& [name, path] : P) {
      if (name != robot) {
        segments[name].assign(path.begin() + t0, path.begin() + t1 + 1);
        continue;
      }
      auto& seg = segments[name];
      for (int i = t0; i <= t1; ++i) {
        std::vector<double> s(R[t0].size());
        for (std::size_t j = 0; j < s.size(); ++j) {
          s[j] = R[t0][j] +
                 (R[t1][j] - R[t0][j]) * static_cast<double>(i - t0) / static_cast<double>(t1 - t0);
        }
        seg.push_back(std::move(s));
      }
    }
    Paths joints = segments;
    for (auto& entry : joints) {
      for (auto& s : entry.second) s.pop_back();
    }
    // The straight stretch must also be clear of the scene all along.
    bool free = true;
    if (checker != checkers.end() && checker->second) {
      const auto& own_joints = joints[robot];
      for (std::size_t j = own_joints.size() - 1; j-- > 0 && free;) {
        free = checker->second->isMotionValid(own_joints[j], own_joints[j + 1]);
      }
    }
    free = free && isWindowCollisionFree(joints, world, shortcut_space, 10, robot, t0, fixed_pairs);
    if (free) {
      pending.clear();
      for (const auto& s : segments[robot]) {
        if (s.back() >= t0 && s.back() <= t1) pending.push_back(s);
      }
      t1 += 1;
    } else {
      if (!pending.empty()) {
        O.insert(O.end(), pending.begin(), pending.end());
        pending.clear();
      } else {
        O.insert(O.end(), R.begin() + t0, R.begin() + t1);
      }
      t0 = t1;
      t1 += 1;
    }
    if (!(T > t1)) break;
  }
  if (!pending.empty()) {
    O.insert(O.end(), pending.begin(), pending.end());
  } else {
    O.insert(O.end(), R.begin() + t0, R.end() - 1);
  }
  O.push_back(R.back());
  return true;
}

}  // namespace

bool shortcutPaths(Paths paths, const World& world, ManipulationActionSpace* shortcut_space,
                   Paths& out,
                   const std::map<std::string, std::shared_ptr<ValidityChecker>>& checkers) {
  {
    auto line = console::info();
    line << "Shortcutting paths for ";
    for (const auto& entry : paths) line << entry.first << " ";
  }
  Paths current = paths;
  for (const auto& entry : paths) {
    console::info() << "Shortcutting path for agent " << entry.first;
    if (!shortcutAgentPath(entry.first, current, world, shortcut_space, out, checkers)) {
      console::info() << "Failed to shortcut path for agent " << entry.first;
      return false;
    }
    current = out;
  }
  return true;
}

}  // namespace qel::planner_interface_detail
