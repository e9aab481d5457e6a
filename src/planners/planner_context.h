#pragma once

#include <atomic>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

namespace qel {

// Configuration of planner creation: key -> text or list of texts. Factories
// read their settings from it and write the defaults they choose back.
using PlannerContext = std::map<std::string, std::variant<std::string, std::vector<std::string>>>;

}  // namespace qel

// Gates the factories' and cache checks' diagnostics; set by every factory
// call through qel::parseVerboseFlag (atomic: facades may make planners in
// parallel).
extern std::atomic<bool> g_planner_verbose;

namespace qel {

// True only when `key` holds a list; the list then replaces `out`.
bool getValueFromVariantMap(const PlannerContext& context, const std::string& key,
                            std::vector<std::string>& out);

// "verbose" is "1" or "true"; stores the answer in g_planner_verbose.
bool parseVerboseFlag(const PlannerContext& context);

// The text of a string setting; null when the key is missing or holds a list.
const std::string* findStringSetting(const PlannerContext& context, const std::string& key);

// The text of a string setting, or `fallback` when it is absent (no write-back).
std::string stringSettingOr(const PlannerContext& context, const std::string& key,
                            const std::string& fallback);

// The text of a string setting; when absent, `fallback` is stored under the
// key (replacing a list) and returned. `was_absent` tells which happened.
std::string stringSettingOrWriteBack(PlannerContext& context, const std::string& key,
                                     const std::string& fallback, bool* was_absent = nullptr);

// Boolean texts of the factories: exactly "1" or "true".
inline bool isTrueText(const std::string& text) { return text == "1" || text == "true"; }

// Yellow notice line on standard output (printed whatever the verbose flag).
void printDefaultNotice(const std::string& text);

// A planner parameter's key, declared once beside its factory: the default
// text (null: optional, an absent key keeps what the target holds), whether
// the default is written back into the context, and the notice printed when
// the key is absent (null: silent). The unit of its value and what it does
// are the README's settings table (tests/planners/settings_table_test.cpp).
struct ParamKey {
  const char* key;
  const char* fallback;
  bool write_back;
  const char* notice;
  const char* unit = nullptr;  // null: the value has none (a name, a flag, a count)
  // What the key does; for an optional key also what holds when it is absent.
  const char* meaning = nullptr;
};

// "verbose": "1" or "true" prints the factories' diagnostics.
extern const ParamKey kVerboseParam;

// Thrown by a parameter's conversion, saying what the text should have been
// ("an integer from 1 to 256"); the readers below add the key and the text.
struct ParamTextError : std::invalid_argument {
  using std::invalid_argument::invalid_argument;
};

// The most threads a thread-count setting may ask for: more only adds
// memory and scheduling (each worker keeps its own search buffers), and a
// count meant for a bigger machine still works here.
inline constexpr long long kMaxPlannerThreads = 256;

// `text` as a whole decimal integer from `lowest` to `highest` (an optional
// sign, digits and nothing else); ParamTextError otherwise.
long long integerText(const std::string& text, long long lowest, long long highest);

// The same for the setting `key`: std::invalid_argument
// "Planner context: '<key>' must be an integer from <lowest> to <highest>,
// got '<text>'." otherwise.
long long integerSetting(const std::string& key, const std::string& text, long long lowest,
                         long long highest);

// `text` read as std::stod reads it (leading blanks skipped, the longest
// numeric prefix counts); ParamTextError(wanted) when it starts with no
// number, holds one beyond double's range, or holds NaN.
double numberText(const std::string& text, const std::string& wanted);

// The same for the setting `key`, refused as refuseSettingText words it.
double numberSetting(const std::string& key, const std::string& text,
                     double (*parse)(const std::string&));

// With the conversion of its text (a ParamTextError names what was wanted).
template <class T>
struct PlannerParam : ParamKey {
  T (*parse)(const std::string&);
};

inline constexpr bool kWriteBack = true;
inline constexpr bool kNoWriteBack = false;

inline std::string textParam(const std::string& text) { return text; }
// Any int, parsed in full.
int intParam(const std::string& text);
// A thread count from 1 to kMaxPlannerThreads; `threadCountOrZeroParam`
// also takes 0 (for settings where 0 means one thread).
int threadCountParam(const std::string& text);
int threadCountOrZeroParam(const std::string& text);
// Numbers: any finite one; one above 0; one of at least 0 (weights, sizes);
// seconds above 0, where "inf" means no limit.
double doubleParam(const std::string& text);
double positiveParam(const std::string& text);
double nonNegativeParam(const std::string& text);
double secondsParam(const std::string& text);
// A single-precision number above 0 (std::stof's range).
float positiveFloatParam(const std::string& text);
inline bool boolParam(const std::string& text) { return isTrueText(text); }

// The parameter's text: the context's, else the default (`fallback` when
// given, for defaults known only at run time), written back and announced
// as declared. Empty for an absent optional parameter.
std::optional<std::string> paramText(PlannerContext& context, const ParamKey& param,
                                     const char* fallback = nullptr);

// Throws std::invalid_argument for the setting `key` holding `text`, which
// should have been `wanted`.
[[noreturn]] void refuseSettingText(const std::string& key, const std::string& text,
                                    const std::string& wanted);

template <class T>
T parseParam(const PlannerParam<T>& param, const std::string& text) {
  try {
    return param.parse(text);
  } catch (const ParamTextError& e) {
    refuseSettingText(param.key, text, e.what());
  }
}

// The converted value of a parameter that has a default.
template <class T>
T readParam(PlannerContext& context, const PlannerParam<T>& param, const char* fallback = nullptr) {
  return parseParam(param, *paramText(context, param, fallback));
}

// The converted value of an optional parameter, empty when it is absent.
template <class T>
std::optional<T> readOptionalParam(const PlannerContext& context, const PlannerParam<T>& param) {
  const std::string* text = findStringSetting(context, param.key);
  if (text == nullptr) return std::nullopt;
  return parseParam(param, *text);
}

}  // namespace qel
