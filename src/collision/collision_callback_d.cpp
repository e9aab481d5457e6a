/*
 * Decides, for each candidate pair from the broad phase, whether to run coal's exact test, and
 * gathers the contacts. A pair is first filtered by body name and allowed collision matrix, then
 * tested into one shared result. Once that result holds enough contacts, `done` makes the
 * remaining calls return true, which tells the broad phase to stop.
 */
#include "collision/collision_callback_d.h"

#include <coal/collision.h>

#include "collision/object_user_data.h"

namespace qel::collision_detection::coal {

CollisionCallbackD::CollisionCallbackD(const ::coal::CollisionRequest& request_in,
                                       std::shared_ptr<AllowedCollisionMatrix> acm_in)
    : request(request_in), acm(std::move(acm_in)) {}

void CollisionCallbackD::init() {
  // coal's managers call this at the start of a query, so a reused callback carries nothing over.
  result.clear();
  done = false;
  first = second = nullptr;
  first_name.clear();
  second_name.clear();
}

const std::string& CollisionCallbackD::nameOf(const ::coal::CollisionObject* shape) {
  static const std::string kNone;
  const auto* data = shape ? static_cast<const ObjectUserData*>(shape->getUserData()) : nullptr;
  return data ? data->name : kNone;
}

bool CollisionCallbackD::passesFilters(const std::string& name1, const std::string& name2) const {
  if (name1 == name2) return false;
  // A pair without an entry in the matrix is tested; only an explicit ALLOWED skips it.
  const auto permission = acm->getAllowedCollision(name1, name2);
  return !(permission && *permission == CollisionPermission::ALLOWED);
}

bool CollisionCallbackD::testPair(::coal::CollisionObject* o1, ::coal::CollisionObject* o2) {
  if (done) return true;
  // The result accumulates over pairs, so only a grown count shows that this pair touched.
  const size_t before = result.numContacts();
  ::coal::collide(o1, o2, request, result);
  if (result.numContacts() > before) {
    first = o1;
    second = o2;
    first_name = nameOf(o1);
    second_name = nameOf(o2);
  }
  if (result.isCollision() && result.numContacts() >= request.num_max_contacts) done = true;
  return done;
}

bool CollisionCallbackD::collisionFunction(::coal::CollisionObject* o1,
                                           ::coal::CollisionObject* o2) {
  if (!passesFilters(nameOf(o1), nameOf(o2))) return false;
  return testPair(o1, o2);
}

bool CollisionCallbackD::collide(::coal::CollisionObject* o1, ::coal::CollisionObject* o2) {
  return collisionFunction(o1, o2);
}

}  // namespace qel::collision_detection::coal
