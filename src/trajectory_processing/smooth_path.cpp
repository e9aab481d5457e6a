#include "trajectory_processing/smooth_path.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

namespace qel {
namespace trajectory_processing {

namespace {

constexpr int kMaxPasses = 100;
// States whose moves a vectorised validator is asked about in one call:
// their short motions fill its lanes together. More would fill them better,
// but each refusal wastes the moves found after it (on the MotionBenchMaker
// Panda problems, 2 spent the fewest kernel blocks of 1, 2, 4 and 8).
constexpr std::size_t kMovesPerBatch = 2;

using Version = std::uint64_t;
using Versions = std::pair<Version, Version>;

// One pass's bookkeeping: the states' versions (each counts its moves) and,
// per state, the neighbours' versions a refusal of its move was made
// against. A candidate depends only on the state and its two neighbours, so
// one refused while none of the three has moved since is the same
// candidate, refused again: it is not asked twice.
struct SmoothingState {
  Path path;
  std::vector<Version> version;
  std::vector<Versions> refused_at;
};

// The move of state i toward the midpoint of its neighbours, or nothing to
// ask: a move of at most min_change, or one refused against the same
// neighbours before.
bool candidateFor(const SmoothingState& s, std::size_t i, const MotionValidator::State& prev,
                  Version prev_version, double alpha, double min_change,
                  MotionValidator::State& candidate) {
  if (s.refused_at[i] == Versions{prev_version, s.version[i + 1]}) return false;
  const auto& cur = s.path[i];
  const auto& next = s.path[i + 1];
  candidate.resize(cur.size());
  for (std::size_t k = 0; k < cur.size(); ++k) {
    const double mid = prev[k] + 0.5 * (next[k] - prev[k]);
    candidate[k] = cur[k] + alpha * (mid - cur[k]);
  }
  return stateDistance(cur, candidate) > min_change;
}

// Applies the answer for state i's move to `candidate`; true when it moved.
bool settle(SmoothingState& s, std::size_t i, const MotionValidator::State& candidate,
            bool valid) {
  if (!valid) {
    s.refused_at[i] = {s.version[i - 1], s.version[i + 1]};
    return false;
  }
  s.path[i] = candidate;
  ++s.version[i];
  return true;
}

// One pass, each move asked on its own (both motions, the second only after
// the first).
bool passOneByOne(SmoothingState& s, const MotionValidator& validator, double alpha,
                  double min_change) {
  bool changed = false;
  MotionValidator::State candidate;
  for (std::size_t i = 1; i + 1 < s.path.size(); ++i) {
    const auto& prev = s.path[i - 1];
    if (!candidateFor(s, i, prev, s.version[i - 1], alpha, min_change, candidate)) continue;
    const bool valid = validator.isMotionValid(prev, candidate) &&
                       validator.isMotionValid(candidate, s.path[i + 1]);
    changed = settle(s, i, candidate, valid) || changed;
  }
  return changed;
}

// One pass for a vectorised validator: the moves of the next states are
// found as the pass would make them if every one were taken, and asked in
// one call; the answers are then applied in order up to the first refusal,
// after which the following moves start from a different neighbour and are
// found again. Each move gets the answer it would get asked alone.
bool passInBatches(SmoothingState& s, const MotionValidator& validator, double alpha,
                   double min_change) {
  bool changed = false;
  const std::size_t last = s.path.size() - 1;
  std::vector<std::pair<std::size_t, MotionValidator::State>> moves;
  moves.reserve(kMovesPerBatch);  // `prev` points into it
  std::vector<MotionValidator::Motion> motions;
  MotionValidator::State candidate;
  std::size_t i = 1;
  while (i < last) {
    // Speculate: each state's previous neighbour is the move just found.
    moves.clear();
    motions.clear();
    const MotionValidator::State* prev = &s.path[i - 1];
    Version prev_version = s.version[i - 1];
    std::size_t end = i;
    for (; end < last && moves.size() < kMovesPerBatch; ++end) {
      if (!candidateFor(s, end, *prev, prev_version, alpha, min_change, candidate)) {
        prev = &s.path[end];
        prev_version = s.version[end];
        continue;
      }
      moves.emplace_back(end, candidate);
      motions.emplace_back(*prev, candidate);
      motions.emplace_back(candidate, s.path[end + 1]);
      prev = &moves.back().second;
      prev_version = s.version[end] + 1;
    }
    if (moves.empty()) break;
    const std::vector<bool> valid = validator.areMotionsValid(motions);
    // Apply in order; the first refusal ends what the speculation holds for.
    std::size_t resume = end;
    for (std::size_t m = 0; m < moves.size(); ++m) {
      const bool ok = valid[2 * m] && valid[2 * m + 1];
      changed = settle(s, moves[m].first, moves[m].second, ok) || changed;
      if (!ok) {
        resume = moves[m].first + 1;
        break;
      }
    }
    i = resume;
  }
  return changed;
}

}  // namespace

Path smoothPath(const Path& path, const MotionValidator& validator, double alpha, double min_change,
                const Deadline& deadline) {
  if (path.size() <= 2) return path;
  alpha = std::clamp(alpha, 0.0, 1.0);
  SmoothingState s{path, std::vector<Version>(path.size(), 0),
                   std::vector<Versions>(path.size(),
                                         {std::numeric_limits<Version>::max(), 0})};
  const bool batched = validator.batchesMotions();
  for (int pass = 0;; ++pass) {
    if (deadline.expired() || s.path.size() < 3) break;
    const bool changed = batched ? passInBatches(s, validator, alpha, min_change)
                                 : passOneByOne(s, validator, alpha, min_change);
    if (!changed || pass + 1 >= kMaxPasses) break;
  }
  return std::move(s.path);
}

}  // namespace trajectory_processing
}  // namespace qel
