/*
 * Keeps an occupancy grid in step with the voxel records of a scene's objects. A record stores the
 * very points that were put into the grid for it, so replacing or dropping it takes out those same
 * points instead of voxelising again. It also keeps the pose and the voxelizer, from which points
 * for another resolution can be made. A change of configuration takes two steps: `rebuild` makes
 * the new grid and points aside, then `adopt` swaps them in. `gridForMobileBase` only proposes a
 * larger configuration and leaves applying it to the caller.
 */
#include "planner_interface/object_grid.h"

#include <algorithm>
#include <cmath>
#include <sstream>
#include <stdexcept>

#include "grid/occupancy_grid.h"
#include "kinematics/pin_model.h"
#include "kinematics/utils.h"
#include "world/planning_world.h"

namespace qel {

namespace {

// Bigger grids than this (about 134 million cells, several GiB with the
// distance field) are refused when a mobile base would grow the grid.
constexpr double kMaxGrownGridCells = double(std::size_t(1) << 27);

std::shared_ptr<dova::OccupancyGrid> makeOccupancyGrid(const dova::GridConfig& c) {
  return std::make_shared<dova::OccupancyGrid>(c.size_x, c.size_y, c.size_z, c.resolution,
                                               c.origin_x, c.origin_y, c.origin_z, c.max_distance,
                                               c.ref_counted);
}

}  // namespace

ObjectGrid::ObjectGrid(const dova::GridConfig& config) {
  object_voxelizations_ = std::make_shared<ObjectVoxelizationMap>();
  object_voxelizations_->max_load_factor(1.0f);
  grid_config_ = config;
  occupancy_grid_ = makeOccupancyGrid(config);
}

// The caller shares ownership, so a record it holds outlives a drop, though its points are then no
// longer in the grid.
std::shared_ptr<ObjectGrid::ObjectVoxelization> ObjectGrid::find(const std::string& name) const {
  const auto it = object_voxelizations_->find(name);
  return it == object_voxelizations_->end() ? nullptr : it->second;
}

std::shared_ptr<ObjectGrid::ObjectVoxelization> ObjectGrid::makeObjectVoxelization(
    const Eigen::Isometry3d& pose, Voxelizer voxelizer) const {
  auto record = std::make_shared<ObjectVoxelization>();
  const double resolution = occupancy_grid_->getDistanceField()->resolution;
  // An empty voxelizer is refused before a record can hold it, because `rebuild` calls the stored
  // one again without a check.
  if (!voxelizer) throw std::bad_function_call();
  // Must run before the move below, which leaves `voxelizer` unusable.
  record->points = voxelizer(pose, resolution);
  record->pose = pose;
  record->voxelizer = std::move(voxelizer);
  return record;
}

void ObjectGrid::installObjectVoxelization(const std::string& name,
                                           std::shared_ptr<ObjectVoxelization> record) {
  // An object replaced under the same name must not leave its cells behind.
  auto& records = *object_voxelizations_;
  const auto it = records.find(name);
  if (it != records.end()) {
    // The old points go out before the new ones go in: when an object moves a little, both sets
    // share cells, and removing last could take away cells the new record needs.
    occupancy_grid_->removePointsFromField(it->second->points);
    occupancy_grid_->addPointsToField(record->points);
    it->second = std::move(record);
    return;
  }
  occupancy_grid_->addPointsToField(record->points);
  records.emplace(name, std::move(record));
}

bool ObjectGrid::dropObjectVoxelization(const std::string& name) {
  const auto it = object_voxelizations_->find(name);
  if (it == object_voxelizations_->end()) return false;
  occupancy_grid_->removePointsFromField(it->second->points);
  object_voxelizations_->erase(it);
  return true;
}

void ObjectGrid::dropObjectsMissingFrom(const PlanningWorldTpl<double>& world) {
  // Names are gathered first because a drop erases from the map being walked, which would
  // invalidate the loop's iterator.
  std::vector<std::string> gone;
  for (const auto& entry : *object_voxelizations_) {
    if (!world.hasObject(entry.first)) gone.push_back(entry.first);
  }
  for (const auto& name : gone) dropObjectVoxelization(name);
}

std::optional<dova::GridConfig> ObjectGrid::gridForMobileBase(
    const ArticulationTpl<double>& articulation) const {
  const auto types = articulation.getMoveGroupJointTypes();
  // A mobile base is recognised by two leading prismatic joints with at least one more joint
  // behind them; a group of just two joints does not count.
  if (types.size() <= 2 || !utils::isPrismaticJointType(types[0]) ||
      !utils::isPrismaticJointType(types[1])) {
    return std::nullopt;
  }
  const auto& model = articulation.getPinocchioModel();
  if (!model) return std::nullopt;
  const auto limits = model->getJointsPositionLimits(true);
  const std::vector<std::size_t> indices = articulation.getMoveGroupJointIndices();
  if (indices.size() < 2 || indices[0] >= limits.size() || indices[1] >= limits.size()) {
    return std::nullopt;
  }
  const auto& l0 = limits[indices[0]];
  const auto& l1 = limits[indices[1]];
  if (l0.rows() < 1 || l1.rows() < 1) return std::nullopt;
  const Eigen::Vector3d base = articulation.getBaseIsometry().translation();
  // The area is the base's reach plus 1.5 on each side: a base at x = 0 with limits -5 and 5 gives
  // -6.5 to 6.5.
  const double xmin = base.x() + l0(0, 0) - 1.5;
  const double xmax = base.x() + l0(0, 1) + 1.5;
  const double ymin = base.y() + l1(0, 0) - 1.5;
  const double ymax = base.y() + l1(0, 1) + 1.5;
  for (double v : {xmin, xmax, ymin, ymax}) {
    if (!std::isfinite(v)) return std::nullopt;  // an unbounded base joint
  }
  const dova::GridConfig& g = grid_config_;
  const bool covered = g.origin_x <= xmin && g.origin_x + g.size_x >= xmax && g.origin_y <= ymin &&
                       g.origin_y + g.size_y >= ymax && g.origin_z + g.size_z >= 2.5;
  if (covered) return std::nullopt;

  dova::GridConfig c = g;
  // The result is the union of the old box and the needed one, so no covered space is lost. An old
  // x range of -1 to 1 and a need of -6.5 to 6.5 give origin -6.5 and size 13.
  c.origin_x = xmin < g.origin_x ? xmin : g.origin_x;
  c.size_x = std::max(g.origin_x + g.size_x, xmax) - c.origin_x;
  c.origin_y = g.origin_y > ymin ? ymin : g.origin_y;
  c.size_y = std::max(g.origin_y + g.size_y, ymax) - c.origin_y;
  c.origin_z = g.origin_z > 0.0 ? 0.0 : g.origin_z;
  c.size_z = std::max(g.origin_z + g.size_z, 2.5) - c.origin_z;
  if (g.resolution < 0.05) c.resolution = 0.05;

  // Counted in double, so a huge size cannot overflow an integer. A box of 13 x 13 x 2.5 at 0.05
  // gives 262 * 262 * 52, about 3.6 million cells.
  double cells = 1.0;
  for (double size : {c.size_x, c.size_y, c.size_z}) cells *= std::ceil(size / c.resolution) + 2.0;
  // The negated comparison also refuses a NaN count, which a plain `cells > limit` would let
  // through.
  if (!(std::isfinite(c.size_x) && std::isfinite(c.size_y) && std::isfinite(c.size_z)) ||
      !(cells <= kMaxGrownGridCells)) {
    std::ostringstream msg;
    msg << "addArticulation: the mobile base of '" << articulation.getName()
        << "' would need an occupancy grid of " << c.size_x << " x " << c.size_y << " x "
        << c.size_z << " m at " << c.resolution << " m (" << cells << " cells), more than the "
        << kMaxGrownGridCells
        << " cells allowed; narrow its base joint limits, or construct the PlannerInterface "
           "with a GridConfig and add the articulation unplanned.";
    throw std::runtime_error(msg.str());
  }
  return c;
}

ObjectGrid::Rebuilt ObjectGrid::rebuild(const dova::GridConfig& config) const {
  Rebuilt out;
  out.config = config;
  out.grid = makeOccupancyGrid(config);
  const double resolution = config.resolution;
  out.points.reserve(object_voxelizations_->size());
  for (const auto& entry : *object_voxelizations_) {
    ObjectVoxelization& record = *entry.second;
    // The raw pointer is valid only while the map keeps the record, so no record may be dropped or
    // replaced between this call and `adopt`.
    out.points.emplace_back(&record, record.voxelizer(record.pose, resolution));
  }
  return out;
}

void ObjectGrid::adopt(Rebuilt rebuilt) {
  grid_config_ = rebuilt.config;
  occupancy_grid_ = std::move(rebuilt.grid);
  for (auto& [record, points] : rebuilt.points) {
    // The record takes the new points before they enter the grid, so a later removal takes out
    // what was added here and not points of the old resolution.
    record->points = std::move(points);
    occupancy_grid_->addPointsToField(record->points);
  }
}

void ObjectGrid::clear() {
  // Resetting the whole grid makes removal record by record needless; the configuration stays for
  // later objects.
  occupancy_grid_->reset();
  object_voxelizations_->clear();
}

void ObjectGrid::release() {
  // Both pointers are null from here on, so methods that dereference them must not be called
  // afterwards.
  object_voxelizations_.reset();
  occupancy_grid_.reset();
}

}  // namespace qel
