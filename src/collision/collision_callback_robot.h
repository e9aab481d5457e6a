#pragma once

#include <string>
#include <utility>
#include <vector>

#include "collision/collision_callback_d.h"

namespace qel::collision_detection::coal {

/// Self-collision callback of one robot: on top of the body and matrix
/// filters, tests two links only when their pair is among the checked pairs.
struct CollisionCallbackRobot : CollisionCallbackD {
  CollisionCallbackRobot(const ::coal::CollisionRequest& request_in,
                         std::shared_ptr<AllowedCollisionMatrix> acm_in,
                         std::vector<std::string> link_names_in,
                         std::vector<std::pair<size_t, size_t>> checked_pairs_in);

  bool collide(::coal::CollisionObject* o1, ::coal::CollisionObject* o2) override;

  std::vector<std::string> link_names;
  std::vector<std::pair<size_t, size_t>> checked_pairs;

 private:
  // checked_[i * n + j] for i < j; built once so the pair filter is one lookup.
  std::vector<char> checked_;
  int linkIndex(const std::string& name) const;
};

}  // namespace qel::collision_detection::coal
