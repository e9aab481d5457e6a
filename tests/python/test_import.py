import os
import pickle
import shutil
import subprocess
import sys

import pytest

import pyqel
from conftest import CMEEL_PREFIX

GOAL_MEMBERS = {
    "JOINTS": 0,
    "POSITION": 1,
    "POSE": 2,
    "MULTI_GOAL_POSE": 3,
    "MULTI_GOAL_JOINTS": 4,
    "MULTI_GOAL_POSITION": 5,
}
CLASSES = ["Pose", "GoalType", "GoalConstraint", "Trajectory", "GridConfig", "OccupancyGrid",
           "PlannerInterface"]


def test_module_loads_from_its_package():
    assert pyqel.__doc__.startswith("pyqel")
    assert pyqel.pyqel.__file__.endswith(".so")
    # The extension itself has no docstring and no module-level functions.
    assert pyqel.pyqel.__doc__ is None
    assert not [n for n, v in vars(pyqel.pyqel).items()
                if callable(v) and not isinstance(v, type) and not n.startswith("_")]


def test_package_exposes_classes_and_goal_members():
    names = dir(pyqel)
    for cls in CLASSES:
        assert cls in names
        assert getattr(pyqel, cls) is getattr(pyqel.pyqel, cls)
        # Pickles name the package, which must be importable as such.
        assert getattr(pyqel, cls).__module__ == "pyqel"
    for member, value in GOAL_MEMBERS.items():
        assert member in names
        assert getattr(pyqel, member) is getattr(pyqel.GoalType, member)
        assert int(getattr(pyqel, member)) == value


def test_registration_order_of_the_module():
    order = [n for n in vars(pyqel.pyqel) if n in CLASSES]
    assert order == CLASSES


def test_goal_type_pickles_and_compares():
    for member in GOAL_MEMBERS:
        value = getattr(pyqel, member)
        assert pickle.loads(pickle.dumps(value)) == value
    assert pyqel.GoalType(2) == pyqel.POSE
    assert pyqel.POSE != pyqel.JOINTS


def _other_interpreter():
    for candidate in ("python3.11", "python3.12", "python3.9", "python3"):
        path = shutil.which(candidate)
        if not path:
            continue
        out = subprocess.run([path, "-c", "import sys; print(sys.version)"],
                             capture_output=True, text=True)
        if out.returncode == 0 and not out.stdout.startswith("3.10"):
            return path, out.stdout.strip()
    return None, None


def test_other_interpreter_gets_the_version_mismatch_error(tmp_path):
    interpreter, version = _other_interpreter()
    if interpreter is None:
        pytest.skip("no interpreter other than 3.10 on PATH")
    # An untagged .so name lets any CPython try to load the module.
    shutil.copy(pyqel.pyqel.__file__, tmp_path / "pyqel.so")
    libs = [str(CMEEL_PREFIX / "lib")] if CMEEL_PREFIX else []
    env = dict(os.environ, LD_LIBRARY_PATH=os.pathsep.join(
        libs + [os.environ.get("LD_LIBRARY_PATH", "")]))
    out = subprocess.run([interpreter, "-c", "import pyqel"], cwd=tmp_path, env=env,
                         capture_output=True, text=True)
    assert out.returncode != 0
    expected = ("ImportError: Python version mismatch: module was compiled for Python 3.10, "
                "but the interpreter version is incompatible: " + version + ".")
    assert expected in out.stderr, out.stderr
