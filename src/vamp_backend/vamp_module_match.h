#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "vamp_backend/vamp_sphere_containment.h"

namespace qel {
template <typename S>
class ArticulationTpl;
}

namespace qel::vamp_backend {

class VampRobotInterface;

/// Why the robot module `module_key` does not stand for `articulation`, or
/// nothing when it does: the same planned joints in the same order, a
/// covered counterpart for every link with collision geometry, sphere
/// centres within vamp::robots::pose_tolerance of where pinocchio puts their
/// links at a handful of configurations, and every point of each link's
/// collision surface, placed as the articulation places it, proven at least
/// that tolerance inside the module's spheres for that link, at every level. Proofs are kept by a digest of the
/// module and the placed geometry, so the same robot is proven once. The
/// articulation is moved for the comparison and put back where it was.
std::optional<std::string> moduleMismatch(ArticulationTpl<double>& articulation,
                                          const VampRobotInterface& robot,
                                          const std::string& module_key);

/// Links (bits, by index into the module's cover().link_names) all of whose
/// inner spheres are proven inside the articulation's collision solids, as
/// it places them (see provenInside); 0 when the module has none. Kept like
/// the containment proofs.
std::uint64_t innerProvenLinks(ArticulationTpl<double>& articulation,
                               const VampRobotInterface& robot, const std::string& module_key);

/// Each covered link's collision shapes, placed as the articulation places
/// them in the frame of `frame_link`, the link whose frame holds its
/// spheres; empty when a link moves against that frame.
struct LinkShapes {
  std::string link, frame_link;
  std::vector<PlacedShape> shapes;
};
std::vector<LinkShapes> linkShapesInSphereFrames(ArticulationTpl<double>& articulation,
                                                const VampRobotInterface& robot,
                                                const std::string& module_key);

/// The registry key of the module that stands for `articulation` among
/// those registered under `robot_name` (or its stem): the first whose
/// checks hold. Otherwise `refusal` holds every module's reason in turn
/// (or the registry's when the name has no module).
struct ModuleChoice {
  std::string key;
  std::optional<std::string> refusal;
};
ModuleChoice chooseRobotModule(ArticulationTpl<double>& articulation,
                               const std::string& robot_name);

}  // namespace qel::vamp_backend
