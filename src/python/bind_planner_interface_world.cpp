/*
 * Adds the query and state methods to the PlannerInterface class object it is given: joints, links
 * and Jacobians, world contents and attachments, collision checks, joint values and kinematics.
 * Calls go one of two ways, either straight to a member function of the facade or through a lambda
 * that fetches the shared planning world with worldOf and asks it. The two ways meet in that
 * world's current state: set_qpos and set_qpos_all check joint limits and then write it, and the
 * collision and distance queries answer for whatever was written last. All groups are registered
 * through LockedMethods.
 */
#include <stdexcept>
#include <string>
#include <vector>

#include <pybind11/eigen.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "planner_interface/joint_limit_clamp.h"
#include "planner_interface/planner_interface.h"
#include "planners/planner_factory_steps.h"
#include "python/bindings.h"
#include "python/call_guard.h"
#include "python/conversions.h"
#include "world/articulation.h"
#include "world/planning_world.h"

namespace qel::python {

namespace {

using PI = qel::PlannerInterface;
using World = qel::PlanningWorldTpl<double>;
using Strings = std::vector<std::string>;

// A shared reference keeps the world alive for the call.
std::shared_ptr<World> worldOf(const PI& self) { return self.getPlanningWorld(); }

// Joint values a plan would refuse as its start are refused here too: the
// queries that follow would answer for a state the robot cannot take.
void refuseBeyondLimits(const ArticulationTpl<double>& articulation, const Eigen::VectorXd& qpos,
                        const std::string& what) {
  // The plan's default tolerance: a value a rounding error outside passes.
  static const double tolerance = std::stod(kJointLimitToleranceParam.fallback);
  // The tolerance above is static, so its text is parsed once, on the first call. It comes from
  // the parameter's fallback, which means a different tolerance passed to make_planner does not
  // change what is accepted here. The vector is handed over as pointer and length, and what is the
  // wording that tells the user which method and which arm the message is about.
  const std::string problem = jointValueProblem(
      articulation, qpos.data(), static_cast<std::size_t>(qpos.size()), tolerance, what);
  // An empty string means that the values are acceptable. Anything else is the finished message,
  // which pybind11 raises in Python as RuntimeError, and since the callers check before they
  // write, the world still holds its former state.
  if (!problem.empty()) throw std::runtime_error(problem);
}

// Starts a new docstring line. Macros end with their source file, so this one is defined here
// again with the same text that the other bindings use.
#define QEL_T "\n\t\t\t\t"
// Brings its own line break in front but none behind, so it can follow a sentence directly, while
// the next :param or :return line needs a QEL_T of its own.
#define QEL_ART QEL_T ":param articulation_name: name of the articulation"

// Names, joints, links and Jacobians of the articulations.
void bindArticulationQueries(PlannerInterfaceClass& cls) {
  // The names and objects come from the world, the joint, link and Jacobian calls from the facade.
  // Most of them speak of the move group, whose order is shared by get_qpos, set_qpos, plan and
  // the default Jacobian columns; get_active_joint_names is the exception, as it also lists
  // fingers, so its length must not be used to size a start state.
  LockedMethods(cls)
      .def(
          "get_articulation_names",
          [](const PI& self) { return worldOf(self)->getArticulationNames(); },
          "Get names of all articulations in the planning world")
      .def(
          "get_object_names", [](const PI& self) { return worldOf(self)->getObjectNames(); },
          "Get names of all objects in the planning world")
      .def(
          "get_active_joint_names", &PI::getActiveJointNames, py::arg("articulation_name"),
          "Get names of all active (user-defined) joints for an articulation." QEL_T
          "This includes every actuated joint, arm and fingers alike; it is not" QEL_T
          "filtered to the move group. Use get_move_group_joint_names() for planning." QEL_ART QEL_T
          ":return: list of active joint names")
      .def(
          "get_qpos",
          [](const PI& self, const std::string& articulation_name) {
            // The vector has to stay in a named local, because the map on the next line only
            // points into its storage.
            const std::vector<double> q = self.getQpos(articulation_name);
            // Building a VectorXd copies the values out of q. Returning the bare Map would leave a
            // view of memory that is freed when the lambda ends. The Eigen type is also what makes
            // the result a numpy array in Python instead of a list.
            return Eigen::VectorXd(Eigen::Map<const Eigen::VectorXd>(q.data(), q.size()));
          },
          py::arg("articulation_name"),
          "Get the articulation's current qpos, in move-group order (same order" QEL_T
          "set_qpos/plan expect)." QEL_ART QEL_T ":return: move-group qpos")
      .def("get_move_group_joint_names", &PI::getMoveGroupJointNames, py::arg("articulation_name"),
           "Get names of the move-group joints for an articulation." QEL_T
           "These are the joints of the chain to the end effector. The start state of" QEL_T
           "plan() must have exactly len(get_move_group_joint_names()) elements." QEL_ART QEL_T
           ":return: list of move-group joint names")
      .def("get_move_group_joint_types", &PI::getMoveGroupJointTypes, py::arg("articulation_name"),
           "Get the Pinocchio joint type names of the move-group joints, in the order of" QEL_T
           "get_move_group_joint_names(): \"JointModelRZ\" and the like for revolute" QEL_T
           "joints, \"JointModelPX\", \"JointModelPY\", \"JointModelPZ\" for prismatic ones." QEL_T
           "Prismatic coordinates are in metres and are never wrapped." QEL_ART QEL_T
           ":return: list of joint type names")
      .def("get_move_group_joint_limits", &PI::getMoveGroupJointLimits,
           py::arg("articulation_name"),
           "Get position limits for an articulation's move-group joints, in the" QEL_T
           "same order as set_qpos and plan and the move-group columns of get_jacobian." QEL_T
           "Single-DOF joints only; throws otherwise." QEL_ART QEL_T
           ":return: (move_group_qpos_dim, 2) array of (lower, upper) bounds")
      .def("get_gripper_joint_names", &PI::getGripperJointNames, py::arg("articulation_name"),
           "Get names of the gripper joints for an articulation." QEL_ART QEL_T
           ":return: list of gripper joint names")
      .def("set_gripper_qpos", &PI::setGripperQpos, py::arg("articulation_name"),
           py::arg("gripper_qpos"),
           "Set joint angles for an articulation's gripper joints" QEL_ART QEL_T
           ":param gripper_qpos: joint angles for the gripper joints")
      .def(
          "get_move_group_qpos_dim",
          [](const PI& self, const std::string& articulation_name) {
            // Held in a local so that the test and the later call use the same handle.
            const auto articulation = worldOf(self)->getArticulation(articulation_name);
            // An unknown name yields a null handle, and without this test the call below would
            // dereference it. Python sees a RuntimeError that carries the name.
            if (!articulation) {
              throw std::runtime_error("Articulation not found: " + articulation_name);
            }
            // This is the same getQposDim() by which set_qpos_all cuts its vector, so a caller can
            // add up these values to size the state for several arms.
            return articulation->getQposDim();
          },
          py::arg("articulation_name"),
          "Get the move-group qpos dimension (velocity-space DOF) for an articulation." QEL_T
          "This is the sum of the nv of each move-group joint; prefer it to the length" QEL_T
          "of the joint-name list when mimic or fixed joints with nv 0 appear." QEL_ART QEL_T
          ":return: move-group qpos dimension")
      .def("get_link_index", &PI::getLinkIndex, py::arg("articulation_name"), py::arg("link_name"),
           "Get link index from link name for an articulation" QEL_ART QEL_T
           ":param link_name: name of the link" QEL_T ":return: link index")
      .def("get_link_names", &PI::getLinkNames, py::arg("articulation_name"),
           "Get link names for an articulation" QEL_ART QEL_T ":return: list of link names")
      .def("get_jacobian", &PI::getJacobian, py::arg("articulation_name"), py::arg("link_name"),
           py::arg("local") = false, py::arg("move_group_only") = true,
           "Get the Jacobian of a link at the articulation's current qpos." QEL_ART QEL_T
           ":param link_name: name of the link" QEL_T
           ":param local: if True, the Jacobian is in the link's local frame; the world" QEL_T
           "    frame by default" QEL_T
           ":param move_group_only: if True (default), only the move-group columns, in" QEL_T
           "    move-group order; otherwise all columns" QEL_T
           ":return: (6, N) Jacobian, N = move-group qpos dim or full model DOF")
      .def("compute_jacobian", &PI::computeJacobian, py::arg("articulation_name"), py::arg("qpos"),
           py::arg("link_name"), py::arg("local") = false, py::arg("move_group_only") = true,
           "Get the Jacobian of a link at an arbitrary qpos, without touching" QEL_T
           "the articulation's current internal state." QEL_ART QEL_T
           ":param qpos: move-group joint positions; the other joints keep their current" QEL_T
           "    values" QEL_T ":param link_name: name of the link" QEL_T
           ":param local: if True, the Jacobian is in the link's local frame" QEL_T
           ":param move_group_only: if True (default), only the move-group columns" QEL_T
           ":return: (6, N) Jacobian, N = move-group qpos dim or full model DOF")
      .def("compute_joint_velocities", &PI::computeJointVelocities, py::arg("articulation_name"),
           py::arg("link_name"), py::arg("twist"), py::arg("damping") = 0.0,
           py::arg("local") = false,
           "Map a desired end-effector twist to move-group joint velocities via" QEL_T
           "damped least squares (robust near/at singularities)." QEL_ART QEL_T
           ":param link_name: name of the link" QEL_T
           ":param twist: [linear; angular] twist in the frame chosen by local" QEL_T
           ":param damping: damping factor; 0 is the plain Moore-Penrose pseudo-inverse" QEL_T
           ":param local: if True, the twist is in the link's local frame" QEL_T
           ":return: move-group joint velocities")
      .def("get_manipulability", &PI::getManipulability, py::arg("articulation_name"),
           py::arg("link_name"),
           "Yoshikawa manipulability index of a link's move-group Jacobian:" QEL_T
           "sqrt(det(J J^T)). 0 at a kinematic singularity; higher means more" QEL_T
           "dexterous." QEL_ART QEL_T ":param link_name: name of the link" QEL_T
           ":return: manipulability index (>= 0)");
}

// Which articulations and objects the world holds, and what is attached.
void bindWorldContents(PlannerInterfaceClass& cls) {
  // Apart from the two detach methods these lambdas forward to the world unchanged and add no
  // checks, so an unknown name is dealt with by the world and not here.
  LockedMethods(cls)
      .def(
          "has_articulation",
          [](const PI& self, const std::string& name) {
            return worldOf(self)->hasArticulation(name);
          },
          py::arg("name"),
          "Check if articulation exists" QEL_T ":param name: name of the articulation" QEL_T
          ":return: true if exists")
      .def(
          "has_object",
          [](const PI& self, const std::string& name) { return worldOf(self)->hasObject(name); },
          py::arg("name"),
          "Check if object exists" QEL_T ":param name: name of the object" QEL_T
          ":return: true if exists")
      .def(
          "is_articulation_planned",
          [](const PI& self, const std::string& name) {
            return worldOf(self)->isArticulationPlanned(name);
          },
          py::arg("name"),
          "Check if articulation is being planned" QEL_T
          ":param name: name of the articulation" QEL_T ":return: true if being planned")
      .def(
          "set_articulation_planned",
          [](const PI& self, const std::string& name, bool planned) {
            // The flag reaches beyond planning: set_qpos_all splits its vector over the planned
            // articulations, so switching an arm on or off changes the length and layout that
            // method expects.
            worldOf(self)->setArticulationPlanned(name, planned);
          },
          py::arg("name"), py::arg("planned"),
          "Set whether articulation is being planned" QEL_T
          ":param name: name of the articulation" QEL_T
          ":param planned: whether to plan for this articulation")
      .def(
          "is_object_attached",
          [](const PI& self, const std::string& name) {
            return worldOf(self)->isObjectAttached(name);
          },
          py::arg("name"),
          "Check if object is attached to a robot" QEL_T ":param name: name of the object" QEL_T
          ":return: true if attached")
      .def(
          "attach_object",
          [](const PI& self, const std::string& name, const std::string& art_name, int link_id,
             const Strings& touch_links) {
            // The two attach_object overloads are told apart by the number of arguments.
            // touch_links deliberately has no default: with one, a call with three arguments would
            // match this version and the next could not be reached. An explicit empty list still
            // selects this one and is passed on as an empty list.
            worldOf(self)->attachObject(name, art_name, link_id, touch_links);
          },
          py::arg("name"), py::arg("art_name"), py::arg("link_id"), py::arg("touch_links"),
          "Attach object to robot link" QEL_T ":param name: name of the object" QEL_T
          ":param art_name: name of the articulation" QEL_T
          ":param link_id: index of the link to attach to" QEL_T
          ":param touch_links: list of link names that touch the object")
      .def(
          "attach_object",
          [](const PI& self, const std::string& name, const std::string& art_name, int link_id) {
            // Three arguments land here, and the world works out the touch links itself.
            worldOf(self)->attachObject(name, art_name, link_id);
          },
          py::arg("name"), py::arg("art_name"), py::arg("link_id"),
          "Attach object to robot link (auto-detect touch links)" QEL_T
          ":param name: name of the object" QEL_T ":param art_name: name of the articulation" QEL_T
          ":param link_id: index of the link to attach to")
      // Through the facade, so that an object removed on detach also leaves
      // the occupancy grid.
      .def("detach_object", &PI::detachObject, py::arg("name"), py::arg("also_remove") = false,
           "Detach object from robot" QEL_T ":param name: name of the object" QEL_T
           ":param also_remove: whether to also remove the object from the world" QEL_T
           ":return: true if successful")
      .def("detach_all_objects", &PI::detachAllObjects, py::arg("also_remove") = false,
           "Detach all attached objects" QEL_T
           ":param also_remove: whether to also remove objects from the world" QEL_T
           ":return: true if successful");
}

// Collision and distance queries at the current state.
void bindCollisionQueries(PlannerInterfaceClass& cls) {
  // None of these methods takes joint values. To test another configuration, call set_qpos first
  // and then the query, and remember that the new state stays in the world afterwards.
  LockedMethods(cls)
      .def(
          "is_state_colliding",
          [](const PI& self, const std::string& articulation_name) {
            // When the name is left out, the default passes an empty string to the world; the
            // lambda does not treat that case specially. The robot-against-objects check below has
            // no default, so a name is required there.
            return worldOf(self)->isStateColliding(articulation_name);
          },
          py::arg("articulation_name") = std::string(),
          "Check if current state is in collision" QEL_T
          ":param articulation_name: optional name of specific articulation to check" QEL_T
          ":return: true if collision detected")
      .def(
          "is_robot_colliding_with_objects",
          [](const PI& self, const std::string& art_name) {
            return worldOf(self)->isRobotCollidingWithObjects(art_name);
          },
          py::arg("art_name"),
          "Check if robot is colliding with objects" QEL_T
          ":param art_name: name of the articulation" QEL_T ":return: true if collision detected")
      .def(
          "distance_to_self_collision",
          [](const PI& self) { return worldOf(self)->distanceToSelfCollision(); },
          "Get minimum distance to self-collision" QEL_T ":return: minimum distance")
      .def(
          "distance_to_robot_collision",
          [](const PI& self) { return worldOf(self)->distanceToRobotCollision(); },
          "Get minimum distance to environment collision" QEL_T ":return: minimum distance")
      .def(
          "distance_to_collision",
          [](const PI& self) { return worldOf(self)->distanceToCollision(); },
          "Get minimum distance to any collision" QEL_T ":return: minimum distance");
}

// Joint values, attached poses and the collision matrix.
void bindStateSetting(PlannerInterfaceClass& cls) {
  // Both setters follow the same pattern, checking every value they can against the limits and
  // only then writing to the world in a single call.
  LockedMethods(cls)
      .def(
          "set_qpos",
          [](const PI& self, const std::string& name, const Eigen::VectorXd& qpos) {
            // One handle serves the lookup, the check and the write, so all three act on the same
            // world.
            const auto world = worldOf(self);
            // With an unknown name there are no limits to compare with, so the check is skipped
            // and setQpos below is left to deal with the name.
            if (const auto articulation = world->getArticulation(name)) {
              refuseBeyondLimits(*articulation, qpos,
                                 "set_qpos: the state given for '" + name + "'");
            }
            // Reached only when the check has passed or was skipped. Moving it above the check
            // would leave the arm in the refused state when the exception is raised.
            world->setQpos(name, qpos);
          },
          py::arg("name"), py::arg("qpos"),
          "Set joint positions for articulation" QEL_T ":param name: name of the articulation" QEL_T
          ":param qpos: joint positions")
      .def(
          "set_qpos_all",
          [](const PI& self, const Eigen::VectorXd& state) {
            // Walks through the concatenated state arm by arm. With planned arms of 7 and 6 joints
            // and a state of 13 values, the first check covers indices 0 to 6, the second 7 to 12,
            // and offset ends at 13. The layout assumed here, arms in the order of
            // getPlannedArticulations() with no gaps, has to be the one setQposAll uses, or values
            // would be compared with the limits of the wrong joints.
            const auto world = worldOf(self);
            Eigen::Index offset = 0;
            for (const auto& articulation : world->getPlannedArticulations()) {
              // Cast to Eigen's signed index type, so that the sum and the comparison with
              // state.size() do not mix signed and unsigned numbers.
              const auto dim = static_cast<Eigen::Index>(articulation->getQposDim());
              // Keeps segment() inside the vector. With arms of 7 and 6 joints and only 10 values,
              // the first arm is checked, then 7 + 6 = 13 exceeds 10 and the loop ends. A state
              // that is too long runs through the loop normally and its surplus values are not
              // looked at here.
              if (offset + dim > state.size()) break;  // the world refuses the size
              // The function takes a VectorXd, so the segment is copied into a temporary that
              // lives for the duration of the call, which gives it contiguous data to point at.
              refuseBeyondLimits(
                  *articulation, state.segment(offset, dim),
                  "set_qpos_all: the state given for '" + articulation->getName() + "'");
              offset += dim;
            }
            // Gets the whole vector, whatever its size. Because it runs after the loop, a bad
            // value for the second arm is refused before the first arm has moved.
            world->setQposAll(state);
          },
          py::arg("state"),
          "Set joint positions for all planned articulations" QEL_T
          ":param state: concatenated joint positions")
      .def(
          "update_attached_bodies_pose",
          [](const PI& self) { worldOf(self)->updateAttachedBodiesPose(); },
          "Update poses of all attached bodies based on current robot state")
      .def(
          "set_allowed_collision",
          [](const PI& self, const std::string& name1, const std::string& name2, bool allowed) {
            worldOf(self)->setAllowedCollision(name1, name2, allowed);
          },
          py::arg("name1"), py::arg("name2"), py::arg("allowed"),
          "Set allowed collision between two objects" QEL_T ":param name1: first object name" QEL_T
          ":param name2: second object name" QEL_T ":param allowed: whether to allow collision");
}

// Forward and inverse kinematics and link poses.
void bindKinematicsQueries(PlannerInterfaceClass& cls) {
  // compute_ik has one overload for a list of six numbers and one for a Pose object. pybind11
  // tries the list first, and an argument that does not convert to a list of doubles goes on to
  // the second.
  LockedMethods(cls)
      .def("compute_fk", &PI::computeFK, py::arg("articulation_name"), py::arg("qpos"),
           "Compute forward kinematics for an articulation" QEL_ART QEL_T
           ":param qpos: joint positions (numpy array or list)" QEL_T ":return: End effector pose")
      .def(
          "compute_ik",
          [](const PI& self, const std::string& articulation_name,
             const std::vector<double>& ee_pose, const std::vector<double>& init_state_val) {
            // Filled by computeIK through a reference, as the bool is the function's return value.
            std::vector<double> solution;
            const bool ok = self.computeIK(articulation_name, ee_pose, init_state_val, solution);
            // A search that finds nothing does not raise: it gives (False, values) with whatever
            // computeIK left in the vector. Callers have to test the flag before they use the
            // joint values.
            return py::make_tuple(ok, solution);
          },
          py::arg("articulation_name"), py::arg("ee_pose"), py::arg("init_state_val"),
          "Compute inverse kinematics using CLIK with joint limits" QEL_ART QEL_T
          ":param ee_pose: desired end effector pose [x, y, z, roll, pitch, yaw]" QEL_T
          ":param init_state_val: initial joint configuration" QEL_T
          ":return: tuple of (success: bool, joint_state: list)")
      .def(
          "compute_ik",
          [](const PI& self, const std::string& articulation_name, const PoseD& ee_pose,
             const std::vector<double>& init_state_val) {
            // Same handling as in the list overload, so both return the same kind of tuple and
            // differ only in how the target pose is given.
            std::vector<double> solution;
            const bool ok = self.computeIK(articulation_name, ee_pose, init_state_val, solution);
            return py::make_tuple(ok, solution);
          },
          py::arg("articulation_name"), py::arg("ee_pose"), py::arg("init_state_val"),
          "Compute inverse kinematics using CLIK with joint limits (Pose overload)" QEL_ART QEL_T
          ":param ee_pose: desired end effector pose as Pose object" QEL_T
          ":param init_state_val: initial joint configuration" QEL_T
          ":return: tuple of (success: bool, joint_state: list)")
      .def("get_link_pose", &PI::getLinkPose, py::arg("articulation_name"), py::arg("link_name"),
           "Get link pose for an articulation" QEL_ART QEL_T
           ":param link_name: name of the link" QEL_T ":return: Pose of the link");
}

}  // namespace

// Called by bindPlannerInterface with the class it has just created. The helpers share no method
// name, so their order is free; a second overload of an existing name belongs in the same helper
// as the first, where the order of trial can be seen.
void bindPlannerInterfaceWorld(PlannerInterfaceClass& cls) {
  bindArticulationQueries(cls);
  bindWorldContents(cls);
  bindCollisionQueries(cls);
  bindStateSetting(cls);
  bindKinematicsQueries(cls);
}

}  // namespace qel::python
