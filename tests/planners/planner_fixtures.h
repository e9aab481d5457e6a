#pragma once

// Worlds and contexts shared by the planner-configuration suites.

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "grid/occupancy_grid.h"
#include "planners/planner_context.h"
#include "planners/single_agent_planning_configuration.h"
#include "world/articulation.h"
#include "world/planning_world.h"

namespace qel_planners_test {

inline std::string dataPath(const std::string& name) {
  return std::string(QEL_TEST_DATA_DIR) + "/planners/" + name;
}

// Robots of tests/data/planners: "plan_arm" (two revolute joints with box
// geometry), "plan_slider" (prismatic + revolute), "plan_mobile3" and
// "plan_mobile9" (planar base + 1 or 7 revolute joints).
inline std::shared_ptr<qel::Articulation> makeRobot(const std::string& file,
                                                    const std::string& name) {
  auto robot =
      std::make_shared<qel::Articulation>(dataPath(file + ".urdf"), dataPath(file + ".srdf"), name);
  robot->setMoveGroup("ee");
  return robot;
}

// 40 x 40 x 20 cells of 0.05 over x, y in [-1, 1], z in [0, 1].
inline std::shared_ptr<dova::OccupancyGrid> makeGrid() {
  return std::make_shared<dova::OccupancyGrid>(2.0, 2.0, 1.0, 0.05, -1.0, -1.0, 0.0, 0.2, true);
}

// A world with the planned arm "arm", a grid and an empty cache.
struct Scene {
  std::shared_ptr<qel::PlanningWorld> world = std::make_shared<qel::PlanningWorld>();
  std::shared_ptr<dova::OccupancyGrid> grid = makeGrid();
  std::shared_ptr<qel::SingleAgentPlanningConfiguration> cache;
  std::string name = "arm";

  Scene() { world->addArticulation(makeRobot("plan_arm", "arm"), true); }
};

// The small primitive file and a time limit, so only the notices under test print.
inline qel::PlannerContext armContext() {
  return {{"mprim_path", dataPath("plan_2dof_mprim.yaml")}, {"time_limit", "5"}};
}

inline std::string textAt(const qel::PlannerContext& context, const std::string& key) {
  const std::string* text = qel::findStringSetting(context, key);
  return text ? *text : "<absent>";
}

inline const double kDegree = std::acos(-1.0) / 180.0;

}  // namespace qel_planners_test
