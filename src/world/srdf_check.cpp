/*
 * Parses an SRDF as an XML tree, walks the children of its robot element once and describes each
 * mention of a link missing from the given names, in file order. Unreadable or malformed input
 * throws, whereas unknown links are only returned, which leaves the caller to decide how serious
 * they are.
 */
#include "world/srdf_check.h"

#include <fstream>
#include <set>
#include <sstream>
#include <stdexcept>

#include <boost/property_tree/ptree.hpp>
#include <boost/property_tree/xml_parser.hpp>

namespace qel::srdf_check {

namespace {

using boost::property_tree::ptree;

// Boost keeps an element's attributes under a child called <xmlattr>. A missing attribute reads as
// empty text instead of throwing.
std::string attributeOf(const ptree& element, const std::string& name) {
  return element.get<std::string>("<xmlattr>." + name, "");
}

}  // namespace

std::vector<std::string> unknownLinks(const std::string& path,
                                      const std::vector<std::string>& link_names) {
  const std::string lead = "SRDF " + path + ": ";
  std::ifstream in(path, std::ios::binary);
  // A file that cannot be opened is a runtime_error, which callers can tell from the
  // invalid_argument thrown for bad content.
  if (!in.is_open()) throw std::runtime_error("Failed to open file: " + path);

  ptree document;
  try {
    boost::property_tree::read_xml(in, document);
  } catch (const boost::property_tree::xml_parser_error& e) {
    throw std::invalid_argument(lead + "not well-formed XML at line " + std::to_string(e.line()) +
                                ": " + e.message());
  }
  const auto robot = document.get_child_optional("robot");
  if (!robot) throw std::invalid_argument(lead + "no <robot> element");

  const std::set<std::string> links(link_names.begin(), link_names.end());
  std::vector<std::string> unknown;
  // Adds one entry per mention, without merging repeats: a disable_collisions element with two
  // unknown links yields two.
  const auto require = [&](const std::string& link, const std::string& where) {
    if (links.count(link) == 0) unknown.push_back(where + " names the link '" + link + "'");
  };
  // Other tags, the robot's own attributes among them, match neither branch and are passed over.
  for (const auto& [tag, element] : *robot) {
    if (tag == "disable_collisions") {
      const std::string first = attributeOf(element, "link1");
      const std::string second = attributeOf(element, "link2");
      const std::string where =
          "<disable_collisions link1=\"" + first + "\" link2=\"" + second + "\">";
      require(first, where);
      require(second, where);
    } else if (tag == "group") {
      const std::string where = "group '" + attributeOf(element, "name") + "'";
      for (const auto& [member, item] : element) {
        if (member == "link") {
          require(attributeOf(item, "name"), where);
        } else if (member == "chain") {
          require(attributeOf(item, "base_link"), where + " (chain base_link)");
          require(attributeOf(item, "tip_link"), where + " (chain tip_link)");
        }
      }
    }
  }
  return unknown;
}

}  // namespace qel::srdf_check
