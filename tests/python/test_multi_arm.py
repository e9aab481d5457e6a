"""Two Pandas across one table: plan_multi returns conflict-free timed paths."""

import math
import pathlib

import numpy as np
import pytest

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
