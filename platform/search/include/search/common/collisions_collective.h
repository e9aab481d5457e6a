#pragma once

#include <string>
#include <vector>

#include <Eigen/Core>

namespace qel {

// Collision kinds reported by multi-arm validity queries: 0 for a
// recognised collision, -1 otherwise.
// Body kinds: 0 robot link, 1 attached body, 2 scene object, -1 unknown.
struct Contact {
  int body_type_1 = -1;
  int body_type_2 = -1;
  std::string link_name_1;
  std::string link_name_2;
  Eigen::Vector3d point = Eigen::Vector3d::Zero();
  Eigen::Vector3d normal = Eigen::Vector3d::Zero();
};

struct Collision {
  int collision_type = -1;
  int body_type_1 = -1;
  int body_type_2 = -1;
  std::string body_name_1;
  std::string body_name_2;
  std::vector<Contact> contacts;
};

// Every collision one multi-arm query found, with its contact points.
class CollisionsCollective {
 public:
  virtual ~CollisionsCollective() = default;

  const std::vector<Collision>& getCollisions() const { return collisions; }
  void addCollision(Collision collision) { collisions.push_back(std::move(collision)); }
  void clear() { collisions.clear(); }
  bool empty() const { return collisions.empty(); }
  // Contact points over all collisions.
  std::size_t numContacts() const {
    std::size_t n = 0;
    for (const auto& c : collisions) n += c.contacts.size();
    return n;
  }

  std::vector<Collision> collisions;
};

}  // namespace qel
