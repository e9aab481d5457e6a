#pragma once

#include <map>
#include <string>
#include <variant>
#include <vector>

namespace qel {

// Configuration of planner creation: key -> text or list of texts. Factories
// read their settings from it and write the defaults they choose back.
using PlannerContext = std::map<std::string, std::variant<std::string, std::vector<std::string>>>;

}  // namespace qel

// Gates the factories' and cache checks' diagnostics; set by every factory
// call through qel::parseVerboseFlag.
extern bool g_planner_verbose;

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

}  // namespace qel
