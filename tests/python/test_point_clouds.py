"""Plans around a dense point cloud, which the octree merges into large
leaves, on both backends. Every answer is re-checked by dense_recheck against
one exact box of the cloud's voxels."""
import itertools

import numpy as np
import pytest

import pyqel
from pyqel import GoalConstraint

import dense_recheck as dr
from conftest import CMEEL_PREFIX, PANDA_READY

JOINTS = [f"panda_joint{i}" for i in range(1, 8)]


def dense_block(res, n, first):
    """One point per voxel centre of an n-voxel cube starting at voxel `first`,
    and the box the voxels fill."""
    first = np.asarray(first)
    points = (first + np.array(list(itertools.product(range(n), repeat=3))) + 0.5) * res
    lo, hi = first * res, (first + n) * res
    return points, hi - lo, (lo + hi) / 2


@pytest.mark.parametrize("context", [
    {"planner_id": "vamp_rrtc", "validity_backend": "vamp", "time_limit": "10"},
    {"planner_id": "wAstar", "validity_backend": "vamp", "weight": "50", "time_limit": "10"},
    {"planner_id": "wAstar", "validity_backend": "coal", "weight": "50", "time_limit": "20"},
], ids=lambda c: f"{c['planner_id']}-{c['validity_backend']}")
def test_a_plan_around_a_dense_block_never_touches_it(panda_files, context):
    urdf, srdf = panda_files
    # 32 cm a side at 2 cm voxels, in front of the arm; its 16-voxel span
    # straddles a 16-cell boundary in y, so octomap merges it into 8-voxel leaves.
    points, size, centre = dense_block(0.02, 16, [8, -8, 8])
    scene = dr.Scene()
    scene.add_box("block", size, centre)
    checker = dr.RobotModel(urdf, srdf, package_dirs=[CMEEL_PREFIX / "share"], joint_names=JOINTS)
    start, goal = list(PANDA_READY), list(PANDA_READY)
    start[0], goal[0] = -1.3, 1.3
    assert not dr.check_path(checker, np.array([start, goal]), scene, step=0.005).ok  # the way round is needed

    pi = pyqel.PlannerInterface()
    name = pi.add_articulation("panda", "panda_hand", urdf, srdf)
    pi.add_point_cloud("cloud", points, 0.02)
    pi.make_planner([name], context)
    q = np.asarray(pi.plan(start, GoalConstraint(pyqel.JOINTS, [goal])).positions)
    assert q.size, "no plan around the block"
    np.testing.assert_allclose(q[0], start, atol=1e-9)
    np.testing.assert_allclose(q[-1], goal, atol=0.01)
    report = dr.check_path(checker, q, scene, step=0.005)
    assert report.ok, report
