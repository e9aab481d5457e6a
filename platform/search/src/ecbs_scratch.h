#pragma once

// Buffers of one ECBS low-level expansion, kept across expansions so that
// their storage is reused.

#include <vector>

namespace qel {
namespace ecbs {

struct Scratch {
  void clear();

  std::vector<std::vector<int>> seqs;
  std::vector<std::vector<double>> costs;
  std::vector<std::vector<double>> subcosts;
};

}  // namespace ecbs
}  // namespace qel
