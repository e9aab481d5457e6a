/*
 * Checks how settings are read from a planner context, whose values are either a string or a list
 * of strings. The readers for text treat a list as if the key were absent, and the list reader
 * does the same with text. Some readers also write the default they used back into the context, so
 * the tests look at both the returned value and the context afterwards. The verbose reader sets a
 * global flag as well, which its test puts back to false.
 */
#include "planners/planner_context.h"

#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using qel::PlannerContext;
using Strings = std::vector<std::string>;

TEST(PlannerContextTest, ListReaderTakesOnlyLists) {
  PlannerContext context{{"inadmissible_heuristics", Strings{"a", "b"}},
                         {"heuristic", std::string("bfs")},
                         {"empty", Strings{}}};
  // A preset value shows that a failed read leaves the output untouched, so callers can keep their
  // default in it.
  Strings out{"default"};
  EXPECT_FALSE(qel::getValueFromVariantMap(context, "heuristic", out));
  EXPECT_EQ(out, Strings{"default"});
  EXPECT_FALSE(qel::getValueFromVariantMap(context, "missing", out));
  EXPECT_EQ(out, Strings{"default"});
  EXPECT_TRUE(qel::getValueFromVariantMap(context, "inadmissible_heuristics", out));
  EXPECT_EQ(out, (Strings{"a", "b"}));
  // An empty list is still a value: the read succeeds and clears the output.
  EXPECT_TRUE(qel::getValueFromVariantMap(context, "empty", out));
  EXPECT_TRUE(out.empty());
}

// The match is exact, with no trimming and no case folding, so "True" and " 1" both count as off,
// as does a list holding "true".
TEST(PlannerContextTest, VerboseFlagAcceptsOnlyOneAndTrue) {
  const struct {
    PlannerContext context;
    bool expected;
  } cases[] = {
      {{{"verbose", std::string("1")}}, true},     {{{"verbose", std::string("true")}}, true},
      {{{"verbose", std::string("True")}}, false}, {{{"verbose", std::string("TRUE")}}, false},
      {{{"verbose", std::string("yes")}}, false},  {{{"verbose", std::string("")}}, false},
      {{{"verbose", std::string("0")}}, false},    {{{"verbose", std::string(" 1")}}, false},
      {{{"verbose", Strings{"true"}}}, false},     {{}, false},
  };
  for (const auto& c : cases) {
    // Starting from the opposite value proves that the flag is written on each call, including
    // when the key is missing.
    g_planner_verbose = !c.expected;  // a value left by an earlier call is overwritten
    EXPECT_EQ(qel::parseVerboseFlag(c.context), c.expected);
    EXPECT_EQ(g_planner_verbose, c.expected);
  }
  // The flag is global to the process, so later tests would inherit the last case.
  g_planner_verbose = false;
}

TEST(PlannerContextTest, StringSettingsTreatListsAsAbsent) {
  PlannerContext context{{"resolution", Strings{"2"}}, {"weight", std::string("5")}};
  EXPECT_EQ(qel::findStringSetting(context, "resolution"), nullptr);
  EXPECT_EQ(qel::stringSettingOr(context, "resolution", "1"), "1");
  EXPECT_EQ(qel::stringSettingOr(context, "weight", "50"), "5");
  // Reading without write-back leaves the context as it was.
  EXPECT_EQ(context.size(), 2u);

  bool absent = false;
  // The list under "resolution" counts as absent, so the default is returned, the flag is raised
  // and the default takes the list's place.
  EXPECT_EQ(qel::stringSettingOrWriteBack(context, "resolution", "1", &absent), "1");
  EXPECT_TRUE(absent);
  EXPECT_EQ(std::get<std::string>(context.at("resolution")), "1");  // the list is replaced
  // The flag still holds true from the call before, so this also checks that it is lowered for a
  // present key.
  EXPECT_EQ(qel::stringSettingOrWriteBack(context, "weight", "50", &absent), "5");
  EXPECT_FALSE(absent);
  EXPECT_EQ(qel::stringSettingOrWriteBack(context, "final_weight", "1.0", &absent), "1.0");
  EXPECT_TRUE(absent);
  EXPECT_EQ(std::get<std::string>(context.at("final_weight")), "1.0");
}

TEST(PlannerContextTest, DeclaredParametersReadWriteBackAndAnnounceAsDeclared) {
  // A declaration gives the key, the default text, whether that default is written back and the
  // notice to print, followed by the conversion. The four below vary these parts.
  const qel::PlannerParam<double> weight{
      {"weight", "50", qel::kWriteBack, "No weight specified. Using default: 50"},
      qel::doubleParam};
  const qel::PlannerParam<int> window{{"stall_window", "50", qel::kNoWriteBack, nullptr},
                                      qel::intParam};
  // It has no declared default, so the caller passes one when reading, and that text is written
  // back like a declared one.
  const qel::PlannerParam<int> threads{{"threads", nullptr, qel::kWriteBack, nullptr},
                                       qel::intParam};
  const qel::PlannerParam<bool> flag{{"flag", nullptr, qel::kNoWriteBack, nullptr}, qel::boolParam};

  PlannerContext context{{"stall_window", Strings{"9"}}};
  testing::internal::CaptureStdout();
  EXPECT_EQ(qel::readParam(context, weight), 50.0);
  EXPECT_EQ(qel::readParam(context, window), 50);       // a list counts as absent
  EXPECT_EQ(qel::readParam(context, threads, "3"), 3);  // a default known at run time
  // One notice for three defaults taken, since the other two declare none. The escape codes colour
  // the line yellow and then reset the terminal.
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "\33[33mNo weight specified. Using default: 50\33[0m\n");
  EXPECT_EQ(std::get<std::string>(context.at("weight")), "50");
  EXPECT_EQ(std::get<std::string>(context.at("threads")), "3");
  // Without write-back the list stays, even though 50 was returned in its place.
  EXPECT_TRUE(std::holds_alternative<Strings>(context.at("stall_window")));

  // Present keys are taken as they are, silently; optional ones may be absent.
  context["weight"] = std::string("7.5");
  testing::internal::CaptureStdout();
  EXPECT_EQ(qel::readParam(context, weight), 7.5);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  // With neither a value nor a default the result is an empty optional, and the key is not
  // created.
  EXPECT_FALSE(qel::paramText(context, flag).has_value());
  EXPECT_FALSE(qel::readOptionalParam(context, flag).has_value());
  EXPECT_EQ(context.count("flag"), 0u);
  context["flag"] = std::string("1");
  EXPECT_EQ(qel::readOptionalParam(context, flag), std::optional<bool>(true));
  context["weight"] = std::string("heavy");
  // A present value is converted as it stands; text that is no number throws and does not fall
  // back to the default of 50.
  EXPECT_THROW(qel::readParam(context, weight), std::invalid_argument);
}

}  // namespace
