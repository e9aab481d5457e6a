"""The planning benchmark's reader of MotionBenchMaker problems: scene
primitives placed in the URDF root frame (object pose, then primitive pose),
joint vectors in the move group's order with the other joints left out."""
import math
import pathlib
import sys

import numpy as np
import pytest

BENCH = pathlib.Path(__file__).resolve().parents[2] / "bench" / "planning"
sys.path.insert(0, str(BENCH))

import mbm  # noqa: E402
import robots  # noqa: E402

yaml = pytest.importorskip("yaml", reason="PyYAML (bench/requirements.txt) reads the problem files")


def _need(robot):
    if not (mbm.root() / robot).is_dir():
        pytest.skip(f"the MotionBenchMaker problems are not in {mbm.root()}")
    if not (robots.shared_robots() / robot).is_dir():
        pytest.skip(f"the shared robots are not in {robots.shared_robots()}")
    return robots.shared_spec(robot)


def test_panda_request_drops_the_fingers_and_keeps_the_group_order():
    spec = _need("panda")
    p = mbm.read_problem(spec, "box", 0)
    np.testing.assert_allclose(p.start, [0, -0.785, 0, -2.356, 0, 1.571, 0.785])
    # The file lists the goal's joints in an order of its own.
    np.testing.assert_allclose(p.goal, [2.237538709645063, -1.7628, 2.496007395187109, -1.289748598404688,
                                        1.505897761442588, 2.505162995758251, -1.749720082791155])
    can = p.shapes[0]
    assert (can.name, can.kind, can.radius, can.length) == ("Can1", "cylinder", 0.03, 0.14)
    np.testing.assert_allclose(can.position, [0.0101483548694542, -0.5620279433155138, -0.3749603161430772])
    # File orientations are x, y, z, w; the shapes give w, x, y, z.
    np.testing.assert_allclose(can.wxyz, [0.8012112001068796, 0, 0, -0.5983816615031694], atol=1e-12)
    assert [s.kind for s in p.shapes].count("box") == 6


def test_ur5_primitive_poses_are_relative_to_the_object_pose():
    spec = _need("ur5")
    can = mbm.read_problem(spec, "table_pick", 0).shapes[0]
    # pose: (0.0873, -0.1298, 0.1886) turned about z by the quaternion
    # (0, 0, 0.8664, 0.4994); the primitive sits at (0.85, 0, 0.8) in it.
    yaw = 2 * math.atan2(0.8663502436194874, 0.4994369383420244)
    expected = [0.08726909176352633 + 0.85 * math.cos(yaw), -0.1298174950780263 + 0.85 * math.sin(yaw),
                0.1886355315269533 + 0.8]
    np.testing.assert_allclose(can.position, expected, atol=1e-12)
    assert (can.kind, can.radius, can.length) == ("cylinder", 0.03, 0.12)


def test_fetch_goal_on_a_rounded_limit_is_put_on_the_limit():
    spec = _need("fetch")
    checker = spec.checker()
    p = mbm.read_problem(spec, "box", 0, checker.lower, checker.upper)
    assert p.start.shape == p.goal.shape == (8,)
    np.testing.assert_allclose(p.start, [0.1, 1.32, 1.4, -0.2, 1.72, 0, 1.66, 0])  # wheels, head, fingers left out
    # The file's -pi lies 2.7e-6 below the URDF's -3.14159.
    assert p.goal[7] == checker.lower[7] == -3.14159
    assert p.snapped == ["goal wrist_roll_joint"]
    unsnapped = mbm.read_problem(spec, "box", 0)
    assert unsnapped.goal[7] == -math.pi and not unsnapped.snapped


@pytest.mark.parametrize("scene, request_, error", [
    ("world: {collision_objects: [{id: a, primitives: [{type: box, dimensions: [1, 1, 1]}], primitive_poses: []}]}",
     None, "1 primitives but 0 primitive poses"),
    ("world: {collision_objects: [{id: a, primitives: [{type: cone, dimensions: [1, 1]}], primitive_poses: "
     "[{position: [0, 0, 0], orientation: [0, 0, 0, 1]}]}]}", None, "unknown primitive type 'cone'"),
    (None, "start_state: {joint_state: {name: [j1], position: [0.5]}}\n"
           "goal_constraints: [{joint_constraints: [{joint_name: j1, position: 1}]}]", "start state has no value for j2"),
    (None, "start_state: {joint_state: {name: [j1, j2], position: [0.5, 0]}}\n"
           "goal_constraints: [{joint_constraints: [{joint_name: j2, position: 1}]}]", "joint goal has no value for j1"),
])
def test_bad_files_name_what_is_wrong(tmp_path, scene, request_, error):
    path = tmp_path / "problem.yaml"
    path.write_text(scene or request_)
    with pytest.raises(ValueError, match=error):
        if scene:
            mbm.read_scene(path)
        else:
            mbm.read_request(path, ["j1", "j2"])
