#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <vector>

namespace qel::vamp_backend {

class VampRobotInterface;

/// How far and how finely a plan's end is walked out of the room the
/// spheres leave it, and what counts as room.
struct EndEscapeLimits {
  // Hand walks: straight lines of the hand, its orientation held.
  double hand_step = 0.01;   // metres per step
  double hand_reach = 0.3;   // metres along one direction at most
  // Joint walks, the last resort: seeded directions in joint space.
  double joint_step = 0.05;  // radians per step
  double joint_reach = 0.8;  // radians along one direction at most
  int joint_directions = 16;
  // A state has room when at least `room_share` of `room_probes` seeded
  // motions of `room_step` radians out of it (those inside the joint
  // limits) are free on the spheres: a tree rooted there can grow.
  double room_step = 0.25;
  int room_probes = 16;
  double room_share = 0.25;
};

/// A way out of an end q: the states after q, in order, each reached from
/// the one before (q first) by a motion `certified` accepts.
struct EndEscape {
  std::vector<std::vector<double>> way;  // empty: q is kept as it is
  /// The way's last state (q for an empty way) has room, as the limits say.
  bool roomy = false;
};

/// The motion a -> b, both ends included, on the spheres with coal
/// confirming what they refuse.
using CertifiedMotion =
    std::function<bool(const std::vector<double>& a, const std::vector<double>& b)>;

/// A certified way from q to a state that is free on the spheres and has
/// room. Grasps sit a centimetre or two from a shelf or the object, where
/// the spheres refuse most steps near q, so the hand is first walked
/// straight along each axis of its own frame (the axis the last joint turns
/// about, the approach, first) and then up and down, in small steps; then
/// the joints along seeded directions. A way that reaches room is returned
/// at once. Failing that, a q free on the spheres is kept as it is, and a
/// q they refuse takes the shortest way found to a state they call free;
/// none: nullopt. q is a joint vector of the robot's dimension.
std::optional<EndEscape> escapeEnd(const VampRobotInterface& robot,
                                   const CertifiedMotion& certified,
                                   const std::vector<double>& q,
                                   const EndEscapeLimits& limits = {});

/// Whether q has room as `limits` says, on the spheres alone.
bool hasRoom(const VampRobotInterface& robot, const std::vector<double>& q,
             const EndEscapeLimits& limits = {});

}  // namespace qel::vamp_backend
