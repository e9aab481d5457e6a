import copy
import math
import pickle

import numpy as np
import pytest

import pyqel
from pyqel import Pose


def quat_wxyz_from_axis_angle(axis, angle):
    axis = np.asarray(axis, float) / np.linalg.norm(axis)
    return np.concatenate([[math.cos(angle / 2)], math.sin(angle / 2) * axis])


def rot_from_wxyz(q):
    w, x, y, z = q
    return np.array([
        [1 - 2 * (y * y + z * z), 2 * (x * y - w * z), 2 * (x * z + w * y)],
        [2 * (x * y + w * z), 1 - 2 * (x * x + z * z), 2 * (y * z - w * x)],
        [2 * (x * z - w * y), 2 * (y * z + w * x), 1 - 2 * (x * x + y * y)],
    ])


def assert_same_rotation(q1, q2):
    assert min(np.linalg.norm(np.subtract(q1, q2)), np.linalg.norm(np.add(q1, q2))) < 1e-9


class PoseLike:
    def __init__(self, p, q):
        self.p = p
        self.q = q


@pytest.mark.parametrize("make", [
    lambda: Pose(),
    lambda: Pose([0, 0, 0]),
    lambda: Pose(p=[0, 0, 0]),
    lambda: Pose(np.eye(4)),
    lambda: Pose(np.eye(4, dtype=np.int64)),
])
def test_identity_forms(make):
    pose = make()
    np.testing.assert_array_equal(pose.p, [0, 0, 0])
    np.testing.assert_array_equal(pose.q, [1, 0, 0, 0])


@pytest.mark.parametrize("position", [
    [1, 2, 3], (1, 2, 3), [1.0, 2.0, 3.0], np.array([1, 2, 3]), np.array([1.0, 2.0, 3.0]),
    np.arange(1.0, 4.0)[::1],
])
def test_three_vector_gives_a_pose_at_that_position(position):
    pose = Pose(position)
    np.testing.assert_array_equal(pose.p, [1, 2, 3])
    np.testing.assert_array_equal(pose.q, [1, 0, 0, 0])


def test_three_vector_is_accepted_wherever_a_pose_is_taken():
    other = Pose([1, 0, 0], quat_wxyz_from_axis_angle([0, 0, 1], math.pi / 2))
    for position in ([1, 2, 3], (1, 2, 3), np.array([1, 2, 3])):
        assert other.distance(position) == pytest.approx(other.distance(Pose([1, 2, 3])))
        composed = other * Pose(position)
        np.testing.assert_allclose(composed.p, [-1, 1, 3], atol=1e-12)
    grid = pyqel.PlannerInterface().get_grid()
    assert grid.get_occupied_voxels([0.0, 0.0, 1.0], [0.1, 0.1, 0.1]).shape == (0, 3)
    goal = pyqel.GoalConstraint(pyqel.MULTI_GOAL_POSE, [Pose(), (0.5, 0.0, 0.5)])
    np.testing.assert_array_equal(goal.poses[1].p, [0.5, 0.0, 0.5])
    goal.poses = [[1, 2, 3]]
    np.testing.assert_array_equal(goal.poses[0].p, [1, 2, 3])


def test_quaternion_rule():
    np.testing.assert_array_equal(Pose([0, 0, 0], [2, 0, 0, 0]).q, [1, 0, 0, 0])
    np.testing.assert_array_equal(Pose([0, 0, 0], [0, 0, 0, 0]).q, [0, 0, 0, 0])
    pose = Pose([1, 2, 3], [1, 1, 1, 1])
    np.testing.assert_allclose(pose.q, [0.5, 0.5, 0.5, 0.5])
    pose.q = [0, 0, 0, 3]
    np.testing.assert_array_equal(pose.q, [0, 0, 0, 1])
    pose.set_q([0, 4, 0, 0])
    np.testing.assert_array_equal(pose.get_q(), [0, 1, 0, 0])
    np.testing.assert_array_equal(pose.p, [1, 2, 3])


def test_position_accessors_view_and_copy():
    pose = Pose([1, 2, 3])
    view = pose.p
    view[0] = 10.0
    np.testing.assert_array_equal(pose.p, [10, 2, 3])
    copy_p = pose.get_p()
    copy_p[1] = 20.0
    np.testing.assert_array_equal(pose.p, [10, 2, 3])
    q = pose.q
    q[0] = 0.0
    np.testing.assert_array_equal(pose.q, [1, 0, 0, 0])
    pose.p = [4, 5, 6]
    np.testing.assert_array_equal(pose.p, [4, 5, 6])
    pose.set_p((7, 8, 9))
    np.testing.assert_array_equal(pose.get_p(), [7, 8, 9])
    # The view keeps its Pose alive.
    view = Pose([1, 2, 3]).p
    np.testing.assert_array_equal(view, [1, 2, 3])


def test_matrix_rule_and_round_trip():
    q = quat_wxyz_from_axis_angle([1, 2, 3], 2.5)  # trace < 0 branch
    m = np.eye(4)
    m[:3, :3] = rot_from_wxyz(q)
    m[:3, 3] = [1, 2, 3]
    m[3] = [9, 9, 9, 9]  # the bottom row is not read
    pose = Pose(m)
    np.testing.assert_array_equal(pose.p, [1, 2, 3])
    assert_same_rotation(pose.q, q)
    back = pose.to_transformation_matrix()
    assert back.dtype == np.float64 and back.shape == (4, 4)
    np.testing.assert_allclose(back[:3], m[:3], atol=1e-12)
    np.testing.assert_array_equal(back[3], [0, 0, 0, 1])
    # Non-contiguous and integer inputs take the object path.
    np.testing.assert_allclose(Pose(np.asfortranarray(m)).p, [1, 2, 3])
    big = np.zeros((8, 8))
    big[::2, ::2] = m
    np.testing.assert_allclose(Pose(big[::2, ::2]).to_transformation_matrix()[:3], m[:3],
                               atol=1e-12)


def test_object_rule():
    src = Pose([1, 2, 3], quat_wxyz_from_axis_angle([0, 1, 0], 0.3))
    for obj in (src, PoseLike([1, 2, 3], list(src.q)), PoseLike((1, 2, 3), tuple(src.q))):
        pose = Pose(obj)
        np.testing.assert_allclose(pose.p, [1, 2, 3])
        np.testing.assert_allclose(pose.q, src.q)
    np.testing.assert_allclose(Pose(PoseLike([0, 0, 0], [0, 0, 0, 5])).q, [0, 0, 0, 1])


@pytest.mark.parametrize("arg, exc, message", [
    (PoseLike([1, 2], [1, 0, 0]), ValueError, "'p' must be 1D array of size 3"),
    (PoseLike([1, 2, 3], [1, 0, 0]), ValueError, "'q' must be 1D array of size 4"),
    (PoseLike([[1, 2, 3]], [1, 0, 0, 0]), ValueError, "'p' must be 1D array of size 3"),
    (PoseLike("abc", [1, 0, 0, 0]), RuntimeError, "Failed to convert 'p' and 'q' to numpy arrays"),
    (PoseLike([1, 2, 3], object()), RuntimeError, "Failed to convert 'p' and 'q' to numpy arrays"),
    (np.eye(3), ValueError, "Input must be 2D array of shape (4, 4)"),
    ([1, 2, 3, 4], ValueError, "Input must be 2D array of shape (4, 4)"),
    ([1, 2], ValueError, "Input must be 2D array of shape (4, 4)"),
    ("abc", RuntimeError, "Unknown object type, cannot contruct a Pose instance from it!"),
    ({"a": 1}, RuntimeError, "Unknown object type, cannot contruct a Pose instance from it!"),
])
def test_object_rule_errors(arg, exc, message):
    with pytest.raises(exc) as info:
        Pose(arg)
    assert str(info.value) == message


def test_non_converting_arguments_raise_type_error():
    with pytest.raises(TypeError):
        Pose([1, 2, 3], [1, 0, 0])
    with pytest.raises(TypeError):
        Pose().set_p([1, 2])
    with pytest.raises(TypeError):
        Pose().distance("abc")
    with pytest.raises(TypeError):
        Pose() * "abc"
    with pytest.raises(TypeError):
        Pose() * 2.0


def test_operators():
    a = Pose([1, 0, 0], quat_wxyz_from_axis_angle([0, 0, 1], math.pi / 2))
    b = Pose([0, 1, 0], quat_wxyz_from_axis_angle([1, 0, 0], 0.4))
    np.testing.assert_allclose(a * [1, 0, 0], [1, 1, 0], atol=1e-12)
    np.testing.assert_allclose(a * np.array([0.0, 1.0, 0.0]), [0, 0, 0], atol=1e-12)
    ab = a * b
    np.testing.assert_allclose(ab.to_transformation_matrix(),
                               a.to_transformation_matrix() @ b.to_transformation_matrix(),
                               atol=1e-12)
    assert abs(np.linalg.norm(ab.q) - 1) < 1e-12
    ident = a * a.inv()
    np.testing.assert_allclose(ident.p, [0, 0, 0], atol=1e-12)
    assert_same_rotation(ident.q, [1, 0, 0, 0])
    c = a
    c *= b
    assert c is a
    np.testing.assert_allclose(a.to_transformation_matrix(), ab.to_transformation_matrix(),
                               atol=1e-12)


def test_distance_formula():
    a = Pose([1, 2, 3], [1, 0, 0, 0])
    b = Pose([1, 2, 4], [-1, 0, 0, 0])  # same rotation, opposite sign
    assert a.distance(b) == pytest.approx(1.0)
    c = Pose([1, 2, 3], [0, 1, 0, 0])
    assert a.distance(c) == pytest.approx(math.sqrt(2))


def test_repr_and_str():
    assert repr(Pose()) == "Pose([0, 0, 0], [1, 0, 0, 0])"
    assert str(Pose([1.5, -2, 1e-7])) == "Pose([1.5, -2, 1e-07], [1, 0, 0, 0])"
    assert repr(Pose([1.0 / 3, 0, 0])) == "Pose([0.333333, 0, 0], [1, 0, 0, 0])"


def test_pickling_round_trip():
    pose = Pose([1, 2, 3], quat_wxyz_from_axis_angle([1, 1, 0], 0.7))
    state = pose.__getstate__()
    assert isinstance(state, tuple) and len(state) == 7
    assert state[:3] == (1.0, 2.0, 3.0)
    assert state[3:] == tuple(pose.q)
    for protocol in range(pickle.HIGHEST_PROTOCOL + 1):
        back = pickle.loads(pickle.dumps(pose, protocol))
        assert isinstance(back, Pose)
        assert back.distance(pose) == 0.0
    assert copy.deepcopy(pose).distance(pose) == 0.0
    assert copy.copy(pose) is not pose


@pytest.mark.parametrize("protocol", [0, 1])
def test_old_pickle_protocols_do_not_abort(protocol):
    # pybind11's default reduction for protocols 0 and 1 aborts the
    # interpreter; picklable types round-trip, the others refuse cleanly.
    pose = Pose([1, 2, 3], [0, 1, 0, 0])
    assert pickle.loads(pickle.dumps(pose, protocol)).distance(pose) == 0.0
    assert pickle.loads(pickle.dumps(pyqel.POSE, protocol)) == pyqel.POSE
    for value in (pyqel.GridConfig(), pyqel.Trajectory(), pyqel.GoalConstraint(),
                  pyqel.PlannerInterface().get_grid()):
        with pytest.raises(TypeError, match="cannot pickle"):
            pickle.dumps(value, protocol)
        with pytest.raises(TypeError, match="cannot pickle"):
            pickle.dumps(value)


def test_setstate_errors():
    pose = Pose.__new__(Pose)
    with pytest.raises(RuntimeError, match="^Invalid state!$"):
        pose.__setstate__((1.0, 2.0, 3.0, 1.0, 0.0, 0.0))
    with pytest.raises(RuntimeError):
        Pose.__new__(Pose).__setstate__((1.0, 2.0, 3.0, "w", 0.0, 0.0, 0.0))
    with pytest.raises(TypeError):
        Pose.__new__(Pose).__setstate__([1.0] * 7)
    restored = Pose.__new__(Pose)
    restored.__setstate__((1, 2, 3, 2, 0, 0, 0))
    np.testing.assert_array_equal(restored.q, [1, 0, 0, 0])


def test_docstrings():
    assert "Constructs a default Pose with p = (0,0,0) and q = (1,0,0,0)" in Pose.__init__.__doc__
    assert "can be unnormalized" in Pose.__init__.__doc__
    assert Pose.p.__doc__ == "Position part of the Pose (x, y, z)"
    assert Pose.q.__doc__ == "Quaternion part of the Pose (w, x, y, z)"
    assert "Eigen::Isometry3" in Pose.__doc__
    assert "__str__" not in vars(Pose)
