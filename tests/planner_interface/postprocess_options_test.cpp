/*
 * Feeds string-keyed settings to postProcessOptionsFromContext and checks the options it returns,
 * or the exact text of the error it throws. Accepted input is compared field by field, partly
 * against a default-constructed options struct and partly against literal values. Refused input
 * goes through a helper that turns the exception into a string, so one equality check covers both
 * the refusal and its wording. Rewording an error message therefore means updating the
 * expectations here.
 */
#include "planner_interface/postprocess_options.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace {

using qel::PlannerContext;
using qel::postProcessOptionsFromContext;
using qel::trajectory_processing::PostProcessOptions;

// Returns a fixed marker when nothing is thrown, so wrongly accepted input shows up as a text
// mismatch. Exceptions of other types are not caught and fail the calling test.
std::string errorOf(const PlannerContext& context) {
  try {
    postProcessOptionsFromContext(context);
  } catch (const std::invalid_argument& e) {
    return e.what();
  }
  return "<no error>";
}

const std::string kP = "postProcessOptionsFromContext: ";

// Expected values come from a fresh struct rather than literals, so changing a default in the
// struct alone does not break this test; it pins that an empty context changes nothing.
TEST(PostProcessOptionsTest, EmptyContextGivesTheDefaults) {
  const PostProcessOptions d;
  const PostProcessOptions o = postProcessOptionsFromContext({});
  EXPECT_EQ(o.enable, d.enable);
  EXPECT_EQ(o.smooth, d.smooth);
  EXPECT_EQ(o.timeout, d.timeout);
  EXPECT_EQ(o.max_iterations, d.max_iterations);
  EXPECT_EQ(o.chunk_size, d.chunk_size);
  EXPECT_EQ(o.densify_resolution, d.densify_resolution);
  EXPECT_EQ(o.output_resolution, d.output_resolution);
  EXPECT_EQ(o.alpha, d.alpha);
  EXPECT_EQ(o.min_change, d.min_change);
  EXPECT_EQ(o.velocity_scale, d.velocity_scale);
  EXPECT_EQ(o.accel_scale, d.accel_scale);
  EXPECT_TRUE(o.accel_limits.empty());
}

TEST(PostProcessOptionsTest, PresetsAndExplicitKeys) {
  EXPECT_FALSE(postProcessOptionsFromContext({{"postprocess_preset", "none"}}).enable);
  // An explicit key wins over the preset: "none" switches processing off, and the enable key
  // switches it back on.
  EXPECT_TRUE(
      postProcessOptionsFromContext({{"postprocess_preset", "none"}, {"postprocess_enable", "1"}})
          .enable);
  // The override touches one field: min_change becomes 0.05 in place of the preset's 0.1, while
  // the preset's 5 iterations and alpha of 0.5 remain.
  const PostProcessOptions vamp = postProcessOptionsFromContext(
      {{"postprocess_preset", "match_vamp"}, {"postprocess_min_change", "0.05"}});
  EXPECT_EQ(vamp.min_change, 0.05);
  EXPECT_EQ(vamp.max_iterations, 5);
  EXPECT_EQ(vamp.alpha, 0.5);
  EXPECT_TRUE(vamp.smooth);
  EXPECT_EQ(postProcessOptionsFromContext({{"postprocess_preset", "match_vamp"}}).min_change, 0.1);
  // Boolean words are accepted in upper case too, along with the digits 1 and 0.
  EXPECT_FALSE(postProcessOptionsFromContext({{"postprocess_smooth", "FALSE"}}).smooth);
  EXPECT_TRUE(postProcessOptionsFromContext({{"postprocess_enable", "TRUE"}}).enable);
  EXPECT_FALSE(postProcessOptionsFromContext({{"postprocess_enable", "0"}}).enable);
  // Zero is the lowest timeout allowed, since the rule is >= 0 and not > 0.
  EXPECT_EQ(postProcessOptionsFromContext({{"postprocess_timeout", "0"}}).timeout, 0.0);
  // Alpha has to be finite but has no upper bound at 1, so 2 passes unchanged.
  EXPECT_EQ(postProcessOptionsFromContext({{"postprocess_alpha", "2"}}).alpha, 2.0);
  EXPECT_EQ(postProcessOptionsFromContext({{"postprocess_chunk_size", "3"}}).chunk_size, 3u);
  // A list value is not a setting.
  EXPECT_EQ(postProcessOptionsFromContext({{"postprocess_timeout", std::vector<std::string>{"5"}}})
                .timeout,
            1.0);
}

TEST(PostProcessOptionsTest, AccelerationLimitLists) {
  const auto list = [](const std::string& text) {
    return postProcessOptionsFromContext({{"postprocess_accel_limits", text}}).accel_limits;
  };
  // Blanks around an element are dropped before conversion, and so is a tab, as the third list
  // shows.
  EXPECT_EQ(list("1, 2,3"), (std::vector<double>{1, 2, 3}));
  // One trailing comma adds no element, whereas an empty element between two commas is an error.
  EXPECT_EQ(list("1,2,"), (std::vector<double>{1, 2}));
  EXPECT_EQ(list("\t4.5 "), (std::vector<double>{4.5}));
  const std::string head =
      kP + "postprocess_accel_limits must be a comma-separated list of numbers, got ";
  EXPECT_EQ(errorOf({{"postprocess_accel_limits", "1,,2"}}),
            head + "\"1,,2\" (offending element \"\")");
  // Trimming stops at the ends of an element. The inner blank stays, so "1 2" is one malformed
  // element and not two numbers.
  EXPECT_EQ(errorOf({{"postprocess_accel_limits", "1 2"}}),
            head + "\"1 2\" (offending element \"1 2\")");
  EXPECT_EQ(errorOf({{"postprocess_accel_limits", "1,x"}}),
            head + "\"1,x\" (offending element \"x\")");
  // An empty text is refused as a whole, so the message ends after the quoted value and names no
  // offending element.
  EXPECT_EQ(errorOf({{"postprocess_accel_limits", ""}}), head + "\"\"");
}

TEST(PostProcessOptionsTest, RefusedValuesNameTheirKey) {
  struct Case {
    const char* key;
    const char* value;
    std::string message;
  };
  // Real values are reported with six decimals, so "-1" reads -1.000000, while the iteration count
  // is an integer and reads -2. The nan and inf rows matter because such text converts to a double
  // without error and has to be stopped by the finiteness check.
  const Case cases[] = {
      {"postprocess_preset", "fast",
       kP + "unknown postprocess_preset \"fast\" (expected default, none, or match_vamp)"},
      {"postprocess_enable", "yes",
       kP + "postprocess_enable must be a boolean (true/false/1/0), got \"yes\""},
      {"postprocess_timeout", "-1",
       kP + "postprocess_timeout must be finite and >= 0, got -1.000000"},
      {"postprocess_timeout", "nan", kP + "postprocess_timeout must be finite and >= 0, got nan"},
      {"postprocess_output_resolution", "0",
       kP + "postprocess_output_resolution must be finite and > 0, got 0.000000"},
      {"postprocess_output_resolution", "inf",
       kP + "postprocess_output_resolution must be finite and > 0, got inf"},
      {"postprocess_densify_resolution", "-0.1",
       kP + "postprocess_densify_resolution must be finite and > 0, got -0.100000"},
      {"postprocess_alpha", "inf", kP + "postprocess_alpha must be finite, got inf"},
      {"postprocess_min_change", "-1",
       kP + "postprocess_min_change must be finite and >= 0, got -1.000000"},
      {"postprocess_max_iterations", "-2", kP + "postprocess_max_iterations must be >= 0, got -2"},
      {"postprocess_velocity_scale", "0",
       kP + "postprocess_velocity_scale must be finite and > 0, got 0.000000"},
      {"postprocess_accel_scale", "-3",
       kP + "postprocess_accel_scale must be finite and > 0, got -3.000000"},
  };
  for (const Case& c : cases) {
    // The trace names the key of a failing row; keys with two rows are told apart by the expected
    // message.
    SCOPED_TRACE(c.key);
    EXPECT_EQ(errorOf({{c.key, c.value}}), c.message);
  }
  // Text without a number fails in the conversion itself.
  EXPECT_THROW(postProcessOptionsFromContext({{"postprocess_timeout", "soon"}}),
               std::invalid_argument);
  // Checks run in a fixed order: the timeout is reported before alpha.
  EXPECT_EQ(errorOf({{"postprocess_alpha", "nan"}, {"postprocess_timeout", "-1"}}),
            kP + "postprocess_timeout must be finite and >= 0, got -1.000000");
}

}  // namespace
