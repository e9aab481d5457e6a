// The generated SRDF's sampled pairs stop testing a pair once its class is
// settled and skip shape pairs whose boxes or hulls are apart; the pairs
// found must be those of asking every checked pair in every sample.

#include <random>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "articulation_test_support.h"
#include "collision/coal_model.h"
#include "support/robots.h"
#include "world/articulation.h"
#include "world/srdf_generator.h"

namespace qel {
namespace {

using srdf_generator::LinkPair;

// Every checked pair of every sample asked in full, as the pairs are defined.
std::vector<LinkPair> askingEveryPair(Articulation& arm, int samples) {
  const auto& coal = *arm.getCOALModel();
  srdf_generator::PairContactCounts counts(coal.getCollisionLinkNames());
  std::vector<std::pair<double, double>> limits;
  for (const auto& joint : arm.getPinocchioModel()->getJointsPositionLimits(true)) {
    for (Eigen::Index r = 0; r < joint.rows(); ++r) limits.emplace_back(joint(r, 0), joint(r, 1));
  }
  std::mt19937 generator(srdf_generator::kSampleSeed);
  Eigen::VectorXd q;
  for (int s = 0; s < samples; ++s) {
    srdf_generator::sampleConfiguration(generator, s, limits, q);
    arm.setQpos(q, true);
    for (const auto& [a, b] : coal.collidingLinkPairs()) counts.add(a, b);
  }
  return counts.classify(samples, false);
}

void expectSamePairs(Articulation& arm, int samples) {
  // Every pair checked, so that always-, never- and sometimes-colliding
  // pairs all occur.
  arm.getCOALModel()->resetCollisionPairs();
  const std::vector<LinkPair> expected = askingEveryPair(arm, samples);
  const Eigen::VectorXd last = arm.getCurrQpos();
  EXPECT_EQ(arm.findAlwaysCollidingPairs(samples), expected);
  EXPECT_TRUE(arm.getCurrQpos().isApprox(last));  // left at the last sample
  EXPECT_FALSE(expected.empty());
}

TEST(SrdfPairSampling, PandaMeshesGiveThePairsOfFullQueries) {
  const auto panda = test::makePanda();
  expectSamePairs(*panda, 400);
}

TEST(SrdfPairSampling, BoxArmGivesThePairsOfFullQueries) {
  Articulation arm(test::kArmUrdf, test::kArmSrdf, "", test::kGravity);
  for (const int samples : {1, 20, 300}) expectSamePairs(arm, samples);
}

}  // namespace
}  // namespace qel
