import copy
import math
import os

import numpy as np
import pytest

import pyqel
from pyqel import GoalConstraint, GridConfig, PlannerInterface, Pose
from conftest import PANDA_READY, ROBOTS, make_panda_world

REGISTRATION_ORDER = [
    "add_articulation", "remove_articulation", "set_base_pose", "add_mesh", "add_box",
    "add_sphere", "add_cylinder", "add_point_cloud", "remove_object",
    "get_available_validity_backends", "get_active_validity_backend", "get_planning_stats",
    "get_vamp_supported_robots", "is_robot_vamp_supported", "update_object_pose",
    "make_planner", "plan", "plan_multi", "set_grid", "get_grid_config", "get_grid", "reset",
    "get_articulation_names", "get_object_names", "get_active_joint_names", "get_qpos",
    "get_move_group_joint_names", "get_move_group_joint_types", "get_move_group_joint_limits",
    "get_gripper_joint_names", "set_gripper_qpos", "get_move_group_qpos_dim", "get_link_index",
    "get_link_names", "get_jacobian", "compute_jacobian", "compute_joint_velocities",
    "get_manipulability", "has_articulation", "has_object", "is_articulation_planned",
    "set_articulation_planned", "is_object_attached", "attach_object", "detach_object",
    "detach_all_objects", "is_state_colliding", "is_robot_colliding_with_objects",
    "distance_to_self_collision", "distance_to_robot_collision", "distance_to_collision",
    "set_qpos", "set_qpos_all", "update_attached_bodies_pose", "set_allowed_collision",
    "compute_fk", "compute_ik", "get_link_pose",
]
OVERLOADED = {"add_articulation", "add_mesh", "attach_object", "compute_ik"}
STATS_KEYS = ["time", "cost", "path_length", "num_expanded", "num_generated", "num_reopened",
              "suboptimality", "bonus_stats"]


def overloads(method):
    return method.__doc__.count("(self: pyqel.PlannerInterface")


def test_class_layout_and_registration_order():
    methods = [n for n in vars(PlannerInterface) if not n.startswith("_")]
    assert methods == REGISTRATION_ORDER
    assert overloads(PlannerInterface.__init__) == 2
    for name in REGISTRATION_ORDER:
        assert overloads(getattr(PlannerInterface, name)) == (2 if name in OVERLOADED else 1), name
    assert PlannerInterface.__doc__ == (
        "Planner interface for QEL\n\t\t\tContains methods to add and remove articulations and "
        "objects, building a planner, and planning motions")
    init_doc = PlannerInterface.__init__.__doc__
    assert "Constructs a default PlannerInterface" in init_doc
    assert "Constructs a PlannerInterface with a custom grid configuration" in init_doc
    # No Python-visible attributes.
    with pytest.raises(AttributeError):
        PlannerInterface().anything = 1


def test_overload_order_in_signatures():
    doc = PlannerInterface.add_articulation.__doc__
    assert doc.index("end_effector: str") < doc.index("end_effectors: collections.abc.Sequence")
    doc = PlannerInterface.add_mesh.__doc__
    assert doc.index("mesh_path: str") < doc.index("vertices: ")
    doc = PlannerInterface.attach_object.__doc__
    assert doc.index("touch_links") < doc.index("(auto-detect touch links)")
    doc = PlannerInterface.compute_ik.__doc__
    assert doc.index("ee_pose: collections.abc.Sequence") < doc.index("ee_pose: pyqel.Pose")


def test_scene_docstrings():
    P = PlannerInterface
    doc = P.add_articulation.__doc__
    assert ("Adds an articulation to the planning world\n\t\t\t\t :param urdf_path: path to the "
            "URDF file\n\t\t\t\t :param srdf_path: path to the SRDF file\n\t\t\t\t :param name: "
            "name of the articulation\n\t\t\t\t :param end_effector: name of the end effector"
            in doc)
    for line in (":param link_names: names of the links (default: [])",
                 ":param joint_names: names of the joints (default: [])",
                 ":param gravity: gravity vector (default: [0, 0, 0])",
                 ":param planned: whether the articulation is planned (default: true)",
                 ":param gripper_joint_names: names of gripper joints (default: [])",
                 ":returns: the actual name assigned to the articulation (may differ if name "
                 "already exists)",
                 ":param end_effectors: end-effector frames whose chains form the move group"):
        assert "\t\t\t\t " + line in doc
    assert "Adds an articulation whose move group is the UNION of the" in doc
    assert "\t\t\t\t :param name: name of the articulation" in P.remove_articulation.__doc__
    assert "\t\t\t\t :param pose: pose of the articulation" in P.set_base_pose.__doc__
    doc = P.add_mesh.__doc__
    for line in (":param mesh_path: path to the mesh file",
                 ":param scale: scale of the mesh (default: [1, 1, 1])",
                 ":param pose: pose of the mesh (default: identity)",
                 ":param convex: whether to load the mesh as a convex mesh (default: false)",
                 ":param vertices: vertices of the mesh (array of 3D points)",
                 ":param triangles: triangles of the mesh (array of triangle vertex indices)",
                 ":param pose: pose of the mesh (default: identity))"):
        assert "\t\t\t\t " + line in doc
    assert "\t\t\t\t :param size: size of the box (array of size lengths)" in P.add_box.__doc__
    assert "Adds a sphere to the planning world" in P.add_sphere.__doc__
    assert "\t\t\t\t :param height: height of the cylinder" in P.add_cylinder.__doc__
    doc = P.add_point_cloud.__doc__
    assert "\t\t\t\t :param vertices: vertices of the point cloud ``MatrixX3``" in doc
    assert "\t\t\t\t :param resolution: resolution of the point cloud (default: 0.01)" in doc
    assert "\t\t\t\t :param name: name of the object" in P.remove_object.__doc__


def test_other_docstrings():
    P = PlannerInterface
    seventeen = "\n\n" + " " * 17
    for method, summary in [
        (P.get_available_validity_backends, "Return validity backends compiled into this kova build."),
        (P.get_active_validity_backend, "Return the backend attached to the current single-agent planner."),
        (P.get_planning_stats, "Statistics of the most recent plan, measured by the planner itself."),
        (P.get_vamp_supported_robots, "Robot names with a VAMP Robot_Module in this build (sorted)."),
        (P.is_robot_vamp_supported, "Whether the VAMP backend can attach to this articulation."),
    ]:
        assert summary + seventeen in method.__doc__
    assert "[KOVA]: Planning completed in" in P.get_planning_stats.__doc__
    assert "QEL_MANIP_WITH_VAMP" in P.get_available_validity_backends.__doc__
    doc = P.update_object_pose.__doc__
    assert "Moves an existing object to a new pose\n\t\t\t\tUpdates both the collision world and " \
           "the occupancy grid in place." in doc
    assert "\t\t\t\t:param new_pose: new world pose of the object" in doc
    doc = P.make_planner.__doc__
    assert "Makes a planner with given articulation names and configuration" in doc
    assert "\t\t\t\t:param articulation_names: names of the articulations" in doc
    assert "\t\t\t\t:param planner_context: configuration of the planner" in doc
    for key in ("planner_id", "heuristic_X", "mprim_path_X", "validity_backend",
                "weight_low_level_heuristic", "high_level_focal_suboptimality",
                "low_level_focal_suboptimality", "verbose"):
        assert key in doc
    doc = P.plan.__doc__
    assert ("Plan a motion for a single agent\n\t\t\t\t:param start: Start state for the agent\n"
            "\t\t\t\t:param goal_constraint: Goal constraint for the agent") in doc
    doc = P.plan_multi.__doc__
    assert "Plan motions for multiple agents simultaneously" in doc
    assert ("\t\t\t\t:return: Dictionary mapping agent names to their planned trajectories") in doc
    assert "Rebuild the occupancy grid from a GridConfig." in P.set_grid.__doc__
    assert "\t\t\t\t:param grid_config: size, origin and resolution of the new grid" in P.set_grid.__doc__
    assert "The GridConfig the current occupancy grid was built from." in P.get_grid_config.__doc__
    assert "Get the occupancy grid backing the distance field and BFS heuristics" in P.get_grid.__doc__
    assert "\t\t\t\t:return: OccupancyGrid" in P.get_grid.__doc__
    assert ("Reset the planner interface\n\t\t\t\t:param reset_robots: If true, removes all "
            "articulations and objects. If false, only resets planning data.") in P.reset.__doc__
    assert "reset(self: pyqel.PlannerInterface, reset_robots: bool = True)" in P.reset.__doc__


def test_construction_and_grid_config():
    pi = PlannerInterface()
    config = pi.get_grid_config()
    assert (config.size_x, config.resolution, config.origin_x, config.max_distance,
            config.ref_counted) == (2.0, 0.02, -1.0, 0.2, True)
    config.resolution = 0.1
    assert pi.get_grid_config().resolution == 0.02
    custom = GridConfig()
    custom.size_z = 1.5
    custom.resolution = 0.04
    pi2 = PlannerInterface(grid_config=custom)
    assert pi2.get_grid_config().size_z == 1.5 and pi2.get_grid().resolution == 0.04
    bad = GridConfig()
    bad.resolution = 0.0
    with pytest.raises(ValueError, match="resolution"):
        PlannerInterface(bad)
    with pytest.raises(ValueError, match="resolution"):
        pi.set_grid(bad)
    assert pi.get_grid().resolution == 0.02
    with pytest.raises(TypeError):
        PlannerInterface("grid")


def test_scene_editing_with_defaults(tmp_path):
    pi = PlannerInterface()
    grid = pi.get_grid()
    pi.add_box("box", [0.2, 0.2, 0.2])
    assert pi.has_object("box")
    # Identity pose: the box is centred at the origin, half of it below z = 0.
    voxels = grid.get_occupied_voxels()
    assert voxels[:, 2].min() >= 0.0 and voxels[:, 2].max() == pytest.approx(0.1, abs=0.02)
    np.testing.assert_allclose(voxels[:, :2].mean(axis=0), [0.0, 0.0], atol=0.02)
    pi.add_sphere("ball", 0.05, [0.5, 0.5, 0.5])
    pi.add_cylinder("can", 0.05, 0.2, Pose([-0.5, 0.5, 0.5]))
    cloud = np.array([[0.5, -0.5, 0.5], [0.52, -0.5, 0.5]])
    pi.add_point_cloud("cloud", cloud)
    assert "= 0.01) -> None" in PlannerInterface.add_point_cloud.__doc__
    pi.add_mesh("tri", [[0, 0, 1], [0.2, 0, 1], [0, 0.2, 1]], [[0, 1, 2]], [1, 1, 1],
                Pose([0.0, -0.6, 0.0]))
    stl = ROBOTS / "panda_description" / "meshes" / "collision" / "link0.stl" if ROBOTS else None
    if stl is not None and stl.exists():
        pi.add_mesh("link0", str(stl), pose=Pose([-0.6, -0.6, 0.2]))
        pi.add_mesh("link0_convex", str(stl), [1, 1, 1], Pose([-0.6, -0.3, 0.2]), True)
    names = set(pi.get_object_names())
    assert {"box", "ball", "can", "cloud", "tri"} <= names
    count = grid.occupied_voxel_count
    pi.update_object_pose("ball", [0.5, 0.5, 1.5])
    assert grid.get_distance_from_point(0.5, 0.5, 1.45) == 0.0 or \
        grid.get_occupied_voxels([0.5, 0.5, 1.5], 0.08).shape[0] > 0
    assert grid.get_occupied_voxels([0.5, 0.5, 0.5], 0.08).shape[0] == 0
    for name in names:
        pi.remove_object(name)
    assert grid.occupied_voxel_count == 0 and count > 0
    assert pi.get_object_names() == []


@pytest.mark.parametrize("call, exc, message", [
    (lambda pi: pi.remove_object("ghost"), IndexError,
     "^removeObject: there is no object named 'ghost'.$"),
    (lambda pi: pi.update_object_pose("ghost", Pose()), RuntimeError,
     "^Object ghost does not exist.$"),
    (lambda pi: pi.add_box("b", [math.nan, 1, 1]), ValueError, "not finite"),
    (lambda pi: pi.add_box("b", [1e6, 1e6, 1e6]), ValueError, "voxels"),
    (lambda pi: pi.add_sphere("s", math.inf), ValueError, "not finite"),
    (lambda pi: pi.add_mesh("m", [[0, 0, 0], [1, 0, 0], [0, 1, 0]], [[0, 1, 5]]), ValueError,
     "vertex index 5"),
    (lambda pi: pi.add_mesh("m", [[0, 0, 0], [1, 0, 0], [0, 1, 0]], [[0, 1]]), ValueError,
     "3"),
    (lambda pi: pi.add_mesh("m", "/nonexistent/mesh.stl"), ValueError, "mesh.stl"),
    (lambda pi: pi.add_point_cloud("p", np.zeros((2, 3)), -1.0), ValueError, "resolution"),
    (lambda pi: pi.add_box("b", [1, -1, 1]), ValueError, "positive"),
    (lambda pi: pi.add_sphere("s", -0.1), ValueError, "positive"),
    (lambda pi: pi.add_cylinder("c", 0.1, 0.0), ValueError, "positive"),
    (lambda pi: pi.add_point_cloud("p", np.array([[0.0, math.nan, 0.0]])), ValueError,
     "not finite"),
    (lambda pi: pi.add_point_cloud("p", np.zeros((2, 2))), TypeError, "incompatible"),
    (lambda pi: pi.add_box("b", [1, 1]), TypeError, "incompatible"),
    (lambda pi: pi.add_box("b", [1, 1, 1], "identity"), TypeError, "incompatible"),
    (lambda pi: pi.add_mesh("m", [[0, 0, 0]], [[0.5, 1, 2]]), TypeError, "incompatible"),
])
def test_scene_errors(call, exc, message):
    pi = PlannerInterface()
    with pytest.raises(exc, match=message):
        call(pi)
    assert pi.get_object_names() == [] and pi.get_grid().occupied_voxel_count == 0


def test_articulation_defaults_names_and_removal(panda_files):
    urdf, srdf = panda_files
    pi = PlannerInterface()
    # Without an SRDF the articulation generates one, which takes seconds on
    # the Panda; the defaults are read from the signature instead.
    doc = PlannerInterface.add_articulation.__doc__
    assert ("srdf_path: str = '', link_names: collections.abc.Sequence[str] = [], "
            "joint_names: collections.abc.Sequence[str] = []") in doc
    assert "planned: bool = True, gripper_joint_names: collections.abc.Sequence[str] = []" in doc
    assert pi.add_articulation("arm", "panda_hand", urdf, srdf) == "arm"
    assert pi.add_articulation("arm", "panda_hand", urdf, srdf) == "arm1"
    assert pi.add_articulation("arm", ["panda_hand"], urdf, srdf, planned=False) == "arm2"
    assert sorted(pi.get_articulation_names()) == ["arm", "arm1", "arm2"]
    assert pi.is_articulation_planned("arm") and not pi.is_articulation_planned("arm2")
    assert isinstance(pi.get_gripper_joint_names("arm"), list)
    assert len(pi.get_move_group_joint_names("arm")) == 7
    pi.set_base_pose("arm1", [1.0, 0.0, 0.0])
    assert pi.get_link_pose("arm1", "panda_link0").p[0] == pytest.approx(1.0)
    pi.remove_articulation("arm1")
    assert not pi.has_articulation("arm1")
    with pytest.raises(RuntimeError, match="at least one end effector"):
        pi.add_articulation("arm3", [], urdf)
    assert not pi.has_articulation("arm3")
    with pytest.raises(TypeError):
        pi.add_articulation("arm4", "panda_hand", urdf, gravity=[0, 0])


def test_validity_backend_queries(panda_files):
    pi, name = make_panda_world(pyqel, panda_files)
    assert pi.get_available_validity_backends() == ["coal", "vamp"]
    assert pi.get_active_validity_backend() == "none"
    robots = pi.get_vamp_supported_robots()
    assert robots == sorted(robots)
    assert pi.is_robot_vamp_supported("ghost") is False
    assert isinstance(pi.is_robot_vamp_supported(name), bool)
    pi.make_planner([name], {"planner_id": "wAstar"})
    assert pi.get_active_validity_backend() == "coal"
    pi.reset(False)
    assert pi.get_active_validity_backend() == "none"


def test_make_planner_checks_and_leaves_the_dictionary_alone(panda_files):
    pi, name = make_panda_world(pyqel, panda_files)
    context = {"planner_id": "wAstar", "validity_backend": "coal"}
    original = copy.deepcopy(context)
    pi.make_planner([name], context)
    assert context == original
    pi.make_planner((name,), {"planner_id": "wAstar", "weight": ["ignored", "list"]})
    for names, ctx, exc, message in [
        ([], {"planner_id": "wAstar"}, RuntimeError, "^At least one articulation must be provided.$"),
        (["ghost"], {"planner_id": "wAstar"}, IndexError,
         "^Articulation with name ghost does not exist.$"),
        ([name], {"planner_id": "wAstar", "validity_backend": "gpu"}, RuntimeError,
         "Unknown validity backend 'gpu'"),
        ([name], {"planner_id": "nope"}, RuntimeError, "^Unknown planner: nope$"),
        ([name], {"planner_id": "wAstar", "resolution": "abc"}, ValueError,
         "'resolution' must be a positive finite number, got 'abc'"),
        ([name, name], {"planner_id": "Astar"}, RuntimeError,
         "^Multi-agent planner name not supported: Astar$"),
        ([name], {"planner_id": 3}, TypeError, "incompatible"),
        ([name], {"planner_id": ["wAstar", 1]}, TypeError, "incompatible"),
        (name, {"planner_id": "wAstar"}, TypeError, "incompatible"),
    ]:
        with pytest.raises(exc, match=message):
            pi.make_planner(names, ctx)


def test_planning_call_order_errors(panda_files):
    pi, name = make_panda_world(pyqel, panda_files)
    goal = GoalConstraint(pyqel.JOINTS, [PANDA_READY])
    with pytest.raises(RuntimeError, match="make_planner"):
        pi.plan(PANDA_READY, goal)
    with pytest.raises(RuntimeError) as info:
        pi.get_planning_stats()
    assert str(info.value) == "getPlanningStats: no planner exists; call make_planner() and plan first."
    with pytest.raises(RuntimeError) as info:
        pi.plan_multi({name: PANDA_READY}, {name: goal})
    assert str(info.value) == ("No multi-agent planner cache found. Call makePlanner first with a "
                               "multi-robot planner.")
    pi.make_planner([name], {"planner_id": "wAstar"})
    stats = pi.get_planning_stats()
    assert list(stats) == STATS_KEYS
    assert isinstance(stats["bonus_stats"], dict)
    two = GoalConstraint(pyqel.MULTI_GOAL_JOINTS, [PANDA_READY, PANDA_READY])
    two.type = pyqel.JOINTS
    with pytest.raises(RuntimeError, match="^PlanningInterface::plan: Goal joints size is not 1.$"):
        pi.plan(PANDA_READY, two)
    with pytest.raises(RuntimeError, match="^PlanningInterface::plan: Goal pose size is not 1.$"):
        pi.plan(PANDA_READY, GoalConstraint(pyqel.POSE))
    with pytest.raises(RuntimeError, match="Goal type not supported at the moment."):
        pi.plan(PANDA_READY, GoalConstraint(pyqel.POSITION, [[0.4, 0.0, 0.4]]))
    with pytest.raises(TypeError):
        pi.plan(PANDA_READY, [0.0] * 7)
    with pytest.raises(TypeError):
        pi.plan_multi({name: "start"}, {})
    pi.set_grid(pi.get_grid_config())
    with pytest.raises(RuntimeError, match="make_planner"):
        pi.plan(PANDA_READY, goal)


def test_set_grid_and_reset(panda_files):
    pi, name = make_panda_world(pyqel, panda_files)
    pi.add_box("box", [0.1, 0.1, 0.1], Pose([0.5, 0.0, 0.5]))
    old = pi.get_grid()
    config = pi.get_grid_config()
    config.resolution = 0.04
    pi.set_grid(config)
    assert pi.get_grid() is not old or pi.get_grid().resolution == 0.04
    assert pi.get_grid().resolution == 0.04 and old.resolution == 0.02
    assert pi.get_grid().occupied_voxel_count > 0
    pi.reset(reset_robots=False)
    assert pi.get_articulation_names() == [name]
    assert pi.get_object_names() == [] and pi.get_grid().occupied_voxel_count == 0
    assert pi.get_grid().resolution == 0.04
    pi.add_box("box", [0.1, 0.1, 0.1])
    pi.reset()
    assert pi.get_articulation_names() == [] and pi.get_object_names() == []
