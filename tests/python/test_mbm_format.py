"""The MotionBenchMaker reader on the demo's own problem (demo/mbm_shelf):
primitive poses composed with their object's pose, file quaternions
(x, y, z, w) given back as (w, x, y, z), cylinders [height, radius], and the
request's joint values in the order asked for, the fingers left out."""
import math
import pathlib
import sys

import numpy as np
import pytest

DEMO = pathlib.Path(__file__).resolve().parents[2] / "demo"
sys.path.insert(0, str(DEMO))

import mbm_format  # noqa: E402

ARM = [f"panda_joint{i}" for i in range(1, 8)]


def test_shelf_boards_are_placed_in_the_shelf_frame():
    shapes = {s.name: s for s in mbm_format.read_scene(DEMO / "mbm_shelf" / "scene.yaml")}
    assert sorted(shapes) == ["can", "shelf/0", "shelf/1", "shelf/2", "shelf/3", "shelf/4"]
    yaw = 0.3  # the shelf's pose: (0.72, 0, 0) turned about z
    back = shapes["shelf/4"]  # 0.22 m behind the shelf's origin along its own x
    np.testing.assert_allclose(back.position, [0.72 + 0.22 * math.cos(yaw), 0.22 * math.sin(yaw), 0.51],
                               atol=1e-6)
    np.testing.assert_allclose(back.wxyz, [math.cos(yaw / 2), 0, 0, math.sin(yaw / 2)], atol=1e-6)
    assert back.size == [0.04, 0.84, 0.5]
    can = shapes["can"]
    assert (can.kind, can.radius, can.length) == ("cylinder", 0.03, 0.14)
    np.testing.assert_allclose(can.wxyz, [1, 0, 0, 0])


def test_request_values_follow_the_joints_asked_for():
    start, goal = mbm_format.read_request(DEMO / "mbm_shelf" / "request.yaml", ARM)
    np.testing.assert_allclose(start, [1.3, 0.3, 0, -1.8, 0, 2.1, 0.785])
    # The file lists panda_joint7 first.
    np.testing.assert_allclose(goal, [-0.3086, 0.9159, 0.0269, -0.8476, 1.4924, 1.2882, 2.1556])
    reordered, _ = mbm_format.read_request(DEMO / "mbm_shelf" / "request.yaml", ARM[::-1])
    np.testing.assert_allclose(reordered, start[::-1])


def test_a_quaternion_turns_a_primitive_as_written(tmp_path):
    # Half a turn about x, written (x, y, z, w) = (1, 0, 0, 0): a box's
    # offset along y flips to -y, and the pose reads back (w, x, y, z).
    path = tmp_path / "scene.yaml"
    path.write_text("world: {collision_objects: [{id: a, pose: {position: [1, 0, 0], orientation: [1, 0, 0, 0]},"
                    " primitives: [{type: sphere, dimensions: [0.1]}],"
                    " primitive_poses: [{position: [0, 0.5, 0], orientation: [0, 0, 0, 1]}]}]}")
    (ball,) = mbm_format.read_scene(path)
    np.testing.assert_allclose(ball.position, [1, -0.5, 0], atol=1e-12)
    np.testing.assert_allclose(np.abs(ball.wxyz), [0, 1, 0, 0], atol=1e-12)
    assert (ball.kind, ball.radius) == ("sphere", 0.1)


def test_meshes_are_refused_by_name(tmp_path):
    path = tmp_path / "scene.yaml"
    path.write_text("world: {collision_objects: [{id: bowl, meshes: [{}]}]}")
    with pytest.raises(ValueError, match="object bowl: only primitives are read"):
        mbm_format.read_scene(path)
