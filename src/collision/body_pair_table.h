#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <coal/collision_object.h>

#include "collision/allowed_collision_matrix.h"

namespace qel::collision_detection::coal {

/// The broad-phase callbacks' rule (two distinct body names that the matrix
/// does not allow) worked out once for a fixed set of shapes, so that a
/// query decides a pair by two small integers instead of hashing names.
///
/// Bodies get ids in order of their first shape, one id per distinct name
/// (shapes of one body share it). Rows are the bodies up to `rowCount()`,
/// the query side; columns are every body. Decisions are remade by
/// `refresh` when the matrix is edited.
class BodyPairTable {
 public:
  static constexpr std::uint32_t kUnknown = UINT32_MAX;

  void clear();
  /// Registers a shape under the body its user data names; returns the id.
  std::uint32_t addShape(const ::coal::CollisionObject* shape);
  /// Bodies registered so far form the rows.
  void closeRows() { rows_ = names_.size(); }
  /// Only these pairs of row bodies may be tested (both orders); without a
  /// call every pair may.
  void limitRowPairs(const std::vector<std::pair<std::size_t, std::size_t>>& pairs);

  /// Decides every row-column pair by `acm` unless already decided for this
  /// matrix at this revision.
  void refresh(const AllowedCollisionMatrix& acm);

  std::uint32_t bodyOf(const ::coal::CollisionObject* shape) const {
    const auto it = body_of_.find(shape);
    return it == body_of_.end() ? kUnknown : it->second;
  }
  /// `row` must be a row; `column` any body.
  bool tested(std::uint32_t row, std::uint32_t column) const {
    return tested_[row * names_.size() + column] != 0;
  }
  std::size_t rowCount() const { return rows_; }
  std::size_t bodyCount() const { return names_.size(); }
  const std::string& name(std::uint32_t body) const { return names_[body]; }
  /// Body names by id (rows first).
  const std::vector<std::string>& names() const { return names_; }
  /// The pairs `limitRowPairs` was given; empty without a limit.
  const std::vector<std::pair<std::size_t, std::size_t>>& rowPairs() const { return row_pairs_; }

 private:
  std::vector<std::string> names_;
  std::unordered_map<std::string, std::uint32_t> id_of_name_;
  std::unordered_map<const ::coal::CollisionObject*, std::uint32_t> body_of_;
  std::size_t rows_ = 0;
  std::vector<std::pair<std::size_t, std::size_t>> row_pairs_;
  std::vector<char> row_pair_limit_;  // rows_ x rows_, empty for no limit
  std::vector<char> tested_;          // rows_ x bodyCount()
  const AllowedCollisionMatrix* decided_for_ = nullptr;
  std::uint64_t decided_revision_ = 0;
};

}  // namespace qel::collision_detection::coal
