#include "vamp_backend/vamp_robot_padding.h"

#include <utility>

namespace qel::vamp_backend {

namespace {

struct LinkPad {
  std::string_view robot, link;
  float pad;
};

// Measured against the collision meshes the articulations load (the
// example-robot-data Panda and UR5, the shared Fetch): the largest distance
// of a mesh vertex outside the union of its link's spheres, rounded up to
// the millimetre, plus 2 mm for face points between vertices.
constexpr LinkPad kPads[] = {
    {"panda", "panda_link0", 0.085f},
    {"panda", "panda_link1", 0.005f},
    {"panda", "panda_link2", 0.005f},
    {"panda", "panda_link3", 0.008f},
    {"panda", "panda_link4", 0.007f},
    {"panda", "panda_link5", 0.010f},
    {"panda", "panda_link6", 0.021f},
    {"panda", "panda_link7", 0.010f},
    {"panda", "panda_hand", 0.012f},
    {"panda", "panda_leftfinger", 0.017f},
    {"panda", "panda_rightfinger", 0.017f},
    {"fetch", "base_link", 0.059f},
    {"fetch", "torso_fixed_link", 0.025f},
    {"fetch", "torso_lift_link", 0.047f},
    {"fetch", "shoulder_pan_link", 0.019f},
    {"fetch", "shoulder_lift_link", 0.019f},
    {"fetch", "upperarm_roll_link", 0.013f},
    {"fetch", "elbow_flex_link", 0.026f},
    {"fetch", "forearm_roll_link", 0.017f},
    {"fetch", "wrist_flex_link", 0.023f},
    {"fetch", "wrist_roll_link", 0.002f},
    {"fetch", "gripper_link", 0.022f},
    {"fetch", "l_gripper_finger_link", 0.007f},
    {"fetch", "r_gripper_finger_link", 0.007f},
    // Not measured (its mesh is not listed under its own name): an estimate.
    {"fetch", "head_pan_link", 0.030f},
    {"fetch", "head_tilt_link", 0.030f},
};

}  // namespace

float linkPadding(std::string_view robot, std::string_view link) {
  for (const auto& p : kPads)
    if (p.robot == robot && p.link == link) return p.pad;
  return 0.0f;
}

}  // namespace qel::vamp_backend
