/*
 * Builds the MGS planner through its factory and checks what the call leaves behind: defaults
 * written into the caller's context, settings clamped and stored on the action space, and the
 * cache record. Each test starts with a Scene that owns the cache, runs the factory, then reads
 * the space back from that cache. A refused setting has to throw and leave the existing cache
 * record in place.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <thread>

#include "action_space/mgs/manipulation_mgs_action_space.h"
#include "heuristics/bfs_heuristic.h"
#include "planner_fixtures.h"
#include "planners/mgs_factory.h"
#include "search/planners/mgs.h"

namespace qel_planners_test {
namespace {

// The context is taken by reference because the factory writes its defaults into it. The capture
// is ended on the throwing path as well, since GoogleTest allows one stdout capture at a time and
// the next call would otherwise abort.
std::shared_ptr<qel::Planner> make(Scene& s, qel::PlannerContext& context) {
  testing::internal::CaptureStdout();
  try {
    auto planner = qel::mgsPlanner().make_single(s.name, context, s.world, s.grid, s.cache);
    testing::internal::GetCapturedStdout();
    return planner;
  } catch (...) {
    testing::internal::GetCapturedStdout();
    throw;
  }
}

// Valid after a successful make(), which fills the cache. A space of another type makes the
// reference cast throw std::bad_cast.
qel::ManipulationMGSActionSpace& spaceOf(Scene& s) {
  return dynamic_cast<qel::ManipulationMGSActionSpace&>(*s.cache->action_space);
}

TEST(MGSFactoryTest, WritesItsDefaultsAndSetsTheSpace) {
  Scene s;
  qel::PlannerContext context = armContext();
  ASSERT_TRUE(std::dynamic_pointer_cast<qel::MGS>(make(s, context)));
  // The standard lets this return 0 when the count is unknown, hence the floors of 1 below. With 8
  // threads the expected texts are root_ik_threads "4" and expansion_threads "8"; with 0 both are
  // "1".
  const unsigned hw = std::thread::hardware_concurrency();
  const std::pair<const char*, std::string> expected[] = {
      {"anchor_orientation_weight", "0"},
      {"weight", "100"},
      {"anchor_switch_on_stall", "true"},
      {"lazy_edges", "false"},
      {"lazy_prefix_salvage", "true"},
      {"lazy_bridge_targets", "tentative"},
      {"g_num", "10"},
      {"anchor_search", "true"},
      {"graph_growth", "on_stall"},
      {"stall_window", "50"},
      {"root_interval", "0"},
      {"root_selection", "frontier_nearest"},
      {"nonblocking_roots", "false"},
      {"goal_roots", "1"},
      {"bridge_nn", "kd_tree"},
      {"root_clearance", "0.05"},
      {"root_ik_threads", hw / 2 > 1 ? std::to_string(hw / 2) : "1"},
      {"root_prefetch", "8"},
      {"expansion_threads", std::to_string(std::max(1u, hw))},
      {"snap_ik_seeds", "1"},
      {"heuristic", "<absent>"},
      {"snap_fresh_ik_period", "<absent>"}};
  // The two "<absent>" rows check that these keys are not filled in by the factory.
  for (const auto& [key, value] : expected) EXPECT_EQ(textAt(context, key), value) << key;
  auto& space = spaceOf(s);
  EXPECT_EQ(space.root_prefetch_, 8);
  EXPECT_EQ(space.expansion_threads_, static_cast<int>(std::max(1u, hw)));
  EXPECT_EQ(s.cache->heuristics.size(), 3u);
  EXPECT_EQ(s.cache->heuristics[1], s.cache->bfs_heuristic);  // "bfs" is the shared one
}

TEST(MGSFactoryTest, ClampsAndConvertsSettings) {
  struct Row {
    qel::PlannerContext extra;
    int prefetch, expansion, seeds;
    double clearance;
  };
  // The prefetch results fit a range of 0 to g_num - 2: with the default g_num of 10, 99 becomes 8
  // and -4 becomes 0, and with g_num 2 the default of 8 becomes 0. Zero expansion threads are
  // raised to 1, and a negative clearance becomes 0.0.
  const Row rows[] = {
      {{{"root_prefetch", "99"}}, 8, 1, 1, 0.05},
      {{{"root_prefetch", "-4"}, {"expansion_threads", "0"}}, 0, 1, 1, 0.05},
      {{{"g_num", "2"}, {"root_clearance", "-1"}, {"snap_ik_seeds", "4"}}, 0, 1, 4, 0.0},
  };
  for (const Row& row : rows) {
    Scene s;
    qel::PlannerContext context = armContext();
    // Set before the row's own keys so that a row can override it; without it the expected count
    // would depend on the machine's cores.
    context["expansion_threads"] = "1";
    for (const auto& [k, v] : row.extra) context[k] = v;
    make(s, context);
    auto& space = spaceOf(s);
    EXPECT_EQ(space.root_prefetch_, row.prefetch);
    EXPECT_EQ(space.expansion_threads_, row.expansion);
    EXPECT_EQ(space.snap_ik_seeds_, row.seeds);
    EXPECT_DOUBLE_EQ(space.root_clearance_, row.clearance);
  }
}

TEST(MGSFactoryTest, RefusesBadSettingsAndKeepsTheCache) {
  Scene s;
  qel::PlannerContext good = armContext();
  auto planner = make(s, good);
  // A second owner of the good record, for comparing identity after each refusal.
  const auto cache = s.cache;
  // The accepted words are matched exactly: "Upfront" fails on its capital letter and "kdtree" on
  // its missing underscore.
  const std::pair<qel::PlannerContext, std::string> bad[] = {
      {{{"heuristic", "bfs"}}, "MGS 'heuristic' must measure distances between two arbitrary"},
      {{{"g_num", "1"}}, "MGS g_num must be at least 2 (start and goal graphs). Got: 1"},
      {{{"graph_growth", "Upfront"}},
       "MGS graph_growth must be 'on_stall' or 'upfront'. Got: Upfront"},
      {{{"root_selection", "nearest"}},
       "MGS root_selection must be 'frontier_nearest' or 'sequential'. Got: nearest"},
      {{{"bridge_nn", "kdtree"}}, "MGS bridge_nn must be 'kd_tree' or 'heuristic'. Got: kdtree"},
  };
  for (const auto& [extra, message] : bad) {
    qel::PlannerContext context = armContext();
    for (const auto& [k, v] : extra) context[k] = v;
    try {
      make(s, context);
      ADD_FAILURE() << "accepted " << message;
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find(message), std::string::npos) << e.what();
    }
    // The same pointer means the failed call neither cleared nor replaced the record, so the
    // earlier planner stays usable.
    EXPECT_EQ(s.cache, cache);
  }
}

}  // namespace
}  // namespace qel_planners_test
