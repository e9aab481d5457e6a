"""The independent re-checker against hand-made cases with known answers."""
import math
import struct

import numpy as np
import pytest

import dense_recheck as dr

# Unit cube centred at the origin: 12 triangles, area 6.
CUBE_V = np.array([[x, y, z] for x in (-0.5, 0.5) for y in (-0.5, 0.5) for z in (-0.5, 0.5)])
CUBE_QUADS = [[0, 1, 3, 2], [4, 6, 7, 5], [0, 4, 5, 1], [2, 3, 7, 6], [0, 2, 6, 4], [1, 5, 7, 3]]
CUBE_T = np.array([[q[0], q[k], q[k + 1]] for q in CUBE_QUADS for k in (1, 2)])


def area(v, t):
    return 0.5 * float(np.sum(np.linalg.norm(np.cross(v[t[:, 1]] - v[t[:, 0]], v[t[:, 2]] - v[t[:, 0]]), axis=1)))


def write_binary_stl(path, v, t, header=b"solid but binary"):
    with open(path, "wb") as f:
        f.write(header.ljust(80, b" "))
        f.write(struct.pack("<I", len(t)))
        for tri in t:
            f.write(struct.pack("<3f", 0, 0, 0))
            for i in tri:
                f.write(struct.pack("<3f", *v[i]))
            f.write(b"\0\0")


def write_ascii_stl(path, v, t):
    lines = ["solid cube"]
    for tri in t:
        lines += ["  facet normal 0 0 0", "    outer loop"]
        lines += [f"      vertex {v[i][0]:.6f} {v[i][1]:.6f} {v[i][2]:.6f}" for i in tri]
        lines += ["    endloop", "  endfacet"]
    path.write_text("\n".join(lines + ["endsolid cube", ""]))


@pytest.mark.parametrize("writer", [write_binary_stl, write_ascii_stl])
def test_stl_reads_the_facets(tmp_path, writer):
    path = tmp_path / "cube.stl"
    writer(path, CUBE_V, CUBE_T)
    v, t = dr.read_stl(path)
    assert t.shape == (12, 3)
    np.testing.assert_allclose(v[t], CUBE_V[CUBE_T], atol=1e-6)
    assert area(v, t) == pytest.approx(6.0, abs=1e-5)


def test_obj_with_two_groups_keeps_global_and_relative_indices(tmp_path):
    # Two unit squares, one per group: the second group's faces use negative
    # (relative) indices and one is a quad, the other has two triangles with
    # texture and normal references.
    path = tmp_path / "two.obj"
    path.write_text("\n".join([
        "# two parts", "mtllib parts.mtl",
        "o first", "g first_group", "usemtl red",
        "v 0 0 0", "v 1 0 0", "v 1 1 0", "v 0 1 0", "vt 0 0", "vn 0 0 1",
        "f 1/1/1 2/1/1 3/1/1", "f 1//1 3//1 4//1",
        "o second", "g second_group", "usemtl blue", "s off",
        "v 0 0 2", "v 2 0 2", "v 2 2 2", "v 0 2 2",
        "f -4 -3 -2 -1",
        "",
    ]))
    v, t = dr.read_obj(path)
    assert v.shape == (8, 3)
    assert t.tolist() == [[0, 1, 2], [0, 2, 3], [4, 5, 6], [4, 6, 7]]
    assert area(v, t) == pytest.approx(1.0 + 4.0)
    # Each part stays in its own plane: no triangle mixes the groups.
    assert set(np.unique(v[t][:, :, 2], axis=1).ravel().tolist()) == {0.0, 2.0}


def test_mesh_errors_name_the_file(tmp_path):
    bad = tmp_path / "bad.obj"
    bad.write_text("v 0 0 0\nf 1 2 3\n")
    with pytest.raises(ValueError, match="bad.obj:2"):
        dr.read_obj(bad)
    with pytest.raises(ValueError, match="unsupported mesh format"):
        dr.read_mesh(tmp_path / "x.dae")


# A two-link arm turning about z: a rod along x (a cylinder rotated by the
# collision origin), a mesh cube at its tip, and a forearm ending in a low
# sphere that lands on the base when the forearm folds back.
TOY_URDF = """<?xml version="1.0"?>
<robot name="toy">
  <link name="base">
    <collision><geometry><box size="0.2 0.2 0.1"/></geometry></collision>
  </link>
  <joint name="j1" type="revolute">
    <parent link="base"/><child link="arm"/>
    <origin xyz="0 0 0.1"/><axis xyz="0 0 1"/>
    <limit lower="-3" upper="3" effort="1" velocity="1"/>
  </joint>
  <link name="arm">
    <collision>
      <origin xyz="0.5 0 0" rpy="0 1.5707963267948966 0"/>
      <geometry><cylinder radius="0.02" length="0.8"/></geometry>
    </collision>
    <collision>
      <origin xyz="1.0 0 0"/>
      <geometry><mesh filename="package://toy/meshes/cube.stl" scale="0.1 0.1 0.1"/></geometry>
    </collision>
  </link>
  <joint name="j2" type="revolute">
    <parent link="arm"/><child link="fore"/>
    <origin xyz="1.0 0 0"/><axis xyz="0 0 1"/>
    <limit lower="-3.2" upper="3.2" effort="1" velocity="1"/>
  </joint>
  <link name="fore">
    <collision><origin xyz="0.92 0 -0.06"/><geometry><sphere radius="0.05"/></geometry></collision>
  </link>
</robot>
"""


@pytest.fixture
def toy(tmp_path):
    pkg = tmp_path / "share" / "toy"
    (pkg / "meshes").mkdir(parents=True)
    write_binary_stl(pkg / "meshes" / "cube.stl", CUBE_V, CUBE_T)
    (pkg / "toy.urdf").write_text(TOY_URDF)
    srdf = pkg / "toy.srdf"
    srdf.write_text('<robot name="toy"><disable_collisions link1="base" link2="arm"/></robot>')

    def make(**kwargs):
        kwargs.setdefault("package_dirs", [tmp_path / "share"])
        return dr.RobotModel(pkg / "toy.urdf", **kwargs)

    make.srdf = srdf
    return make


@pytest.mark.parametrize("centre, hit", [
    ([0.5, 0.0, 0.1], True),      # on the rod
    ([0.5, 0.065, 0.1], True),    # a full 0.1 edge reaches y = 0.015 < 0.02
    ([0.5, 0.075, 0.1], False),   # ... and y = 0.025 here: a half-size box would hit
    ([1.0, 0.0, 0.16], True),     # top of the 0.1 cube at the tip reaches z = 0.15
    ([1.0, 0.0, 0.21], False),
    ([1.92, 0.0, 0.1], True),     # forearm sphere
    ([1.92, 0.3, 0.1], False),
])
def test_boxes_hit_and_missed(toy, centre, hit):
    robot = toy()
    scene = dr.Scene()
    scene.add_box("box", [0.1, 0.1, 0.1], centre)
    report = dr.check_state(robot, [0.0, 0.0], scene)
    assert report.ok is not hit, report
    # Turned a quarter turn the arm points along y, away from every box.
    assert dr.check_state(robot, [math.pi / 2, 0.0], scene).ok


def test_thin_wall_between_waypoints(toy):
    robot = toy()
    scene = dr.Scene()
    # A 2 mm plate across the swing at 45 degrees, reached only by the rod.
    c, s = math.cos(math.pi / 8), math.sin(math.pi / 8)
    scene.add_box("wall", [0.3, 0.002, 0.05], ([0.5 * 0.7071, 0.5 * 0.7071, 0.1], [c, 0.0, 0.0, s]))
    path = [[0.0, 0.0], [math.pi / 2, 0.0]]
    assert dr.check_state(robot, path[0], scene).ok and dr.check_state(robot, path[1], scene).ok
    report = dr.check_path(robot, path, scene, step=0.005)
    assert not report.ok and report.index == 0
    assert report.pair == ("arm[0]", "wall")
    assert 0.4 < report.fraction < 0.5
    # A coarse step straddles it: the density is what finds it.
    assert dr.check_path(robot, path, scene, step=math.pi / 4 - 0.1).ok


def test_interpolation_bounds_every_joint_step():
    path = np.array([[0.0, 0.0], [0.1, -0.02], [0.1, -0.02], [0.1, 0.5]])
    qs, where = dr.interpolate(path, 0.005)
    assert np.max(np.abs(np.diff(qs, axis=0))) <= 0.005 + 1e-12
    np.testing.assert_allclose(qs[0], path[0])
    np.testing.assert_allclose(qs[-1], path[-1])
    assert where[0] == (0, 0.0) and where[-1] == (3, 0.0)
    assert len(where) == len(qs)


def test_joint_limits_are_named(toy):
    robot = toy()
    report = dr.check_path(robot, [[0.0, 0.0], [3.5, 0.0]])
    assert not report.ok and report.pair == ("j1", "joint limit")
    assert report.q[0] == pytest.approx(3.0, abs=0.006)
    assert dr.check_path(robot, [[0.0, 0.0], [3.5, 0.0]], limits=False).ok


def test_self_pairs_follow_the_srdf(toy):
    folded = [0.0, 3.14]  # forearm sphere back onto the base
    assert dr.check_state(toy(), folded).ok  # no SRDF: no self checks
    # Links joined by a joint are never paired (base-arm also disabled by the
    # SRDF): base-fore remains.
    for robot in (toy(srdf_path=toy.srdf), toy(self_collision=True)):
        pairs = {(robot.shape_link[a], robot.shape_link[b]) for a, b in robot.self_pairs}
        assert pairs == {("base", "fore")}
        report = dr.check_state(robot, folded)
        assert not report.ok and report.pair == ("base[0]", "fore[0]")
        assert dr.check_state(robot, [0.0, 0.0]).ok


def test_other_robot_is_an_obstacle_at_its_state(toy):
    robot = toy()
    other = toy(base_pose=([2.5, 0.0, 0.0], [0.0, 0.0, 0.0, 1.0]))  # facing back
    # Reaching towards each other, each forearm sphere lands on the other's rod.
    scene = dr.Scene()
    scene.add_robot("other", other, [0.0, 0.0])
    report = dr.check_state(robot, [0.0, 0.0], scene)
    assert not report.ok and report.pair[1].startswith("other/")
    assert set(dr.colliding_pairs(robot, [0.0, 0.0], scene)) == {
        ("arm[0]", "other/fore[0]"), ("fore[0]", "other/arm[0]")}
    # Turned away, the other robot is clear.
    scene = dr.Scene()
    scene.add_robot("other", other, [math.pi / 2, 0.0])
    assert dr.check_state(robot, [0.0, 0.0], scene).ok
