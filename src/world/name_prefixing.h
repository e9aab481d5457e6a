#pragma once

#include <string>
#include <string_view>

namespace qel::name_prefixing {

/// Throws std::invalid_argument when `prefix` cannot stand in an XML
/// attribute value unescaped (one of < > & " ' or a control character).
void checkPrefix(std::string_view prefix);

/// URDF text with the robot named `prefix` and every link, joint, parent,
/// child and mimic name given as "<prefix>_<name>".
std::string prefixURDF(const std::string& urdf_text, const std::string& prefix);

/// SRDF text with the robot named `prefix` and every link1 and link2
/// attribute given as "<prefix>_<name>".
std::string prefixSRDF(const std::string& srdf_text, const std::string& prefix);

}  // namespace qel::name_prefixing
