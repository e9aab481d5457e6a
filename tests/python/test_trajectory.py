import pytest

from pyqel import Trajectory


def test_empty_trajectory():
    traj = Trajectory()
    assert traj.positions == [] and traj.velocities == [] and traj.accelerations == []
    assert traj.times == []
    assert str(traj) == "Trajectory: \n"
    assert repr(traj) == str(traj)


def test_fields_and_text():
    traj = Trajectory()
    traj.positions = [[0.0, 1.0], [0.5, 1.0 / 3]]
    traj.velocities = [[0.0, 0.0], [1.0, 2.0]]
    traj.accelerations = [[0.0, 0.0]]
    traj.times = [0.0, 1.5]
    assert str(traj) == (
        "Trajectory: \n"
        "Waypoint 0: \nPositions: 0 1 \n"
        "Waypoint 1: \nPositions: 0.5 0.333333 \n"
        "Velocities: 0 0 \nVelocities: 1 2 \n"
        "Accelerations: 0 0 \n"
        "Time from start: 0\nTime from start: 1.5\n")
    # Getters hand out copies.
    traj.positions[0][0] = 7.0
    traj.times.append(3.0)
    assert traj.positions[0] == [0.0, 1.0] and traj.times == [0.0, 1.5]


def test_docstrings_and_types():
    assert Trajectory.positions.__doc__ == "Positions of the trajectory"
    assert Trajectory.velocities.__doc__ == "Velocities of the trajectory"
    assert Trajectory.accelerations.__doc__ == "Accelerations of the trajectory"
    assert Trajectory.times.__doc__ == "Times of the trajectory"
    assert "Constructs an empty Trajectory" in Trajectory.__init__.__doc__
    with pytest.raises(TypeError):
        Trajectory().times = ["a"]
