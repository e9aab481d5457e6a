// The requested goal spliced onto a searched path: straight from the path's
// last state, else through the lattice state the search was given.
#include "planner_interface/lattice_end.h"

#include <gtest/gtest.h>

#include <set>
#include <utility>
#include <vector>

#include "action_space/aspace_fixtures.h"
#include "search/common/stop_request.h"
#include "trajectory_processing/motion_validator.h"

namespace qel::planner_interface_detail {
namespace {

using State = std::vector<double>;

// Refuses the listed motions, either way round.
class RefusingValidator : public trajectory_processing::MotionValidator {
 public:
  std::set<std::pair<State, State>> refused;
  bool isMotionValid(const State& a, const State& b) const override {
    return !refused.count({a, b}) && !refused.count({b, a});
  }
};

TEST(EndAtRequestedGoal, StraightElseThroughTheSearchedGoal) {
  const State start{0.0, 0.0}, last{1.0, 1.0}, searched{1.0, 1.1}, goal{1.02, 1.08};
  struct Case {
    const char* name;
    std::vector<std::pair<State, State>> refused;
    State searched_goal;
    bool joined;
    std::vector<State> path;
  };
  const Case cases[] = {
      {"straight", {}, searched, true, {start, last, goal}},
      {"through the searched goal", {{last, goal}}, searched, true,
       {start, last, searched, goal}},
      {"the searched goal not reached", {{last, goal}, {last, searched}}, searched, false,
       {start, last}},
      {"stopped at the searched goal", {{last, goal}}, last, false, {start, last}},
      {"no searched goal", {{last, goal}}, {}, false, {start, last}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RefusingValidator validator;
    validator.refused.insert(c.refused.begin(), c.refused.end());
    std::vector<State> path{start, last};
    EXPECT_EQ(endAtRequestedGoal(path, goal, c.searched_goal, validator), c.joined);
    EXPECT_EQ(path, c.path);
  }
  // A goal the path already ends at replaces its last state.
  RefusingValidator validator;
  std::vector<State> path{start, goal};
  EXPECT_TRUE(endAtRequestedGoal(path, goal, searched, validator));
  EXPECT_EQ(path, (std::vector<State>{start, goal}));
}

// Refuses every motion, counting them, and stops `token` at the motion
// numbered `stop_after` (0: never).
class CountingRefuser : public trajectory_processing::MotionValidator {
 public:
  CountingRefuser(StopToken token, int stop_after) : token_(token), stop_after_(stop_after) {}
  bool isMotionValid(const State&, const State&) const override {
    if (++calls == stop_after_) token_.requestStop();
    return false;
  }
  mutable int calls = 0;

 private:
  StopToken token_;
  int stop_after_;
};

// The join is part of the plan: it asks the plan's stop condition before
// each candidate, so a plan out of time tries no further candidate.
TEST(JoinedLatticeState, EndsWithThePlansStopCondition) {
  qel_aspace_test::ArmScene scene;
  auto space = scene.space();
  const State end{0.05, 0.05, 0.025};  // between lattice states on every joint
  {
    CountingRefuser validator(StopToken{}, 0);
    EXPECT_FALSE(joinedLatticeState(*space, validator, end, EndSide::kGoal));
    ASSERT_GT(validator.calls, 8) << "the candidates reach past the states within one step";
  }
  for (const int stop_after : {1, 3, 8}) {
    SCOPED_TRACE(stop_after);
    StopCondition stop;
    CountingRefuser validator(stop.token, stop_after);
    EXPECT_FALSE(joinedLatticeState(*space, validator, end, EndSide::kGoal, stop));
    EXPECT_EQ(validator.calls, stop_after);
  }
  // A deadline already past tries nothing.
  StopCondition past;
  past.deadline = StopCondition::Clock::now();
  CountingRefuser validator(StopToken{}, 0);
  EXPECT_FALSE(joinedLatticeState(*space, validator, end, EndSide::kStart, past));
  EXPECT_EQ(validator.calls, 0);
}

// Refuses every motion and keeps the lattice states offered.
class RecordingRefuser : public trajectory_processing::MotionValidator {
 public:
  bool isMotionValid(const State& a, const State&) const override {
    offered.push_back(a);
    return false;
  }
  mutable std::vector<State> offered;
};

// A goal is found only by a searched state equal to it, value for value, so
// every candidate must be a multiple as the space's own rounding writes it
// (0.6 + 0.1 is not 0.7 = 7 x 0.1 in doubles).
TEST(JoinedLatticeState, CandidatesAreTheSpacesOwnLatticeValues) {
  qel_aspace_test::ArmScene scene;
  auto space = scene.space();
  // Between lattice states on every joint; the rings reach 0.1 - 0.3, which
  // in doubles is not -0.2.
  const State end{0.05, 0.05, 0.025};
  RecordingRefuser validator;
  EXPECT_FALSE(joinedLatticeState(*space, validator, end, EndSide::kGoal));
  ASSERT_GT(validator.offered.size(), 8u);
  for (const State& candidate : validator.offered) {
    State normal = candidate;
    space->normalizeState(normal);
    ASSERT_EQ(candidate, normal) << "a candidate off the lattice by rounding noise";
  }
}

}  // namespace
}  // namespace qel::planner_interface_detail
