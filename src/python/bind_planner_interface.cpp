/*
 * Builds the Python class PlannerInterface on top of qel::PlannerInterface, together with its
 * docstrings. bindPlannerInterface creates the class object and passes it to one helper after
 * another, and each helper adds its own group of methods to it. Scene, backend and grid methods
 * are registered through LockedMethods, while make_planner, plan and plan_multi go onto the class
 * directly and do their C++ work inside interruptibly. From Python the usual order is to add
 * articulations, call make_planner, then plan; the active backend and the planning statistics
 * depend on make_planner having run.
 */
#include <map>
#include <string>
#include <vector>

#include <pybind11/eigen.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "grid/occupancy_grid.h"
#include "planner_interface/arms_snapshot.h"
#include "planner_interface/planner_interface.h"
#include "python/bindings.h"
#include "python/call_guard.h"
#include "python/conversions.h"

namespace qel::python {

namespace {

using Goal = qel::utils::GoalConstraint<double>;

// The docstrings below are laid out one line of text per source line.
// clang-format off
// Continuation lines of the scene methods' docstrings.
#define QEL_S "\n\t\t\t\t "
// Continuation lines of the other methods' docstrings.
#define QEL_T "\n\t\t\t\t"
// Body of the backend and statistics docstrings.
#define QEL_B "\n                 "

// The compiler joins the literals and the macros between them into one string, so leaving out a
// macro runs two lines of help text together. The defaults quoted here are plain text: the ones
// that take effect are the py::arg values in bindSceneEditing, and a change to either needs the
// same change in the other.
constexpr const char* kAddArticulationDoc =
    "Adds an articulation to the planning world"
    QEL_S ":param urdf_path: path to the URDF file"
    QEL_S ":param srdf_path: path to the SRDF file"
    QEL_S ":param name: name of the articulation"
    QEL_S ":param end_effector: name of the end effector"
    QEL_S ":param link_names: names of the links (default: [])"
    QEL_S ":param joint_names: names of the joints (default: [])"
    QEL_S ":param gravity: gravity vector (default: [0, 0, 0])"
    QEL_S ":param planned: whether the articulation is planned (default: true)"
    QEL_S ":param gripper_joint_names: names of gripper joints (default: [])"
    QEL_S ":returns: the actual name assigned to the articulation (may differ if name already exists)";

// Goes with the overload that takes a list of end effectors. As an example of the union, two
// chains of single-DOF joints t, a1, a2 and t, b1, b2 share the trunk joint t, so the move group
// has five joints and not six, and a joint goal for it holds five values.
constexpr const char* kAddArticulationMultiDoc =
    "Adds an articulation whose move group is the UNION of the"
    QEL_S "kinematic chains from the robot base to each listed end effector."
    QEL_S "Every joint on any of those chains belongs to the move group; joints on"
    QEL_S "a trunk the chains share are counted once."
    QEL_S "Joint-space planning runs over the whole move group at once, so the"
    QEL_S "branches move together and are planned as one coupled configuration."
    QEL_S "Pose goals are not supported for a move group with several end"
    QEL_S "effectors; plan such articulations with joint goals."
    QEL_S ":param name: name of the articulation"
    QEL_S ":param end_effectors: end-effector frames whose chains form the move group"
    QEL_S ":param urdf_path: path to the URDF file"
    QEL_S ":param srdf_path: path to the SRDF file"
    QEL_S ":param link_names: names of the links (default: [])"
    QEL_S ":param joint_names: names of the joints (default: [])"
    QEL_S ":param gravity: gravity vector (default: [0, 0, 0])"
    QEL_S ":param planned: whether the articulation is planned (default: true)"
    QEL_S ":param gripper_joint_names: names of gripper joints (default: [])"
    QEL_S ":returns: the actual name assigned to the articulation (may differ if name already exists)";

// The first line ends in a newline and QEL_B starts with another, which leaves a blank line
// between the one-line summary and the body. The other docstrings built with QEL_B keep the same
// layout.
constexpr const char* kAvailableBackendsDoc =
    "Return validity backends compiled into this kova build.\n"
    QEL_B "\"coal\" is always available. \"vamp\" is available only when the extension"
    QEL_B "was compiled with QEL_MANIP_WITH_VAMP on.";

constexpr const char* kActiveBackendDoc =
    "Return the backend attached to the current single-agent planner.\n"
    QEL_B "Returns \"none\" before make_planner() or after reset(), otherwise \"coal\""
    QEL_B "or \"vamp\". After a make_planner() with validity_backend \"auto\" this is"
    QEL_B "the backend that actually attached.";

// Describes the dictionary that statsToDict builds, whose keys are the field names of
// PlannerStats. Because "time" covers the search loop alone, a wall clock held around plan() in
// Python shows a larger number, and the two should not be compared directly.
constexpr const char* kPlanningStatsDoc =
    "Statistics of the most recent plan, measured by the planner itself.\n"
    QEL_B "\"time\" is the solve time in seconds, from a nanosecond-resolution clock"
    QEL_B "covering only the search loop (no heuristic setup, smoothing, profiling or"
    QEL_B "binding overhead); it is the number the \"[KOVA]: Planning completed in\""
    QEL_B "line prints. Raises RuntimeError before make_planner().";

constexpr const char* kVampRobotsDoc =
    "Robot names with a VAMP Robot_Module in this build (sorted).\n"
    QEL_B "The list is empty in a coal-only build. The names are base names"
    QEL_B "(\"panda\"); an articulation named with a trailing index (\"panda0\")"
    QEL_B "resolves to its base name.";

constexpr const char* kVampSupportedDoc =
    "Whether the VAMP backend can attach to this articulation.\n"
    QEL_B "True only when the build has VAMP, the articulation exists, its name"
    QEL_B "resolves in the Robot_Module registry and its move-group degrees of"
    QEL_B "freedom match the module. Never raises: articulations that do not exist"
    QEL_B "and coal-only builds give False.";

// The defaults and ranges in this text, such as 10 s, 60 s and 1.3, are not tied to the code that
// reads the keys. Whoever changes a default in a planner has to change it here as well, or help()
// in Python will quote the old value.
constexpr const char* kMakePlannerDoc =
    "Makes a planner with given articulation names and configuration"
    QEL_T ":param articulation_names: names of the articulations"
    QEL_T ":param planner_context: configuration of the planner"
    QEL_T "    Every value is a string (a list of strings for list keys); keys a planner"
    QEL_T "    does not read are ignored. The README's settings table lists every key"
    QEL_T "    with its default, unit and the planners that read it. The main ones:"
    QEL_T "    \"planner_id\": \"Astar\", \"wAstar\", \"ARAstar\", \"MHAstar\", \"wPASE\","
    QEL_T "        \"MGS\", \"vamp_rrtc\" (one articulation); \"ECBS\", \"xECBS\" (several)"
    QEL_T "    \"validity_backend\": \"coal\" (default), \"vamp\" or \"auto\"; \"vamp\" raises"
    QEL_T "        when it cannot attach, \"auto\" falls back to coal with a notice;"
    QEL_T "        single-agent only; \"vamp_rrtc\" plans only on \"vamp\" (or \"auto\""
    QEL_T "        resolved to it)"
    QEL_T "    \"time_limit\": seconds of search for the single-agent planners (default"
    QEL_T "        10, \"vamp_rrtc\" 60); post-processing (\"postprocess_timeout\","
    QEL_T "        default 1 s) comes on top. ECBS and xECBS ignore it: they search for"
    QEL_T "        up to 60 s"
    QEL_T "    \"heuristic_X\": heuristic for articulation X"
    QEL_T "    \"mprim_path_X\": motion-primitive file for articulation X"
    QEL_T "    \"weight_low_level_heuristic\": above 0, at most 1e6 (default 1.0)"
    QEL_T "    \"high_level_focal_suboptimality\": from 1 to 1e6 (default 1.3)"
    QEL_T "    \"low_level_focal_suboptimality\": from 1 to 1e6 (default 1.3)"
    QEL_T "    \"conflict_ending_constraints\": \"true\" (default) or \"false\"; ECBS and"
    QEL_T "        xECBS end a conflict by keeping one arm clear of the other's state,"
    QEL_T "        motion or parked goal; \"false\" keeps to vertex and edge constraints"
    QEL_T "    \"verbose\": \"true\" or \"1\" prints search progress (default: \"false\")";

// For a caller this means the order set_grid, then make_planner, then plan. A grid fetched with
// get_grid() before the call has to be fetched again, since the old one no longer follows the
// scene.
constexpr const char* kSetGridDoc =
    "Rebuild the occupancy grid from a GridConfig."
    QEL_T "Every object already in the scene is voxelised again into the new grid."
    QEL_T "The cached planners are dropped, so the next make_planner() builds its BFS"
    QEL_T "heuristics on the new grid. Grids returned earlier by get_grid() stay"
    QEL_T "valid but stale. Adding a mobile manipulator grows the grid automatically."
    QEL_T ":param grid_config: size, origin and resolution of the new grid";

// Copies the planner's counters into a new dictionary, so a later plan does not change one that
// Python already holds. It creates Python objects and therefore needs the interpreter lock, which
// is why it must not be moved into a body run by interruptibly. A field added to PlannerStats
// reaches Python only when a line is added here.
py::dict statsToDict(const PlannerStats& stats) {
  py::dict out;
  out["time"] = py::float_(stats.time);
  out["cost"] = py::float_(stats.cost);
  out["path_length"] = py::int_(stats.path_length);
  out["num_expanded"] = py::int_(stats.num_expanded);
  out["num_generated"] = py::int_(stats.num_generated);
  out["num_reopened"] = py::int_(stats.num_reopened);
  out["suboptimality"] = py::float_(stats.suboptimality);
  // The planner-specific values go into a nested dictionary, so their names cannot collide with
  // the fixed keys above. The "bonus_stats" key is present even when there are none, as an empty
  // dictionary. Values are converted to float, so a bonus count of 12 reads as 12.0 in Python,
  // while path_length 12 stays the integer 12.
  py::dict bonus;
  for (const auto& [name, value] : stats.bonus_stats) bonus[py::str(name)] = py::float_(value);
  out["bonus_stats"] = bonus;
  return out;
}

using PI = qel::PlannerInterface;
using Strings = std::vector<std::string>;

// Articulations and objects entering and leaving the world.
void bindSceneEditing(PlannerInterfaceClass& cls) {
  // Defaults for the gravity and scale arguments. pybind11 turns a default value into a Python
  // object at the moment def runs, so these locals may go out of scope afterwards. For the same
  // reason, whatever conversion PoseD needs must be registered before this function runs, because
  // PoseD() is a default below.
  const Eigen::Vector3d zero = Eigen::Vector3d::Zero();
  const Eigen::Vector3d ones = Eigen::Vector3d::Ones();
  // pybind11 tries overloads of one name in the order they are registered. For add_articulation a
  // str matches the single end effector; its list conversion refuses a str, so "hand" is never
  // split into letters, and ["left", "right"] falls through to the second overload. The keywords
  // end_effector and end_effectors also tell the two apart. add_mesh works likewise, with either a
  // path or vertices and triangles. Positional order follows the py::arg entries, not the
  // docstrings, and the text given to namedByText repeats the registered name, so rename both
  // together.
  LockedMethods(cls)
      .def("add_articulation",
           namedByText("add_articulation",
                       py::overload_cast<const std::string&, const std::string&,
                                         const std::string&, const std::string&, const Strings&,
                                         const Strings&, Eigen::Vector3d, bool, const Strings&>(
                           &PI::addArticulation)),
           py::arg("name"), py::arg("end_effector"), py::arg("urdf_path"),
           py::arg("srdf_path") = std::string(), py::arg("link_names") = Strings(),
           py::arg("joint_names") = Strings(), py::arg("gravity") = zero,
           py::arg("planned") = true, py::arg("gripper_joint_names") = Strings(),
           kAddArticulationDoc)
      .def("add_articulation",
           namedByText("add_articulation",
                       py::overload_cast<const std::string&, const Strings&, const std::string&,
                                         const std::string&, const Strings&, const Strings&,
                                         Eigen::Vector3d, bool, const Strings&>(
                           &PI::addArticulation)),
           py::arg("name"), py::arg("end_effectors"), py::arg("urdf_path"),
           py::arg("srdf_path") = std::string(), py::arg("link_names") = Strings(),
           py::arg("joint_names") = Strings(), py::arg("gravity") = zero,
           py::arg("planned") = true, py::arg("gripper_joint_names") = Strings(),
           kAddArticulationMultiDoc)
      .def("remove_articulation", &PI::removeArticulation, py::arg("name"),
           "Removes an articulation from the planning world"
           QEL_S ":param name: name of the articulation")
      .def("set_base_pose", &PI::setBasePose, py::arg("name"), py::arg("pose"),
           "Sets the base pose of the articulation"
           QEL_S ":param name: name of the articulation"
           QEL_S ":param pose: pose of the articulation")
      .def("add_mesh", namedByText("add_mesh", &PI::addMesh), py::arg("name"), py::arg("mesh_path"),
           py::arg("scale") = ones, py::arg("pose") = PoseD(), py::arg("convex") = false,
           "Adds a mesh to the planning world"
           QEL_S ":param name: name of the mesh"
           QEL_S ":param mesh_path: path to the mesh file"
           QEL_S ":param scale: scale of the mesh (default: [1, 1, 1])"
           QEL_S ":param pose: pose of the mesh (default: identity)"
           QEL_S ":param convex: whether to load the mesh as a convex mesh (default: false)")
      .def("add_mesh", namedByText("add_mesh", &PI::addMeshFromVerticesTriangles), py::arg("name"), py::arg("vertices"),
           py::arg("triangles"), py::arg("scale") = ones, py::arg("pose") = PoseD(),
           "Adds a mesh to the planning world"
           QEL_S ":param name: name of the mesh"
           QEL_S ":param vertices: vertices of the mesh (array of 3D points)"
           QEL_S ":param triangles: triangles of the mesh (array of triangle vertex indices)"
           QEL_S ":param scale: scale of the mesh (default: [1, 1, 1])"
           QEL_S ":param pose: pose of the mesh (default: identity))")
      .def("add_box", namedByText("add_box", &PI::addBox), py::arg("name"), py::arg("size"), py::arg("pose") = PoseD(),
           "Adds a box to the planning world"
           QEL_S ":param name: name of the box"
           QEL_S ":param size: size of the box (array of size lengths)"
           QEL_S ":param pose: pose of the box (default: identity)")
      .def("add_sphere", namedByText("add_sphere", &PI::addSphere), py::arg("name"), py::arg("radius"),
           py::arg("pose") = PoseD(),
           "Adds a sphere to the planning world"
           QEL_S ":param name: name of the sphere"
           QEL_S ":param radius: radius of the sphere"
           QEL_S ":param pose: pose of the sphere (default: identity)")
      .def("add_cylinder", namedByText("add_cylinder", &PI::addCylinder), py::arg("name"), py::arg("radius"),
           py::arg("height"), py::arg("pose") = PoseD(),
           "Adds a cylinder to the planning world"
           QEL_S ":param name: name of the cylinder"
           QEL_S ":param radius: radius of the cylinder"
           QEL_S ":param height: height of the cylinder"
           QEL_S ":param pose: pose of the cylinder (default: identity)")
      .def("add_point_cloud", namedByText("add_point_cloud", &PI::addPointCloud), py::arg("name"), py::arg("vertices"),
           py::arg("resolution") = 0.01,
           "Adds a point cloud to the planning world"
           QEL_S ":param name: name of the point cloud"
           QEL_S ":param vertices: vertices of the point cloud ``MatrixX3``"
           QEL_S ":param resolution: resolution of the point cloud (default: 0.01)")
      .def("remove_object", &PI::removeObject, py::arg("name"),
           "Removes an object from the planning world"
           QEL_S ":param name: name of the object");
}

// The validity backends, the statistics and moving an object.
void bindBackendsAndStatistics(PlannerInterfaceClass& cls) {
  // get_planning_stats goes through a lambda because the C++ result is a struct that statsToDict
  // has to turn into a dictionary; the other methods here bind the facade's member functions as
  // they are. update_object_pose belongs to the facade and not to the world alone, since the
  // occupancy grid has to follow the object too.
  LockedMethods(cls)
      .def("get_available_validity_backends", &PI::getAvailableValidityBackends,
           kAvailableBackendsDoc)
      .def("get_active_validity_backend", &PI::getActiveValidityBackend, kActiveBackendDoc)
      .def(
          "get_planning_stats", [](const PI& self) { return statsToDict(self.getPlanningStats()); },
          kPlanningStatsDoc)
      .def("get_vamp_supported_robots", &PI::getVampSupportedRobots, kVampRobotsDoc)
      .def("is_robot_vamp_supported", &PI::isRobotVampSupported, py::arg("articulation_name"),
           kVampSupportedDoc)
      .def("update_object_pose", &PI::updateObjectPose, py::arg("name"), py::arg("new_pose"),
           "Moves an existing object to a new pose"
           QEL_T "Updates both the collision world and the occupancy grid in place."
           QEL_T "Do not call it while a plan is running: the planner reads the same world."
           QEL_T ":param name: name of the object"
           QEL_T ":param new_pose: new world pose of the object");
}

// Planner creation and planning, which let go of the interpreter lock.
void bindPlanning(PlannerInterfaceClass& cls) {
  // These three are added with cls.def and not through LockedMethods, because each one decides for
  // itself which part runs without the lock: argument checks first, then the long C++ call inside
  // interruptibly.
  cls.def(
         "make_planner",
         [](PI& self, Strings articulation_names, qel::PlannerContext planner_context) {
           // Both checks run before interruptibly, so they finish before any planner is built. The
           // arguments are taken by value, and the inner lambda may capture them by reference
           // because interruptibly hands control back before this function returns.
           checkUtf8Argument("make_planner", articulation_names);
           checkUtf8Argument("make_planner", planner_context);
           // The factories write defaults back into this copy only; the
           // caller's dictionary is left as it was.
           interruptibly(self, [&] { self.makePlanner(articulation_names, planner_context); });
         },
         py::arg("articulation_names"), py::arg("planner_context"), kMakePlannerDoc)
      .def(
          "plan",
          [](PI& self, const std::vector<double>& start, const Goal& goal_constraint) {
            // The body works on C++ values only. pybind11 has converted start and goal_constraint
            // before the lambda is entered, and the trajectory becomes a Python object only after
            // interruptibly has returned, so nothing in here may touch a Python object.
            return interruptibly(self, [&] {
              // A plan that fails or is stopped leaves the arms where they were.
              ArmsSnapshot before(*self.getPlanningWorld());
              // The snapshot above has to be taken before this call, because the search may move
              // the arms in the world. If Plan throws, neither restore nor keep below is reached
              // and only the snapshot's destructor runs.
              qel::Trajectory trajectory = self.Plan(start, goal_constraint);
              // An empty trajectory is how a failed plan shows itself here. The second test is
              // needed because a stop request can arrive while the planner still hands back
              // positions, and such a plan counts as stopped, so the arms go back as well.
              if (trajectory.positions.empty() || interrupted()) {
                before.restore();
              } else {
                before.keep();
              }
              // Returned on both branches, so a failed plan gives Python a trajectory with no
              // positions, and the caller has to test for that.
              return trajectory;
            });
          },
          py::arg("start"), py::arg("goal_constraint"),
          "Plan a motion for a single agent"
          QEL_T ":param start: Start state for the agent"
          QEL_T ":param goal_constraint: Goal constraint for the agent")
      .def(
          "plan_multi",
          [](PI& self, const std::map<std::string, std::vector<double>>& start_states,
             const std::map<std::string, Goal>& goal_constraints) {
            // Both dictionaries are keyed by agent name, and both are checked before the lock is
            // let go. They arrive as std::map, which is ordered by key and not by insertion:
            // "arm10" comes before "arm2" whatever order the Python dictionary had.
            checkUtf8Argument("plan_multi", start_states);
            checkUtf8Argument("plan_multi", goal_constraints);
            return interruptibly(
                self, [&] { return self.planMultiAgent(start_states, goal_constraints); });
          },
          py::arg("start_states"), py::arg("goal_constraints"),
          "Plan motions for multiple agents simultaneously"
          QEL_T ":param start_states: Dictionary mapping agent names to their start states"
          QEL_T ":param goal_constraints: Dictionary mapping agent names to their goal constraints"
          QEL_T ":return: Dictionary mapping agent names to their planned trajectories");
}

// The occupancy grid and resetting the facade.
void bindGridAndReset(PlannerInterfaceClass& cls) {
  // get_grid_config builds a new GridConfig, so editing the returned object in Python does not
  // alter the facade; a new configuration takes effect through set_grid. get_grid is the opposite
  // case and hands out the grid the planner itself uses.
  LockedMethods(cls)
      .def("set_grid", &PI::setGrid, py::arg("grid_config"), kSetGridDoc)
      .def(
          "get_grid_config", [](const PI& self) { return dova::GridConfig(self.getGridConfig()); },
          "The GridConfig the current occupancy grid was built from.")
      .def(
          "get_grid", [](const PI& self) { return self.getOccupancyGrid(); },
          "Get the occupancy grid backing the distance field and BFS heuristics"
          QEL_T "The grid is shared with the planner, not a copy: it reflects every later"
          QEL_T "add_*, remove_object and update_object_pose call."
          QEL_T ":return: OccupancyGrid")
      .def("reset", &PI::reset, py::arg("reset_robots") = true,
           "Reset the planner interface"
           QEL_T ":param reset_robots: If true, removes all articulations and objects. If false, "
           "only resets planning data.");
}

}  // namespace

// Called with the module being built. pybind11 refuses to register the same C++ type twice, so
// this runs once per module, and types used as default arguments must already be convertible by
// then.
void bindPlannerInterface(py::module_& m) {
  PlannerInterfaceClass cls(
      m, "PlannerInterface",
      "Planner interface for QEL\n\t\t\tContains methods to add and remove articulations and "
      "objects, building a planner, and planning motions");
  setPublicModule(cls);
  refusePickling(cls);

  cls.def(py::init<>(), "Constructs a default PlannerInterface")
      .def(py::init<const dova::GridConfig&>(), py::arg("grid_config"),
           "Constructs a PlannerInterface with a custom grid configuration");
  // No method name is shared between these helpers, so their order among themselves does not
  // affect overload choice. Inside a helper the order of equal names does matter.
  bindSceneEditing(cls);
  bindBackendsAndStatistics(cls);
  bindPlanning(cls);
  bindGridAndReset(cls);
  bindPlannerInterfaceWorld(cls);
  installInterruptPoll();
}

}  // namespace qel::python
// clang-format on
