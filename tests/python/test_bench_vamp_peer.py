"""The planning benchmark's frames: the shared UR5 placed with base_link at the
origin, and obstacles handed to the VAMP peer in its robot's root frame."""
import math
import pathlib
import sys

import numpy as np
import pytest

BENCH = pathlib.Path(__file__).resolve().parents[2] / "bench" / "planning"
sys.path.insert(0, str(BENCH))

import robots  # noqa: E402
import vamp_peer  # noqa: E402
from robots import dense_recheck as dr  # noqa: E402


def _need_shared_ur5():
    if not (robots.shared_robots() / "ur5" / "ur5.urdf").is_file():
        pytest.skip(f"the shared UR5 is not in {robots.shared_robots()}")


@pytest.mark.parametrize("angles", [(0.0, 0.0, 0.0), (0.3, -0.4, 2.9), (-2.0, 1.2, -0.7),
                                    (0.5, math.pi / 2, 0.2), (0.0, -math.pi / 2, 1.0)])
def test_rpy_gives_back_the_rotation(angles):
    R = dr._rpy_to_matrix(*angles)
    np.testing.assert_allclose(dr._rpy_to_matrix(*vamp_peer.rpy(R)), R, atol=1e-9)


def test_ur5_obstacles_go_to_the_frame_below_base_link():
    _need_shared_ur5()
    spec = robots.robot_spec("ur5")
    yaw = 0.3
    box = ("b", [0.2, 0.1, 0.05], [0.5, 0.0, 0.2], [math.cos(yaw / 2), 0.0, 0.0, math.sin(yaw / 2)])
    problem = type("P", (), {"boxes": [box]})()
    (got,) = vamp_peer.obstacles(spec, problem)
    # offset_link -> base_link: up 0.9144 m, turned 1.57 rad about z.
    a = robots.UR5_BASE_YAW
    np.testing.assert_allclose(got["center"], [0.5 * math.cos(a), 0.5 * math.sin(a), 0.2 + 0.9144], atol=1e-9)
    np.testing.assert_allclose(got["euler_xyz"], [0.0, 0.0, yaw + a], atol=1e-9)
    np.testing.assert_allclose(got["half"], [0.1, 0.05, 0.025])


def test_ur5_problems_reach_their_goals_around_base_link():
    _need_shared_ur5()
    import scenes

    gen = scenes.Generator("ur5")
    base = np.array(gen.pi.get_link_pose(gen.art, "base_link").to_transformation_matrix())
    np.testing.assert_allclose(base, np.eye(4), atol=1e-3)
    # The goal comes from IK on a world target; a root-frame mix-up leaves no valid problem.
    p = gen.problem("table_pick", 0)
    for q in (p.start, p.goal):
        assert dr.check_state(gen.checker, q, p.scene()).ok
    gripper = np.array(gen.pi.compute_fk(gen.art, list(p.goal)).p)
    assert 0.2 < np.linalg.norm(gripper[:2]) < 0.9
