#pragma once

#include <string>

namespace qel {

// Conflict kinds between agents' paths; 2 and 3 are reserved.
enum class ConflictType : int {
  VERTEX = 0,
  EDGE = 1,
  EDGE_POINT3D = 4,
  VERTEX_POINT3D = 5,
};

class Conflict {
 public:
  explicit Conflict(ConflictType type) : type(type) {}
  virtual ~Conflict() = default;
  virtual std::string toString() const = 0;

  ConflictType type;
};

}  // namespace qel
