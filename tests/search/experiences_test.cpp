// The experience records and their store, keyed by state values.

#include <memory>
#include <stdexcept>
#include <vector>

#include <gtest/gtest.h>

#include "search/experiences/experiences_collective.h"
#include "search/experiences/transition_experience.h"

namespace {

using State = std::vector<double>;

TEST(Experiences, RecordsAndTheStoreKeyedByValue) {
  qel::TransitionExperience e({0, 1.5}, {0.1, 1.5}, true);
  // Each value is printed with six decimals and a trailing space, hence the blank before the
  // bracket; an empty state prints as [].
  EXPECT_EQ(e.toString(), "TransitionExperience: [0.000000 1.500000 ] -> [0.100000 1.500000 ]\n");
  EXPECT_EQ(qel::TransitionExperience().toString(), "TransitionExperience: [] -> []\n");
  EXPECT_EQ(e.type, 1);

  qel::ExperiencesCollective memo;
  // Stored under -0.0 and looked up under 0.0: the key must treat both zeros as one state.
  memo.addTransitionExperience(
      std::make_shared<qel::TransitionExperience>(State{-0.0, 1.0}, State{0.1, 1.0}, false));
  auto found = memo.getTransitionExperience({0.0, 1.0}, {0.1, 1.0});
  ASSERT_NE(found, nullptr);
  EXPECT_FALSE(found->valid);
  // The same transition with the opposite verdict replaces the stored record: valid turns from
  // false to true while the count stays at 1.
  memo.addTransitionExperience(
      std::make_shared<qel::TransitionExperience>(State{0.0, 1.0}, State{0.1, 1.0}, true));
  EXPECT_TRUE(memo.getTransitionExperience({0.0, 1.0}, {0.1, 1.0})->valid);
  EXPECT_EQ(memo.getTransitionExperiences().size(), 1u);
  EXPECT_THROW(memo.addTransitionExperience(nullptr), std::invalid_argument);
}

}  // namespace
