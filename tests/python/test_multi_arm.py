"""Pandas around one table: plan_multi returns conflict-free timed paths."""

import math
import pathlib

import numpy as np
import pytest

import dense_recheck as dr

CONFIG = pathlib.Path(__file__).resolve().parents[2] / "config"
ARMS = ("panda0", "panda1")


def reach(q0):
    return [q0, 0.35, 0.0, -1.7, 0.0, 2.05, 0.785]


@pytest.fixture()
def table(panda_files):
    import pyqel
    from pyqel import Pose

    urdf, srdf = panda_files
    pi = pyqel.PlannerInterface()
    # Named after their robot module, so that the VAMP backend finds it.
    for name, base, yaw in (("panda0", [0.0, 0.0, 0.0], 0.0), ("panda1", [0.95, 0.0, 0.0], math.pi)):
        pi.add_articulation(name, "panda_hand", urdf, srdf)
        pi.set_base_pose(name, Pose(base, [math.cos(yaw / 2), 0.0, 0.0, math.sin(yaw / 2)]))
    pi.add_box("table", [1.6, 1.9, 0.04], Pose([0.475, 0.1, -0.035]))
    return pyqel, pi


def context(planner_id, backend="coal"):
    c = {
        "planner_id": planner_id,
        "validity_backend": backend,
        "weight_low_level_heuristic": "5.0",
        "high_level_focal_suboptimality": "1.5",
        "low_level_focal_suboptimality": "1.5",
    }
    for name in ARMS:
        c["mprim_path_" + name] = str(CONFIG / "manip_7dof_timed_mprim.yaml")
    return c


# Conflicts ended by clearance constraints (the default), and by vertex and
# edge constraints alone.
@pytest.mark.parametrize("planner_id, ending", [("ECBS", None), ("xECBS", None), ("ECBS", "false")])
def test_crossing_arms_get_conflict_free_timed_paths(table, planner_id, ending):
    pyqel, pi = table
    from pyqel import GoalConstraint

    c = context(planner_id)
    if ending is not None:
        c["conflict_ending_constraints"] = ending
    pi.make_planner(list(ARMS), c)
    starts = {"panda0": reach(-0.9), "panda1": reach(-0.9)}
    goals = {n: GoalConstraint(pyqel.JOINTS, [reach(0.9)]) for n in ("panda0", "panda1")}
    result = pi.plan_multi(starts, goals)
    assert sorted(result) == ["panda0", "panda1"]
    for name, traj in result.items():
        positions = np.asarray(traj.positions)
        np.testing.assert_allclose(positions[0], starts[name], atol=math.radians(1))
        np.testing.assert_allclose(positions[-1], reach(0.9), atol=math.radians(1))
        assert list(traj.times) == list(range(len(positions)))
        assert not np.any(np.asarray(traj.velocities))

    # Independent lockstep check through the world's collision query.
    a, b = (np.asarray(result[n].positions) for n in ("panda0", "panda1"))
    steps = max(len(a), len(b))
    for k in range(steps - 1):
        for f in np.linspace(0.0, 1.0, 21):
            for name, p in (("panda0", a), ("panda1", b)):
                lo, hi = p[min(k, len(p) - 1)], p[min(k + 1, len(p) - 1)]
                pi.set_qpos(name, lo + f * (hi - lo))
            assert not pi.is_state_colliding(), f"collision at step {k} + {f}"


def test_vamp_is_refused_for_several_arms(table):
    _, pi = table
    with pytest.raises(RuntimeError) as error:
        pi.make_planner(list(ARMS), context("ECBS", "vamp"))
    assert str(error.value) == (
        "The VAMP validity backend is currently supported only for single-agent planners. "
        "Multi-agent VAMP verification is deferred to Phase 2; select 'coal' for ECBS/xECBS.")


def test_pose_goal_is_refused(table):
    pyqel, pi = table
    from pyqel import GoalConstraint, Pose

    pi.make_planner(["panda0", "panda1"], context("ECBS"))
    goals = {
        "panda0": GoalConstraint(pyqel.JOINTS, [reach(0.9)]),
        "panda1": GoalConstraint(pyqel.POSE, [Pose([0.4, 0.0, 0.4])]),
    }
    with pytest.raises(RuntimeError, match="Only joint-space goals are supported"):
        pi.plan_multi({"panda0": reach(-0.9), "panda1": reach(-0.9)}, goals)


def test_unusable_focal_bound_is_refused_when_the_planner_is_made(table):
    _, pi = table
    c = context("xECBS")
    c["low_level_focal_suboptimality"] = "inf"
    with pytest.raises(ValueError) as error:
        pi.make_planner(list(ARMS), c)
    assert str(error.value) == (
        "xECBS: 'low_level_focal_suboptimality' must be a number from 1 to 1e6, got 'inf'.")


def test_starts_touching_each_other_end_before_the_search(table, capfd):
    pyqel, pi = table
    from pyqel import GoalConstraint

    pi.make_planner(list(ARMS), context("ECBS"))
    goals = {n: GoalConstraint(pyqel.JOINTS, [reach(-0.9)]) for n in ARMS}
    assert pi.plan_multi({n: reach(0.0) for n in ARMS}, goals) == {}
    err = capfd.readouterr().err
    assert "ECBS: agents 'panda0' and 'panda1' collide at their start states: '" in err
    assert "ECBS: No path found" in err


def test_goal_without_start_is_dropped_with_a_notice(table, capfd):
    pyqel, pi = table
    from pyqel import GoalConstraint

    pi.make_planner(list(ARMS), context("ECBS"))
    goals = {n: GoalConstraint(pyqel.JOINTS, [reach(-0.5)]) for n in ARMS}
    result = pi.plan_multi({"panda0": reach(-0.9)}, goals)
    assert sorted(result) == ["panda0"]
    out = capfd.readouterr().out
    line = "[KOVA]: Articulation panda1 has a goal but no start state, dropping its goal."
    assert out.count(line) == 1
    assert "Articulation panda0 has a goal" not in out


def lockstep_faults(panda_files, bases, boxes, result):
    """Samples at which an arm touches a box, another arm or itself, all arms
    stepping together (no joint moving more than 0.01 rad between samples),
    by the mesh re-checker: its own kinematics and coal objects read from
    the mesh files, not the planner's checker."""
    urdf, srdf = panda_files
    names = [name for name, _, _ in bases]
    models = {name: dr.RobotModel(urdf, srdf, joint_names=[f"panda_joint{k}" for k in range(1, 8)],
                                  base_pose=([x, y, 0.0], [math.cos(yaw / 2), 0.0, 0.0,
                                                           math.sin(yaw / 2)]))
              for name, (x, y), yaw in bases}
    return dr.lockstep_faults(models, {n: result[n].positions for n in names}, boxes)


def plan_around_table(panda_files, bases, boxes, planner_id, starts, goals):
    import pyqel
    from pyqel import GoalConstraint, Pose

    urdf, srdf = panda_files
    pi = pyqel.PlannerInterface()
    for name, (x, y), yaw in bases:
        pi.add_articulation(name, "panda_hand", urdf, srdf)
        pi.set_base_pose(name, Pose([x, y, 0.0], [math.cos(yaw / 2), 0.0, 0.0, math.sin(yaw / 2)]))
    for box, size, centre in boxes:
        pi.add_box(box, size, Pose(centre))
    names = [name for name, _, _ in bases]
    c = context(planner_id)
    for name in names:
        c["mprim_path_" + name] = str(CONFIG / "manip_7dof_timed_mprim.yaml")
    pi.make_planner(names, c)
    result = pi.plan_multi(starts, {n: GoalConstraint(pyqel.JOINTS, [goals[n]]) for n in names})
    expansions = pi.get_planning_stats()["bonus_stats"]["num_low_level_expansions"]
    return result, expansions


FOLDED = [-0.1, 0.0, -2.5, 0.0, 2.4, 0.785]


# Two folded arms 1 m apart, facing each other, turn joint 1 from -0.7 to
# 0.7: their hands pass each other in the middle. The smallest problem a
# user tries first.
@pytest.mark.parametrize("with_table", [True, False])
@pytest.mark.parametrize("planner_id", ["ECBS", "xECBS"])
def test_facing_pair_is_solved_and_passes_the_mesh_recheck(panda_files, planner_id, with_table):
    bases = [("panda0", (0.0, 0.0), 0.0), ("panda1", (1.0, 0.0), math.pi)]
    boxes = [("table", [1.6, 1.9, 0.04], [0.5, 0.0, -0.035])] if with_table else []
    starts = {name: [-0.7] + FOLDED for name, _, _ in bases}
    goals = {name: [0.7] + FOLDED for name, _, _ in bases}
    result, expansions = plan_around_table(panda_files, bases, boxes, planner_id, starts, goals)
    assert sorted(result) == ["panda0", "panda1"]
    assert expansions <= 2000
    for name, traj in result.items():
        np.testing.assert_allclose(traj.positions[0], starts[name], atol=math.radians(1))
        np.testing.assert_allclose(traj.positions[-1], goals[name], atol=math.radians(1))
    assert lockstep_faults(panda_files, bases, boxes, result) == 0


# Three arms around the table, all sweeping through its middle: the third
# agent's first search used to spend all its time in the states of fewest
# conflicts so far (tens of thousands of expansions) without reaching its
# goal.
@pytest.mark.parametrize("planner_id", ["ECBS", "xECBS"])
def test_three_arms_that_stalled_the_focal_search(panda_files, planner_id):
    bases = [("panda0", (0.0, 0.0), 0.0), ("panda1", (0.95, 0.0), math.pi),
             ("panda2", (0.475, 0.8), -math.pi / 2)]
    boxes = [("table", [1.6, 1.9, 0.04], [0.475, 0.0, -0.035])]
    first = {"panda0": 0.6738036394229114, "panda1": 0.6584157422261281,
             "panda2": -0.7600696999632224}
    lean = {"panda0": 0.28321985347799405, "panda1": 0.3106190011195008,
            "panda2": 0.32133160364106517}
    starts = {n: [-first[n], lean[n], 0.0, -1.7, 0.0, 2.05, 0.785] for n in first}
    goals = {n: [first[n], lean[n], 0.0, -1.7, 0.0, 2.05, 0.785] for n in first}
    result, expansions = plan_around_table(panda_files, bases, boxes, planner_id, starts, goals)
    assert sorted(result) == ["panda0", "panda1", "panda2"]
    assert expansions <= 3000
    assert lockstep_faults(panda_files, bases, boxes, result) == 0


# Four arms around the table: one arm must step out of its goal's way and
# wait while another passes. Reaching a state more cheaply than the weighted
# heuristic foresaw lowers the smallest f, and states left beyond the focal
# bound used to be expanded before it (over ten thousand expansions without
# an answer).
@pytest.mark.parametrize("planner_id", ["ECBS", "xECBS"])
def test_four_arms_whose_focal_list_kept_states_beyond_its_bound(panda_files, planner_id):
    bases = [("panda0", (0.0, 0.0), 0.0), ("panda1", (0.95, 0.0), math.pi),
             ("panda2", (0.475, 0.8), -math.pi / 2), ("panda3", (0.475, -0.8), math.pi / 2)]
    boxes = [("table", [1.6, 1.9, 0.04], [0.475, 0.0, -0.035])]
    first = {"panda0": 0.4528980271166552, "panda1": 0.5074449205556363,
             "panda2": -0.8445089298366042, "panda3": 0.8028271572493941}
    lean = {"panda0": 0.29916081149964585, "panda1": 0.30839103658380834,
            "panda2": 0.3522074316356089, "panda3": 0.3158153725230584}
    starts = {n: [first[n], lean[n], 0.0, -1.7, 0.0, 2.05, 0.785] for n in first}
    goals = {n: [-first[n], lean[n], 0.0, -1.7, 0.0, 2.05, 0.785] for n in first}
    result, expansions = plan_around_table(panda_files, bases, boxes, planner_id, starts, goals)
    assert sorted(result) == sorted(first)
    assert expansions <= 3000
    assert lockstep_faults(panda_files, bases, boxes, result) == 0


def test_lockstep_recheck_sees_arms_that_touch(panda_files):
    urdf, srdf = panda_files
    bases = [("panda0", (0.0, 0.0), 0.0), ("panda1", (0.95, 0.0), math.pi)]
    models = {name: dr.RobotModel(urdf, srdf, joint_names=[f"panda_joint{k}" for k in range(1, 8)],
                                  base_pose=([x, y, 0.0], [math.cos(yaw / 2), 0.0, 0.0,
                                                           math.sin(yaw / 2)]))
              for name, (x, y), yaw in bases}
    # Both reach into the middle at the end of the path, one only at its start.
    paths = {"panda0": [reach(-0.9), reach(0.0)], "panda1": [reach(0.0)]}
    assert dr.lockstep_faults(models, paths) > 0
    assert dr.lockstep_faults(models, {"panda0": [reach(-0.9)], "panda1": [reach(-0.9)]}) == 0
