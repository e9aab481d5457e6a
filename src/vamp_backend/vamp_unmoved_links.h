#pragma once

#include <cstdint>
#include <string>

namespace qel {
template <typename S>
class PlanningWorldTpl;
}

namespace qel::vamp_backend {

class VampRobotInterface;

/// The links of the robot module (bit l for link l of its cover, the first
/// 64) that no planned joint of the articulation moves and whose collision
/// geometry, where it stands, touches nothing the module's environment is
/// made from: the world's objects, every other articulation, and the bodies
/// attached to them. Decided by coal on the meshes. Such a link is free at
/// every state of a plan while the scene stands still, so its spheres, which
/// reach up to the cover's tolerance beyond its shape, need not be tested
/// against the obstacles.
std::uint64_t unmovedFreeLinks(const PlanningWorldTpl<double>& world,
                               const std::string& articulation_name,
                               const VampRobotInterface& robot);

}  // namespace qel::vamp_backend
