import math
import pickle

import numpy as np
import pytest

import pyqel
from pyqel import GridConfig, OccupancyGrid, Pose, PlannerInterface


def small_config(**fields):
    config = GridConfig()
    for key, value in dict(size_x=1.0, size_y=1.0, size_z=1.0, resolution=0.05,
                           origin_x=-0.5, origin_y=-0.5, origin_z=0.0).items():
        setattr(config, key, value)
    for key, value in fields.items():
        setattr(config, key, value)
    return config


@pytest.fixture
def box_scene():
    pi = PlannerInterface(small_config())
    pi.add_box("box", [0.2, 0.2, 0.2], Pose([0.0, 0.0, 0.5]))
    return pi


def test_grid_config_defaults_and_fields():
    config = GridConfig()
    assert (config.size_x, config.size_y, config.size_z) == (2.0, 2.0, 2.0)
    assert config.resolution == 0.02
    assert (config.origin_x, config.origin_y, config.origin_z) == (-1.0, -1.0, 0.0)
    assert config.max_distance == 0.2
    assert config.ref_counted is True
    config.resolution = 0.05
    config.ref_counted = False
    assert config.resolution == 0.05 and config.ref_counted is False
    grid = PlannerInterface(config).get_grid()
    assert grid.resolution == 0.05
    assert GridConfig.__doc__ == "Configuration for the occupancy grid"
    with pytest.raises(TypeError):
        config.size_x = "big"


def test_default_facade_grid_geometry():
    grid = PlannerInterface().get_grid()
    assert isinstance(grid, OccupancyGrid)
    assert grid.origin == (-1.0, -1.0, 0.0)
    assert grid.size == (2.0, 2.0, 2.0)
    assert grid.bounds == ((-1.0, -1.0, 0.0), (1.0, 1.0, 2.0))
    assert grid.resolution == 0.02
    assert all(isinstance(n, int) and n >= 100 for n in grid.num_cells)
    assert grid.occupied_voxel_count == 0
    assert grid.reference_frame == ""
    grid.reference_frame = "world"
    assert grid.reference_frame == "world"
    for voxels in (grid.get_occupied_voxels(),
                   grid.get_occupied_voxels([0.0, 0.0, 1.0], 0.2),
                   grid.get_occupied_voxels(Pose([0.0, 0.0, 1.0]), [0.2, 0.2, 0.2])):
        assert voxels.shape == (0, 3) and voxels.dtype == np.float64


def test_occupancy_grid_has_no_python_constructor():
    with pytest.raises(TypeError):
        OccupancyGrid()
    assert OccupancyGrid.__doc__ == "Occupancy grid and distance field of the planning world"


def test_box_scene_queries(box_scene):
    grid = box_scene.get_grid()
    voxels = grid.get_occupied_voxels()
    assert voxels.shape[1] == 3 and len(voxels) > 0
    assert grid.occupied_voxel_count == len(voxels)
    # Boxes voxelise by their surface: every centre lies near the box faces.
    half = 0.1 + grid.resolution
    assert np.all(np.abs(voxels - [0.0, 0.0, 0.5]) <= half + 1e-9)
    for centre in voxels[:20]:
        assert grid.get_distance_from_point(*centre) == 0.0
        i, j, k = grid.world_to_grid(*centre)
        assert grid.get_cell_distance(i, j, k) == 0.0
        np.testing.assert_allclose(grid.grid_to_world(i, j, k), centre, atol=1e-9)
    # Away from the box the distance grows and is clamped.
    d = grid.get_distance_from_point(0.0, 0.0, 0.75)
    assert 0.0 < d <= 0.2 + 1e-9
    assert grid.get_squared_distance_from_point(0.0, 0.0, 0.75) == pytest.approx(d * d)
    assert grid.get_distance_from_point(0.0, 0.0, 0.72) < d
    near = grid.get_occupied_voxels([0.0, 0.0, 0.5], 0.15)
    assert 0 < len(near) <= len(voxels)
    inside_box = grid.get_occupied_voxels(Pose([0.0, 0.0, 0.5]), [0.3, 0.3, 0.3])
    assert len(inside_box) > 0
    far = grid.get_occupied_voxels(Pose([0.3, 0.3, 0.1]), [0.1, 0.1, 0.1])
    assert far.shape == (0, 3)


def test_grid_follows_the_scene_and_set_grid_leaves_it_stale(box_scene):
    grid = box_scene.get_grid()
    before = grid.occupied_voxel_count
    box_scene.add_sphere("ball", 0.05, Pose([-0.3, -0.3, 0.3]))
    assert grid.occupied_voxel_count > before
    box_scene.remove_object("ball")
    assert grid.occupied_voxel_count == before
    box_scene.update_object_pose("box", Pose([0.1, 0.1, 0.5]))
    moved = grid.get_occupied_voxels()
    assert grid.occupied_voxel_count == len(moved)
    assert np.mean(moved, axis=0) == pytest.approx([0.1, 0.1, 0.5], abs=0.03)
    box_scene.set_grid(small_config(resolution=0.025))
    new_grid = box_scene.get_grid()
    assert new_grid.resolution == 0.025 and grid.resolution == 0.05
    assert new_grid.occupied_voxel_count > 0
    old_count = grid.occupied_voxel_count
    box_scene.remove_object("box")
    assert new_grid.occupied_voxel_count == 0
    assert grid.occupied_voxel_count == old_count


def test_border_distances():
    grid = PlannerInterface(small_config()).get_grid()
    nx, ny, nz = grid.num_cells
    assert nx >= 11 and ny >= 11 and nz >= 11
    res = grid.resolution
    assert grid.get_cell_distance_to_border(0, 5, 5) == 0.0
    assert grid.get_cell_distance_to_border(nx - 1, 5, 5) == pytest.approx(res)
    assert grid.get_cell_distance_to_border(5, 5, 5) == pytest.approx(5 * res)
    assert grid.get_cell_distance_to_border(nx, 5, 5) == 0.0
    assert grid.get_cell_distance_to_border(-1, 5, 5) == 0.0
    i, j, k = grid.world_to_grid(0.0, 0.0, 0.5)
    assert grid.get_distance_to_border(0.0, 0.0, 0.5) == grid.get_cell_distance_to_border(i, j, k)
    assert grid.is_cell_in_bounds(0, 0, 0) and not grid.is_cell_in_bounds(nx, 0, 0)


def test_queries_outside_the_grid_do_not_raise():
    grid = PlannerInterface(small_config()).get_grid()
    outside = (5.0, -5.0, 9.0)
    assert grid.get_distance_to_border(*outside) == 0.0
    assert grid.is_in_bounds(*outside) is False
    assert grid.is_in_bounds(0.0, 0.0, 0.5) is True
    i, j, k = grid.world_to_grid(*outside)
    assert all(isinstance(v, int) for v in (i, j, k))
    assert i > grid.num_cells[0] and j < 0
    assert len(grid.grid_to_world(i, j, k)) == 3
    assert isinstance(grid.get_distance_from_point(*outside), float)
    assert isinstance(grid.get_cell_distance(-3, 400, 2), float)
    assert grid.world_to_grid(math.nan, math.inf, -math.inf) is not None
    assert grid.get_distance_from_point(math.nan, 0.0, 0.0) >= 0.0


@pytest.mark.parametrize("call, message", [
    (lambda g: g.get_occupied_voxels(Pose(), [0.1, 0.1]),
     "^get_occupied_voxels: dims must have exactly 3 elements$"),
    (lambda g: g.get_occupied_voxels(Pose(), [0.1, 0.1, 0.1, 0.1]),
     "^get_occupied_voxels: dims must have exactly 3 elements$"),
    (lambda g: g.get_occupied_voxels(Pose(), [0.1, math.nan, 0.1]), "dims"),
    (lambda g: g.get_occupied_voxels(Pose(), [1e9, 0.1, 0.1]), "dims"),
    (lambda g: g.get_occupied_voxels([0.0, 0.0, 0.5], math.inf), "radius"),
    (lambda g: g.get_occupied_voxels([0.0, 0.0, 0.5], 1e9), "radius"),
])
def test_voxel_query_errors_are_value_errors(call, message):
    grid = PlannerInterface(small_config()).get_grid()
    with pytest.raises(ValueError, match=message):
        call(grid)


def test_non_converting_arguments():
    grid = PlannerInterface(small_config()).get_grid()
    with pytest.raises(TypeError):
        grid.get_cell_distance(0.5, 0, 0)
    with pytest.raises(TypeError):
        grid.get_occupied_voxels([0.0, 0.0], 0.1)
    with pytest.raises(TypeError):
        grid.get_occupied_voxels("box", [0.1, 0.1, 0.1])
    with pytest.raises(AttributeError):
        grid.resolution = 0.1


def test_docstrings():
    G = OccupancyGrid
    assert G.origin.__doc__ == "World coordinates of the grid's minimum corner, as (x, y, z)"
    assert G.size.__doc__ == "Extent of the grid in meters, as (x, y, z)"
    assert G.bounds.__doc__ == (
        "Axis-aligned world bounds, as ((min_x, min_y, min_z), (max_x, max_y, max_z))")
    assert G.resolution.__doc__ == "Cell side length in meters"
    assert G.num_cells.__doc__ == "Number of cells along each axis, as (x, y, z)"
    assert G.occupied_voxel_count.__doc__ == "Number of cells currently marked occupied"
    assert G.reference_frame.__doc__ == "Name of the frame the grid is expressed in"
    doc = G.get_occupied_voxels.__doc__
    for text in ("Get every occupied voxel in the grid",
                 "Get the occupied voxels within an axis-aligned cube around a point",
                 "\t\t\t\t:param center: cube center [x, y, z]",
                 "\t\t\t\t:param radius: half the cube's side length, in meters",
                 "Get the occupied voxels within an oriented box",
                 "\t\t\t\t:param pose: pose of the box center",
                 "\t\t\t\t:param dims: full side lengths of the box [x, y, z]",
                 "\t\t\t\t:return: (N, 3) array of world-frame voxel centers"):
        assert text in doc
    assert doc.index("center: ") < doc.index("pose: ")
    assert ("Distance in meters from a world point to the nearest occupied cell\n"
            "\t\t\t\tClamped to the grid's max_distance.\n\t\t\t\t:param x: world x"
            in G.get_distance_from_point.__doc__)
    assert "\t\t\t\t:param i: cell index along x" in G.get_cell_distance.__doc__
    assert ":return: squared distance in meters^2" in G.get_squared_distance_from_point.__doc__
    assert "Returns 0.0 for a point outside the grid." in G.get_distance_to_border.__doc__
    assert "Returns 0.0 for a cell outside the grid." in G.get_cell_distance_to_border.__doc__
    assert "The result is not clamped -- it can be out of bounds." in G.world_to_grid.__doc__
    assert ":return: (x, y, z) in world coordinates" in G.grid_to_world.__doc__
    assert "Whether a world point falls inside the grid" in G.is_in_bounds.__doc__
    assert "Whether cell indices fall inside the grid" in G.is_cell_in_bounds.__doc__
    assert "get_distance_from_point(self: pyqel.OccupancyGrid, x: " in G.get_distance_from_point.__doc__
    assert "get_occupied_voxels(self: pyqel.OccupancyGrid, pose: pyqel.Pose, dims: " in doc
