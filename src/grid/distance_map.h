#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include <Eigen/Core>

#include "grid/distance_map_interface.h"
#include "grid/neighbor_update_list.h"

namespace dova {

// Incremental distance field over a padded cell array. The metric comes from
// Derived::distance(n, c): the squared distance between cell n and c's
// nearest obstacle. Changes are propagated in order of increasing squared
// distance through a bucket queue, each cell only towards the neighbours its
// direction code selects. The algorithm lives in distance_map_impl.h and is
// instantiated once per metric.
template <typename Derived>
class DistanceMap : public DistanceMapInterface {
 public:
  struct Cell {
    int x, y, z;   // padded coordinates
    int dist;      // settled squared distance (cells^2)
    int dist_new;  // tentative squared distance
    Cell* obs;     // nearest obstacle; null = none; an obstacle points to itself
    int bucket;    // bucket holding the cell, -1 = not queued
    int dir;       // direction code selecting the update range
    int pos;       // index inside its bucket
  };

  // Largest reach in cells for which every squared distance a pass can form,
  // (reach + 2)^2, still fits the int tables.
  static constexpr int kMaxReachCells = 46338;

  DistanceMap(double origin_x, double origin_y, double origin_z, double size_x, double size_y,
              double size_z, double resolution, double max_distance);
  DistanceMap(const DistanceMap& other);
  DistanceMap& operator=(const DistanceMap&) = delete;
  ~DistanceMap() override = default;

  void addPointsToField(const std::vector<Eigen::Vector3d>& points) override;
  void removePointsFromField(const std::vector<Eigen::Vector3d>& points) override;
  void updatePointsInField(const std::vector<Eigen::Vector3d>& old_points,
                           const std::vector<Eigen::Vector3d>& new_points) override;
  void reset() override;

  int numCellsX() const override;
  int numCellsY() const override;
  int numCellsZ() const override;
  double getMaxDistance() const override;

  double getDistanceFromPoint(double x, double y, double z) const override;
  double getCellDistance(int x, int y, int z) const override;

  void gridToWorld(int x, int y, int z, double& wx, double& wy, double& wz) const override;
  void worldToGrid(double wx, double wy, double wz, int& x, int& y, int& z) const override;
  bool isCellInBounds(int x, int y, int z) const override;

 protected:
  Cell& cellAt(std::size_t x, std::size_t y, std::size_t z) const {
    return cells_[(x * ny_ + y) * nz_ + z];
  }

  // Copy of a cell offering its obstacle, pointing at a local copy of that
  // obstacle: the obstacle does not change while it is offered, and the
  // copies keep its coordinates out of reach of the stores to neighbours.
  struct Offer {
    explicit Offer(const Cell& c) : obstacle(*c.obs), cell(c) { cell.obs = &obstacle; }
    Offer(const Offer&) = delete;
    Offer& operator=(const Offer&) = delete;
    Cell obstacle;
    Cell cell;
  };

  void initInteriorCells();
  void seedBorder();
  void bucketInsert(Cell* c);
  Cell* popNext();
  void lowerPass();
  void updatePass();
  void removalPass();
  Cell* recomputeCell(Cell* c);
  void clearObstacle(Cell* c);
  void makeObstacle(Cell* c);
  // Padded flat index of an interior point, or false when the point lies outside.
  bool interiorCellOf(const Eigen::Vector3d& p, std::size_t& flat) const;

  std::unique_ptr<Cell[]> cells_;
  std::size_t nx_ = 0;
  std::size_t ny_ = 0;
  std::size_t nz_ = 0;
  double max_distance_ = 0.0;
  double inverse_resolution_ = 0.0;
  std::int32_t dmax_ = 0;
  std::int32_t dmax_sqrd_ = 0;
  std::int32_t cursor_ = 0;
  NeighborOffsets neighbors_{};
  NeighborUpdateList update_list_{};
  NeighborUpdateRanges update_ranges_{};
  std::array<std::int32_t, kNeighborUpdateEntries> cell_steps_{};
  std::array<std::int32_t, kNeighborUpdateEntries> direction_codes_{};
  std::vector<double> sqrt_table_;
  std::vector<std::vector<Cell*>> buckets_;
  std::vector<Cell*> removal_stack_;
};

}  // namespace dova
