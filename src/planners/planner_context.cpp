/*
 * Looks up planner settings in the context and turns their text into checked values. The work is
 * split in two: parsers such as integerText and positiveParam know only the text and throw
 * ParamTextError with the wording of what they accept, while integerSetting and numberSetting
 * catch it and raise std::invalid_argument naming the key and the text. The lookups treat a value
 * of the wrong type like a missing one. Some of them write the default back into the context, so
 * later readers see it as if it had been given.
 */
#include "planners/planner_context.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <iostream>

#include "common/console.h"

// Lives outside qel and is shared by the whole process; parseVerboseFlag sets it.
std::atomic<bool> g_planner_verbose{false};

namespace qel {

// On false, whether the key is missing or holds something other than a list, out keeps its old
// contents.
bool getValueFromVariantMap(const PlannerContext& context, const std::string& key,
                            std::vector<std::string>& out) {
  const auto it = context.find(key);
  if (it == context.end()) return false;
  const auto* list = std::get_if<std::vector<std::string>>(&it->second);
  if (list == nullptr) return false;
  out = *list;
  return true;
}

// The pointer aims into the context, so it must not be used once that entry is changed or removed.
const std::string* findStringSetting(const PlannerContext& context, const std::string& key) {
  const auto it = context.find(key);
  if (it == context.end()) return nullptr;
  return std::get_if<std::string>(&it->second);
}

std::string stringSettingOr(const PlannerContext& context, const std::string& key,
                            const std::string& fallback) {
  const std::string* text = findStringSetting(context, key);
  return text != nullptr ? *text : fallback;
}

std::string stringSettingOrWriteBack(PlannerContext& context, const std::string& key,
                                     const std::string& fallback, bool* was_absent) {
  const std::string* text = findStringSetting(context, key);
  // Set before the write-back, after which the key would no longer look absent. Callers that don't
  // care pass null.
  if (was_absent != nullptr) *was_absent = text == nullptr;
  if (text != nullptr) return *text;
  // Also replaces a value that was present but not a string.
  context[key] = fallback;
  return fallback;
}

const ParamKey kVerboseParam{
    "verbose", "false", kNoWriteBack,
    nullptr,   nullptr, "\"1\" or \"true\": the factories print what they build and reuse"};

// A missing key turns verbosity off, so each call overrides what an earlier context chose.
bool parseVerboseFlag(const PlannerContext& context) {
  const std::string* text = findStringSetting(context, kVerboseParam.key);
  g_planner_verbose = text != nullptr && isTrueText(*text);
  return g_planner_verbose;
}

long long integerText(const std::string& text, long long lowest, long long highest) {
  const std::string wanted =
      "an integer from " + std::to_string(lowest) + " to " + std::to_string(highest);
  std::size_t i = 0;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) ++i;
  // Catches both empty text and a lone sign.
  if (i == text.size()) throw ParamTextError(wanted);
  // Demands digits to the end, because strtoll alone would skip leading blanks and stop quietly at
  // the "x" of "12x".
  for (std::size_t k = i; k < text.size(); ++k) {
    if (text[k] < '0' || text[k] > '9') throw ParamTextError(wanted);
  }
  // strtoll sets errno on overflow but never clears it, so a stale ERANGE would refuse a good
  // number. The errno test matters when highest is the largest long long: overflow is clamped to
  // that value and would pass the range test.
  errno = 0;
  const long long value = std::strtoll(text.c_str(), nullptr, 10);
  if (errno == ERANGE || value < lowest || value > highest) throw ParamTextError(wanted);
  return value;
}

// Always throws, which is why the callers need no return after their catch.
void refuseSettingText(const std::string& key, const std::string& text, const std::string& wanted) {
  throw std::invalid_argument("Planner context: '" + key + "' must be " + wanted + ", got '" +
                              text + "'.");
}

long long integerSetting(const std::string& key, const std::string& text, long long lowest,
                         long long highest) {
  try {
    return integerText(text, lowest, highest);
  } catch (const ParamTextError& e) {
    refuseSettingText(key, text, e.what());
  }
}

int intParam(const std::string& text) {
  // Called for its checks alone; once the range holds, stoi cannot overflow.
  integerText(text, INT_MIN, INT_MAX);  // the whole text, in range
  return std::stoi(text);
}

int threadCountParam(const std::string& text) {
  return static_cast<int>(integerText(text, 1, kMaxPlannerThreads));
}

// Differs from threadCountParam only in letting "0" through.
int threadCountOrZeroParam(const std::string& text) {
  return static_cast<int>(integerText(text, 0, kMaxPlannerThreads));
}

double numberText(const std::string& text, const std::string& wanted) {
  double value = 0.0;
  try {
    value = std::stod(text);
  } catch (const std::logic_error&) {  // no number, or out of range
    throw ParamTextError(wanted);
  }
  // Infinity passes here on purpose of secondsParam; the parsers that need a finite number test
  // for it themselves.
  if (std::isnan(value)) throw ParamTextError(wanted);
  return value;
}

// Takes the parser as a function, for example positiveParam, and translates only ParamTextError;
// other exceptions pass through.
double numberSetting(const std::string& key, const std::string& text,
                     double (*parse)(const std::string&)) {
  try {
    return parse(text);
  } catch (const ParamTextError& e) {
    refuseSettingText(key, text, e.what());
  }
}

double doubleParam(const std::string& text) {
  const char* wanted = "a finite number";
  const double value = numberText(text, wanted);
  if (!std::isfinite(value)) throw ParamTextError(wanted);
  return value;
}

double positiveParam(const std::string& text) {
  const char* wanted = "a finite number above 0";
  const double value = numberText(text, wanted);
  if (!std::isfinite(value) || value <= 0.0) throw ParamTextError(wanted);
  return value;
}

double nonNegativeParam(const std::string& text) {
  const char* wanted = "a finite number of at least 0";
  const double value = numberText(text, wanted);
  if (!std::isfinite(value) || value < 0.0) throw ParamTextError(wanted);
  return value;
}

double secondsParam(const std::string& text) {
  const char* wanted = "a number of seconds above 0, or \"inf\" for no limit";
  const double value = numberText(text, wanted);
  // "inf" passes this test, while "0" and "-inf" fail it.
  if (!(value > 0.0)) throw ParamTextError(wanted);
  return value;
}

float positiveFloatParam(const std::string& text) {
  const char* wanted = "a finite number above 0 (single precision)";
  float value = 0.0f;
  try {
    // Parses in single precision directly, so "1e39", fine as a double but too large for a float,
    // is refused instead of turning into infinity.
    value = std::stof(text);
  } catch (const std::logic_error&) {
    throw ParamTextError(wanted);
  }
  if (!std::isfinite(value) || value <= 0.0f) throw ParamTextError(wanted);
  return value;
}

// Unlike the verbose messages, this prints whatever g_planner_verbose says.
void printDefaultNotice(const std::string& text) { console::warning() << text; }

// Takes the context's own text first, then the caller's fallback, then the parameter's, and
// returns nothing if all are missing. The text is not checked here.
std::optional<std::string> paramText(PlannerContext& context, const ParamKey& param,
                                     const char* fallback) {
  if (const std::string* text = findStringSetting(context, param.key)) return *text;
  const char* value = fallback != nullptr ? fallback : param.fallback;
  if (value == nullptr) return std::nullopt;
  // Once written back, the key is found by the next call on this context, which then returns early
  // and does not repeat the notice.
  if (param.write_back) context[param.key] = std::string(value);
  if (param.notice != nullptr) printDefaultNotice(param.notice);
  return std::string(value);
}

}  // namespace qel
