#pragma once

#include <memory>
#include <string>

#include <coal/broadphase/broadphase_callbacks.h>
#include <coal/collision_data.h>

#include "collision/allowed_collision_matrix.h"

namespace qel::collision_detection::coal {

/// Broad-phase collision callback: skips shapes of one body and pairs the
/// matrix allows, accumulates contacts and stops at the request's limit.
struct CollisionCallbackD : ::coal::CollisionCallBackBase {
  CollisionCallbackD(const ::coal::CollisionRequest& request_in,
                     std::shared_ptr<AllowedCollisionMatrix> acm_in);

  void init() override;
  /// The broad phase's call: this callback's pair decision.
  bool collide(::coal::CollisionObject* o1, ::coal::CollisionObject* o2) override;
  virtual ~CollisionCallbackD() = default;

  /// Decides one candidate pair: skips it (false) for shapes of one body or
  /// a pair the matrix allows, else tests it and returns whether the run
  /// should stop.
  bool collisionFunction(::coal::CollisionObject* o1, ::coal::CollisionObject* o2);

  /// The body name a shape's user data holds.
  static const std::string& nameOf(const ::coal::CollisionObject* shape);

  ::coal::CollisionRequest request;
  ::coal::CollisionResult result;
  bool done{false};
  std::shared_ptr<AllowedCollisionMatrix> acm;
  /// The last pair whose test added contacts: the pair that reached the
  /// limit when the run stopped there; empty names when none did.
  std::string first_name;
  std::string second_name;
  /// The same pair's shapes, which tell which side was which.
  const ::coal::CollisionObject* first{nullptr};
  const ::coal::CollisionObject* second{nullptr};

 protected:
  /// Name and matrix filters; true when the pair needs a narrow-phase test.
  bool passesFilters(const std::string& name1, const std::string& name2) const;
  /// Narrow-phase test of one pair; returns `done`.
  bool testPair(::coal::CollisionObject* o1, ::coal::CollisionObject* o2);
};

}  // namespace qel::collision_detection::coal
