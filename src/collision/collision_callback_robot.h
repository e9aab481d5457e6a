#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "collision/body_pair_table.h"
#include "collision/collision_callback_d.h"

namespace qel::collision_detection::coal {

/// The same callback deciding pairs by the body ids of a table (self pairs
/// of one robot, or a robot's bodies against the world) instead of by name.
struct CollisionCallbackRobot : CollisionCallbackD {
  /// `acm_in` decides pairs with a shape the table does not know, by name.
  CollisionCallbackRobot(const ::coal::CollisionRequest& request_in, const BodyPairTable& table,
                         std::shared_ptr<AllowedCollisionMatrix> acm_in);

  /// The broad phase's call: the table's pair decision.
  bool collide(::coal::CollisionObject* o1, ::coal::CollisionObject* o2) override;
  /// Decides one candidate pair by the table: skips it (false) unless the
  /// table tests it, else tests it and returns whether the run should stop.
  bool collisionCallBackSelf(::coal::CollisionObject* o1, ::coal::CollisionObject* o2);

  /// Every pair handed over from now on holds `shape`, a shape of row body
  /// `body`: only the other shape is looked up.
  void setQuery(const ::coal::CollisionObject* shape, std::uint32_t body) {
    query_ = shape;
    query_body_ = body;
  }

  /// The table's body names (for a model's self check: its collision links)
  /// and the row pairs it may test (the model's checked pairs). Views of the
  /// table rather than copies, since a callback is built for every query.
  const std::vector<std::string>& link_names;
  const std::vector<std::pair<std::size_t, std::size_t>>& checked_pairs;

 private:
  bool tested(const ::coal::CollisionObject* o1, const ::coal::CollisionObject* o2) const;

  const BodyPairTable* table_;
  const ::coal::CollisionObject* query_{nullptr};
  std::uint32_t query_body_{BodyPairTable::kUnknown};
};

}  // namespace qel::collision_detection::coal
