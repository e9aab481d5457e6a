/*
 * Finds where robot arms overlap, treating each arm as a set of spheres in the world. A check
 * places every arm's spheres from its configuration and base pose, adds those of what it carries,
 * then compares the arms pair by pair, passing over allowlisted sphere pairs. One query collects
 * all overlaps; the other rejects distant arms by bounding boxes and stops at the first hit. The
 * constructor validates the arms and fixes their order, so one index means the same arm in the arm
 * list, the configurations and the sphere sets. The allowlist is keyed by arm name and sphere
 * index instead, independent of that order.
 */
#include "vamp_backend/vamp_inter_arm_checker.h"

#include <algorithm>
#include <stdexcept>

#include "vamp_backend/vamp_robot_frame.h"
#include "vamp_backend/vamp_robot_registry.h"

namespace qel::vamp_backend {

namespace {

const std::string kPrefix = "VAMP inter-arm checker: ";

}  // namespace

std::shared_ptr<VampInterArmChecker> VampInterArmChecker::create(std::vector<ArmSpec> specs) {
  std::vector<Arm> arms;
  arms.reserve(specs.size());
  for (auto& spec : specs) {
    // A reference into `spec`, not a copy: it has to be used before `spec.name` is moved from
    // below.
    const std::string& robot_name = spec.robot_name.empty() ? spec.name : spec.robot_name;
    Arm arm;
    try {
      arm.robot = VampRobotRegistry::instance().create(robot_name);
    } catch (const std::runtime_error& e) {
      // The arm's name is still intact here, because the moves out of `spec` come after the
      // registry lookup.
      throw std::runtime_error(kPrefix + "articulation '" + spec.name +
                               "' has no registered Robot_Module. " + e.what());
    }
    arm.name = std::move(spec.name);
    arm.base_transform = spec.base_transform;
    arm.attachment = std::move(spec.attachment);
    arm.sphere_link_names = std::move(spec.sphere_link_names);
    arms.push_back(std::move(arm));
  }
  return std::make_shared<VampInterArmChecker>(std::move(arms));
}

VampInterArmChecker::VampInterArmChecker(std::vector<Arm> arms) {
  if (arms.size() < 2) {
    throw std::runtime_error(kPrefix + "needs at least 2 arms to sweep, got " +
                             std::to_string(arms.size()) + ".");
  }
  for (std::size_t i = 0; i < arms.size(); ++i) {
    const Arm& arm = arms[i];
    // Has to come before the link name test, which calls through the robot handle.
    if (!arm.robot) {
      throw std::runtime_error(kPrefix + "articulation '" + arm.name +
                               "' has no registered Robot_Module (null robot handle).");
    }
    // Lookups return the first arm with a name and the allowlist is keyed by name, so a second arm
    // of the same name could not be addressed.
    for (std::size_t k = 0; k < i; ++k) {
      if (arms[k].name == arm.name) {
        throw std::runtime_error(kPrefix + "articulation '" + arm.name +
                                 "' appears more than once in the arm list; names must be unique.");
      }
    }
    // An empty list means that the spheres have no link attribution. Otherwise entry k names the
    // link of sphere k, and `allowLinkPair` uses that position as the sphere index.
    if (!arm.sphere_link_names.empty() && arm.sphere_link_names.size() != arm.robot->numSpheres()) {
      throw std::runtime_error(
          kPrefix + "articulation '" + arm.name + "' was given " +
          std::to_string(arm.sphere_link_names.size()) +
          " sphere link names but its Robot_Module '" + std::string(arm.robot->name()) + "' has " +
          std::to_string(arm.robot->numSpheres()) +
          " collision spheres; the attribution must be parallel to sphere_fk's output.");
    }
  }
  // Stored once all arms have passed, so the other methods can rely on non-null robots and unique
  // names.
  arms_ = std::move(arms);
}

std::size_t VampInterArmChecker::armIndex(const std::string& name) const {
  for (std::size_t i = 0; i < arms_.size(); ++i)
    if (arms_[i].name == name) return i;
  return arms_.size();
}

std::size_t VampInterArmChecker::requireArmIndex(const std::string& name,
                                                 const std::string& operation) const {
  const std::size_t i = armIndex(name);
  if (i < arms_.size()) return i;
  std::string names;
  // Builds a quoted list for the message: arms left and right give 'left', 'right'.
  for (std::size_t k = 0; k < arms_.size(); ++k) names += (k ? ", '" : "'") + arms_[k].name + "'";
  throw std::runtime_error(kPrefix + operation + " names articulation '" + name +
                           "', which is not one of this checker's arms (" + names + ").");
}

VampInterArmChecker::AllowKey VampInterArmChecker::allowlistKey(const std::string& name_a,
                                                                std::size_t sphere_a,
                                                                const std::string& name_b,
                                                                std::size_t sphere_b) {
  // Ordering the two ends lets a pair be found whichever arm is named first. For example (right,
  // 3, left, 7) becomes (left, 7, right, 3), since left sorts before right; the sphere indices
  // decide only between equal names.
  if (std::make_pair(name_a, sphere_a) <= std::make_pair(name_b, sphere_b))
    return {name_a, sphere_a, name_b, sphere_b};
  return {name_b, sphere_b, name_a, sphere_a};
}

void VampInterArmChecker::allowSpherePair(const std::string& name_a, std::size_t sphere_a,
                                          const std::string& name_b, std::size_t sphere_b) {
  // Neither the names nor the indices are compared with the arms, so an entry can also refer to an
  // attachment sphere, whose index follows those of the robot.
  allowlist_.insert(allowlistKey(name_a, sphere_a, name_b, sphere_b));
}

bool VampInterArmChecker::isSpherePairAllowed(const std::string& name_a, std::size_t sphere_a,
                                              const std::string& name_b,
                                              std::size_t sphere_b) const {
  return allowlist_.count(allowlistKey(name_a, sphere_a, name_b, sphere_b)) > 0;
}

void VampInterArmChecker::setSphereLinkNames(const std::string& arm,
                                             std::vector<std::string> link_names) {
  Arm& a = arms_[requireArmIndex(arm, "setSphereLinkNames")];
  // Tested before the assignment, so a rejected list leaves the old names in place. Allowlist
  // entries made from the old names also stay.
  if (!link_names.empty() && link_names.size() != a.robot->numSpheres()) {
    throw std::runtime_error(
        kPrefix + "setSphereLinkNames got " + std::to_string(link_names.size()) +
        " link names for articulation '" + arm + "', whose Robot_Module '" +
        std::string(a.robot->name()) + "' has " + std::to_string(a.robot->numSpheres()) +
        " collision spheres; the attribution must be parallel to sphere_fk's output.");
  }
  a.sphere_link_names = std::move(link_names);
}

const std::vector<std::string>& VampInterArmChecker::sphereLinkNames(const std::string& arm) const {
  // Static, so that the reference returned for an unknown arm stays valid after the call.
  static const std::vector<std::string> kNone;
  const std::size_t i = armIndex(arm);
  return i < arms_.size() ? arms_[i].sphere_link_names : kNone;
}

std::size_t VampInterArmChecker::allowLinkPair(const std::string& arm_a, const std::string& link_a,
                                               const std::string& arm_b,
                                               const std::string& link_b) {
  const std::size_t ia = armIndex(arm_a), ib = armIndex(arm_b);
  // Unknown names are no error here, unlike in the setters. An arm paired with itself is refused
  // because the sweep compares different arms only.
  if (ia >= arms_.size() || ib >= arms_.size() || ia == ib) return 0;
  const auto& names_a = arms_[ia].sphere_link_names;
  const auto& names_b = arms_[ib].sphere_link_names;
  if (names_a.empty() || names_b.empty()) return 0;
  std::size_t added = 0;
  // The names cover the robot's own spheres, so attachment spheres are not reached by link pairs.
  for (std::size_t k = 0; k < names_a.size(); ++k) {
    if (names_a[k] != link_a) continue;
    for (std::size_t l = 0; l < names_b.size(); ++l) {
      // `second` is true only for a new entry. If link_a has 3 spheres and link_b has 2, the first
      // call returns 6 and a repeated one returns 0.
      if (names_b[l] == link_b)
        added += allowlist_.insert(allowlistKey(arm_a, k, arm_b, l)).second ? 1 : 0;
    }
  }
  return added;
}

void VampInterArmChecker::setArmAttachment(const std::string& arm,
                                           std::optional<Attachment> attachment) {
  arms_[requireArmIndex(arm, "setArmAttachment")].attachment = std::move(attachment);
}

const std::optional<VampInterArmChecker::Attachment>& VampInterArmChecker::armAttachment(
    const std::string& arm) const {
  return arms_[requireArmIndex(arm, "armAttachment")].attachment;
}

std::vector<VampInterArmChecker::Sphere> VampInterArmChecker::worldSpheres(
    const Arm& arm, const std::vector<double>& q) const {
  // The base transform is taken as rotation plus translation, which is why the radii are carried
  // over unscaled below.
  const Eigen::Matrix3f R = arm.base_transform.topLeftCorner<3, 3>();
  const Eigen::Vector3f t = arm.base_transform.topRightCorner<3, 1>();
  std::vector<Sphere> out;
  for (const auto& s : arm.robot->sphereFk(q)) {
    const Eigen::Vector3f c = R * Eigen::Vector3f(s.x, s.y, s.z) + t;
    Sphere w;
    w.x = c.x();
    w.y = c.y();
    w.z = c.z();
    w.r = s.r;
    // Distance from the world origin to the nearest point of the sphere, negative when the origin
    // lies inside. A centre at (3, 4, 0) with radius 1 gives 5 - 1 = 4.
    w.min_distance = c.norm() - s.r;
    out.push_back(std::move(w));
  }
  if (arm.attachment) {
    // Works on a copy. Resetting the last row here and after the product keeps both matrices
    // proper homogeneous transforms.
    Eigen::Matrix4f base = arm.base_transform;
    base.row(3) << 0, 0, 0, 1;
    Eigen::Matrix4f ee = base * toEigen(arm.robot->endEffectorFk(q));
    ee.row(3) << 0, 0, 0, 1;
    // Must run before the insert below, which reads the posed spheres that this call leaves in the
    // attachment. They go after the robot's spheres, which keeps the robot's indices unchanged.
    arm.attachment->pose(toFrame(ee));
    out.insert(out.end(), arm.attachment->posed_spheres.begin(),
               arm.attachment->posed_spheres.end());
  }
  return out;
}

std::vector<std::vector<VampInterArmChecker::Sphere>> VampInterArmChecker::sphereSets(
    const std::vector<std::vector<double>>& configurations) const {
  // The loop below indexes the configurations by arm, so a shorter list would be read past its
  // end.
  if (configurations.size() != arms_.size()) {
    throw std::runtime_error(kPrefix + "got " + std::to_string(configurations.size()) +
                             " configurations for " + std::to_string(arms_.size()) +
                             " arms; the configuration list must be parallel to the arm list.");
  }
  std::vector<std::vector<Sphere>> spheres;
  spheres.reserve(arms_.size());
  for (std::size_t i = 0; i < arms_.size(); ++i) {
    spheres.push_back(worldSpheres(arms_[i], configurations[i]));
  }
  return spheres;
}

// `hit` is written only when `first_only` is false, so callers that want just a yes or no may pass
// null.
bool VampInterArmChecker::sweepPair(std::size_t i, std::size_t j, const std::vector<Sphere>& si,
                                    const std::vector<Sphere>& sj, bool first_only,
                                    ArmPairCollision* hit) const {
  const bool any_allowed = !allowlist_.empty();
  bool found = false;
  for (std::size_t a = 0; a < si.size(); ++a) {
    const Sphere& sa = si[a];
    for (std::size_t b = 0; b < sj.size(); ++b) {
      const Sphere& sb = sj[b];
      const float dx = sa.x - sb.x, dy = sa.y - sb.y, dz = sa.z - sb.z, rr = sa.r + sb.r;
      // Compares squares to avoid a root. With radii 1 and 2, centres 3 apart give 9 < 9, which is
      // no hit, while centres 2.5 apart give 6.25 < 9, which is one.
      if (!(dx * dx + dy * dy + dz * dz < rr * rr)) continue;
      // Looked up after the distance test, because building the key copies two strings and few
      // pairs get this far when the arms are apart.
      if (any_allowed && isSpherePairAllowed(arms_[i].name, a, arms_[j].name, b)) continue;
      found = true;
      if (first_only) return true;
      // Midpoint and index pair are appended together, so entry n of both lists describes the same
      // overlap.
      hit->midpoints.push_back({(sa.x + sb.x) / 2, (sa.y + sb.y) / 2, (sa.z + sb.z) / 2});
      hit->sphere_pairs.emplace_back(a, b);
    }
  }
  return found;
}

std::vector<VampInterArmChecker::ArmPairCollision> VampInterArmChecker::sweep(
    const std::vector<std::vector<Sphere>>& spheres) const {
  std::vector<ArmPairCollision> out;
  for (std::size_t i = 0; i < arms_.size(); ++i) {
    // Starting at i + 1 visits each pair once: three arms give (0,1), (0,2) and (1,2).
    for (std::size_t j = i + 1; j < arms_.size(); ++j) {
      ArmPairCollision hit;
      if (!sweepPair(i, j, spheres[i], spheres[j], false, &hit)) continue;
      hit.arm_a = arms_[i].name;
      hit.arm_b = arms_[j].name;
      hit.sphere_pair_count = hit.sphere_pairs.size();
      out.push_back(std::move(hit));
    }
  }
  return out;
}

std::vector<VampInterArmChecker::ArmPairCollision> VampInterArmChecker::check(
    const std::vector<std::vector<double>>& configurations) const {
  return sweep(sphereSets(configurations));
}

namespace {

struct Box {
  // The box starts inverted, so the first sphere sets both ends. Without spheres it stays inverted
  // and counts as apart from other boxes.
  float lo[3] = {1e30f, 1e30f, 1e30f};
  float hi[3] = {-1e30f, -1e30f, -1e30f};
};

Box boundsOf(const std::vector<VampInterArmChecker::Sphere>& spheres) {
  Box b;
  for (const auto& s : spheres) {
    const float c[3] = {s.x, s.y, s.z};
    for (int k = 0; k < 3; ++k) {
      b.lo[k] = std::min(b.lo[k], c[k] - s.r);
      b.hi[k] = std::max(b.hi[k], c[k] + s.r);
    }
  }
  return b;
}

bool boxesApart(const Box& a, const Box& b) {
  // One separating axis is enough. Boxes that merely touch, such as one ending at x = 0.5 where
  // the other begins, count as apart, in line with the strict sphere test.
  for (int k = 0; k < 3; ++k)
    if (a.hi[k] <= b.lo[k] || b.hi[k] <= a.lo[k]) return true;
  return false;
}

}  // namespace

bool VampInterArmChecker::areArmsApart(
    const std::vector<std::vector<double>>& configurations) const {
  const auto spheres = sphereSets(configurations);
  std::vector<Box> boxes;
  boxes.reserve(spheres.size());
  for (const auto& s : spheres) boxes.push_back(boundsOf(s));
  for (std::size_t i = 0; i < arms_.size(); ++i) {
    for (std::size_t j = i + 1; j < arms_.size(); ++j) {
      // Spheres of boxes that do not overlap cannot overlap either.
      if (boxesApart(boxes[i], boxes[j])) continue;
      // Allowlisted overlaps are not hits here either, so arms that meet only in allowed pairs
      // count as apart.
      if (sweepPair(i, j, spheres[i], spheres[j], true, nullptr)) return false;
    }
  }
  return true;
}

}  // namespace qel::vamp_backend
