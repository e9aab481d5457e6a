/*
 * Builds a set of post-processing options from the text settings of a planner context and refuses
 * values outside their ranges. Values are layered: the option struct's own defaults, then a
 * preset, then the explicit keys, so a later layer overrides an earlier one. Each parser writes
 * its field only when the key has a text, which lets the lower layers show through. The range
 * checks run last, on the merged result. A refusal is a std::invalid_argument carrying the key or
 * preset and the offending value.
 */
#include "planner_interface/postprocess_options.h"

#include <climits>
#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

namespace qel {

namespace {

using trajectory_processing::PostProcessOptions;

const std::string kPrefix = "postProcessOptionsFromContext: ";

std::string quoted(const std::string& text) { return "\"" + text + "\""; }

// Only the listed spellings count: "tRUE", "yes" or an empty text is refused rather than read as
// false. An absent key leaves the field as the preset or default set it.
void parseBooleanOption(const PlannerContext& context, const std::string& key, bool& field) {
  const std::string* text = findStringSetting(context, key);
  if (!text) return;
  const std::string& v = *text;
  if (v == "true" || v == "True" || v == "TRUE" || v == "1") {
    field = true;
  } else if (v == "false" || v == "False" || v == "FALSE" || v == "0") {
    field = false;
  } else {
    throw std::invalid_argument(kPrefix + key + " must be a boolean (true/false/1/0), got " +
                                quoted(v));
  }
}

// std::stod also reads "inf" and "nan", so a parsed value may still be non-finite; the range
// checks at the end of postProcessOptionsFromContext catch that.
void parseNumberOption(const PlannerContext& context, const std::string& key, double& field) {
  const std::string* text = findStringSetting(context, key);
  if (!text) return;
  try {
    field = std::stod(*text);
  } catch (const std::logic_error&) {  // no number, or out of range
    throw std::invalid_argument(kPrefix + key + " must be a number, got " + quoted(*text));
  }
}

// Parsed in full: "12abc" or "-1" for a count is refused, not truncated.
long long integerOption(const std::string& key, const std::string& text, long long lowest,
                        long long highest) {
  try {
    return integerText(text, lowest, highest);
  } catch (const ParamTextError& e) {
    // The text of the ParamTextError is spliced in after "must be", so it has to read as a
    // description of the accepted values.
    throw std::invalid_argument(kPrefix + key + " must be " + e.what() + ", got " + quoted(text));
  }
}

void parseIntegerOption(const PlannerContext& context, const std::string& key, int& field) {
  if (const std::string* text = findStringSetting(context, key)) {
    field = static_cast<int>(integerOption(key, *text, INT_MIN, INT_MAX));
  }
}

void parseUnsignedOption(const PlannerContext& context, const std::string& key,
                         std::size_t& field) {
  if (const std::string* text = findStringSetting(context, key)) {
    // The lower bound of 0 makes the cast safe from sign wrap-around: a negative count never gets
    // this far.
    field = static_cast<std::size_t>(integerOption(key, *text, 0, INT_MAX));
  }
}

// Strips blanks and tabs only. A text of nothing else gives an empty string, which the list parser
// refuses as an element.
std::string trimmed(const std::string& text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return std::string();
  const auto last = text.find_last_not_of(" \t");
  return text.substr(first, last - first + 1);
}

// Splits at commas and converts element by element: "1, 2.5," gives {1, 2.5}, while "1,,2" is
// refused for its empty middle element. The field is replaced only after the whole text has
// parsed.
void parseNumberListOption(const PlannerContext& context, const std::string& key,
                           std::vector<double>& field) {
  const std::string* text = findStringSetting(context, key);
  if (!text) return;
  const std::string& value = *text;
  const std::string head =
      kPrefix + key + " must be a comma-separated list of numbers, got " + quoted(value);
  std::vector<double> numbers;
  std::size_t begin = 0;
  while (begin < value.size()) {
    const std::size_t comma = value.find(',', begin);
    const std::size_t end = comma == std::string::npos ? value.size() : comma;
    const std::string element = trimmed(value.substr(begin, end - begin));
    bool ok = !element.empty();
    double number = 0.0;
    if (ok) {
      try {
        std::size_t used = 0;
        number = std::stod(element, &used);
        // Without this comparison "1.5x" would pass as 1.5. The element was trimmed beforehand, so
        // blanks around a number don't count as leftovers.
        ok = used == element.size();
      } catch (const std::exception&) {
        ok = false;
      }
    }
    if (!ok) throw std::invalid_argument(head + " (offending element " + quoted(element) + ")");
    numbers.push_back(number);
    if (comma == std::string::npos) break;
    begin = comma + 1;  // a comma ending the text adds no element
  }
  // Reached with no numbers only when the text itself is empty, since the loop either adds an
  // element or throws.
  if (numbers.empty()) throw std::invalid_argument(head);
  field = std::move(numbers);
}

void requireNonNegative(const std::string& key, double value) {
  if (!(std::isfinite(value) && value >= 0.0)) {
    throw std::invalid_argument(kPrefix + key + " must be finite and >= 0, got " +
                                std::to_string(value));
  }
}

void requirePositive(const std::string& key, double value) {
  if (!(std::isfinite(value) && value > 0.0)) {
    throw std::invalid_argument(kPrefix + key + " must be finite and > 0, got " +
                                std::to_string(value));
  }
}

void requireFinite(const std::string& key, double value) {
  if (!std::isfinite(value)) {
    throw std::invalid_argument(kPrefix + key + " must be finite, got " + std::to_string(value));
  }
}

}  // namespace

PostProcessOptions postProcessOptionsFromContext(const PlannerContext& context) {
  PostProcessOptions options;
  // A preset changes just the fields named in its branch and leaves the others at their defaults;
  // "default" changes nothing.
  if (const std::string* preset = findStringSetting(context, "postprocess_preset")) {
    if (*preset == "none") {
      options.enable = false;
    } else if (*preset == "match_vamp") {
      options.max_iterations = 5;
      options.alpha = 0.5;
      options.min_change = 0.1;
      options.smooth = true;
    } else if (*preset != "default") {
      throw std::invalid_argument(kPrefix + "unknown postprocess_preset " + quoted(*preset) +
                                  " (expected default, none, or match_vamp)");
    }
  }
  // These must follow the preset. With "match_vamp" and "postprocess_max_iterations" set to "8",
  // the result is 8 iterations with alpha still 0.5; likewise an explicit "postprocess_enable" of
  // "true" undoes "none".
  parseBooleanOption(context, "postprocess_enable", options.enable);
  parseBooleanOption(context, "postprocess_smooth", options.smooth);
  parseNumberOption(context, "postprocess_timeout", options.timeout);
  parseIntegerOption(context, "postprocess_max_iterations", options.max_iterations);
  parseNumberOption(context, "postprocess_densify_resolution", options.densify_resolution);
  parseNumberOption(context, "postprocess_output_resolution", options.output_resolution);
  parseNumberOption(context, "postprocess_alpha", options.alpha);
  parseNumberOption(context, "postprocess_min_change", options.min_change);
  parseNumberOption(context, "postprocess_velocity_scale", options.velocity_scale);
  parseNumberOption(context, "postprocess_accel_scale", options.accel_scale);
  parseNumberListOption(context, "postprocess_accel_limits", options.accel_limits);
  parseUnsignedOption(context, "postprocess_chunk_size", options.chunk_size);

  // The checks look at the merged values whether or not post-processing is enabled, so a bad
  // number is reported even under the "none" preset.
  requireNonNegative("postprocess_timeout", options.timeout);
  requirePositive("postprocess_densify_resolution", options.densify_resolution);
  requirePositive("postprocess_output_resolution", options.output_resolution);
  requireFinite("postprocess_alpha", options.alpha);
  requireNonNegative("postprocess_min_change", options.min_change);
  // The integer parser accepts the full int range, so a negative count is turned away here; 0 is
  // allowed.
  if (options.max_iterations < 0) {
    throw std::invalid_argument(kPrefix + "postprocess_max_iterations must be >= 0, got " +
                                std::to_string(options.max_iterations));
  }
  requirePositive("postprocess_velocity_scale", options.velocity_scale);
  requirePositive("postprocess_accel_scale", options.accel_scale);
  return options;
}

}  // namespace qel
