/*
 * Exercises how ManipulationType turns YAML motion primitive files into the action sets a search
 * uses. A test writes file text to disk, builds a type on that path, gives it the discretization,
 * velocity limits or joint names the file depends on, and then reads it, either directly or
 * through the first query that needs primitives. Reading fills the short and long families, from
 * which a combined set and a cache of distance-dependent selections keyed by bit mask are derived.
 * Refusals are compared with their message text, and the type's earlier contents must survive
 * them. The closing tests load the shipped files at several joint counts and check them against
 * the lattice.
 */
#include "action_space/manipulation_type.h"

#include <gtest/gtest.h>
#include <yaml-cpp/exceptions.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <numeric>
#include <stdexcept>
#include <string>
#include <vector>

namespace qel {
namespace {

namespace fs = std::filesystem;
using MT = ManipulationType;

// Radians in one degree. It serves both as the conversion expected of files in degrees and, in the
// shipped file tests, as a one-degree lattice step for the joints.
constexpr double kDeg = 3.141592653589793 / 180.0;
// Plays two roles: a last waypoint filled with +infinity marks a snap action, and an infinite
// velocity limit makes a joint's travel time zero.
const double kInf = std::numeric_limits<double>::infinity();

// Every test writes its primitive files into a directory of its own.
class MprimFiles : public ::testing::Test {
 protected:
  // The directory name joins suite and test name, so tests run in parallel processes do not share
  // files. Removing it first clears what an aborted run may have left, since TearDown would not
  // have run then.
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir_ = fs::path(::testing::TempDir()) / "qel_mprim" /
           (std::string(info->test_suite_name()) + "_" + info->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Creates the parent directories, so names such as parts/a.yaml work. The stream is a temporary
  // that closes at the end of its statement, so the text is on disk before the path is returned.
  // Writing a name again replaces the old content.
  std::string write(const std::string& name, const std::string& text) const {
    const fs::path path = dir_ / name;
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text;
    return path.string();
  }

  // Runs f and returns the runtime_error text; fails when nothing is thrown.
  static std::string errorOf(const std::function<void()>& f) {
    try {
      f();
    } catch (const std::runtime_error& e) {
      return e.what();
    }
    // FAIL() would need a void function, so the failure is recorded without leaving, and the empty
    // string then normally fails the caller's comparison too. Exceptions that are not
    // runtime_errors pass through to the test framework.
    ADD_FAILURE() << "no std::runtime_error thrown";
    return {};
  }

  // Root of the current test's files, set in SetUp and deleted with its contents in TearDown.
  // Paths returned by write() are valid only between the two.
  fs::path dir_;
};

// One long action and one short action with its negative: long family 1, short 2.
const char* kSmallFile = R"(
units: radians
short_primitives:
  s:
    mprim_sequence: [[0, 0], [0.1, 0]]
    mprim_sequence_transition_costs: [1, 0]
    generate_negative: true
long_primitives:
  l:
    mprim_sequence: [[0, 0], [0.5, 0.5]]
    mprim_sequence_transition_costs: [5, 0]
)";

// ---------------------------------------------------------------------------
// Primitive selection

TEST_F(MprimFiles, AdaptiveSelectionMasks) {
  // The first four values after the name are the inputs of one selection. The mask is the expected
  // cache key, with 1 for long, 2 for short and 16 for snap slot c, and the n_ counts say how many
  // sequences each part contributes.
  struct Case {
    const char* what;
    bool near_start;
    bool use_long;
    double d_start, d_goal;
    int mask;
    int n_long, n_short, n_snap;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // A goal distance of 0.05 is under both thresholds, 0.1 for short and 1.0 for snap, which gives
  // 2 + 16 = 18, or 19 when the caller asks for long as well. At 0.5 only the snap applies and
  // long comes in regardless of the caller, giving 17. Distances equal to a threshold count as
  // outside it. NaN compares false with any number, so long is left alone with mask 1.
  const Case cases[] = {
      {"short near the goal, caller's long off", false, false, 5, 0.05, 18, 0, 2, 1},
      {"short near the goal, caller's long on", false, true, 5, 0.05, 19, 1, 2, 1},
      {"long plus snap within 1 m", false, false, 5, 0.5, 17, 1, 0, 1},
      {"long only far away", false, false, 5, 3, 1, 1, 0, 0},
      {"strict snap threshold", false, true, 5, 1.0, 1, 1, 0, 0},
      {"strict short threshold", false, true, 5, 0.1, 17, 1, 0, 1},
      {"near start ignored when off", false, false, 0.05, 5, 1, 1, 0, 0},
      {"near start selects short", true, false, 0.05, 5, 2, 0, 2, 0},
      {"NaN goal distance selects nothing", false, true, 5, nan, 1, 1, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new type for each case starts with an empty cache, so the single entry found afterwards
    // must be the mask of this call. The file is read by the selection itself.
    MT type(write("small.yaml", kSmallFile));
    type.setShortPrimsNearStart(c.near_start);
    const MT::PrimitiveSet& set = type.getAdaptivePrimActions(c.use_long, c.d_start, c.d_goal);
    ASSERT_EQ(type.adaptive_cache_.size(), 1u);
    EXPECT_EQ(type.adaptive_cache_.begin()->first, c.mask);
    const std::size_t n = static_cast<std::size_t>(c.n_long + c.n_short + c.n_snap);
    ASSERT_EQ(set.sequences.size(), n);
    ASSERT_EQ(set.costs.size(), n);
    // Order: long, short, then the snap markers.
    std::size_t i = 0;
    // The index runs on through the three loops, which is what checks the order. The first cost
    // tells the families apart, since the small file gives its long action 5 and its short ones 1.
    for (int k = 0; k < c.n_long; ++k, ++i) EXPECT_EQ(set.costs[i][0], 5.0);
    for (int k = 0; k < c.n_short; ++k, ++i) EXPECT_EQ(set.costs[i][0], 1.0);
    for (int k = 0; k < c.n_snap; ++k, ++i) {
      ASSERT_EQ(set.sequences[i].size(), 2u);
      // The marker is six values wide although the file's primitives have two, so its width does
      // not follow the joint count. Code that consumes a selection has to recognise it by its
      // infinities before adding it to a state.
      EXPECT_EQ(set.sequences[i][0], std::vector<double>(6, 0.0));
      EXPECT_EQ(set.sequences[i][1], std::vector<double>(6, kInf));
      EXPECT_EQ(set.costs[i], (std::vector<double>{1.0, 0.0}));
    }
  }
}

TEST_F(MprimFiles, EverySnapSlotAddsAMarker) {
  MT type(write("small.yaml", kSmallFile));
  type.use_snap_a_ = true;
  type.use_snap_b_ = true;
  type.use_long_prims_ = false;
  // At 0.15 the three slots are in reach but the short family, limited to 0.1, is not. The caller
  // asks for long, yet the type's own switch is off, so the key is 4 + 8 + 16 = 28 and the set
  // holds nothing but the three markers.
  const auto& near = type.getAdaptivePrimActions(true, 5, 0.15);
  EXPECT_EQ(type.adaptive_cache_.count(4 + 8 + 16), 1u);
  EXPECT_EQ(near.sequences.size(), 3u);
  // Only slot c reaches 0.5; the type's own long switch is off away from the goal.
  const auto& mid = type.getAdaptivePrimActions(true, 5, 0.5);
  EXPECT_EQ(type.adaptive_cache_.count(16), 1u);
  EXPECT_EQ(mid.sequences.size(), 1u);
}

TEST_F(MprimFiles, SelectionIsCachedPerMaskUntilCleared) {
  MT type(write("small.yaml", kSmallFile));
  // Keeps the address, not a copy, to show that an equal mask returns the very same object.
  // Distances 0.5 and 0.7 both give long plus snap, mask 17. The call at 0.05 inserts mask 19 in
  // between, so the cache must keep the addresses of its entries stable while it grows.
  const MT::PrimitiveSet* first = &type.getAdaptivePrimActions(true, 5, 0.5);
  type.getAdaptivePrimActions(true, 5, 0.05);
  EXPECT_EQ(&type.getAdaptivePrimActions(true, 4, 0.7), first);
  EXPECT_EQ(type.adaptive_cache_.size(), 2u);
  // Changing this switch empties the cache, because an earlier selection may no longer fit. The
  // pointer held above dangles from here on and must not be used again, and the same goes for
  // references obtained from getAdaptivePrimActions.
  type.setShortPrimsNearStart(true);
  EXPECT_TRUE(type.adaptive_cache_.empty());
  type.getAdaptivePrimActions(true, 5, 0.5);
  type.clearAdaptiveCache();
  EXPECT_TRUE(type.adaptive_cache_.empty());
}

// ---------------------------------------------------------------------------
// Costs

TEST_F(MprimFiles, FileTransitionCostCountsSteps) {
  MT type(write("small.yaml", kSmallFile));
  type.setStateDiscretization({0.1, 0.1});
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    std::vector<double> a, b;
    double cost;
  };
  // The cost is the largest move over the coordinates, in rounded lattice steps, and at least 1.
  // For example 0.25 / 0.1 = 2.5 gives 3, and 0.74 / 0.1 = 7.4 gives 7. A NaN coordinate brings
  // the result down to the minimum, even though the 0.5 beside it would count 5 steps. Coordinates
  // without a partner in the other state or in the discretization are left out.
  const Case cases[] = {
      {{0, 0}, {0.25, 0.05}, 3},  // 2.5 steps round away from zero
      {{0, 0}, {-0.25, 0.05}, 3},
      {{0, 0}, {0, 0}, 1},  // never below one step
      {{0, 0}, {0.04, 0.0}, 1},
      {{0, 0}, {0.1, 0.74}, 7},
      {{0, 0}, {nan, 0.5}, 1},
      {{0, 0, 0}, {0, 0, 9}, 1},  // values beyond the discretization do not count
      {{}, {1, 1}, 1},
  };
  for (const Case& c : cases) EXPECT_EQ(type.computeTransitionCost(c.a, c.b), c.cost);
  EXPECT_EQ(type.cost_model_, MT::File);
  EXPECT_FALSE(type.long_sequences_.empty()) << "the cost query reads the file first";
}

TEST_F(MprimFiles, TimeCosts) {
  // Both families are present but empty, since a joint-space file without either section is
  // refused. The cost model comes from the file, so it takes effect once a query has read it.
  MT type(write("timed_cost.yaml",
                "units: radians\ncost: time\n"
                "short_primitives: {}\nlong_primitives: {}\n"));
  EXPECT_EQ(errorOf([&] {
              type.computeTimeCost({0, 0}, {1, 1});
            }),
            "ManipulationType: joint velocity limits are required for time costs "
            "(setJointVelocityLimits).");
  type.setJointVelocityLimits({2, 0});
  // The first joint takes 1 / 2 = 0.5. The second would move 5 at limit 0, a division by zero if
  // it were not skipped. This call also reads the file, which is why the model is Time on the next
  // line.
  EXPECT_DOUBLE_EQ(type.computeTransitionCost({0, 0}, {1, 5}), 0.5);  // the zero limit is skipped
  EXPECT_EQ(type.cost_model_, MT::Time);
  // The time is that of the slowest joint with a usable limit: 3 / infinity = 0, the negative
  // limit is skipped, and 2 / 4 = 0.5.
  type.setJointVelocityLimits({kInf, -1, 4});
  EXPECT_EQ(type.computeTimeCost({0, 0, 0}, {3, 3, 2}), 0.5);
  // With no coordinates to compare the time is zero. Unlike the step count, the time cost has no
  // minimum of one.
  EXPECT_EQ(type.computeTimeCost({}, {3, 3, 2}), 0.0);
}

// ---------------------------------------------------------------------------
// Combined sets

TEST_F(MprimFiles, CombinedSetIsLongThenShortAndBuiltOnce) {
  MT type(write("small.yaml", kSmallFile));
  MT::Sequences seqs;
  MT::CostVectors costs;
  type.getPrimActionSequences(seqs, costs);
  ASSERT_EQ(seqs.size(), 3u);
  EXPECT_EQ(seqs[0][1], (std::vector<double>{0.5, 0.5}));
  EXPECT_EQ(seqs[1][1], (std::vector<double>{0.1, 0}));
  // The negative is formed by changing the sign of each value, so a zero becomes -0.0. That
  // compares equal to 0.0, so the sign does not matter to the comparison.
  EXPECT_EQ(seqs[2][1], (std::vector<double>{-0.1, -0.0}));
  EXPECT_EQ(costs, (MT::CostVectors{{5, 0}, {1, 0}, {1, 0}}));

  // Emptying the families behind the type's back shows that a second query does not rebuild from
  // them. Code that edits the families directly must therefore do so before the first combined
  // query.
  type.short_sequences_.clear();
  type.short_costs_.clear();
  type.getPrimActionSequences(seqs, costs);
  EXPECT_EQ(seqs.size(), 3u) << "the combined set is kept once built";

  const auto actions = type.getPrimActions();
  ASSERT_EQ(actions.size(), 3u);
  // A single action is the end waypoint of its two-waypoint sequence. The zero start waypoint and
  // the costs are not part of this form.
  EXPECT_EQ(actions[0], (std::vector<double>{0.5, 0.5}));
}

TEST_F(MprimFiles, GetPrimActionsRefusesMultiStepSequences) {
  MT type(write("multi.yaml", R"(
units: radians
short_primitives:
  a:
    mprim_sequence: [[0], [1], [2]]
    mprim_sequence_transition_costs: [1, 1, 0]
long_primitives: {}
)"));
  // Three waypoints make two transitions. One offset per action could not carry the stop at 1 on
  // the way to 2, so the call refuses rather than returning the end alone.
  EXPECT_EQ(errorOf([&] { type.getPrimActions(); }),
            "The action sequence is not a single step action, GetPrimActions will lose "
            "information. Aborting.");
}

// ---------------------------------------------------------------------------
// Flat files: units, negatives, costs, times

const char* kFiveDegrees = R"(
short_primitives:
  a:
    mprim_sequence: [[0, 0], [5, 0]]
    generate_negative: true
    mprim_sequence_transition_costs: [1, 0]
long_primitives: {}
)";

TEST_F(MprimFiles, FlatFileDefaultsToDegreesAndFileCosts) {
  MT type(write("flat.yaml", kFiveDegrees));
  // Sets a unit other than the default beforehand, so the check below proves that a file without a
  // units key resets it to degrees instead of leaving the earlier value in place.
  type.units_ = MT::Steps;
  type.readMprimFile();
  EXPECT_EQ(type.units_, MT::Degrees);
  EXPECT_EQ(type.cost_model_, MT::File);
  ASSERT_EQ(type.short_sequences_.size(), 2u);
  EXPECT_EQ(type.short_sequences_[0][0], (std::vector<double>{0, 0}));
  EXPECT_DOUBLE_EQ(type.short_sequences_[0][1][0], 5 * kDeg);
  EXPECT_DOUBLE_EQ(type.short_sequences_[1][1][0], -5 * kDeg);
  EXPECT_EQ(type.short_costs_, (MT::CostVectors{{1, 0}, {1, 0}}));
  EXPECT_TRUE(type.long_sequences_.empty());
  EXPECT_TRUE(type.long_costs_.empty());
}

TEST_F(MprimFiles, StepsUseTheDiscretization) {
  // The shared text has no units key, so one can be put in front of it. Its 5 then means five
  // lattice steps instead of five degrees, and becomes 5 * 0.1 = 0.5.
  std::string text = kFiveDegrees;
  const std::string path = write("steps.yaml", "units: steps\n" + text);
  MT bare(path);
  EXPECT_EQ(errorOf([&] { bare.readMprimFile(); }),
            "Primitive file " + path + " is in steps: set the discretization before reading it.");
  MT type(path);
  type.setStateDiscretization({0.1, 0.1});
  type.readMprimFile();
  EXPECT_EQ(type.units_, MT::Steps);
  EXPECT_DOUBLE_EQ(type.short_sequences_[0][1][0], 0.5);
  EXPECT_DOUBLE_EQ(type.short_sequences_[1][1][0], -0.5);

  MT narrow(path);
  narrow.setStateDiscretization({0.1});
  // The action has two coordinates but only one step size is known, so the second could not be
  // converted. The read stops before a lookup past the end of the discretization.
  EXPECT_EQ(
      errorOf([&] { narrow.readMprimFile(); }),
      "Primitive file " + path + ": action 'a' has more coordinates than the discretization.");
}

TEST_F(MprimFiles, TimeCostModelComputesCostsFromLimits) {
  const std::string path = write("time.yaml", R"(
units: radians
cost: time
short_primitives:
  a:
    mprim_sequence: [[0, 0], [0.5, 1.0], [0.5, 1.0]]
long_primitives: {}
)");
  MT bare(path);
  // The file lists no transition costs, which the time model permits because it computes them.
  // Without limits there is nothing to compute from, so the read is refused up front.
  EXPECT_EQ(errorOf([&] { bare.readMprimFile(); }),
            "Primitive file " + path +
                " uses cost: time: set the joint velocity limits before reading it.");
  EXPECT_EQ(bare.cost_model_, MT::File) << "a refused read leaves the type as it was";
  EXPECT_TRUE(bare.short_sequences_.empty());

  MT type(path);
  type.setJointVelocityLimits({1, 2});
  type.readMprimFile();
  // The first transition takes max(0.5 / 1, 1.0 / 2) = 0.5. The second repeats the same waypoint
  // and takes 0. The final 0 belongs to the last waypoint, which has no transition after it but
  // still holds a cost entry.
  EXPECT_EQ(type.short_costs_, (MT::CostVectors{{0.5, 0, 0}}));
}

TEST_F(MprimFiles, TransitionTimesBecomeTrailingTimeValues) {
  const std::string path = write("times.yaml", R"(
units: radians
short_primitives:
  a:
    mprim_sequence: [[0, 0], [5, 0], [6, 0]]
    mprim_sequence_transition_costs: [1, 1, 0]
    mprim_sequence_transition_times: [2, 3, 99]
    generate_negative: true
long_primitives:
  wait:
    mprim_sequence: [[0, 0], [0, 0]]
    mprim_sequence_transition_costs: [1, 0, 7]
    mprim_sequence_transition_times: [1]
)");
  MT type(path);
  type.readMprimFile();
  ASSERT_EQ(type.short_sequences_.size(), 2u);
  // Times are durations per transition and are summed into an arrival time in an added last
  // coordinate: 0, then 2, then 2 + 3 = 5. The third time, 99, has no transition and is ignored.
  // In the negated copy the joints change sign but the time does not, as it can only run forward.
  EXPECT_EQ(type.short_sequences_[0], (MT::Sequence{{0, 0, 0}, {5, 0, 2}, {6, 0, 5}}));
  EXPECT_EQ(type.short_sequences_[1],
            (MT::Sequence{{-0.0, -0.0, 0}, {-5, -0.0, 2}, {-6, -0.0, 5}}));
  EXPECT_EQ(type.long_sequences_[0], (MT::Sequence{{0, 0, 0}, {0, 0, 1}}));
  EXPECT_EQ(type.long_costs_[0], (std::vector<double>{1, 0, 7})) << "surplus costs are kept";
}

// ---------------------------------------------------------------------------
// Malformed files

TEST_F(MprimFiles, MalformedFilesAreRefusedWithTheirMessage) {
  struct Case {
    const char* name;
    std::string text;
    std::string message;  // "$" stands for the file's path
  };
  const std::string costs = "    mprim_sequence_transition_costs: [1, 0]\n";
  // The two length rules differ by one. Costs are counted per waypoint, so three waypoints with
  // two costs are refused, while times are counted per transition, so the same three waypoints
  // need two times.
  const Case cases[] = {
      {"empty", "", "YAML file is empty or invalid: $"},
      {"null", "~\n", "YAML file is empty or invalid: $"},
      {"units", "units: Degrees\nshort_primitives: {}\nlong_primitives: {}\n",
       "Primitive file $: unknown units 'Degrees' (degrees | radians | meters | steps)."},
      {"cost", "cost: seconds\nshort_primitives: {}\nlong_primitives: {}\n",
       "Primitive file $: unknown cost model 'seconds' (file | time)."},
      {"no_long", "short_primitives: {}\n",
       "YAML file $ must contain both 'short_primitives' and 'long_primitives' sections"},
      {"no_short", "long_primitives: {}\n",
       "YAML file $ must contain both 'short_primitives' and 'long_primitives' sections"},
      {"no_sequence", "short_primitives:\n  a:\n" + costs + "long_primitives: {}\n",
       "Action \"a\" does not have \"mprim_sequence\"."},
      {"no_costs", "short_primitives:\n  a:\n    mprim_sequence: [[0], [1]]\nlong_primitives: {}\n",
       "Action \"a\" does not have \"mprim_sequence_transition_costs\"."},
      {"short_costs",
       "short_primitives: {}\nlong_primitives:\n  b:\n    mprim_sequence: [[0], [1], [2]]\n" +
           costs,
       "Primitive file $: action 'b' has 2 transition costs for 3 waypoints; give one cost per "
       "waypoint."},
      {"short_times",
       "short_primitives:\n  a:\n    mprim_sequence: [[0], [1], [2]]\n"
       "    mprim_sequence_transition_costs: [1, 1, 0]\n"
       "    mprim_sequence_transition_times: [1]\nlong_primitives: {}\n",
       "Primitive file $: action 'a' has 1 transition times for 2 transitions; give one time per "
       "transition."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = write(std::string(c.name) + ".yaml", c.text);
    std::string expected = c.message;
    // Replaces the first placeholder and no other, so a message in the table can name the path
    // once.
    if (const auto at = expected.find('$'); at != std::string::npos) expected.replace(at, 1, path);
    MT type(path);
    // Captures must be paired with their Get call within one round, because the framework allows
    // one capture of a stream at a time. The text is checked for the messages that are also
    // printed.
    testing::internal::CaptureStderr();
    EXPECT_EQ(errorOf([&] { type.readMprimFile(); }), expected);
    const std::string err = testing::internal::GetCapturedStderr();
    // rfind with position 0 is a prefix test. Messages beginning with the action's name are
    // printed to stderr as well as thrown, and there they end in a newline.
    if (expected.rfind("Action", 0) == 0) {
      EXPECT_EQ(err, expected + "\n");
    }
    // Both families are filled together or not at all, so a file refused in its second family
    // leaves nothing from its first.
    EXPECT_TRUE(type.short_sequences_.empty());
    EXPECT_TRUE(type.long_sequences_.empty());
  }
}

TEST_F(MprimFiles, WrongYamlTypesRaiseYamlCppExceptions) {
  // The structure here is valid YAML, but a value cannot be converted to the type the reader asks
  // for. The transition time 1.5 is among them, since times are whole numbers while waypoint
  // values may be fractions.
  const char* texts[] = {
      "short_primitives:\n  a:\n    mprim_sequence: [[0], [x]]\n"
      "    mprim_sequence_transition_costs: [1, 0]\nlong_primitives: {}\n",
      "short_primitives:\n  a:\n    mprim_sequence: [[0], [1]]\n"
      "    mprim_sequence_transition_costs: [1, zero]\nlong_primitives: {}\n",
      "short_primitives:\n  a:\n    mprim_sequence: [[0], [1]]\n"
      "    mprim_sequence_transition_costs: [1, 0]\n    generate_negative: maybe\n"
      "long_primitives: {}\n",
      "short_primitives:\n  a:\n    mprim_sequence: [[0], [1]]\n"
      "    mprim_sequence_transition_costs: [1, 0]\n"
      "    mprim_sequence_transition_times: [1.5]\nlong_primitives: {}\n",
      "short_primitives:\n  a:\n    mprim_sequence: [0, 1]\n"
      "    mprim_sequence_transition_costs: [1, 0]\nlong_primitives: {}\n",
      "short_primitives: none\nlong_primitives: {}\n",
      "short_primitives: [1, 2]\nlong_primitives: {}\n",
      // YAML spells NaN .nan; a bare nan is no number at all.
      "short_primitives:\n  a:\n    mprim_sequence: [[0], [nan]]\n"
      "    mprim_sequence_transition_costs: [1, 0]\nlong_primitives: {}\n",
      "units: [degrees]\nshort_primitives: {}\nlong_primitives: {}\n",
  };
  int k = 0;
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    const std::string path = write("typed" + std::to_string(k++) + ".yaml", text);
    MT type(path);
    // errorOf cannot be used here. YAML::Exception is itself a runtime_error and would be caught
    // there, but its position mark would be lost, and the mark is checked below along with the
    // text.
    try {
      type.readMprimFile();
      ADD_FAILURE() << "accepted";
    } catch (const YAML::Exception& e) {
      // The text names the file and where in it the value stands.
      EXPECT_EQ(std::string(e.what()).rfind("Primitive file " + path + ", line ", 0), 0u)
          << e.what();
      EXPECT_FALSE(e.mark.is_null());
    }
    EXPECT_TRUE(type.short_sequences_.empty());
  }
}

// Text that is no map of keys (binary garbage, a bare list) is refused
// naming the file, not with a subscript error.
TEST_F(MprimFiles, FilesThatAreNoMapAreRefusedNamingTheFile) {
  for (const char* text : {"- 1\n- 2\n", "just some words\n"}) {
    SCOPED_TRACE(text);
    const std::string path = write("nomap.yaml", text);
    MT type(path);
    EXPECT_EQ(errorOf([&] { type.readMprimFile(); }),
              "Primitive file " + path +
                  ": the top level is not a map of keys (units, cost, short_primitives, "
                  "long_primitives or groups). At line 1.");
  }
}

TEST_F(MprimFiles, MissingFilePrintsWhereItLooked) {
  // The path is relative and is not under the test's directory, so the absolute path in the
  // printed notice has to be formed from the working directory.
  const std::string path = "no_such_dir/missing.yaml";
  MT type(path);
  testing::internal::CaptureStdout();
  EXPECT_EQ(errorOf([&] { type.readMprimFile(); }),
            "Motion primitive file does not exist: " + path);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, "\33[31mMotion primitive file does not exist: " + path +
                     "\33[0m\n\33[31mCurrent working directory: " + fs::current_path().string() +
                     "\33[0m\n\33[31mAttempted absolute path: " + fs::absolute(path).string() +
                     "\33[0m\n");
  // Lazy reading raises the same error.
  testing::internal::CaptureStdout();
  // The combined query triggers a read of its own because the failed one left nothing loaded. It
  // prints the notice again, which is why the output is captured a second time.
  MT::Sequences s;
  MT::CostVectors c;
  EXPECT_THROW(type.getPrimActionSequences(s, c), std::runtime_error);
  testing::internal::GetCapturedStdout();
}

TEST_F(MprimFiles, UnparsableFileIsReportedWithYamlCppText) {
  const std::string path = write("broken.yaml", "short_primitives: [unclosed\n");
  MT type(path);
  testing::internal::CaptureStdout();
  const std::string msg = errorOf([&] { type.readMprimFile(); });
  const std::string out = testing::internal::GetCapturedStdout();
  // Only the start of the parser's text is fixed here. The position and reason after it belong to
  // yaml-cpp, and comparing them in full would tie the test to its wording.
  EXPECT_EQ(msg.rfind("Failed to load YAML file: yaml-cpp: error at line", 0), 0u) << msg;
  EXPECT_NE(msg.find(path), std::string::npos) << msg;
  EXPECT_EQ(out.rfind("\33[31mFailed to load YAML file: " + path + "\33[0m\n\33[31mError: ", 0), 0u)
      << out;
}

// Values that would be padded, cut, or break the search later are refused
// at reading, naming the file and the action; the type keeps what it had.
TEST_F(MprimFiles, BadValuesAreRefusedNamingTheFileAndAction) {
  struct Case {
    const char* name;
    std::string action;   // the lines of action 'a' in the short family
    std::string message;  // after "Primitive file <path>: action 'a' "
  };
  const std::string seq = "    mprim_sequence: [[0, 0], [1, 0]]\n";
  const std::string costs = "    mprim_sequence_transition_costs: [1, 0]\n";
  // Limits apply after conversion to radians: 63 steps of 0.1 are 6.3, just over one turn of about
  // 6.283, and 1e300 steps are reported as 1e+299. The narrow action agrees with itself but not
  // with the two-entry discretization, while the timed one may have a single value because its
  // time takes the second entry.
  const Case cases[] = {
      {"ragged", "    mprim_sequence: [[0, 0], [1]]\n" + costs,
       "has 1 values in waypoint 1; the discretization has 2 joints."},
      {"narrow", "    mprim_sequence: [[0], [1]]\n" + costs,
       "has 1 values in waypoint 0; the discretization has 2 joints."},
      {"nan", "    mprim_sequence: [[0, 0], [.nan, 0]]\n" + costs,
       "has NaN at position 0 of waypoint 1. At line 4."},
      {"inf_inside", "    mprim_sequence: [[0, 0], [1, .inf]]\n" + costs,
       "has an infinite value at position 1 of waypoint 1; only a snap marker (a last waypoint "
       "of +.inf values) may hold one. At line 4."},
      {"inf_first", "    mprim_sequence: [[.inf, .inf], [1, 0]]\n" + costs,
       "has an infinite value at position 0 of waypoint 0; only a snap marker (a last waypoint "
       "of +.inf values) may hold one. At line 4."},
      {"minus_inf", "    mprim_sequence: [[0, 0], [-.inf, -.inf]]\n" + costs,
       "has an infinite value at position 0 of waypoint 1; only a snap marker (a last waypoint "
       "of +.inf values) may hold one. At line 4."},
      {"negated_marker",
       "    mprim_sequence: [[0, 0], [.inf, .inf]]\n" + costs + "    generate_negative: true\n",
       "ends in a snap marker and sets generate_negative; a negated marker is not a marker."},
      {"negative_cost", seq + "    mprim_sequence_transition_costs: [-1, 0]\n",
       "has the transition cost -1 at position 0; costs must be finite, not negative and at most "
       "1e+06. At line 5."},
      {"nan_cost", seq + "    mprim_sequence_transition_costs: [1, .nan]\n",
       "has the transition cost nan at position 1; costs must be finite, not negative and at most "
       "1e+06. At line 5."},
      {"huge_cost", seq + "    mprim_sequence_transition_costs: [1e300, 0]\n",
       "has the transition cost 1e+300 at position 0; costs must be finite, not negative and at "
       "most 1e+06. At line 5."},
      // Offsets beyond one turn from the start (here in steps of 0.1).
      {"huge_offset", "    mprim_sequence: [[0, 0], [0, 1e300]]\n" + costs,
       "moves 1e+299 at position 1 of waypoint 1; a waypoint lies at most 2 pi (one turn, in "
       "radians or metres) from the state the primitive starts at. At line 4."},
      {"past_a_turn", "    mprim_sequence: [[0, 0], [63, 0]]\n" + costs,
       "moves 6.3 at position 0 of waypoint 1; a waypoint lies at most 2 pi (one turn, in "
       "radians or metres) from the state the primitive starts at. At line 4."},
      // A timed action leaves the last discretization entry to its time.
      {"negative_time",
       "    mprim_sequence: [[0], [1]]\n" + costs + "    mprim_sequence_transition_times: [-2]\n",
       "has the negative transition time -2 at position 0."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Loads a good file in radians first and then points the same type at a bad one in steps. If
    // the refused read had changed anything, the family sizes or the units checked below would
    // show it.
    MT type(write("small.yaml", kSmallFile));
    type.setStateDiscretization({0.1, 0.1});
    type.readMprimFile();
    const std::string path =
        write(std::string(c.name) + ".yaml",
              "units: steps\nshort_primitives:\n  a:\n" + c.action + "long_primitives: {}\n");
    type.mprim_file_path_ = path;
    EXPECT_EQ(errorOf([&] { type.readMprimFile(); }),
              "Primitive file " + path + ": action 'a' " + c.message);
    EXPECT_EQ(type.short_sequences_.size(), 2u);
    EXPECT_EQ(type.long_sequences_.size(), 1u);
    EXPECT_EQ(type.units_, MT::Radians);
  }

  // Without a discretization the waypoints must still agree with each other.
  const std::string ragged =
      write("ragged_bare.yaml", "short_primitives:\n  a:\n    mprim_sequence: [[0, 0], [1]]\n" +
                                    costs + "long_primitives: {}\n");
  MT bare(ragged);
  EXPECT_EQ(
      errorOf([&] { bare.readMprimFile(); }),
      "Primitive file " + ragged + ": action 'a' has 1 values in waypoint 1; waypoint 0 has 2.");

  // The snap marker itself is accepted, whatever the units.
  MT snap(write("snap.yaml",
                "units: steps\nshort_primitives:\n  a:\n"
                "    mprim_sequence: [[0, 0], [.inf, .inf]]\n" +
                    costs + "long_primitives: {}\n"));
  snap.setStateDiscretization({0.1, 0.1});
  snap.readMprimFile();
  ASSERT_EQ(snap.short_sequences_.size(), 1u);
  // Conversion leaves the marker intact, because infinity times a step size of 0.1 is still
  // infinity. A marker can therefore be recognised after reading just as in the file.
  EXPECT_EQ(snap.short_sequences_[0][1], (std::vector<double>{kInf, kInf}));
}

TEST_F(MprimFiles, FailedReadKeepsEarlierPrimitives) {
  MT type(write("small.yaml", kSmallFile));
  type.readMprimFile();
  // Short family fine, long family broken: nothing of it may stay behind.
  type.mprim_file_path_ = write("half.yaml", R"(
units: steps
cost: file
short_primitives:
  s:
    mprim_sequence: [[0, 0], [1, 0]]
    mprim_sequence_transition_costs: [1, 0]
long_primitives:
  l:
    mprim_sequence: [[0, 0], [1, 0]]
)");
  type.setStateDiscretization({0.1, 0.1});
  // The missing costs make the reader print to stderr besides throwing. The capture keeps that
  // expected message out of the test's output.
  testing::internal::CaptureStderr();
  EXPECT_THROW(type.readMprimFile(), std::runtime_error);
  testing::internal::GetCapturedStderr();
  // The new file's short family is valid and holds one sequence, so a size of 2 proves that the
  // old family is still there and that the new one was not stored before the long family had been
  // checked.
  EXPECT_EQ(type.short_sequences_.size(), 2u);
  EXPECT_EQ(type.short_costs_.size(), 2u);
  EXPECT_EQ(type.long_sequences_.size(), 1u);
  EXPECT_EQ(type.long_costs_.size(), 1u);
  EXPECT_EQ(type.units_, MT::Radians);
}

// ---------------------------------------------------------------------------
// Composite files

const char* kGroupA = R"(
units: radians
short_primitives:
  a:
    mprim_sequence: [[0, 0], [1, 2]]
    mprim_sequence_transition_costs: [1, 0]
    generate_negative: true
long_primitives: {}
)";
// Written in steps, unlike the other group, to show that units are resolved group by group. The
// cost model is not free in that way, since it must match the composite's, which is file when no
// cost key is given.
const char* kGroupB = R"(
units: steps
cost: file
short_primitives: {}
long_primitives:
  b:
    mprim_sequence: [[0, 0], [3, 4]]
    mprim_sequence_transition_costs: [4, 0]
)";

TEST_F(MprimFiles, GroupsMergeIntoFullWidthWaypoints) {
  write("parts/a.yaml", kGroupA);
  write("parts/b.yaml", kGroupB);
  // Group files are found next to the composite file.
  const std::string path = write("composite.yaml", R"(
units: degrees
groups:
  - name: arm
    file: parts/a.yaml
    dims: [3, 1]
  - file: parts/b.yaml
)");
  MT type(path);
  // Four entries set the width of the merged waypoints. The third differs from the rest, so a
  // value scaled with the step of the wrong joint gives a different number.
  type.setStateDiscretization({0.1, 0.1, 0.01, 0.1});
  type.readMprimFile();
  // The type reports the composite's unit, but the group values are converted by the units in
  // their own files. The 1 and 2 of the first group therefore stay radians.
  EXPECT_EQ(type.units_, MT::Degrees);
  ASSERT_EQ(type.short_sequences_.size(), 2u);
  // The listed order of dims matters: with [3, 1] the group's first coordinate, 1, goes to index 3
  // and its second, 2, to index 1. Indices belonging to another group stay at zero, so a primitive
  // moves its own group alone.
  EXPECT_EQ(type.short_sequences_[0], (MT::Sequence{{0, 0, 0, 0}, {0, 2, 0, 1}}));
  EXPECT_EQ(type.short_sequences_[1], (MT::Sequence{{0, 0, 0, 0}, {0, -2, 0, -1}}));
  ASSERT_EQ(type.long_sequences_.size(), 1u);
  // The rest group takes indices 0 and 2 in ascending order, in its own units.
  EXPECT_DOUBLE_EQ(type.long_sequences_[0][1][0], 0.3);
  EXPECT_DOUBLE_EQ(type.long_sequences_[0][1][2], 0.04);
  EXPECT_EQ(type.long_sequences_[0][1][1], 0.0);
  EXPECT_EQ(type.long_costs_, (MT::CostVectors{{4, 0}}));
}

TEST_F(MprimFiles, GroupsByJointName) {
  write("a.yaml", kGroupA);
  const std::string path = write("by_name.yaml", R"(
groups:
  - name: wrist
    file: a.yaml
    joints: [j2, j0]
)");
  MT unnamed(path);
  // The discretization comes first because a composite file is refused without it, and that error
  // would hide the one about joint names.
  unnamed.setStateDiscretization({1, 1, 1});
  EXPECT_EQ(errorOf([&] { unnamed.readMprimFile(); }),
            "Primitive file " + path +
                ": group 'wrist' names its joints, but the type has no joint names "
                "(setJointNames).");
  MT type(path);
  type.setStateDiscretization({1, 1, 1});
  type.setJointNames({"j0", "j1", "j2"});
  type.readMprimFile();
  // Names map like indices, in the order listed: j2 receives the 1 and j0 the 2, and j1 is not
  // claimed by a group and stays 0.
  EXPECT_EQ(type.short_sequences_[0][1], (std::vector<double>{2, 0, 1}));

  type.setJointNames({"j0", "j1", "elbow"});
  EXPECT_EQ(errorOf([&] { type.readMprimFile(); }),
            "Primitive file " + path +
                ": group 'wrist' names joint 'j2', which is not in the move group.");
  // Changing the joint names alone does not alter primitives already read, and the refused second
  // read keeps them as well. Both signs of the one action are still there.
  EXPECT_EQ(type.short_sequences_.size(), 2u);
}

TEST_F(MprimFiles, MalformedGroupsAreRefused) {
  write("a.yaml", kGroupA);
  write("b.yaml", kGroupB);
  write("one.yaml",
        "short_primitives:\n  a:\n    mprim_sequence: [[0], [1]]\n"
        "    mprim_sequence_transition_costs: [1, 0]\nlong_primitives: {}\n");
  // The path is kept because the cost model message names the group's file in full. The composite
  // in the table has no cost key and so uses file costs, which makes this group's time model a
  // mismatch.
  const std::string time_group = write("time_group.yaml", std::string("cost: time\n") + kGroupA);
  struct Case {
    const char* name;
    std::string groups;
    std::string message;  // "$" stands for the composite's path
  };
  // Groups without a name are called by their position counted from zero, so the third is group 2.
  // The rest group takes whatever indices the others leave, which is why two of them would be
  // ambiguous and why one is refused when nothing remains.
  const Case cases[] = {
      {"taken",
       "  - {file: a.yaml, dims: [0, 1]}\n  - {file: b.yaml}\n  - {file: a.yaml, dims: [1]}\n",
       "Primitive file $: group 'group 2' claims state index 1 (out of range or taken)."},
      {"range", "  - {name: g, file: a.yaml, dims: [3, 4]}\n",
       "Primitive file $: group 'g' claims state index 4 (out of range or taken)."},
      {"negative", "  - {name: g, file: a.yaml, dims: [-1, 0]}\n",
       "Primitive file $: group 'g' claims state index -1 (out of range or taken)."},
      {"two_rests", "  - {file: a.yaml}\n  - {file: b.yaml}\n",
       "Primitive file $: only one group may leave both 'joints' and 'dims' unset."},
      {"nothing_left",
       "  - {file: a.yaml, dims: [0, 1]}\n  - {file: b.yaml, dims: [2, 3]}\n"
       "  - {file: b.yaml}\n",
       "Primitive file $: group 'group 2' is left with no joints."},
      {"empty_dims", "  - {name: g, file: a.yaml, dims: []}\n",
       "Primitive file $: group 'g' claims no state index."},
      {"no_file", "  - {name: g, dims: [0]}\n", "Primitive file $: group 'g' has no 'file'."},
      {"width", "  - {name: g, file: one.yaml, dims: [0, 1]}\n",
       "Primitive file @one.yaml: action 'a' has 1 coordinates, its group has 2."},
      {"cost_model", "  - {file: time_group.yaml, dims: [0, 1]}\n",
       "Primitive file " + time_group +
           " sets a cost model different from the composite $; the composite's cost model "
           "applies to every group."},
      {"missing_group_file", "  - {file: nowhere.yaml, dims: [0]}\n",
       "Motion primitive file does not exist: nowhere.yaml"},
      {"no_groups", "  []\n", "Primitive file $: 'groups' lists no group."},
      {"null_groups", "", "Primitive file $: 'groups' lists no group."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = write(std::string(c.name) + ".yaml", "groups:\n" + c.groups);
    std::string expected = c.message;
    if (const auto at = expected.find('$'); at != std::string::npos) expected.replace(at, 1, path);
    // The second placeholder stands for the directory, because an error inside a group's file is
    // reported under that file's path and not under the composite's.
    if (const auto at = expected.find('@'); at != std::string::npos) {
      expected.replace(at, 1, dir_.string() + "/");
    }
    MT type(path);
    // Fixes the state width at four, on which several cases depend: index 4 is the first one out
    // of range, and two groups of two leave nothing for a third.
    type.setStateDiscretization({0.1, 0.1, 0.1, 0.1});
    // The missing group file prints a notice before it throws. It is captured for each case,
    // though the text is not compared here.
    testing::internal::CaptureStdout();
    EXPECT_EQ(errorOf([&] { type.readMprimFile(); }), expected);
    testing::internal::GetCapturedStdout();
    EXPECT_TRUE(type.short_sequences_.empty());
    EXPECT_TRUE(type.long_sequences_.empty());
  }

  const std::string path = write("undiscretized.yaml", "groups:\n  - {file: a.yaml}\n");
  MT bare(path);
  EXPECT_EQ(errorOf([&] { bare.readMprimFile(); }),
            "Primitive file " + path +
                " composes joint groups: set the discretization before reading it.");
}

// ---------------------------------------------------------------------------
// Workspace types

TEST_F(MprimFiles, WorkspaceReadsShortFamilyAndConvertsAngles) {
  const std::string path = write("ws.yaml", R"(
short_primitives:
  move:
    mprim_sequence: [[0, 0, 0, 0, 0, 0], [0.1, 0, 0, 0, 0, 0]]
    mprim_sequence_transition_costs: [1, 0]
  turn:
    mprim_sequence: [[0, 0, 0, 0, 0, 0], [0, 0, 0.05, 90, 0, 0]]
    mprim_sequence_transition_costs: [2, 0]
    generate_negative: true
  twist:
    mprim_sequence: [[0, 0, 0, 0, 0, 0], [0, 0, 0, 30, 40, 50]]
    mprim_sequence_transition_costs: [3, 0]
  flip:
    mprim_sequence: [[0, 0, 0, 0, 0, 0], [0, 0, 0, 0, 0, 270]]
    mprim_sequence_transition_costs: [4, 0]
)");
  MT type(path);
  // Must be set before the file is read, as it decides how the file is read: the long family may
  // be missing, and the unit conversion applies to the three angles but not to the positions.
  type.space_type_ = MT::WorkSpace;
  type.readMprimFile();
  // Four actions become five sequences because turn adds its negative right after itself. The
  // indices below follow from that: 0 move, 1 turn, 2 its negative, 3 twist and 4 flip.
  ASSERT_EQ(type.short_sequences_.size(), 5u);
  EXPECT_TRUE(type.long_sequences_.empty());
  // Positions stay as written; roll, pitch and yaw are converted from degrees.
  EXPECT_DOUBLE_EQ(type.short_sequences_[1][1][2], 0.05);
  EXPECT_DOUBLE_EQ(type.short_sequences_[1][1][3], 90 * kDeg);
  EXPECT_DOUBLE_EQ(type.short_sequences_[2][1][3], -90 * kDeg);

  MT::Sequences seqs;
  MT::CostVectors costs;
  type.getPrimActionSequences(seqs, costs);
  ASSERT_EQ(seqs.size(), 5u);
  EXPECT_EQ(costs[3], (std::vector<double>{3, 0}));
  for (const auto& s : seqs) {
    // The combined set replaces the three angles with a quaternion in x, y, z, w order, so six
    // values become seven. A pose without rotation ends in 0, 0, 0, 1.
    for (const auto& w : s) ASSERT_EQ(w.size(), 7u);
  }
  EXPECT_EQ(seqs[0][0], (std::vector<double>{0, 0, 0, 0, 0, 0, 1}));
  const double h = std::sqrt(0.5);
  // A quaternion holds half the angle: a roll of 90 degrees gives sin 45 in x and cos 45 in w,
  // both the square root of one half.
  EXPECT_NEAR(seqs[1][1][3], h, 1e-12);
  EXPECT_NEAR(seqs[1][1][6], h, 1e-12);
  // The rotation is Rx(roll) * Ry(pitch) * Rz(yaw), composed from half angles.
  const double r = 15 * kDeg, p = 20 * kDeg, y = 25 * kDeg;
  // The half angles of the twist's 30, 40 and 50 degrees. Three different values are used because
  // a wrong multiplication order would not show with a rotation about a single axis.
  const double cr = std::cos(r), sr = std::sin(r), cp = std::cos(p), sp = std::sin(p);
  const double cy = std::cos(y), sy = std::sin(y);
  const std::vector<double> expected{0,
                                     0,
                                     0,
                                     sr * cp * cy + cr * sp * sy,
                                     cr * sp * cy - sr * cp * sy,
                                     cr * cp * sy + sr * sp * cy,
                                     cr * cp * cy - sr * sp * sy};
  for (int i = 0; i < 7; ++i) EXPECT_NEAR(seqs[3][1][i], expected[i], 1e-12) << i;
  // A rotation whose w comes out negative is given with w >= 0.
  EXPECT_NEAR(seqs[4][1][5], -h, 1e-12);
  // A yaw of 270 degrees has the half angle 135, so z is positive and w negative at first. A
  // quaternion and its negation describe the same rotation, so both signs are flipped to give z =
  // -h and w = h.
  EXPECT_NEAR(seqs[4][1][6], h, 1e-12);
  // The short family itself keeps its six values.
  EXPECT_EQ(type.short_sequences_[0][1].size(), 6u);
}

TEST_F(MprimFiles, WorkspaceFileNeedsShortFamilyAndSixValues) {
  MT missing(write("ws_missing.yaml", "long_primitives: {}\n"));
  missing.space_type_ = MT::WorkSpace;
  EXPECT_EQ(errorOf([&] { missing.readMprimFile(); }),
            "YAML file must contain 'short_primitives' section for workspace planning");

  const std::string path = write("ws_short.yaml", R"(
units: radians
short_primitives:
  a:
    mprim_sequence: [[0, 0, 0], [0.1, 0, 0]]
    mprim_sequence_transition_costs: [1, 0]
)");
  // Three values per waypoint are accepted while reading, and the width is checked when the angles
  // are turned into quaternions. The combined query does both, so the error surfaces from it.
  MT type(path);
  type.space_type_ = MT::WorkSpace;
  MT::Sequences seqs;
  MT::CostVectors costs;
  EXPECT_EQ(errorOf([&] { type.getPrimActionSequences(seqs, costs); }),
            "ManipulationType: workspace primitive 0 of " + path +
                " has a waypoint of 3 values; a workspace waypoint holds x, y, z, roll, pitch, "
                "yaw.");
  // The conversion failed at the first primitive, and the combined set is left empty instead of
  // holding a partial result.
  EXPECT_TRUE(type.sequences_.empty());
}

TEST_F(MprimFiles, CopiesAreIndependent) {
  MT type(write("small.yaml", kSmallFile));
  type.setStateDiscretization({0.1, 0.2});
  type.setJointVelocityLimits({1, 2});
  type.setJointNames({"a", "b"});
  // Reads the file and fills one cache entry before the copy is made. Without it the families and
  // the cache would be compared while still empty.
  type.getAdaptivePrimActions(true, 1, 1);
  MT copy(type);
  EXPECT_EQ(copy.state_discretization_, type.state_discretization_);
  EXPECT_EQ(copy.joint_names_, type.joint_names_);
  EXPECT_EQ(copy.short_sequences_, type.short_sequences_);
  EXPECT_EQ(copy.adaptive_cache_.size(), 1u);
  copy.clearAdaptiveCache();
  copy.short_sequences_.clear();
  EXPECT_EQ(type.adaptive_cache_.size(), 1u);
  EXPECT_EQ(type.short_sequences_.size(), 2u);
}

// ---------------------------------------------------------------------------
// Shipped files

std::string configFile(const std::string& name) { return std::string(QEL_CONFIG_DIR) + "/" + name; }

// Checks a loaded type: single-step primitives that start at zero, one value per
// state dimension, offsets on the discretization lattice, and costs equal to
// the largest move in discretization steps.
void expectWellFormed(MT& type, std::size_t width, bool timed) {
  const std::vector<double>& d = type.state_discretization_;
  for (const MT::Sequences* family : {&type.short_sequences_, &type.long_sequences_}) {
    for (const MT::Sequence& s : *family) {
      // A fatal check leaves this helper but not the test that called it. The sizes are asserted
      // first because the loop below indexes both waypoints up to the full width.
      ASSERT_EQ(s.size(), 2u);
      ASSERT_EQ(s[0].size(), width);
      ASSERT_EQ(s[1].size(), width);
      for (std::size_t i = 0; i < width; ++i) {
        EXPECT_EQ(s[0][i], 0.0);
        const double steps = s[1][i] / d[i];
        // The tolerance covers rounding in the conversion and in the division by the step size. An
        // offset off the lattice would let a successor's registered state differ from the motion's
        // real end.
        EXPECT_NEAR(steps, std::round(steps), 1e-9) << "value " << i << " is off the lattice";
      }
      // The last value is time and must be exactly one unit for negatives too, so that agents stay
      // in step whichever primitive they take.
      if (timed) {
        EXPECT_EQ(s[1][width - 1], 1.0);
      }
    }
  }
  MT::Sequences seqs;
  MT::CostVectors costs;
  type.getPrimActionSequences(seqs, costs);
  ASSERT_EQ(seqs.size(), costs.size());
  for (std::size_t k = 0; k < seqs.size(); ++k) {
    ASSERT_EQ(costs[k].size(), 2u);
    EXPECT_EQ(costs[k][1], 0.0);
    // On a one-degree lattice, a primitive whose largest joint move is 5 degrees must cost 5. The
    // file's written costs are thus held to the same measure as computeTransitionCost, which keeps
    // step-based distances comparable with them.
    EXPECT_EQ(costs[k][0], type.computeTransitionCost(seqs[k][0], seqs[k][1])) << k;
  }
  // This call throws on sequences with more than one step, so it also confirms that the loaded set
  // can be used in its single-action form.
  EXPECT_EQ(type.getPrimActions().size(), seqs.size());
}

// Counts the non-zero values among the first dof entries. A trailing time value is left out by
// passing the joint count instead of the waypoint's size, and the -0.0 that negation produces does
// not count as a move.
int movedJoints(const std::vector<double>& w, std::size_t dof) {
  int n = 0;
  for (std::size_t i = 0; i < dof; ++i) n += w[i] != 0.0 ? 1 : 0;
  return n;
}

TEST(ShippedMprimFiles, ArmFilesLoadForTheirDof) {
  for (int dof = 1; dof <= 9; ++dof) {
    SCOPED_TRACE(dof);
    const std::size_t n = static_cast<std::size_t>(dof);
    MT type(configFile("manip_" + std::to_string(dof) + "dof_mprim.yaml"));
    type.setStateDiscretization(std::vector<double>(n, kDeg));
    type.readMprimFile();
    // For example the 6-joint file must give 12 short sequences, counted after generate_negative
    // has added its copies. The next loop checks that each of them moves a single joint.
    ASSERT_EQ(type.short_sequences_.size(), 2 * n) << "one step per joint and direction";
    expectWellFormed(type, n, false);
    for (const auto& s : type.short_sequences_) EXPECT_EQ(movedJoints(s[1], n), 1);
    // Counts the long primitives that move two or more joints together. The file for one joint
    // cannot have any, so the count is required to be positive from two joints on, apart from the
    // eight-joint case.
    int coupled = 0;
    for (const auto& s : type.long_sequences_) coupled += movedJoints(s[1], n) >= 2 ? 1 : 0;
    if (dof == 8) {
      // A 7-joint arm behind a lift moves one joint at a time, every joint
      // both ways.
      EXPECT_EQ(coupled, 0);
      for (std::size_t j = 0; j < n; ++j) {
        int ways = 0;
        for (const auto& s : type.long_sequences_) ways += s[1][j] != 0.0 ? 1 : 0;
        EXPECT_EQ(ways, 2) << "joint " << j;
      }
      continue;
    }
    if (dof >= 2) {
      EXPECT_GT(coupled, 0);
    }
    if (dof >= 4) {
      // Panda shoulder and elbow (1, 3), UR5 shoulder and elbow (1, 2) move together.
      bool panda = false, ur5 = false;
      // The flags gather over the whole family, so the two joint pairs may be covered by different
      // primitives. Joint indices count from zero, and index 3 exists only from four joints on,
      // hence the guard.
      for (const auto& s : type.long_sequences_) {
        panda |= s[1][1] != 0 && s[1][3] != 0;
        ur5 |= s[1][1] != 0 && s[1][2] != 0;
      }
      EXPECT_TRUE(panda);
      EXPECT_TRUE(ur5);
    }
  }
}

TEST(ShippedMprimFiles, EightJointFileKeepsALiftOnItsLattice) {
  // An 8-joint arm is mostly a 7-joint arm behind a lift (the Fetch's torso):
  // the lift's moves are whole lattice steps at any lift resolution, reach
  // every lattice value (steps of greatest common divisor 1) and move it alone.
  for (double lift : {0.02, 0.05}) {
    SCOPED_TRACE(lift);
    MT type(configFile("manip_8dof_mprim.yaml"));
    std::vector<double> d(8, kDeg);
    // The first entry is the lift in metres and the others are joints in radians. Two lift steps
    // are tried so that a move fitting one of them by chance would fail with the other.
    d[0] = lift;
    type.setStateDiscretization(d);
    type.readMprimFile();
    expectWellFormed(type, 8, false);
    // Zero is the neutral start, as gcd(0, n) is n. Moves of 2 and 3 steps bring it to 1, while 2
    // and 4 would leave 2 and put odd lattice values out of reach. If no primitive moved the lift
    // it would stay 0 and fail the final check.
    int divisor = 0;
    for (const MT::Sequences* family : {&type.short_sequences_, &type.long_sequences_}) {
      for (const auto& s : *family) {
        if (s[1][0] == 0.0) continue;
        EXPECT_EQ(movedJoints(s[1], 8), 1);
        // The quotient is a whole number up to rounding error, so it is rounded rather than
        // truncated. Truncation could turn 2.9999999 into 2 and spoil the divisor.
        divisor = std::gcd(divisor, static_cast<int>(std::lround(std::abs(s[1][0]) / lift)));
      }
    }
    EXPECT_EQ(divisor, 1);
  }
}

TEST(ShippedMprimFiles, TimedFilesLoadWithATimeStep) {
  for (int dof = 2; dof <= 9; ++dof) {
    SCOPED_TRACE(dof);
    const std::size_t n = static_cast<std::size_t>(dof);
    MT type(configFile("manip_" + std::to_string(dof) + "dof_timed_mprim.yaml"));
    std::vector<double> d(n, kDeg);
    // The time coordinate has a lattice step of its own, which makes the waypoints n + 1 wide and
    // matches the one unit of time per primitive.
    d.push_back(1.0);
    type.setStateDiscretization(d);
    type.readMprimFile();
    expectWellFormed(type, n + 1, true);
    bool wait = false;
    // A wait moves no joint and differs from its start in the time value alone, so the joints are
    // counted without the last entry.
    for (const auto& s : type.long_sequences_) wait |= movedJoints(s[1], n) == 0;
    EXPECT_TRUE(wait) << "agents must be able to wait anywhere";
  }
}

TEST(ShippedMprimFiles, MobileFilesLoadForTheirDof) {
  for (int arm = 1; arm <= 6; ++arm) {
    SCOPED_TRACE(arm);
    const std::size_t n = static_cast<std::size_t>(arm + 3);
    MT type(configFile("mobile_" + std::to_string(arm) + "dof_mprim.yaml"));
    std::vector<double> d{0.05, 0.05};
    // The first two entries keep their step of 0.05, and resize fills the third base value and the
    // arm joints with one degree.
    d.resize(n, kDeg);
    type.setStateDiscretization(d);
    type.readMprimFile();
    expectWellFormed(type, n, false);
    // Base and arm primitives move one part each.
    for (const auto* family : {&type.short_sequences_, &type.long_sequences_}) {
      for (const auto& s : *family) {
        // The first three values are the base. Either none of them moves, or the moves counted
        // over the whole state equal those of the base, which means the arm is still.
        const int base = movedJoints(s[1], 3);
        EXPECT_TRUE(base == 0 || movedJoints(s[1], n) == base);
      }
    }
    // Six short sequences plus two for each arm joint, so the file for a 6-joint arm must hold 18.
    EXPECT_EQ(type.short_sequences_.size(), 6 + 2 * static_cast<std::size_t>(arm));
  }
}

}  // namespace
}  // namespace qel
