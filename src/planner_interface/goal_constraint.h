#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include <Eigen/Core>

#include "kinematics/pose.h"

namespace qel {
namespace utils {

enum class GoalType : std::int32_t {
  JOINTS = 0,
  POSITION = 1,
  POSE = 2,
  MULTI_GOAL_POSE = 3,
  MULTI_GOAL_JOINTS = 4,
  MULTI_GOAL_POSITION = 5,
};

// What a planning request aims for. Each constructor fills the type and at
// most one list; which counts a type accepts is checked by the caller that
// builds the record (the Python module) and by the planner that reads it.
template <typename S>
struct GoalConstraint {
  using VectorX = Eigen::Matrix<S, Eigen::Dynamic, 1>;
  using Vector3 = Eigen::Matrix<S, 3, 1>;

  GoalType type = GoalType::JOINTS;
  std::vector<VectorX> joints;
  std::vector<Vector3> positions;
  std::vector<Pose<S>> poses;

  GoalConstraint() = default;
  GoalConstraint(GoalType t, std::vector<VectorX> j) : type(t), joints(std::move(j)) {}
  GoalConstraint(GoalType t, std::vector<Vector3> p) : type(t), positions(std::move(p)) {}
  GoalConstraint(GoalType t, std::vector<Pose<S>> p) : type(t), poses(std::move(p)) {}
};

}  // namespace utils
}  // namespace qel
