#pragma once

#include <cstddef>
#include <optional>
#include <vector>

namespace qel {
class ValidityChecker;
}

namespace qel::vamp_backend {

class SurfaceContactProof;
class VampRobotInterface;

struct MotionConfirmation {
  bool valid = false;
  /// False when the spheres certified the whole motion themselves.
  bool asked_coal = false;
  /// Sphere kernel blocks spent on the motion.
  std::size_t kernel_calls = 0;
  /// Pieces of the motion given to coal's certified motion check (0 or 1),
  /// and the share of the motion's fraction they cover.
  std::size_t coal_pieces = 0;
  double coal_share = 0.0;
  /// Seconds spent in coal's checks, the spheres' walk left out.
  double coal_seconds = 0.0;
  /// Refused by inner spheres, before coal was asked.
  bool inner_refused = false;
  /// The fraction of the motion at which the arm was shown to collide, by a
  /// proof of contact or coal's state check, when the refusal rests on one
  /// state (not when coal's motion check refused it).
  std::optional<double> collides_at;
};

/// The answer for a motion a -> b, coal confirming what the spheres refuse.
/// The coarse samples of the motion are checked at the table radii first.
/// When the colliding ones span most of the motion, coal's certified motion
/// check answers the whole of it; else the one nearest b is asked of coal as
/// a state: a colliding one settles the motion for the price of one
/// placement. Otherwise the spheres walk the whole motion and hand over only
/// what they could not decide (the rest is certified free by their grown
/// spheres), and coal's motion check answers the piece from the first
/// undecided stretch to the last.
///
/// With `refused_at`, the fraction at which a batch check already found the
/// spheres touching, that state is asked of coal first: before the walk when
/// its spheres collide at the table radii (a motion that really collides is
/// mostly refused there), else once the walk leaves it undecided. The walk
/// goes first there because, halving touching stretches further than a
/// batch does, it certifies most motions that only pass near something.
///
/// Before coal is asked about a state, `surface` (points of the loaded
/// arm's surfaces inside obstacles) and the robot's inner spheres are: where
/// either proves contact, the motion collides there without coal. So are
/// `refused_at` and b, the colliding samples nearest b, the first and the
/// middle one, and the middle of each undecided stretch before coal's motion
/// check. Both proofs lie inside the spheres at the table radii, so the
/// inner spheres, which cost the most, are placed only where those collide
/// (at `refused_at` and b, where they mostly do, without asking them first),
/// and at the first two such states of the motion only; the surface points,
/// cheaper than a sphere check, are tried before it. A proof refuses only a
/// motion that collides, which coal refuses too: the proofs change what an
/// answer costs, not the answer.
///
/// With `end_tried`, the caller has already tried both proofs at b, and
/// they are not tried there again.
///
/// `coal` checks the same arm in the same scene; a and b are joint vectors
/// of the robot's dimension.
MotionConfirmation confirmMotion(const VampRobotInterface& robot, ValidityChecker& coal,
                                 const std::vector<double>& a, const std::vector<double>& b,
                                 std::optional<double> refused_at = std::nullopt,
                                 const SurfaceContactProof* surface = nullptr,
                                 bool end_tried = false);

}  // namespace qel::vamp_backend
