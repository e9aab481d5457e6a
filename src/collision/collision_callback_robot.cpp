#include "collision/collision_callback_robot.h"

#include <algorithm>

#include "collision/object_user_data.h"

namespace qel::collision_detection::coal {

CollisionCallbackRobot::CollisionCallbackRobot(
    const ::coal::CollisionRequest& request_in, std::shared_ptr<AllowedCollisionMatrix> acm_in,
    std::vector<std::string> link_names_in,
    std::vector<std::pair<size_t, size_t>> checked_pairs_in)
    : CollisionCallbackD(request_in, std::move(acm_in)),
      link_names(std::move(link_names_in)),
      checked_pairs(std::move(checked_pairs_in)) {
  const size_t n = link_names.size();
  checked_.assign(n * n, 0);
  for (const auto& [i, j] : checked_pairs) {
    if (i < n && j < n) checked_[std::min(i, j) * n + std::max(i, j)] = 1;
  }
}

int CollisionCallbackRobot::linkIndex(const std::string& name) const {
  const auto it = std::find(link_names.begin(), link_names.end(), name);
  return it == link_names.end() ? -1 : static_cast<int>(it - link_names.begin());
}

bool CollisionCallbackRobot::collide(::coal::CollisionObject* o1, ::coal::CollisionObject* o2) {
  const std::string& name1 = static_cast<const ObjectUserData*>(o1->getUserData())->name;
  const std::string& name2 = static_cast<const ObjectUserData*>(o2->getUserData())->name;
  if (!passesFilters(name1, name2)) return false;
  const int i = linkIndex(name1);
  const int j = linkIndex(name2);
  if (i >= 0 && j >= 0) {
    const size_t lo = static_cast<size_t>(std::min(i, j));
    const size_t hi = static_cast<size_t>(std::max(i, j));
    if (!checked_[lo * link_names.size() + hi]) return false;
  }
  return testPair(o1, o2, name1, name2);
}

}  // namespace qel::collision_detection::coal
