/*
 * Rewrites URDF and SRDF as plain text with regexes, without an XML parser: one pass renames the
 * robot, then one pass per attribute puts the prefix before its value. The prefix goes in
 * unescaped and neither rewriting function calls checkPrefix, so callers have to run that first.
 */
#include "world/name_prefixing.h"

#include <regex>
#include <stdexcept>
#include <vector>

namespace qel::name_prefixing {

namespace {

// Replaces every match of `pattern` by `lead` + prefix [+ "_" + group 1] +
// '"'. The prefix is pasted as text, never as a regex format, so characters
// such as '$' in it stay what they are.
std::string replaceAll(const std::string& text, const std::regex& pattern, const std::string& lead,
                       const std::string& prefix, bool keep_group) {
  std::string out;
  out.reserve(text.size() + text.size() / 8);
  auto last = text.cbegin();
  for (std::sregex_iterator it(text.cbegin(), text.cend(), pattern), end; it != end; ++it) {
    const std::smatch& m = *it;
    // Text between matches is copied unchanged. The match includes the closing quote, which is why
    // one is added back below.
    out.append(last, m[0].first);
    out += lead;
    out += prefix;
    if (keep_group) {
      out += '_';
      out.append(m[1].first, m[1].second);
    }
    out += '"';
    last = m[0].second;
  }
  out.append(last, text.cend());
  return out;
}

struct Attribute {
  std::regex pattern;
  std::string lead;
};

// The name becomes part of the regex, so it must hold no special characters. With "link name" and
// the prefix arm, link name="hand" becomes link name="arm_hand"; an empty value does not match and
// stays empty.
Attribute attribute(const std::string& name) {
  return {std::regex(name + "=\"([^\"]+)\"", std::regex::ECMAScript), name + "=\""};
}

}  // namespace

void checkPrefix(std::string_view prefix) {
  for (const char c : prefix) {
    // Where char is signed, bytes of UTF-8 text above 0x7f would be negative and pass for control
    // characters.
    const auto u = static_cast<unsigned char>(c);
    if (c == '<' || c == '>' || c == '&' || c == '"' || c == '\'' || u < 0x20 || u == 0x7f) {
      std::string shown = u < 0x20 || u == 0x7f ? "a control character" : std::string(1, c);
      throw std::invalid_argument("Articulation name '" + std::string(prefix) +
                                  "' cannot be used as a name prefix: it contains " + shown +
                                  ", which cannot stand in XML (< > & \" ' and control "
                                  "characters are refused)");
    }
  }
}

std::string prefixURDF(const std::string& urdf_text, const std::string& prefix) {
  // Static, so the costly regex construction happens once. Any white space after the tag name
  // matches and comes out as one space.
  static const std::regex robot("<robot\\s+name=\"([^\"]+)\"", std::regex::ECMAScript);
  static const std::vector<Attribute> attributes = {
      attribute("link name"), attribute("joint name"), attribute("parent link"),
      attribute("child link"), attribute("mimic joint")};
  std::string text = replaceAll(urdf_text, robot, "<robot name=\"", prefix, false);
  // Each pass works on the previous result. The patterns match different attributes, so no name
  // gets the prefix twice.
  for (const auto& a : attributes) text = replaceAll(text, a.pattern, a.lead, prefix, true);
  return text;
}

std::string prefixSRDF(const std::string& srdf_text, const std::string& prefix) {
  static const std::regex robot("<robot name=\"[^\"]+\"", std::regex::ECMAScript);
  static const std::vector<Attribute> attributes = {attribute("link1"), attribute("link2")};
  std::string text = replaceAll(srdf_text, robot, "<robot name=\"", prefix, false);
  for (const auto& a : attributes) text = replaceAll(text, a.pattern, a.lead, prefix, true);
  return text;
}

}  // namespace qel::name_prefixing
