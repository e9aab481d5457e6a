// The requested goal spliced onto a searched path: straight from the path's
// last state, else through the lattice state the search was given.
#include "planner_interface/lattice_end.h"

#include <gtest/gtest.h>

#include <set>
#include <utility>
#include <vector>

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

}  // namespace
}  // namespace qel::planner_interface_detail
