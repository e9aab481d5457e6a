#include "action_space/validity/validity_backend_registry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace qel {
namespace {

// Answers every question with yes, under the name it is given.
class NamedChecker : public ValidityChecker {
 public:
  explicit NamedChecker(std::string name) : name_(std::move(name)) {}
  bool isStateValid(const State&) override { return true; }
  bool isMotionValid(const State&, const State&) override { return true; }
  std::shared_ptr<ValidityChecker> cloneFor(
      std::shared_ptr<PlanningWorldTpl<double>>) const override {
    return std::make_shared<NamedChecker>(name_);
  }
  std::string backendName() const override { return name_; }

 private:
  std::string name_;
};

TEST(ValidityBackendRegistry, UnknownNamesAreRefusedListingTheKnownOnes) {
  const auto& registry = ValidityBackendRegistry::instance();
  EXPECT_EQ(registry.names().front(), "coal");
  EXPECT_EQ(registry.fallback().name, "coal");
  EXPECT_EQ(registry.find("nope"), nullptr);
  try {
    registry.at("nope");
    FAIL() << "no throw";
  } catch (const std::runtime_error& e) {
    const std::string what = e.what();
    EXPECT_EQ(what.rfind("Unknown validity backend 'nope'. Expected one of: coal, ", 0), 0u)
        << what;
    EXPECT_EQ(what.substr(what.size() - 5), "auto.") << what;
  }
  // A checker of no registered backend counts as coal's.
  EXPECT_EQ(&registry.of(NamedChecker("unregistered")), &registry.fallback());
}

// The sphere backend is entered by its own library while the registry is
// made: a program that uses the registry alone finds it, and the statistics
// carry its keys whether or not it checked.
TEST(ValidityBackendRegistry, TheSphereBackendIsThereWithoutAPlannerInterface) {
  const auto& registry = ValidityBackendRegistry::instance();
  const ValidityBackend* vamp = registry.find("vamp");
  ASSERT_NE(vamp, nullptr);
  EXPECT_EQ(registry.names().at(1), "vamp");
  EXPECT_EQ(registry.robotSupportReporter(), vamp);
  EXPECT_TRUE(vamp->offered_by_auto);
  ASSERT_TRUE(vamp->supported_robots);
  const auto robots = vamp->supported_robots();
  EXPECT_NE(std::find(robots.begin(), robots.end(), "panda"), robots.end());

  std::unordered_map<std::string, double> stats;
  registry.zeroStatistics(stats);
  for (const char* key : {"vamp_config_checks", "vamp_motion_checks", "vamp_kernel_blocks",
                          "vamp_time", "postprocess_vamp_time", "postprocess_vamp_motion_checks"}) {
    EXPECT_EQ(stats.count(key), 1u) << key;
    EXPECT_EQ(stats[key], 0.0) << key;
  }
  // Counters only a backend that checked reports.
  EXPECT_EQ(stats.count("vamp_coal_confirmations"), 0u);
}

// A third backend is one entry: it is found, owns its checkers, reports its
// counters under its prefix and is chosen by "auto" where it supports the arm.
TEST(ValidityBackendRegistry, AnAddedBackendIsFoundChosenAndReported) {
  auto& registry = ValidityBackendRegistry::instance();
  ValidityBackend fake;
  fake.name = "fake";
  fake.make_checker = [](const std::shared_ptr<ValidityBackend::World>&, const std::string&, bool) {
    return std::make_shared<NamedChecker>("fake");
  };
  fake.support_reason = [](const std::shared_ptr<ValidityBackend::World>&, const std::string& arm) {
    return arm == "odd" ? std::optional<std::string>("no module for 'odd'") : std::nullopt;
  };
  fake.multi_agent_refusal = "fake: one arm only";
  fake.offered_by_auto = true;
  fake.stats_prefix = "fake_";
  registry.add(fake);

  const ValidityBackend& entry = registry.at("fake");
  const auto checker = entry.make_checker(nullptr, "arm", false);
  EXPECT_TRUE(registry.isOf(entry, *checker));
  EXPECT_FALSE(registry.isOf(registry.fallback(), *checker));

  // "vamp" comes first and refuses an arm of no world; its reason is the
  // one told, also where "fake" is chosen after it.
  const std::string vamp_refusal = *registry.at("vamp").support_reason(nullptr, "arm");
  struct Case {
    std::vector<std::string> arms;
    std::string name;
    std::string reason;
  };
  for (const Case& c : {Case{{"arm"}, "fake", vamp_refusal}, Case{{"odd"}, "coal", vamp_refusal},
                        Case{{"arm", "other"}, "coal", ""}}) {
    const auto choice = registry.chooseAuto(nullptr, c.arms);
    EXPECT_EQ(choice.name, c.name) << c.arms.front();
    EXPECT_EQ(choice.reason, c.reason) << c.arms.front();
  }

  // The counters are the checker's reported ones (its own by default); the
  // excluded motion checks and seconds are taken off.
  std::unordered_map<std::string, double> stats;
  ValidityCounters excluded;
  excluded.motion_checks = 2;
  excluded.seconds = 0.5;
  entry.addStatistics(*checker, excluded, stats);
  EXPECT_EQ(stats["fake_motion_checks"], -2.0);
  EXPECT_EQ(stats["fake_time"], -0.5);
  for (const char* key :
       {"fake_config_checks", "fake_motion_checks", "fake_kernel_blocks", "fake_time",
        "fake_coal_confirmations", "fake_coal_overturned", "fake_coal_time"}) {
    EXPECT_EQ(stats.count(key), 1u) << key;
  }
  std::unordered_map<std::string, double> none;
  registry.fallback().addStatistics(*checker, excluded, none);
  EXPECT_TRUE(none.empty());

  // Entered again under its name, it replaces the entry.
  fake.offered_by_auto = false;
  registry.add(fake);
  EXPECT_EQ(registry.chooseAuto(nullptr, {"arm"}).name, "coal");
}

}  // namespace
}  // namespace qel
