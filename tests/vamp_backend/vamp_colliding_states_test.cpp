/*
 * Checks a store of vectors of doubles that is searched by value: a vector is found only when its
 * length and all its coordinates compare equal, and adding to a full store drops what it held
 * before.
 */
#include "vamp_backend/vamp_colliding_states.h"

#include <gtest/gtest.h>

#include <vector>

namespace qel::vamp_backend {
namespace {

TEST(VampCollidingStates, FindsEqualStatesOnly) {
  CollidingStates states;
  EXPECT_TRUE(states.empty());
  states.add({0.1, -0.0, 2.0});
  EXPECT_TRUE(states.contains({0.1, -0.0, 2.0}));
  EXPECT_TRUE(states.contains({0.1, 0.0, 2.0}));  // -0.0 equals 0.0
  EXPECT_FALSE(states.contains({0.1, 0.0, 2.0000001}));
  EXPECT_FALSE(states.contains({0.1, 0.0}));
  states.clear();
  EXPECT_FALSE(states.contains({0.1, 0.0, 2.0}));
}

TEST(VampCollidingStates, StartsAfreshWhenFull) {
  CollidingStates states;
  for (std::size_t i = 0; i < CollidingStates::kCapacity; ++i) states.add({double(i)});
  EXPECT_TRUE(states.contains({0.0}));
  // The loop has filled the store to kCapacity, so this add is the first without room.
  states.add({-1.0});
  EXPECT_FALSE(states.contains({0.0}));
  EXPECT_TRUE(states.contains({-1.0}));
}

}  // namespace
}  // namespace qel::vamp_backend
