"""Broken robot and primitive files are refused before anything changes.

Each bad file is made at run time from a small two-joint arm whose links are
meshes. The refusal names the file the user gave (never a temporary copy),
the link, joint or line at fault and the cause; the scene keeps its
articulations, objects and collision answers, and no temporary file stays.
"""
import os
import pathlib
import random
import re
import tempfile

import pytest

import pyqel
from pyqel import Pose

REPO = pathlib.Path(__file__).resolve().parents[2]
MPRIM_2DOF = REPO / "tests" / "data" / "planners" / "plan_2dof_mprim.yaml"

ARM_URDF = """<?xml version="1.0"?>
<robot name="mesh_arm">
  <link name="base">
    <collision><geometry><box size="0.1 0.1 0.1"/></geometry></collision>
  </link>
  <link name="link1">
    <collision><origin xyz="0 0 0.15"/><geometry><mesh filename="link1.obj" scale="0.05 0.05 0.3"/></geometry></collision>
  </link>
  <link name="link2">
    <collision><origin xyz="0 0 0.15"/><geometry><mesh filename="link2.obj" scale="0.05 0.05 0.3"/></geometry></collision>
  </link>
  <joint name="j1" type="revolute">
    <parent link="base"/><child link="link1"/><origin xyz="0 0 0.05"/><axis xyz="0 0 1"/>
    <limit lower="-2.0" upper="2.0" effort="10" velocity="2.0"/>
  </joint>
  <joint name="j2" type="revolute">
    <parent link="link1"/><child link="link2"/><origin xyz="0 0 0.3"/><axis xyz="0 1 0"/>
    <limit lower="-2.0" upper="2.0" effort="10" velocity="2.0"/>
  </joint>
</robot>
"""

ARM_SRDF = """<?xml version="1.0"?>
<robot name="mesh_arm">
  <group name="arm"><chain base_link="base" tip_link="link2"/><link name="link1"/></group>
  <disable_collisions link1="base" link2="link1" reason="Adjacent"/>
  <disable_collisions link1="link1" link2="link2" reason="Adjacent"/>
</robot>
"""


def unit_cube(corners=None):
    """OBJ text of a unit cube centred at the origin; `corners` replaces the
    first vertex lines."""
    vertices = [f"v {x - 0.5} {y - 0.5} {z - 0.5}" for z in (0, 1) for y in (0, 1) for x in (0, 1)]
    for k, line in enumerate(corners or []):
        vertices[k] = line
    faces = ["f 1 3 4 2", "f 5 6 8 7", "f 1 2 6 5", "f 3 7 8 4", "f 1 5 7 3", "f 2 4 8 6"]
    return "\n".join(vertices + faces) + "\n"


def write_arm(folder, urdf=ARM_URDF, srdf=ARM_SRDF, link2=None):
    folder.mkdir(exist_ok=True)
    (folder / "link1.obj").write_text(unit_cube())
    (folder / "link2.obj").write_text(unit_cube() if link2 is None else link2)
    (folder / "arm.urdf").write_text(urdf)
    (folder / "arm.srdf").write_text(srdf)
    return folder / "arm.urdf", folder / "arm.srdf"


def garbage(path, size):
    # Seeded: unseeded bytes begin with a NUL one time in 256, which the XML
    # reader takes for an empty document ("no <robot> element") instead.
    path.write_bytes(random.Random(size).randbytes(size))


# name, how the good files are spoilt, what the message must hold besides the
# file's path.
URDF_CASES = [
    ("nan_mesh", lambda d: (d / "link2.obj").write_text(unit_cube(["v nan nan nan"] * 3)),
     "urdf", ["'link2'", "link2.obj", "not a finite number"]),
    ("faceless_mesh", lambda d: (d / "link2.obj").write_text("v 0 0 0\nv 1 0 0\nv 0 1 0\n"),
     "urdf", ["'link2'", "link2.obj"]),
    ("flat_mesh",
     lambda d: (d / "link2.obj").write_text("v 0 0 0\nv 1 0 0\nv 2 0 0\nv 3 0 0\nf 1 2 3\nf 2 3 4\n"),
     "urdf", ["'link2'", "link2.obj", "zero area"]),
    ("inverted_limits",
     lambda d: (d / "arm.urdf").write_text(ARM_URDF.replace(
         '<limit lower="-2.0" upper="2.0" effort="10" velocity="2.0"/>\n  </joint>\n</robot>',
         '<limit lower="1.0" upper="-1.0" effort="10" velocity="2.0"/>\n  </joint>\n</robot>')),
     "urdf", ["joint 'j2'", "inverted limits"]),
    ("truncated_urdf", lambda d: (d / "arm.urdf").write_text(ARM_URDF[: len(ARM_URDF) // 2]),
     "urdf", ["not well-formed XML at line"]),
    ("cyclic_urdf",
     lambda d: (d / "arm.urdf").write_text(ARM_URDF.replace("</robot>", (
         '  <joint name="back" type="fixed"><parent link="link2"/><child link="base"/></joint>\n'
         "</robot>"))),
     "urdf", ["kinematic cycle", "'base'", "'link2'"]),
    ("garbage_urdf", lambda d: garbage(d / "arm.urdf", 10 * 1024 * 1024),
     "urdf", ["not well-formed XML"]),
    ("garbage_srdf", lambda d: garbage(d / "arm.srdf", 4096), "srdf", ["not well-formed XML"]),
]


def temp_entries():
    """This process's temporary robot files (other processes share the folder)."""
    pid = os.getpid()
    kinds = ("prefixed_robot_", "prefixed_srdf_", "robot_auto_generated_")
    return {entry for entry in os.listdir(tempfile.gettempdir())
            if entry.startswith(tuple(f"{kind}{pid}_" for kind in kinds))}


def snapshot(pi):
    """What a refused call must leave as it was."""
    return (pi.get_articulation_names(), sorted(pi.get_object_names()),
            pi.is_state_colliding(), list(pi.get_qpos("arm")))


@pytest.fixture
def scene(tmp_path):
    urdf, srdf = write_arm(tmp_path / "good")
    pi = pyqel.PlannerInterface()
    pi.add_articulation("arm", "link2", str(urdf), str(srdf))
    # A box the arm touches at one state and misses at another.
    pi.add_box("box", [0.1, 0.1, 0.1], Pose([0.0, 0.0, 0.5], [1.0, 0.0, 0.0, 0.0]))
    assert pi.is_state_colliding()
    pi.set_qpos("arm", [0.0, 1.5])
    assert not pi.is_state_colliding()
    return pi


@pytest.mark.parametrize("name, spoil, given, needles", URDF_CASES, ids=[c[0] for c in URDF_CASES])
def test_bad_robot_files_are_refused_naming_the_file(scene, tmp_path, name, spoil, given, needles):
    urdf, srdf = write_arm(tmp_path / name)
    spoil(tmp_path / name)
    before, temps = snapshot(scene), temp_entries()
    with pytest.raises(ValueError) as info:
        scene.add_articulation("arm2", "link2", str(urdf), str(srdf))
    message = str(info.value)
    shown = urdf if given == "urdf" else srdf
    assert message.startswith(("URDF " if given == "urdf" else "SRDF ") + f"{shown}: "), message
    for needle in needles:
        assert needle in message
    assert "prefixed_robot_" not in message and "prefixed_srdf_" not in message
    assert snapshot(scene) == before
    assert temp_entries() - temps == set()
    # The refused name is still free and the good robot loads under it.
    good_urdf, good_srdf = write_arm(tmp_path / "good")
    assert scene.add_articulation("arm2", "link2", str(good_urdf), str(good_srdf)) == "arm2"


@pytest.mark.parametrize("old, new, where", [
    ('link2="link2"', 'link2="ghost"', '<disable_collisions link1="link1" link2="ghost"> names'),
    ('<link name="link1"/>', '<link name="ghost"/>', "group 'arm' names"),
    ('tip_link="link2"', 'tip_link="ghost"', "group 'arm' (chain tip_link) names"),
], ids=["pair", "group_link", "chain"])
def test_srdf_entries_naming_unknown_links_are_reported(scene, tmp_path, capfd, old, new, where):
    # Such entries disable nothing (SRDFs written for a fuller model of the
    # robot hold them, as the Fetch one does), so the file is used; the user
    # is told which entries are ignored.
    urdf, srdf = write_arm(tmp_path / "srdf", srdf=ARM_SRDF.replace(old, new))
    capfd.readouterr()
    assert scene.add_articulation("arm2", "link2", str(urdf), str(srdf)) == "arm2"
    err = capfd.readouterr().err
    assert f"SRDF {srdf}: 1 references to links the robot does not have are ignored" in err
    assert f"{where} the link 'ghost'" in err


def test_a_nan_mesh_refused_without_a_prefix_still_names_the_link(tmp_path):
    # The kinematic model read straight from the user's file, as C++ callers do.
    urdf, _ = write_arm(tmp_path / "nan", link2=unit_cube(["v nan nan nan"] * 3))
    with pytest.raises(ValueError, match=r"URDF .*arm\.urdf: Collision mesh of link 'link2'"):
        pyqel.PlannerInterface().add_articulation("", "link2", str(urdf))


@pytest.mark.parametrize("convex", [False, True])
def test_bad_scene_meshes_are_refused_naming_their_file(scene, tmp_path, convex):
    cases = {"nan.obj": (unit_cube(["v nan nan nan"] * 3), "not a finite number"),
             "line.obj": ("v 0 0 0\nv 1 0 0\nv 2 0 0\nv 3 0 0\nf 1 2 3\nf 2 3 4\n", "zero area")}
    for file, (text, cause) in cases.items():
        path = tmp_path / file
        path.write_text(text)
        before = snapshot(scene)
        with pytest.raises(ValueError) as info:
            scene.add_mesh("bad", str(path), convex=convex)
        assert str(path) in str(info.value) and cause in str(info.value)
        assert snapshot(scene) == before


def mprim_with(tmp_path, old, new):
    text = MPRIM_2DOF.read_text()
    assert old in text
    path = tmp_path / "bad_mprim.yaml"
    path.write_text(text.replace(old, new, 1))
    line = text[: text.index(old)].count("\n") + 1
    return path, line


@pytest.mark.parametrize("new, needle", [
    ("[[0, 0], [2, nan]]", r", line {line}, column \d+: bad conversion"),
    ("[[0, 0], [1e300, 0]]", r"action '\w+' moves [0-9.e+]+ at position 0 of waypoint 1; .* At line {line}\."),
], ids=["nan_literal", "huge_offset"])
def test_bad_primitive_files_name_the_file_and_line(scene, tmp_path, new, needle):
    first_sequence = re.search(r"mprim_sequence: (\[\[.*\]\])", MPRIM_2DOF.read_text()).group(1)
    path, line = mprim_with(tmp_path, first_sequence, new)
    before = snapshot(scene)
    with pytest.raises(RuntimeError) as info:
        scene.make_planner(["arm"], {"planner_id": "wAstar", "mprim_path": str(path)})
    assert f"Primitive file {path}" in str(info.value)
    assert re.search(needle.format(line=line), str(info.value)), str(info.value)
    assert snapshot(scene) == before


def test_huge_primitive_costs_and_garbage_primitive_files_are_refused(scene, tmp_path):
    first_costs = re.search(r"mprim_sequence_transition_costs: \[.*\]", MPRIM_2DOF.read_text()).group(0)
    path, line = mprim_with(tmp_path, first_costs, "mprim_sequence_transition_costs: [1e300, 0]")
    with pytest.raises(RuntimeError, match=rf"transition cost 1e\+300 .* At line {line}\."):
        scene.make_planner(["arm"], {"planner_id": "wAstar", "mprim_path": str(path)})
    junk = tmp_path / "junk.yaml"
    garbage(junk, 1024 * 1024)
    before = snapshot(scene)
    with pytest.raises(RuntimeError) as info:
        scene.make_planner(["arm"], {"planner_id": "wAstar", "mprim_path": str(junk)})
    assert str(junk) in str(info.value)
    assert snapshot(scene) == before
