/*
 * Exposes the occupancy grid and its configuration to Python. bindGrid creates the class object
 * once and passes it to helpers that each add one group of members. Geometry, distance and cell
 * queries go to the grid's distance field, while voxel lists, the occupied count and the frame
 * name come from the grid itself. C++ calls that fill output arguments are wrapped to return
 * tuples or arrays. The frame name is the one property of the grid that Python can assign.
 */
#include <algorithm>
#include <stdexcept>
#include <vector>

#include <pybind11/eigen.h>
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "grid/distance_map_interface.h"
#include "grid/grid_config.h"
#include "grid/occupancy_grid.h"
#include "python/bindings.h"
#include "python/conversions.h"

namespace qel::python {

namespace {

using Grid = dova::OccupancyGrid;

// The pointer is dereferenced without a null test, so the grid must already have a distance field.
// Callers use the reference within a single call and do not keep it.
const dova::DistanceMapInterface& field(const Grid& grid) { return *grid.getDistanceField(); }

// The last cell along an axis is one cell from its face, the first zero.
double cellDistanceToBorder(const dova::DistanceMapInterface& df, int i, int j, int k) {
  // Must come before the minimum: an index of -1 would otherwise give a negative distance.
  if (!df.isCellInBounds(i, j, k)) return 0.0;
  // Counts whole cells to the nearest of the six faces. In a 10 x 10 x 10 grid, cell (9, 5, 5)
  // gives min(9, 1, 5, 5, 5, 5) = 1, so at a resolution of 0.05 the result is 0.05. Cell (0, 5, 5)
  // gives 0.
  const int m = std::min({i, df.numCellsX() - i, j, df.numCellsY() - j, k, df.numCellsZ() - k});
  return df.resolution * m;
}

// These are macros rather than constants because the docstrings below are joined from adjacent
// string literals, which the language does only for literal tokens.
#define QEL_XYZ_PARAMS          \
  "\t\t\t\t:param x: world x\n" \
  "\t\t\t\t:param y: world y\n" \
  "\t\t\t\t:param z: world z\n"
#define QEL_IJK_PARAMS                     \
  "\t\t\t\t:param i: cell index along x\n" \
  "\t\t\t\t:param j: cell index along y\n" \
  "\t\t\t\t:param k: cell index along z\n"
#define QEL_VOXELS_RETURN "\t\t\t\t:return: (N, 3) array of world-frame voxel centers"

using GridClass = py::class_<Grid, std::shared_ptr<Grid>>;

void bindGridConfig(py::module_& m) {
  py::class_<dova::GridConfig> config(m, "GridConfig", "Configuration for the occupancy grid");
  setPublicModule(config);
  refusePickling(config);
  // Python creates a default configuration and then sets its fields. The members are bound
  // directly, so an assignment is stored without a check on its value or on how it fits the
  // others.
  config.def(py::init<>())
      .def_readwrite("size_x", &dova::GridConfig::size_x)
      .def_readwrite("size_y", &dova::GridConfig::size_y)
      .def_readwrite("size_z", &dova::GridConfig::size_z)
      .def_readwrite("resolution", &dova::GridConfig::resolution)
      .def_readwrite("origin_x", &dova::GridConfig::origin_x)
      .def_readwrite("origin_y", &dova::GridConfig::origin_y)
      .def_readwrite("origin_z", &dova::GridConfig::origin_z)
      .def_readwrite("max_distance", &dova::GridConfig::max_distance)
      .def_readwrite("ref_counted", &dova::GridConfig::ref_counted);
}

// Where the grid lies, how fine it is and how full.
void bindGridExtent(GridClass& grid) {
  // The geometry properties return plain tuples and numbers read at the time of access. A tuple
  // kept by Python does not follow later changes to the grid.
  grid.def_property_readonly(
          "origin",
          [](const Grid& g) {
            const auto& df = field(g);
            return py::make_tuple(df.origin_x, df.origin_y, df.origin_z);
          },
          "World coordinates of the grid's minimum corner, as (x, y, z)")
      .def_property_readonly(
          "size",
          [](const Grid& g) {
            const auto& df = field(g);
            return py::make_tuple(df.size_x, df.size_y, df.size_z);
          },
          "Extent of the grid in meters, as (x, y, z)")
      .def_property_readonly(
          "bounds",
          [](const Grid& g) {
            const auto& df = field(g);
            // The field stores a corner and an extent, so the upper corner is their sum: origin
            // (-1, -1, 0) with size (2, 2, 1) gives ((-1, -1, 0), (1, 1, 1)).
            return py::make_tuple(py::make_tuple(df.origin_x, df.origin_y, df.origin_z),
                                  py::make_tuple(df.origin_x + df.size_x, df.origin_y + df.size_y,
                                                 df.origin_z + df.size_z));
          },
          "Axis-aligned world bounds, as ((min_x, min_y, min_z), (max_x, max_y, max_z))")
      .def_property_readonly(
          "resolution", [](const Grid& g) { return field(g).resolution; },
          "Cell side length in meters")
      .def_property_readonly(
          "num_cells",
          [](const Grid& g) {
            const auto& df = field(g);
            // Taken from the field's own counts instead of dividing size by resolution, so no
            // second rounding rule can disagree with the indices the field accepts.
            return py::make_tuple(df.numCellsX(), df.numCellsY(), df.numCellsZ());
          },
          "Number of cells along each axis, as (x, y, z)")
      .def_property_readonly(
          "occupied_voxel_count", [](const Grid& g) { return g.getOccupiedVoxelCount(); },
          "Number of cells currently marked occupied")
      .def_property(
          "reference_frame", [](const Grid& g) { return g.getReferenceFrame(); },
          [](Grid& g, const std::string& frame) { g.setReferenceFrame(frame); },
          "Name of the frame the grid is expressed in");
}

void bindOccupiedVoxels(GridClass& grid) {
  // Three overloads share this name, and pybind11 picks the first whose arguments convert. A call
  // with no arguments fits only the first form; a pose with a list of dims fails the second,
  // because a list does not convert to the floating-point radius, and goes on to the third.
  grid.def(
          "get_occupied_voxels",
          [](const Grid& g) {
            std::vector<Eigen::Vector3d> points;
            g.getOccupiedVoxels(points);
            return pointsToArray(points);
          },
          "Get every occupied voxel in the grid\n" QEL_VOXELS_RETURN)
      .def(
          "get_occupied_voxels",
          [](const Grid& g, const Eigen::Vector3d& center, double radius) {
            std::vector<Eigen::Vector3d> points;
            // The radius is half a side, while the box overload takes full sides, so a radius of
            // 0.5 corresponds to dims of [1, 1, 1].
            g.getOccupiedVoxels(center.x(), center.y(), center.z(), radius, points);
            return pointsToArray(points);
          },
          py::arg("center"), py::arg("radius"),
          "Get the occupied voxels within an axis-aligned cube around a point\n"
          "\t\t\t\t:param center: cube center [x, y, z]\n"
          "\t\t\t\t:param radius: half the cube's side length, in meters\n" QEL_VOXELS_RETURN)
      .def(
          "get_occupied_voxels",
          [](const Grid& g, const PoseD& pose, const std::vector<double>& dims) {
            // A std::vector accepts a list of whatever length, so the count has to be tested
            // before the box query uses it. Python sees the exception as a ValueError.
            if (dims.size() != 3) {
              throw std::invalid_argument("get_occupied_voxels: dims must have exactly 3 elements");
            }
            std::vector<Eigen::Vector3d> points;
            g.getOccupiedVoxels(Eigen::Isometry3d(pose.toIsometry()), dims, points);
            return pointsToArray(points);
          },
          py::arg("pose"), py::arg("dims"),
          "Get the occupied voxels within an oriented box\n"
          "\t\t\t\t:param pose: pose of the box center\n"
          "\t\t\t\t:param dims: full side lengths of the box [x, y, z]\n" QEL_VOXELS_RETURN);
}

// Distances to the nearest occupied cell and to the grid's faces.
void bindDistances(GridClass& grid) {
  // The three obstacle queries forward straight to the field, which decides the answer for places
  // outside the grid. The two border queries settle that case themselves, through
  // cellDistanceToBorder.
  grid.def(
          "get_distance_from_point",
          [](const Grid& g, double x, double y, double z) {
            return field(g).getDistanceFromPoint(x, y, z);
          },
          py::arg("x"), py::arg("y"), py::arg("z"),
          "Distance in meters from a world point to the nearest occupied cell\n"
          "\t\t\t\tClamped to the grid's max_distance.\n" QEL_XYZ_PARAMS
          "\t\t\t\t:return: distance in meters")
      .def(
          "get_cell_distance",
          [](const Grid& g, int i, int j, int k) { return field(g).getCellDistance(i, j, k); },
          py::arg("i"), py::arg("j"), py::arg("k"),
          "Distance in meters from a cell to the nearest occupied cell\n" QEL_IJK_PARAMS
          "\t\t\t\t:return: distance in meters")
      .def(
          "get_squared_distance_from_point",
          [](const Grid& g, double x, double y, double z) {
            // Thresholds must be squared too: a clearance of 0.2 m compares as 0.04 here.
            return field(g).getSquaredDistanceFromPoint(x, y, z);
          },
          py::arg("x"), py::arg("y"), py::arg("z"),
          "Squared distance from a world point to the nearest occupied cell\n" QEL_XYZ_PARAMS
          "\t\t\t\t:return: squared distance in meters^2")
      .def(
          "get_distance_to_border",
          [](const Grid& g, double x, double y, double z) {
            const auto& df = field(g);
            int i, j, k;
            // The point is reduced to its cell first, so points within one cell share an answer,
            // and the result is a whole multiple of the resolution. A point in the first cell
            // along an axis gives 0.0, just like a point outside; use is_in_bounds to tell the two
            // apart.
            df.worldToGrid(x, y, z, i, j, k);
            return cellDistanceToBorder(df, i, j, k);
          },
          py::arg("x"), py::arg("y"), py::arg("z"),
          "Distance in meters from a world point to the nearest grid face\n"
          "\t\t\t\tReturns 0.0 for a point outside the grid.\n" QEL_XYZ_PARAMS
          "\t\t\t\t:return: distance in meters")
      .def(
          "get_cell_distance_to_border",
          [](const Grid& g, int i, int j, int k) {
            // Uses the same helper as the world-point form, so indices obtained from world_to_grid
            // give the same distance as the point they came from.
            return cellDistanceToBorder(field(g), i, j, k);
          },
          py::arg("i"), py::arg("j"), py::arg("k"),
          "Distance in meters from a cell to the nearest grid face\n"
          "\t\t\t\tReturns 0.0 for a cell outside the grid.\n" QEL_IJK_PARAMS
          "\t\t\t\t:return: distance in meters");
}

// Between world points and cell indices.
void bindCellConversions(GridClass& grid) {
  grid.def(
          "grid_to_world",
          [](const Grid& g, int i, int j, int k) {
            double x, y, z;
            // Feeding the result of world_to_grid in here yields the center of the cell, not the
            // original point, so a round trip loses the position within the cell.
            field(g).gridToWorld(i, j, k, x, y, z);
            return py::make_tuple(x, y, z);
          },
          py::arg("i"), py::arg("j"), py::arg("k"),
          "Convert cell indices to the world coordinates of the cell center\n" QEL_IJK_PARAMS
          "\t\t\t\t:return: (x, y, z) in world coordinates")
      .def(
          "world_to_grid",
          [](const Grid& g, double x, double y, double z) {
            int i, j, k;
            // Check the indices with is_cell_in_bounds before relying on them, as a point outside
            // the grid still yields a tuple.
            field(g).worldToGrid(x, y, z, i, j, k);
            return py::make_tuple(i, j, k);
          },
          py::arg("x"), py::arg("y"), py::arg("z"),
          "Convert world coordinates to the indices of the containing cell\n"
          "\t\t\t\tThe result is not clamped -- it can be out of bounds.\n" QEL_XYZ_PARAMS
          "\t\t\t\t:return: (i, j, k) cell indices")
      .def(
          "is_in_bounds",
          [](const Grid& g, double x, double y, double z) {
            const auto& df = field(g);
            int i, j, k;
            // Does the same conversion as world_to_grid and the same test as is_cell_in_bounds, so
            // the answer agrees with calling those two in turn.
            df.worldToGrid(x, y, z, i, j, k);
            return df.isCellInBounds(i, j, k);
          },
          py::arg("x"), py::arg("y"), py::arg("z"),
          "Whether a world point falls inside the grid\n" QEL_XYZ_PARAMS
          "\t\t\t\t:return: True if inside")
      .def(
          "is_cell_in_bounds",
          [](const Grid& g, int i, int j, int k) { return field(g).isCellInBounds(i, j, k); },
          py::arg("i"), py::arg("j"), py::arg("k"),
          "Whether cell indices fall inside the grid\n" QEL_IJK_PARAMS
          "\t\t\t\t:return: True if inside");
}

}  // namespace

void bindGrid(py::module_& m) {
  bindGridConfig(m);
  // No constructor is registered, so Python code cannot create a grid and has to receive one from
  // C++. With the shared pointer holder, a grid handed over as a shared pointer stays alive while
  // Python still refers to it.
  GridClass grid(m, "OccupancyGrid", "Occupancy grid and distance field of the planning world");
  setPublicModule(grid);
  refusePickling(grid);
  // The helpers add to the class object in place and do not depend on one another, so a new group
  // of methods can go in at this point in the sequence.
  bindGridExtent(grid);
  bindOccupiedVoxels(grid);
  bindDistances(grid);
  bindCellConversions(grid);
}

}  // namespace qel::python
