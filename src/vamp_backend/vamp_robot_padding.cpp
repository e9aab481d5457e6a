#include "vamp_backend/vamp_robot_padding.h"

#include <utility>

namespace qel::vamp_backend {

namespace {

struct LinkPad {
  std::string_view robot, link;
  float pad;
};

// Measured against the collision shapes the articulations load (the
// example-robot-data Panda and UR5, the shared Fetch): the largest distance
// of a point of the shape's surface (sampled 2 mm apart; faces of the coarse
// meshes reach far past their vertices) outside the union of its link's
// spheres, rounded up to the millimetre, plus 2 mm. A collision sphere (on
// Fetch's torso and head) gets what its nearest module sphere needs to hold
// it whole, plus 1 mm.
constexpr LinkPad kPads[] = {
    {"panda", "panda_link0", 0.085f},
    {"panda", "panda_link1", 0.040f},
    {"panda", "panda_link2", 0.040f},
    {"panda", "panda_link3", 0.035f},
    {"panda", "panda_link4", 0.035f},
    {"panda", "panda_link5", 0.065f},
    {"panda", "panda_link6", 0.024f},
    {"panda", "panda_link7", 0.010f},
    {"panda", "panda_hand", 0.013f},
    // The module's fingers sit 0.065 out, past the articulation's widest
    // opening (0.04): this covers the collision boxes down to closed fingers.
    {"panda", "panda_leftfinger", 0.072f},
    {"panda", "panda_rightfinger", 0.072f},
    {"ur5", "base_link", 0.033f},
    {"ur5", "shoulder_link", 0.014f},
    {"ur5", "upper_arm_link", 0.014f},
    {"ur5", "forearm_link", 0.032f},
    {"ur5", "wrist_1_link", 0.019f},
    {"ur5", "wrist_2_link", 0.018f},
    {"ur5", "wrist_3_link", 0.006f},
    {"fetch", "base_link", 0.061f},
    {"fetch", "torso_fixed_link", 0.025f},
    {"fetch", "torso_lift_link", 0.047f},
    {"fetch", "torso_lift_link_collision_2", 0.016f},
    {"fetch", "shoulder_pan_link", 0.041f},
    {"fetch", "shoulder_lift_link", 0.030f},
    {"fetch", "upperarm_roll_link", 0.023f},
    {"fetch", "elbow_flex_link", 0.035f},
    {"fetch", "forearm_roll_link", 0.036f},
    {"fetch", "wrist_flex_link", 0.023f},
    {"fetch", "wrist_roll_link", 0.002f},
    {"fetch", "gripper_link", 0.022f},
    {"fetch", "l_gripper_finger_link", 0.007f},
    {"fetch", "r_gripper_finger_link", 0.007f},
    {"fetch", "head_pan_link", 0.096f},
};

}  // namespace

float linkPadding(std::string_view robot, std::string_view link) {
  for (const auto& p : kPads)
    if (p.robot == robot && p.link == link) return p.pad;
  return 0.0f;
}

}  // namespace qel::vamp_backend
