/*
 * Exposes the goal type enum and the goal constraint class to Python. Three helpers serve as
 * constructor overloads: each checks that the type suits the kind of values given, and that a
 * single-goal type of that kind comes with exactly one value, before it fills the goal. These
 * checks belong to construction; the property setters store what they are given, so code that
 * edits a goal must keep type and values in step itself.
 */
#include <stdexcept>
#include <vector>

#include <pybind11/eigen.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "planner_interface/goal_constraint.h"
#include "python/bindings.h"
#include "python/conversions.h"

namespace qel::python {

namespace {

using qel::utils::GoalType;
using Goal = qel::utils::GoalConstraint<double>;

// Position types are accepted because a call such as GoalConstraint(POSITION, [[0.1, 0.2, 0.3]])
// converts to a list of joint vectors and lands here. The values then go into goal.joints, and
// goal.positions is not set. An exception thrown here ends the Python call; pybind11 does not move
// on to the next overload.
Goal goalFromJoints(GoalType type, const std::vector<Eigen::VectorXd>& joints) {
  if (type == GoalType::JOINTS) {
    if (joints.size() != 1) throw std::runtime_error("When using JOINTS, provide only one joint");
  } else if (type != GoalType::MULTI_GOAL_JOINTS && type != GoalType::POSITION &&
             type != GoalType::MULTI_GOAL_POSITION) {
    throw std::runtime_error(
        "Invalid type for given joints, use JOINTS, MULTI_GOAL_JOINTS, POSITION, or "
        "MULTI_GOAL_POSITION");
  }
  Goal goal;
  goal.type = type;
  goal.joints = joints;
  return goal;
}

// A positional list of numeric triples is taken by the joints overload first. Naming the argument,
// as in positions=[[0.1, 0.2, 0.3]], rules that overload out and brings the call here.
Goal goalFromPositions(GoalType type, const std::vector<Eigen::Vector3d>& positions) {
  if (type == GoalType::POSITION) {
    if (positions.size() != 1) {
      throw std::runtime_error("When using POSITION, provide only one position");
    }
  } else if (type != GoalType::MULTI_GOAL_POSITION) {
    throw std::runtime_error(
        "Invalid type for given positions, use POSITION or MULTI_GOAL_POSITION");
  }
  Goal goal;
  goal.type = type;
  goal.positions = positions;
  return goal;
}

Goal goalFromPoses(GoalType type, const std::vector<PoseD>& poses) {
  if (type == GoalType::POSE) {
    if (poses.size() != 1) throw std::runtime_error("When using POSE, provide only one pose");
  } else if (type != GoalType::MULTI_GOAL_POSE) {
    throw std::runtime_error("Invalid type for given poses, use POSE or MULTI_GOAL_POSE");
  }
  Goal goal;
  goal.type = type;
  goal.poses = poses;
  return goal;
}

}  // namespace

void bindGoal(py::module_& m) {
  // Registered before the class, so that pybind11 can show the Python name of the enum in the
  // constructor signatures. The export_values call must stay after the last value, since it copies
  // to the module only the values added so far.
  py::enum_<GoalType> type(m, "GoalType");
  setPublicModule(type);
  type.value("JOINTS", GoalType::JOINTS)
      .value("POSITION", GoalType::POSITION)
      .value("POSE", GoalType::POSE)
      .value("MULTI_GOAL_POSE", GoalType::MULTI_GOAL_POSE)
      .value("MULTI_GOAL_JOINTS", GoalType::MULTI_GOAL_JOINTS)
      .value("MULTI_GOAL_POSITION", GoalType::MULTI_GOAL_POSITION)
      .export_values();
  // By value, for every pickle protocol (see refusePickling).
  type.def("__reduce__", [](py::object self) {
    // Unpickling calls GoalType with the stored integer. The numbers are therefore part of the
    // pickled form, and renumbering the enum would change what existing pickles mean.
    return py::make_tuple(py::type::of(self), py::make_tuple(py::int_(self)));
  });

  // The getters for joints, positions and poses return copies, so goal.joints.append(q) leaves the
  // goal unchanged; Python code has to assign a whole list instead.
  py::class_<Goal, std::shared_ptr<Goal>> cls(
      m, "GoalConstraint",
      "A goal constraint for planning, holding the goal type and the goal values");
  setPublicModule(cls);
  refusePickling(cls);
  // Overloads are tried in this order, so any list of numeric vectors
  // reaches the joints form first; it therefore takes position types too.
  cls.def(py::init<>(), "Constructs an empty GoalConstraint")
      .def(py::init([](GoalType t) {
             // Only the type is set, with no check on values, which the caller can fill in
             // afterwards through the properties.
             Goal goal;
             goal.type = t;
             return goal;
           }),
           py::arg("type"),
           "Constructs a GoalConstraint with the given type\n\n:param type: goal type")
      .def(py::init(&goalFromJoints), py::arg("type"), py::arg("joints"),
           "Constructs a GoalConstraint with the given joint values\n\n"
           ":param type: JOINTS (exactly one vector), MULTI_GOAL_JOINTS, POSITION or\n"
           "    MULTI_GOAL_POSITION\n"
           ":param joints: list of joint vectors")
      .def(py::init(&goalFromPositions), py::arg("type"), py::arg("positions"),
           "Constructs a GoalConstraint with the given position values\n\n"
           ":param type: POSITION (exactly one position) or MULTI_GOAL_POSITION\n"
           ":param positions: list of (x, y, z) positions")
      .def(py::init(&goalFromPoses), py::arg("type"), py::arg("poses"),
           "Constructs a GoalConstraint with the given pose values\n\n"
           ":param type: POSE (exactly one pose) or MULTI_GOAL_POSE\n"
           ":param poses: list of Pose")
      .def_readwrite("type", &Goal::type, "Goal type")
      .def_property(
          "joints", [](const Goal& g) { return g.joints; },
          [](Goal& g, const std::vector<Eigen::VectorXd>& v) { g.joints = v; }, "Joint values")
      .def_property(
          "positions", [](const Goal& g) { return g.positions; },
          [](Goal& g, const std::vector<Eigen::Vector3d>& v) { g.positions = v; },
          "Position values")
      .def_property(
          "poses", [](const Goal& g) { return g.poses; },
          [](Goal& g, const std::vector<PoseD>& v) { g.poses = v; }, "Pose values");
}

}  // namespace qel::python
