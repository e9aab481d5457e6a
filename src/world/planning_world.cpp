/*
 * Builds, copies and edits the planning scene and sets its joint values. A planned articulation
 * sits in two maps, the hash map of all articulations and the ordered map of planned ones, and
 * both hold the same pointer. Links (in prefixed form), objects and matrix entries share one set
 * of names, so adding an articulation checks for clashes before storing it. Adding or removing an
 * articulation raises scene_version_, and so does moving an unplanned one, while
 * setArticulationPlanned raises planned_revision_. The joint setters do not move attached bodies;
 * their poses have to be updated afterwards.
 */
#include "world/planning_world.h"

#include <algorithm>
#include <iostream>
#include <stdexcept>
#include <unordered_set>

#include "common/console.h"

namespace qel {

namespace {

// First free key among base + "_1", base + "_2", ...
template <typename Map>
std::string freeSuffixedName(const Map& map, const std::string& base) {
  // The base itself is not tried: with arm and arm_1 taken, arm gives arm_2.
  for (size_t i = 1;; ++i) {
    std::string candidate = base + "_" + std::to_string(i);
    if (map.count(candidate) == 0) return candidate;
  }
}

}  // namespace

template <typename S>
PlanningWorldTpl<S>::PlanningWorldTpl() : collision_matrix_(std::make_shared<ACM>()) {}

template <typename S>
PlanningWorldTpl<S>::PlanningWorldTpl(const std::vector<ArticulationPtr>& articulations,
                                      const std::vector<COALObjectPtr>& objects)
    : collision_matrix_(std::make_shared<ACM>()) {
  for (const auto& articulation : articulations) {
    std::string key = articulation->getName();
    if (articulation_map_.count(key) != 0) {
      console::info(std::cerr) << "Articulation with name " << key
                               << " already exists. Renaming to avoid conflict.";
      key = freeSuffixedName(articulation_map_, key);
    }
    // Has to run before the insert, since it compares against every articulation in the map and
    // would otherwise meet the new one's own links. A suffixed key does not get round it: two
    // articulations with equal prefixed link names are still refused.
    checkDistinctLinkNames("PlanningWorld", *articulation, key);
    planned_articulation_map_[key] = articulation;
    articulation_map_[key] = articulation;
  }
  for (const auto& object : objects) {
    std::string key = object->name;
    if (object_map_.count(key) != 0) {
      console::info(std::cerr) << "Object with name " << key
                               << " already exists. Renaming to avoid conflict.";
      key = freeSuffixedName(object_map_, key);
    }
    // Objects come after the articulations so that this search covers all of their links. It tests
    // the name the object carries, which is the one collision pairs are matched by, not the key.
    refuseLinkName("PlanningWorld", object->name);
    object_map_[key] = object;
  }
}

// The matrix is copied by value, so edits in one world do not reach the other. The scene version
// carries on from the source, while the planned revision and the cached broad phase start from
// their defaults and are not shared.
template <typename S>
PlanningWorldTpl<S>::PlanningWorldTpl(const PlanningWorldTpl& other)
    : SceneInterface(other),
      collision_matrix_(std::make_shared<ACM>(*other.collision_matrix_)),
      scene_version_(other.scene_version_) {
  for (const auto& [key, articulation] : other.articulation_map_) {
    auto copy = articulation->clone();
    articulation_map_[key] = copy;
    // Both maps must hold this same clone; with a second one, setQposAll would move an
    // articulation that getArticulation does not return.
    if (other.planned_articulation_map_.count(key) != 0) planned_articulation_map_[key] = copy;
  }
  for (const auto& [key, object] : other.object_map_) object_map_[key] = object->clone();

  // Bodies are keyed like their objects, and their articulation is found by
  // identity: keys and names differ once the list constructor renamed.
  for (const auto& [key, body] : other.attached_body_map_) {
    // The body must be bound to the cloned object, or updating it would move the source world's
    // object. A body whose object or articulation cannot be found is left out of the copy with a
    // message, not treated as an error.
    const auto object = object_map_.find(key);
    if (object == object_map_.end()) {
      console::info(std::cerr) << "Attached body object not found in object map: " << key;
      continue;
    }
    auto articulation = articulation_map_.end();
    for (const auto& [art_key, art] : other.articulation_map_) {
      if (art == body->getAttachedArticulation()) articulation = articulation_map_.find(art_key);
    }
    if (articulation == articulation_map_.end()) {
      console::info(std::cerr) << "Attached body articulation not found in articulation map: "
                               << body->getAttachedArticulation()->getName();
      continue;
    }
    // A new body is built rather than copied, because the old one points at the source world's
    // object and articulation. Its constructor also places the cloned object on the link.
    attached_body_map_[key] = std::make_shared<AttachedBody>(
        body->getName(), object->second, articulation->second, body->getAttachedLinkId(),
        Pose<S>(body->getPose()), body->getTouchLinks());
  }
  updateAttachedBodiesPose();
}

template <typename S>
std::vector<std::string> PlanningWorldTpl<S>::getArticulationNames() const {
  std::vector<std::string> names;
  names.reserve(articulation_map_.size());
  // These are map keys in unspecified hash order. After the list constructor has renamed a clash,
  // a key can differ from the articulation's getName.
  for (const auto& entry : articulation_map_) names.push_back(entry.first);
  return names;
}

template <typename S>
std::vector<typename PlanningWorldTpl<S>::ArticulationPtr>
PlanningWorldTpl<S>::getPlannedArticulations() const {
  std::vector<ArticulationPtr> planned;
  planned.reserve(planned_articulation_map_.size());
  for (const auto& entry : planned_articulation_map_) planned.push_back(entry.second);
  return planned;
}

template <typename S>
typename PlanningWorldTpl<S>::ArticulationPtr PlanningWorldTpl<S>::getArticulation(
    const std::string& name) const {
  // A miss gives null instead of an exception; requireArticulation relies on this to throw its own
  // message.
  const auto it = articulation_map_.find(name);
  return it == articulation_map_.end() ? nullptr : it->second;
}

template <typename S>
bool PlanningWorldTpl<S>::hasArticulation(const std::string& name) const {
  return articulation_map_.count(name) != 0;
}

template <typename S>
bool PlanningWorldTpl<S>::isArticulationPlanned(const std::string& name) const {
  // False for an unknown name as well as for an unplanned articulation.
  return planned_articulation_map_.count(name) != 0;
}

template <typename S>
std::string PlanningWorldTpl<S>::generateRobotName(const std::string& name) const {
  if (articulation_map_.count(name) == 0) return name;
  // Joined without an underscore, unlike freeSuffixedName: with arm and arm1 taken the result is
  // arm2.
  for (size_t i = 1;; ++i) {
    std::string candidate = name + std::to_string(i);
    if (articulation_map_.count(candidate) == 0) return candidate;
  }
}

template <typename S>
void PlanningWorldTpl<S>::checkDistinctLinkNames(const char* operation,
                                                 const Articulation& articulation,
                                                 const std::string& key) const {
  // Link names are what collision objects, reports and matrix entries carry;
  // two articulations sharing one would hide their contacts from each other
  // and share matrix entries.
  const auto mine = articulation.toPrefixedNames(articulation.getUserLinkNames());
  // With a set, the cost grows with the total number of links in the world, not with the product
  // of link counts.
  const std::unordered_set<std::string> own(mine.begin(), mine.end());
  for (const auto& [other_key, other] : articulation_map_) {
    for (const auto& link : other->toPrefixedNames(other->getUserLinkNames())) {
      if (own.count(link) != 0) {
        throw std::invalid_argument(std::string(operation) + ": articulation " + key +
                                    " has link " + link + ", which articulation " + other_key +
                                    " already uses; load it with a prefix of its own");
      }
    }
  }
}

template <typename S>
void PlanningWorldTpl<S>::refuseLinkName(const char* operation, const std::string& name) const {
  for (const auto& [key, articulation] : articulation_map_) {
    // Only the prefixed form counts, so an object may be called hand beside a link known as
    // arm_hand.
    for (const auto& link : articulation->toPrefixedNames(articulation->getUserLinkNames())) {
      if (link == name) {
        throw std::invalid_argument(std::string(operation) + ": object name " + name +
                                    " is a link name of articulation " + key +
                                    "; choose another name");
      }
    }
  }
}

template <typename S>
void PlanningWorldTpl<S>::addArticulation(const ArticulationPtr& articulation, bool planned,
                                          const std::vector<std::string>& gripper_joint_names) {
  std::string name = articulation->getName();
  const bool clash = articulation_map_.count(name) != 0;
  // Worked out first but applied only after the checks, so a clash of link or object names throws
  // with both the world and the articulation unchanged. Unlike in the list constructor, the
  // articulation itself is then renamed, which keeps its name equal to its key.
  const std::string final_name = clash ? freeSuffixedName(articulation_map_, name) : name;
  checkDistinctLinkNames("addArticulation", *articulation, final_name);
  for (const auto& link : articulation->toPrefixedNames(articulation->getUserLinkNames())) {
    if (object_map_.count(link) != 0) {
      throw std::invalid_argument("addArticulation: articulation " + final_name + " has link " +
                                  link +
                                  ", which is the name of an object in the world; load "
                                  "it with a prefix of its own");
    }
  }
  if (clash) {
    console::info(std::cerr) << "Articulation with name " << name
                             << " already exists. Renaming to avoid conflict.";
    console::info(std::cerr) << "      New name: " << final_name;
  }
  articulation->setName(final_name);
  articulation->setGripperJoints(gripper_joint_names);
  articulation_map_[final_name] = articulation;
  // Must follow the insert, because it looks the name up in articulation_map_ and throws when it
  // is absent.
  setArticulationPlanned(final_name, planned);
  ++scene_version_;
}

template <typename S>
bool PlanningWorldTpl<S>::removeArticulation(const std::string& name) {
  const auto it = articulation_map_.find(name);
  if (it == articulation_map_.end()) return false;
  // Keeps the articulation alive after the erase below, as its link names are still needed to
  // clear the matrix.
  const ArticulationPtr articulation = it->second;
  // Its attached bodies go with it: left behind they would still collide,
  // and an articulation added later under the name would carry them.
  std::vector<std::string> bodies;
  // Keys are gathered first, since detaching inside this loop could invalidate its iterator.
  for (const auto& [key, body] : attached_body_map_) {
    if (body->getAttachedArticulation() == articulation) bodies.push_back(key);
  }
  for (const auto& key : bodies) detachObject(key, true);
  articulation_map_.erase(it);
  // The matrix holds the names the collision objects carry: prefixed ones.
  const auto links = articulation->toPrefixedNames(articulation->getUserLinkNames());
  // Pair entries and defaults are dropped separately. Left in place, they would apply to a later
  // articulation whose links have the same names.
  collision_matrix_->removeEntry(links);
  collision_matrix_->removeDefaultEntry(links);
  planned_articulation_map_.erase(name);
  // Also covers the erase from the planned map: the world-side broad phase is rebuilt when either
  // counter changes, so planned_revision_ need not rise here.
  ++scene_version_;
  return true;
}

template <typename S>
void PlanningWorldTpl<S>::setArticulationPlanned(const std::string& name, bool planned) {
  const auto it = articulation_map_.find(name);
  if (it == articulation_map_.end()) {
    throw std::out_of_range("Articulation with name " + name + " does not exist.");
  }
  if (planned) {
    planned_articulation_map_[name] = it->second;
  } else {
    planned_articulation_map_.erase(name);
  }
  // Rises on every successful call, even when the flag already had that value. scene_version_
  // stays as it is.
  ++planned_revision_;
}

template <typename S>
void PlanningWorldTpl<S>::setQpos(const std::string& name, const VectorX& qpos) const {
  const auto it = articulation_map_.find(name);
  if (it == articulation_map_.end()) {
    throw std::runtime_error("Articulation with name " + name + " does not exist.");
  }
  it->second->setQpos(qpos, false);
  // An unplanned articulation is part of the world side, so moving it makes anything built from
  // the scene stale. Planned ones move all the time during planning and do not count as an edit.
  // The counter is mutable because this method is const.
  if (planned_articulation_map_.count(name) == 0) ++scene_version_;
}

template <typename S>
void PlanningWorldTpl<S>::setQposAll(const VectorX& state) const {
  size_t total = 0;
  // The sum must match exactly, as the vector carries no names and a wrong length could not be
  // assigned to joints.
  for (const auto& entry : planned_articulation_map_) total += entry.second->getQposDim();
  if (total != static_cast<size_t>(state.size())) {
    throw std::runtime_error("State dimension is not correct");
  }
  // Checked whole before any articulation moves.
  if (!state.allFinite()) {
    throw std::invalid_argument("setQposAll: the state holds a joint value that is not finite");
  }
  Eigen::Index offset = 0;
  // The ordered map fixes the split: with arm_a of dimension 7 and arm_b of 6, a state of 13
  // values is cut at offsets 0 and 7. No version rises, since everything moved here is planned.
  for (const auto& entry : planned_articulation_map_) {
    const auto dim = static_cast<Eigen::Index>(entry.second->getQposDim());
    entry.second->setQpos(state.segment(offset, dim), false);
    offset += dim;
  }
}

template <typename S>
std::vector<std::string> PlanningWorldTpl<S>::getGripperJointNames(const std::string& name) const {
  const auto it = articulation_map_.find(name);
  // An unknown name throws, so that an empty list can stand for an articulation without gripper
  // joints.
  if (it == articulation_map_.end()) {
    throw std::runtime_error("Articulation with name " + name + " does not exist.");
  }
  return it->second->getGripperJointNames();
}

template <typename S>
void PlanningWorldTpl<S>::setGripperQpos(const std::string& name, const VectorX& values) const {
  const auto it = articulation_map_.find(name);
  if (it == articulation_map_.end()) {
    throw std::runtime_error("Articulation with name " + name + " does not exist.");
  }
  it->second->setGripperQpos(values);
}

template <typename S>
void PlanningWorldTpl<S>::setAllowedCollision(const std::string& name1, const std::string& name2,
                                              bool allowed) {
  // This only warns. The entry is stored even for unknown names, so a matrix can be filled before
  // its bodies arrive.
  warnUnknownCollisionNames("setAllowedCollision", {name1, name2});
  collision_matrix_->setEntry(name1, name2, allowed);
}

template <typename S>
void PlanningWorldTpl<S>::warnUnknownCollisionNames(const char* operation,
                                                    const std::vector<std::string>& names) const {
  std::vector<std::string> unknown;
  std::vector<std::string> meant;  // the world's names of user link names among them
  for (const auto& name : names) {
    if (object_map_.count(name) != 0 || attached_body_map_.count(name) != 0) continue;
    bool link = false;
    std::string prefixed;
    for (const auto& [key, articulation] : articulation_map_) {
      for (const auto& user : articulation->getUserLinkNames()) {
        const std::string full = articulation->toPrefixedName(user);
        if (full == name) link = true;
        // Remembers the first articulation with an unprefixed link of this name, to suggest what
        // was probably meant. If left and right both have a link hand, only one of them is
        // suggested, whichever the hash map yields first.
        if (user == name && prefixed.empty()) prefixed = full;
      }
      if (link) break;
    }
    // A repeated unknown name is reported once. For {hand, hand} and a link arm_hand, unknown ends
    // as {hand} and meant as {arm_hand}.
    if (link || std::find(unknown.begin(), unknown.end(), name) != unknown.end()) continue;
    unknown.push_back(name);
    if (!prefixed.empty()) meant.push_back(prefixed);
  }
  if (unknown.empty()) return;
  const auto quotedList = [](const std::vector<std::string>& list) {
    std::string out;
    for (const auto& name : list) out += (out.empty() ? "'" : ", '") + name + "'";
    return out;
  };
  auto line = console::warning(std::cerr);
  line << "Warning: " << operation << ": no link, object or attached body is named "
       << quotedList(unknown) << "; the entry has no effect until one is";
  if (!meant.empty()) {
    line << " (link names carry their articulation's name, as " << quotedList(meant) << ")";
  }
  line << ".";
}

// Instantiates the members defined above, matching the extern declaration in the header. A member
// template body placed below this line would not be included, and sources defining other members
// need an instantiation of their own.
template class PlanningWorldTpl<double>;

}  // namespace qel
