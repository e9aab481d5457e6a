#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include <coal/collision_data.h>
#include <coal/collision_object.h>
#include <Eigen/Core>

#include "collision/allowed_collision_matrix.h"
#include "collision/body_pair_table.h"
#include "collision/coal_model_fwd.h"
#include "collision/coal_object.h"
#include "collision/collision_common.h"
#include "kinematics/pose.h"
#include "world/articulation.h"
#include "world/attached_body.h"
#include "world/scene_interface.h"

namespace coal {
class DynamicAABBTreeCollisionManager;
}

namespace qel {

/// The scene every planner looks at: named articulations (some of them
/// planned), named world objects, bodies attached to links, the allowed
/// collision matrix and a version number that rises with every scene edit.
///
/// Planned articulations and all attached bodies form the self side of every
/// query; unplanned articulations and unattached objects form the world.
/// No locks: const operations still move articulations and coal transforms,
/// so each thread works on its own copy.
template <typename S>
class PlanningWorldTpl : public SceneInterface {
 public:
  using Articulation = ArticulationTpl<S>;
  using ArticulationPtr = std::shared_ptr<Articulation>;
  using AttachedBody = AttachedBodyTpl<S>;
  using AttachedBodyPtr = std::shared_ptr<AttachedBody>;
  using COALObject = collision_detection::coal::COALObject<S>;
  using COALObjectPtr = std::shared_ptr<COALObject>;
  using COALModelPtr = std::shared_ptr<collision_detection::coal::COALModelTpl<S>>;
  using ACM = collision_detection::AllowedCollisionMatrix;
  using ACMPtr = std::shared_ptr<ACM>;
  using CollisionReport = collision_detection::CollisionReport;
  using DistanceReport = collision_detection::DistanceReport;
  using Vector3 = Eigen::Matrix<S, 3, 1>;
  using VectorX = Eigen::Matrix<S, Eigen::Dynamic, 1>;
  using PointMatrix = Eigen::Matrix<S, Eigen::Dynamic, 3>;

  // ---- construction (planning_world.cpp) ----
  PlanningWorldTpl();
  /// Every articulation becomes planned; clashing names get "_1", "_2", ...
  /// as keys while the articulations and objects keep their own names.
  PlanningWorldTpl(const std::vector<ArticulationPtr>& articulations,
                   const std::vector<COALObjectPtr>& objects);
  /// Deep copy: articulations, objects and attached bodies are cloned.
  PlanningWorldTpl(const PlanningWorldTpl& other);
  PlanningWorldTpl& operator=(const PlanningWorldTpl&) = delete;
  ~PlanningWorldTpl() override = default;

  // ---- articulations ----
  std::vector<std::string> getArticulationNames() const;
  /// Ascending name order, the order in which setQposAll splits its vector.
  std::vector<ArticulationPtr> getPlannedArticulations() const;
  ArticulationPtr getArticulation(const std::string& name) const;
  bool hasArticulation(const std::string& name) const;
  bool isArticulationPlanned(const std::string& name) const;
  /// `name`, or the first free `name` + "1", "2", ...
  std::string generateRobotName(const std::string& name) const;
  void addArticulation(const ArticulationPtr& articulation, bool planned = false,
                       const std::vector<std::string>& gripper_joint_names = {});
  bool removeArticulation(const std::string& name);
  void setArticulationPlanned(const std::string& name, bool planned);

  // ---- joint values ----
  /// Move-group values; a change of an unplanned articulation changes the scene.
  void setQpos(const std::string& name, const VectorX& qpos) const;
  /// One vector over all planned articulations in ascending name order.
  void setQposAll(const VectorX& state) const;
  std::vector<std::string> getGripperJointNames(const std::string& name) const;
  void setGripperQpos(const std::string& name, const VectorX& values) const;

  // ---- matrix and version ----
  /// The world's own matrix: edits through it change the world.
  const ACMPtr& getAllowedCollisionMatrix() const { return collision_matrix_; }
  void setAllowedCollision(const std::string& name1, const std::string& name2, bool allowed);
  uint64_t sceneVersion() const { return scene_version_; }

  // ---- scene objects (planning_world_objects.cpp) ----
  std::vector<std::string> getObjectNames() const;
  COALObjectPtr getObject(const std::string& name) const;
  bool hasObject(const std::string& name) const;
  /// Stores the object under its own name, replacing an unattached one.
  void addObject(const COALObjectPtr& object);
  /// Wraps the collision object at its current transform; a taken name is
  /// replaced by the first free name + "_1", "_2", ...
  void addObject(const std::string& name, const std::shared_ptr<::coal::CollisionObject>& object);
  /// size holds the full edge lengths.
  void addBox(const std::string& name, const Vector3& size, const Pose<S>& pose);
  void addSphere(const std::string& name, S radius, const Pose<S>& pose);
  /// length is the full length along the local z axis.
  void addCylinder(const std::string& name, S radius, S length, const Pose<S>& pose);
  void addMesh(const std::string& name, const std::string& mesh_path, const Vector3& scale,
               const Pose<S>& pose, bool convex = false);
  /// Triangles from the first three indices of every face.
  void addMesh(const std::string& name, const std::vector<Vector3>& vertices,
               const std::vector<std::vector<int>>& faces, const Vector3& scale,
               const Pose<S>& pose);
  /// Points in world coordinates, one per row, into an octree of that
  /// resolution, bounded by its occupied cells whole so that the broad phase
  /// sees every voxel; the name is made free as in addObject.
  void addPointCloud(const std::string& name, const PointMatrix& points, S resolution);
  /// Also detaches the object and drops its matrix entries.
  bool removeObject(const std::string& name);
  bool updateObjectPose(const std::string& name, const Pose<S>& pose);
  /// Gathers the model's link shapes (shared, at their current transforms)
  /// into `object`, named after the model.
  static void constructCOALObjectFromRobot(const COALModelPtr& model, const COALObjectPtr& object);

  // ---- attached bodies (planning_world_attach.cpp) ----
  bool isObjectAttached(const std::string& name) const;
  AttachedBodyPtr getAttachedObject(const std::string& name) const;
  /// Attaches an existing object where it stands.
  void attachObject(const std::string& name, const std::string& art_name, int link_id,
                    const std::vector<std::string>& touch_links);
  void attachObject(const std::string& name, const std::string& art_name, int link_id);
  /// Attaches an existing object at `pose` relative to the link.
  void attachObject(const std::string& name, const std::string& art_name, int link_id,
                    const Pose<S>& pose, const std::vector<std::string>& touch_links);
  void attachObject(const std::string& name, const std::string& art_name, int link_id,
                    const Pose<S>& pose);
  /// Replaces any object of that name by a new one over `geometry`, then
  /// attaches it at `pose` relative to the link.
  void attachObject(const std::string& name,
                    const std::shared_ptr<::coal::CollisionGeometry>& geometry,
                    const std::string& art_name, int link_id, const Pose<S>& pose,
                    const std::vector<std::string>& touch_links);
  void attachObject(const std::string& name,
                    const std::shared_ptr<::coal::CollisionGeometry>& geometry,
                    const std::string& art_name, int link_id, const Pose<S>& pose);
  /// Objects named art_name + "_" + link id + "_sphere" / "_box" / "_mesh".
  void attachSphere(S radius, const std::string& art_name, int link_id, const Pose<S>& pose);
  void attachBox(const Vector3& size, const std::string& art_name, int link_id,
                 const Pose<S>& pose);
  void attachMesh(const std::string& mesh_path, const std::string& art_name, int link_id,
                  const Pose<S>& pose, bool convex = false);
  bool detachObject(const std::string& name, bool also_remove = false);
  bool detachAllObjects(bool also_remove = false);
  void updateAttachedBodiesPose() const;
  void printAttachedBodyPose() const;

  // ---- collision queries (planning_world_collision.cpp) ----
  std::vector<CollisionReport> checkSelfCollision(
      const ::coal::CollisionRequest& request = ::coal::CollisionRequest(),
      std::vector<std::string> art_names = {}) const;
  /// An empty name means every planned articulation.
  std::vector<CollisionReport> checkRobotCollision(
      const ::coal::CollisionRequest& request = ::coal::CollisionRequest(),
      std::string art_name = "") const;
  std::vector<CollisionReport> checkCollision(
      const ::coal::CollisionRequest& request = ::coal::CollisionRequest(),
      std::string art_name = "", std::vector<std::string> other_art_names = {}) const;
  bool isStateColliding(std::string art_name = "") const;
  bool isRobotCollidingWithObjects(const std::string& art_name) const;
  /// Places the named articulation at `qpos` (move-group values) and tests
  /// its links against a sphere; no matrix is consulted.
  bool isRobotCollidingWithSphere(const std::string& art_name, const std::vector<S>& qpos,
                                  const Vector3& center, S radius) const;

  // ---- distance queries and printout (planning_world_distance.cpp) ----
  DistanceReport distanceSelf(
      const ::coal::DistanceRequest& request = ::coal::DistanceRequest()) const;
  DistanceReport distanceRobot(
      const ::coal::DistanceRequest& request = ::coal::DistanceRequest()) const;
  DistanceReport distance(const ::coal::DistanceRequest& request = ::coal::DistanceRequest()) const;
  S distanceToSelfCollision() const;
  S distanceToRobotCollision() const;
  S distanceToCollision() const;
  /// Prints one line per articulation (name, base pose, URDF path) on
  /// standard output; the arguments are unused and no file is written.
  void saveToYaml(const std::string& path,
                  const std::map<int, std::vector<std::vector<S>>>& trajectories) const;

 private:
  /// Throws when one of the articulation's link names is already used by
  /// another articulation of the world.
  void checkDistinctLinkNames(const char* operation, const Articulation& articulation,
                              const std::string& key) const;
  /// Throws before an add that would shadow the object an attached body holds.
  void refuseAttachedName(const char* operation, const std::string& name) const;
  /// Throws when `name` is a link name of an articulation: the broad phase
  /// skips pairs of equal names, so the link would never see the object.
  void refuseLinkName(const char* operation, const std::string& name) const;
  /// One yellow line on standard error for each of `names` that no link
  /// (prefixed), object or attached body of the world carries: its matrix
  /// entry has no effect until something of that name arrives.
  void warnUnknownCollisionNames(const char* operation,
                                 const std::vector<std::string>& names) const;
  /// `name`, or the first free `name` + "_1", "_2", ...
  std::string freeObjectName(const std::string& name) const;
  void storeObject(const COALObjectPtr& object);
  /// Validates the attach arguments and returns the carrying link's world pose.
  typename Pose<S>::Isometry3 checkAttachArguments(const std::string& name,
                                                   const std::string& art_name, int link_id,
                                                   bool object_must_exist) const;
  /// Every link of a planned articulation and every other attached body the
  /// attached object touches, each once.
  std::vector<std::string> detectTouchLinks(const std::string& name) const;
  void checkPlanned(const char* operation, const std::string& art_name) const;
  /// The broad phase over the world side of robot queries (unplanned
  /// articulations and unattached objects), rebuilt when the scene or the
  /// planned set changed and refitted otherwise.
  ::coal::DynamicAABBTreeCollisionManager& worldSideManager() const;
  /// The self checks; fills `reports` when given, else stops at the first
  /// contact. True when anything touches.
  bool selfQuery(const ::coal::CollisionRequest& request, std::vector<std::string> art_names,
                 std::vector<CollisionReport>* reports) const;
  /// The robot-against-world checks, likewise.
  bool robotQuery(const ::coal::CollisionRequest& request, const std::string& art_name,
                  std::vector<CollisionReport>* reports) const;

  std::unordered_map<std::string, ArticulationPtr> articulation_map_;
  std::unordered_map<std::string, COALObjectPtr> object_map_;
  std::map<std::string, ArticulationPtr> planned_articulation_map_;
  std::unordered_map<std::string, AttachedBodyPtr> attached_body_map_;
  ACMPtr collision_matrix_;
  mutable uint64_t scene_version_{0};
  // Rises when an articulation becomes planned or unplanned.
  uint64_t planned_revision_{0};
  mutable std::shared_ptr<::coal::DynamicAABBTreeCollisionManager> world_side_manager_;
  mutable uint64_t world_side_scene_version_{0};
  mutable uint64_t world_side_planned_revision_{0};
  // Body ids of the robot queries, made with the world-side manager: planned
  // links and attached bodies are the rows, the world side the rest.
  mutable collision_detection::coal::BodyPairTable robot_query_table_;
};

extern template class PlanningWorldTpl<double>;

template <typename S>
using PlanningWorldTplPtr = std::shared_ptr<PlanningWorldTpl<S>>;

using PlanningWorld = PlanningWorldTpl<double>;
using PlanningWorldPtr = std::shared_ptr<PlanningWorld>;
using PlanningWorldConstPtr = std::shared_ptr<const PlanningWorld>;

}  // namespace qel
