#pragma once

#include <vector>

#include "search/action_space.h"

namespace qel::test {

/// A space with no actions and no successors in which every state and path
/// is valid: its state registry alone, for suites that need only that or
/// override one hook.
class StubActionSpace : public qel::ActionSpace {
 public:
  void getActionSequences(int, std::vector<std::vector<std::vector<double>>>&, bool) override {}
  bool getSuccessors(int, std::vector<std::vector<int>>&,
                     std::vector<std::vector<double>>&) override {
    return false;
  }
  bool isStateValid(const std::vector<double>&) override { return true; }
  bool isPathValid(const std::vector<std::vector<double>>&) override { return true; }
};

}  // namespace qel::test
