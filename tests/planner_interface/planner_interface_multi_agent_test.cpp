// The multi-agent searches by planner: two small arms far apart, each
// turning on its base; the paths before any shortcut.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "planner_interface/planner_interface.h"
#include "planner_interface_fixtures.h"

namespace {

using namespace qel_pi_test;
using State = std::vector<double>;
using Goal = qel::utils::GoalConstraint<double>;
using Paths = std::map<std::string, std::vector<State>>;

Goal jointGoal(const State& q) {
  return {qel::utils::GoalType::JOINTS,
          std::vector<Eigen::VectorXd>{Eigen::Map<const Eigen::VectorXd>(q.data(), q.size())}};
}

// "left" and "right", 1.2 m apart: their arms reach 0.85 m, so the two can
// never touch.
std::shared_ptr<qel::PlannerInterface> twoArms() {
  auto pi = std::make_shared<qel::PlannerInterface>(smallGrid());
  for (const auto& [name, x] : {std::pair{"left", -0.6}, {"right", 0.6}}) {
    pi->addArticulation(name, "ee", dataPath("pi_arm.urdf"), "", {}, {}, Eigen::Vector3d::Zero(),
                        true, {});
    pi->setBasePose(name, at(x, 0.0, 0.0));
  }
  return pi;
}

qel::PlannerContext agentsContext(const std::string& id) {
  // A time far beyond need: the searches are small but slow under the sanitizers.
  return {{"planner_id", id},
          {"time_limit", "1200"},
          {"mprim_path_left", configPath("manip_3dof_timed_mprim.yaml")},
          {"mprim_path_right", configPath("manip_3dof_timed_mprim.yaml")}};
}

const double kDegree = M_PI / 180.0;
// Both arms start alike and turn 10 degrees in opposite directions, with j2 and j3 at rest.
const std::map<std::string, State> kStarts{{"left", {0.0, 0.2, 0.2}}, {"right", {0.0, 0.2, 0.2}}};
const std::map<std::string, Goal> kGoals{{"left", jointGoal({10 * kDegree, 0.2, 0.2})},
                                         {"right", jointGoal({-10 * kDegree, 0.2, 0.2})}};

// Ends both captures on either path, since GoogleTest allows only one per stream at a time; an
// exception still reaches the caller, and errorOf depends on that.
template <class Run>
Paths quietly(Run run) {
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  try {
    Paths paths = run();
    testing::internal::GetCapturedStdout();
    testing::internal::GetCapturedStderr();
    return paths;
  } catch (...) {
    testing::internal::GetCapturedStdout();
    testing::internal::GetCapturedStderr();
    throw;
  }
}

// Returns the message so that a test can compare it whole; a call that wrongly succeeds gives "no
// error" and fails the same comparison.
std::string errorOf(const std::function<void()>& run) {
  try {
    // quietly expects paths back, so the wrapper drops the result of run and returns an empty map.
    quietly([&] {
      run();
      return Paths();
    });
  } catch (const std::exception& e) {
    return e.what();
  }
  return "no error";
}

// One timed state per step, from the start at time 0 to the goal.
void expectTimedPath(const std::vector<State>& path, const State& start, const State& goal) {
  ASSERT_GE(path.size(), 2u);
  for (std::size_t k = 0; k < path.size(); ++k) {
    // A state holds three joint values and then its time, which equals its index: 0, 1, 2 and so
    // on, with no gap or repeat.
    ASSERT_EQ(path[k].size(), 4u);
    EXPECT_EQ(path[k].back(), static_cast<double>(k));
  }
  // The ends on the one-degree lattice.
  for (std::size_t j = 0; j < 3; ++j) {
    // The search snaps its ends to whole degrees. A start of 0.2 rad is 11.46 degrees, so the path
    // begins at 11 degrees, or 0.19199 rad, and comparing with 0.2 itself would fail.
    EXPECT_NEAR(path.front()[j], kDegree * std::round(start[j] / kDegree), 1e-9) << j;
    EXPECT_NEAR(path.back()[j], kDegree * std::round(goal[j] / kDegree), 1e-9) << j;
  }
}

// First the call without a planner, then each planner with the other's call and its own. The same
// interface is used throughout, so the second makePlanner also has to replace the first planner.
TEST(MultiAgentSearchTest, EachSearchNeedsItsOwnPlanner) {
  auto pi = twoArms();
  EXPECT_EQ(
      errorOf([&] { pi->planMultiAgentECBS(kStarts, kGoals); }),
      "No multi-agent planner cache found. Call makePlanner first with a multi-robot planner.");

  const struct {
    const char* id;
    // The message names the planner the wrong call wanted: with ECBS made, asking for xECBS
    // answers "not xECBS".
    const char* other_refusal;
  } planners[] = {{"ECBS", "Multi-agent planner is not xECBS"},
                  {"xECBS", "Multi-agent planner is not ECBS"}};
  for (const auto& planner : planners) {
    makeQuietly(*pi, {"left", "right"}, agentsContext(planner.id));
    const bool x = std::string(planner.id) == "xECBS";
    auto own = [&] {
      return x ? pi->planMultiAgentXECBS(kStarts, kGoals) : pi->planMultiAgentECBS(kStarts, kGoals);
    };
    auto other = [&] {
      x ? pi->planMultiAgentECBS(kStarts, kGoals) : pi->planMultiAgentXECBS(kStarts, kGoals);
    };
    // The refused call comes first, so the search that follows also shows that the refusal left
    // the planner usable.
    EXPECT_EQ(errorOf(other), planner.other_refusal);
    const Paths paths = quietly(own);
    ASSERT_EQ(paths.size(), 2u) << planner.id;
    for (const auto& [name, path] : paths) {
      const Eigen::VectorXd& goal = kGoals.at(name).joints.front();
      // The goal is held as an Eigen vector; its values are copied into a plain state for the
      // comparison.
      expectTimedPath(path, kStarts.at(name), State(goal.data(), goal.data() + goal.size()));
    }
  }
}

}  // namespace
