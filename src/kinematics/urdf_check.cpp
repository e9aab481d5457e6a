/*
 * Checks the text of a URDF before pinocchio loads it, so that a bad model is refused with a
 * message naming the link or joint at fault. checkURDFText() parses the XML, collects the links,
 * then checks each joint against them, and last checks that the joints form one tree. The first
 * problem found ends the check with std::invalid_argument. On success it returns the collision
 * meshes with their links, which linksOfMesh() later searches to tell whose mesh the reader
 * refused.
 */
#include "kinematics/urdf_check.h"

#include <cmath>
#include <locale>
#include <map>
#include <set>
#include <sstream>
#include <stdexcept>
#include <vector>

#include <boost/property_tree/ptree.hpp>
#include <boost/property_tree/xml_parser.hpp>

namespace qel::urdf_check {

namespace {

using boost::property_tree::ptree;

const std::set<std::string> kJointTypes = {"revolute", "continuous", "prismatic",
                                           "fixed",    "floating",   "planar"};

// Carries the file name shown in each message, so the checks pass only the cause. A call does not
// return, and the code after it relies on that: optionals are dereferenced without a further test.
class Refusal {
 public:
  explicit Refusal(const std::string& shown_path) : lead_("URDF " + shown_path + ": ") {}

  [[noreturn]] void operator()(const std::string& cause) const {
    throw std::invalid_argument(lead_ + cause);
  }

 private:
  std::string lead_;
};

// The attribute `name` of an element, or empty when it has none.
std::string attributeOf(const ptree& element, const std::string& name) {
  // read_xml keeps attributes under the "<xmlattr>" child. A missing attribute and an empty one
  // look the same to callers, which refuse both where a value is required.
  return element.get<std::string>("<xmlattr>." + name, "");
}

// The number as the URDF reader reads it: the whole text in the classic
// locale, or nothing.
bool parseNumber(const std::string& text, double& value) {
  std::istringstream in(text);
  // The classic locale keeps the point as decimal separator whatever locale the process has set.
  in.imbue(std::locale::classic());
  in >> value;
  // Requiring the end of the text refuses leftovers: "1.5abc" stops at the 'a' and fails, and so
  // does "1 " with its trailing space.
  return !in.fail() && in.eof();
}

// The whitespace-separated numbers of `text`; false unless each is a finite
// number.
bool parseFiniteNumbers(const std::string& text, std::vector<double>& values) {
  // Empty text succeeds with no values, so callers must also check how many came back. Words are
  // split first because parseNumber() accepts a single number only.
  std::istringstream in(text);
  std::string word;
  values.clear();
  while (in >> word) {
    double value = 0.0;
    if (!parseNumber(word, value) || !std::isfinite(value)) return false;
    values.push_back(value);
  }
  return true;
}

// A moving joint turns about or slides along its axis: one of length 0
// leaves the joint without a direction (pinocchio cannot build it).
void checkAxis(const ptree& joint, const std::string& name, const std::string& type,
               const Refusal& refuse) {
  if (type != "revolute" && type != "continuous" && type != "prismatic") return;
  const auto axis = joint.get_child_optional("axis");
  if (!axis) return;  // the reader takes 1 0 0
  const std::string text = attributeOf(*axis, "xyz");
  std::vector<double> xyz;
  // An <axis> without xyz gives empty text, hence zero values, and is refused here; only a missing
  // element gets the default.
  if (!parseFiniteNumbers(text, xyz) || xyz.size() != 3) {
    refuse("joint '" + name + "' has the axis '" + text + "'; an axis is three finite numbers");
  }
  // The test is for exact zeros and asks for no unit length: "0 0 2" passes.
  if (xyz[0] == 0.0 && xyz[1] == 0.0 && xyz[2] == 0.0) {
    refuse("joint '" + name + "' has the axis '" + text +
           "', which has no direction; give a nonzero axis such as '0 0 1'");
  }
}

// 0 stays loadable (a joint meant to stay still); planning refuses to time
// a motion of it, naming it.
void checkVelocity(const ptree& joint, const std::string& name, const std::string& type,
                   const Refusal& refuse) {
  if (type != "revolute" && type != "continuous" && type != "prismatic") return;
  // A missing <limit> or velocity passes here; checkLimits() is what demands the element, for
  // revolute and prismatic joints.
  const auto velocity = joint.get_optional<std::string>("limit.<xmlattr>.velocity");
  if (!velocity) return;
  double value = 0.0;
  if (!parseNumber(*velocity, value) || !std::isfinite(value) || value < 0.0) {
    refuse("joint '" + name + "' has the velocity limit '" + *velocity +
           "'; it must be a finite number of at least 0");
  }
}

// Collision shapes of a link whose sizes no solid has: coal would take them
// and answer nonsense.
void checkCollisionShapes(const ptree& link, const std::string& name, const Refusal& refuse) {
  const auto bad = [&](const std::string& shape, const std::string& attribute,
                       const std::string& text) {
    refuse("link '" + name + "' has a collision " + shape + " with " + attribute + " '" + text +
           "'; it must be positive and finite");
  };
  // A link may hold several <collision> elements, and each is checked. Shapes other than box,
  // sphere and cylinder, meshes among them, pass through unexamined.
  for (const auto& [part, collision] : link) {
    if (part != "collision") continue;
    const auto geometry = collision.get_child_optional("geometry");
    if (!geometry) continue;
    std::vector<double> values;
    if (const auto box = geometry->get_child_optional("box")) {
      const std::string text = attributeOf(*box, "size");
      // All three sides must be above zero, so "1 1 0" is refused as well as "1 1".
      if (!parseFiniteNumbers(text, values) || values.size() != 3 || values[0] <= 0.0 ||
          values[1] <= 0.0 || values[2] <= 0.0) {
        bad("box", "size", text);
      }
    }
    // Each round shape is listed with the attributes that must hold one positive number; a
    // cylinder needs both of its own.
    const std::pair<const char*, std::vector<const char*>> rounds[] = {
        {"sphere", {"radius"}}, {"cylinder", {"radius", "length"}}};
    for (const auto& [shape, attributes] : rounds) {
      const auto element = geometry->get_child_optional(shape);
      if (!element) continue;
      for (const char* attribute : attributes) {
        const std::string text = attributeOf(*element, attribute);
        if (!parseFiniteNumbers(text, values) || values.size() != 1 || values[0] <= 0.0) {
          bad(shape, attribute, text);
        }
      }
    }
  }
}

// What is kept of a joint under its child link: the name for messages, the parent for walking up
// the tree.
struct Joint {
  std::string name;
  std::string parent;
};

// Continuous joints are left out because they turn without position bounds.
void checkLimits(const ptree& joint, const std::string& name, const std::string& type,
                 const Refusal& refuse) {
  if (type != "revolute" && type != "prismatic") return;
  const auto limit = joint.get_child_optional("limit");
  if (!limit) refuse(type + " joint '" + name + "' has no <limit> element");
  // The zeros stand in for absent bounds and take part in the comparison below: lower="0.5" with
  // no upper is refused, since 0.5 > 0. Equal bounds are accepted.
  double bound[2] = {0.0, 0.0};
  const char* keys[2] = {"lower", "upper"};
  for (int k = 0; k < 2; ++k) {
    const auto text = limit->get_optional<std::string>(std::string("<xmlattr>.") + keys[k]);
    if (!text) continue;  // the reader takes 0
    if (!parseNumber(*text, bound[k]) || !std::isfinite(bound[k])) {
      refuse("joint '" + name + "' has the " + keys[k] + " limit '" + *text +
             "', which is not a finite number");
    }
  }
  if (bound[0] > bound[1]) {
    std::ostringstream msg;
    msg.imbue(std::locale::classic());
    msg << "joint '" << name << "' has its lower limit " << bound[0] << " above its upper limit "
        << bound[1] << " (inverted limits)";
    refuse(msg.str());
  }
}

}  // namespace

// Links are gathered in a first pass because a joint may come before the links it names in the
// file. The returned list has one entry per collision mesh, in file order, so a link can appear
// more than once.
std::vector<CollisionMesh> checkURDFText(const std::string& text, const std::string& shown_path) {
  const Refusal refuse(shown_path);

  ptree document;
  try {
    std::istringstream in(text);
    // Parser errors are turned into the same exception type as the other refusals, keeping the
    // line number.
    boost::property_tree::read_xml(in, document);
  } catch (const boost::property_tree::xml_parser_error& e) {
    refuse("not well-formed XML at line " + std::to_string(e.line()) + ": " + e.message());
  }
  const auto robot = document.get_child_optional("robot");
  if (!robot) refuse("no <robot> element");

  std::set<std::string> links;
  std::vector<CollisionMesh> meshes;
  for (const auto& [tag, element] : *robot) {
    if (tag != "link") continue;
    const std::string name = attributeOf(element, "name");
    if (name.empty()) refuse("a <link> element has no name");
    if (!links.insert(name).second) refuse("link '" + name + "' is defined twice");
    checkCollisionShapes(element, name, refuse);
    for (const auto& [part, collision] : element) {
      if (part != "collision") continue;
      const auto mesh = collision.get_child_optional("geometry.mesh");
      if (mesh) meshes.push_back({name, attributeOf(*mesh, "filename")});
    }
  }
  if (links.empty()) refuse("no <link> element");

  std::set<std::string> joint_names;
  std::map<std::string, Joint> parent_joint_of;  // child link -> its joint
  for (const auto& [tag, element] : *robot) {
    if (tag != "joint") continue;
    const std::string name = attributeOf(element, "name");
    if (name.empty()) refuse("a <joint> element has no name");
    if (!joint_names.insert(name).second) refuse("joint '" + name + "' is defined twice");
    const std::string type = attributeOf(element, "type");
    if (kJointTypes.count(type) == 0) {
      refuse("joint '" + name + "' has " +
             (type.empty() ? std::string("no type") : "the unknown type '" + type + "'"));
    }
    std::string ends[2];
    const char* roles[2] = {"parent", "child"};
    for (int k = 0; k < 2; ++k) {
      const auto end = element.get_child_optional(roles[k]);
      // A missing element and one without a link attribute both end up empty and share one
      // message.
      ends[k] = end ? attributeOf(*end, "link") : std::string();
      if (ends[k].empty()) refuse("joint '" + name + "' has no " + roles[k] + " link");
      if (links.count(ends[k]) == 0) {
        refuse("joint '" + name + "' names the " + roles[k] + " link '" + ends[k] +
               "', which is not a link of the file");
      }
    }
    // emplace() leaves an existing entry alone, so on a clash it->second is still the first joint
    // and the message can name both.
    const auto [it, fresh] = parent_joint_of.emplace(ends[1], Joint{name, ends[0]});
    if (!fresh) {
      refuse("link '" + ends[1] + "' is the child of two joints, '" + it->second.name + "' and '" +
             name + "'");
    }
    checkLimits(element, name, type, refuse);
    checkAxis(element, name, type, refuse);
    checkVelocity(element, name, type, refuse);
  }

  // A root is a link that is no joint's child. The set is sorted, so the two roots named in the
  // message come in alphabetical order, not file order.
  std::vector<std::string> roots;
  for (const auto& link : links) {
    if (parent_joint_of.count(link) == 0) roots.push_back(link);
  }
  if (roots.size() > 1) {
    refuse("more than one root link ('" + roots[0] + "' and '" + roots[1] +
           "'): every link but one needs a parent joint");
  }
  // Every link has at most one parent, so walking up from a link either
  // reaches the root, reaches a link already known to reach it, or comes
  // back onto its own path: a cycle.
  std::set<std::string> reaches_root;
  // The root count alone misses a loop detached from the tree: with root r and links a and b that
  // are each other's parent, only r counts as a root, and this walk finds the loop.
  for (const auto& link : links) {
    std::vector<std::string> path;
    std::set<std::string> on_path;
    std::string at = link;
    while (reaches_root.count(at) == 0) {
      if (!on_path.insert(at).second) {
        std::string shown;
        bool in_cycle = false;
        // Steps before the loop are left out of the message: the path x, a, b coming back to a is
        // shown as 'a' -> 'b' -> 'a'.
        for (const auto& step : path) {
          in_cycle = in_cycle || step == at;
          if (in_cycle) shown += "'" + step + "' -> ";
        }
        refuse("the joints form a kinematic cycle: the parent of each link is the next in " +
               shown + "'" + at + "'");
      }
      path.push_back(at);
      const auto up = parent_joint_of.find(at);
      // A link without a parent joint is the root, so the whole path is good.
      if (up == parent_joint_of.end()) break;
      at = up->second.parent;
    }
    // Remembering the path keeps later walks short: after a, b, root, the walks from b and root
    // end at once.
    reaches_root.insert(path.begin(), path.end());
  }
  if (roots.empty()) refuse("no root link: the joints form a kinematic cycle");
  return meshes;
}

std::string linksOfMesh(const std::vector<CollisionMesh>& meshes,
                        const std::string& resolved_path) {
  std::string links;
  for (const auto& mesh : meshes) {
    const size_t scheme = mesh.filename.find("://");
    const std::string tail =
        scheme == std::string::npos ? mesh.filename : mesh.filename.substr(scheme + 3);
    // An empty name would match every path, so it is excluded; the length test keeps the
    // subtraction from wrapping around.
    const bool ends =
        !tail.empty() && resolved_path.size() >= tail.size() &&
        resolved_path.compare(resolved_path.size() - tail.size(), tail.size(), tail) == 0;
    // The search includes the quotes, so 'arm' is not taken as listed because 'arm2' is. A link
    // with several pieces of the same mesh is named once.
    if (!ends || links.find("'" + mesh.link + "'") != std::string::npos) continue;
    links += (links.empty() ? "'" : ", '") + mesh.link + "'";
  }
  return links;
}

}  // namespace qel::urdf_check
