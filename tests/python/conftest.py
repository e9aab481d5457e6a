import os
import pathlib
import sys

import pytest


def _cmeel_prefix():
    # The dependency wheels install into the cmeel prefix of site-packages,
    # the same place cmeel itself looks.
    for entry in sys.path:
        prefix = pathlib.Path(entry) / "cmeel.prefix"
        if prefix.is_dir():
            return prefix
    return None


CMEEL_PREFIX = _cmeel_prefix()
ROBOTS = None
if CMEEL_PREFIX is not None and (CMEEL_PREFIX / "share" / "example-robot-data" / "robots").is_dir():
    ROBOTS = CMEEL_PREFIX / "share" / "example-robot-data" / "robots"


@pytest.fixture(scope="session")
def panda_files():
    if ROBOTS is None:
        pytest.skip("example-robot-data is not installed")
    # Mesh URIs read package://example-robot-data/...; pinocchio resolves
    # them against ROS_PACKAGE_PATH.
    os.environ["ROS_PACKAGE_PATH"] = str(ROBOTS.parent.parent)
    base = ROBOTS / "panda_description"
    return str(base / "urdf" / "panda.urdf"), str(base / "srdf" / "panda.srdf")



@pytest.fixture(scope="module")
def keep_package_path():
    """Adding a robot points ROS_PACKAGE_PATH at its files; the robots of
    other test modules need the old value back."""
    saved = os.environ.get("ROS_PACKAGE_PATH")
    yield
    if saved is None:
        os.environ.pop("ROS_PACKAGE_PATH", None)
    else:
        os.environ["ROS_PACKAGE_PATH"] = saved

PANDA_READY = [0.0, -0.785, 0.0, -2.356, 0.0, 1.571, 0.785]


def make_panda_world(pyqel, panda_files, **kwargs):
    urdf, srdf = panda_files
    pi = pyqel.PlannerInterface(**kwargs)
    name = pi.add_articulation("panda", "panda_hand", urdf, srdf)
    return pi, name


@pytest.fixture(scope="module")
def panda(panda_files):
    """A planner interface holding one Panda; tests must not change the scene."""
    import pyqel

    pi, name = make_panda_world(pyqel, panda_files)
    pi.set_qpos(name, PANDA_READY)
    return pi, name
