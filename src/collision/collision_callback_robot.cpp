/*
 * Filters pairs by looking up body ids in a table, then leaves the exact test and the stopping
 * rule to the base callback. Pairs the table cannot place fall back to the filter by name. The
 * callback keeps references and a pointer into the table, which must outlive it.
 */
#include "collision/collision_callback_robot.h"

namespace qel::collision_detection::coal {

CollisionCallbackRobot::CollisionCallbackRobot(const ::coal::CollisionRequest& request_in,
                                               const BodyPairTable& table,
                                               std::shared_ptr<AllowedCollisionMatrix> acm_in)
    : CollisionCallbackD(request_in, std::move(acm_in)),
      link_names(table.names()),
      checked_pairs(table.rowPairs()),
      table_(&table) {}

bool CollisionCallbackRobot::tested(const ::coal::CollisionObject* o1,
                                    const ::coal::CollisionObject* o2) const {
  std::uint32_t a;
  std::uint32_t b;
  if (o1 == query_) {
    a = query_body_;
    b = table_->bodyOf(o2);
  } else if (o2 == query_) {
    a = query_body_;
    b = table_->bodyOf(o1);
  } else {
    a = table_->bodyOf(o1);
    b = table_->bodyOf(o2);
    // The table is asked with a row body first: with 7 rows, ids 9 and 2 become 2 and 9.
    if (a != BodyPairTable::kUnknown && a >= table_->rowCount()) std::swap(a, b);
  }
  // If neither id is below the row count, the pair has no row and is decided by name.
  if (a != BodyPairTable::kUnknown && b != BodyPairTable::kUnknown && a < table_->rowCount()) {
    return table_->tested(a, b);
  }
  // A shape added behind the table's back: the rule itself, by name.
  return passesFilters(nameOf(o1), nameOf(o2));
}

bool CollisionCallbackRobot::collisionCallBackSelf(::coal::CollisionObject* o1,
                                                   ::coal::CollisionObject* o2) {
  if (done) return true;
  if (!tested(o1, o2)) return false;
  return testPair(o1, o2);
}

bool CollisionCallbackRobot::collide(::coal::CollisionObject* o1, ::coal::CollisionObject* o2) {
  return collisionCallBackSelf(o1, o2);
}

}  // namespace qel::collision_detection::coal
