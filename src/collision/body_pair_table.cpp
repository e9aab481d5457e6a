/*
 * Gives each distinct body name a small id and turns an allowed-collision matrix into a flat table
 * of yes/no answers. Shapes go in through addShape, closeRows then fixes which bodies are rows,
 * limitRowPairs may narrow the row pairs, and refresh fills the answers that tested reads. Adding
 * a shape or changing the limit drops the last decision, so refresh must run again before tested.
 */
#include "collision/body_pair_table.h"

#include "collision/object_user_data.h"

namespace qel::collision_detection::coal {

void BodyPairTable::clear() {
  names_.clear();
  id_of_name_.clear();
  body_of_.clear();
  rows_ = 0;
  row_pairs_.clear();
  row_pair_limit_.clear();
  tested_.clear();
  decided_for_ = nullptr;
}

std::uint32_t BodyPairTable::addShape(const ::coal::CollisionObject* shape) {
  const auto* data = static_cast<const ObjectUserData*>(shape->getUserData());
  const std::string& name = data ? data->name : std::string();
  const auto [it, added] = id_of_name_.emplace(name, static_cast<std::uint32_t>(names_.size()));
  if (added) names_.push_back(name);
  body_of_[shape] = it->second;
  decided_for_ = nullptr;
  return it->second;
}

// Call this after closeRows, because rows_ sizes the grid: with 3 rows, pair (0, 2) sets cells 2
// and 6.
void BodyPairTable::limitRowPairs(const std::vector<std::pair<std::size_t, std::size_t>>& pairs) {
  row_pairs_ = pairs;
  row_pair_limit_.assign(rows_ * rows_, 0);
  for (const auto& [i, j] : pairs) {
    if (i < rows_ && j < rows_) row_pair_limit_[i * rows_ + j] = row_pair_limit_[j * rows_ + i] = 1;
  }
  decided_for_ = nullptr;
}

void BodyPairTable::refresh(const AllowedCollisionMatrix& acm) {
  if (decided_for_ == &acm && decided_revision_ == acm.revision()) return;
  const std::size_t n = names_.size();
  tested_.assign(rows_ * n, 0);
  for (std::size_t r = 0; r < rows_; ++r) {
    for (std::size_t c = 0; c < n; ++c) {
      // Equal names are one body: a body never collides with itself.
      if (r == c) continue;
      if (!row_pair_limit_.empty() && c < rows_ && !row_pair_limit_[r * rows_ + c]) continue;
      const auto permission = acm.getAllowedCollision(names_[r], names_[c]);
      // A pair with no entry in the matrix is tested.
      tested_[r * n + c] = !(permission && *permission == CollisionPermission::ALLOWED);
    }
  }
  decided_for_ = &acm;
  decided_revision_ = acm.revision();
}

}  // namespace qel::collision_detection::coal
