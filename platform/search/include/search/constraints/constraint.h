#pragma once

#include <string>
#include <utility>

namespace qel {

// Type codes of the constraints that conflict-based search places on one
// agent. Codes 8, 12 and 13 are reserved; records may carry any code.
enum class ConstraintType : int {
  VERTEX = 0,
  EDGE = 1,
  VERTEX_SPHERE3D = 2,
  EDGE_SPHERE3D = 3,
  VERTEX_PRIORITY = 4,
  EDGE_PRIORITY = 5,
  VERTEX_STATE_AVOIDANCE = 6,
  EDGE_STATE_AVOIDANCE = 7,
  SPHERE3DLARGE = 9,
  SPHERE3DXLARGE = 10,
  PATH_PRIORITY = 11,
  PARTIAL_VERTEX = 14,
  PARTIAL_EDGE = 15,
  MOTION_CLEARANCE = 16,
};

// Base record: the type code used for dispatch, a text form and the time
// steps it covers. A time of -1 means "every time step".
class Constraint {
 public:
  explicit Constraint(ConstraintType type) : type(type) {}
  virtual ~Constraint() = default;

  virtual std::string toString() const;
  // (first, last) time step the constraint applies at.
  virtual std::pair<int, int> getTimeInterval() const { return {-1, -1}; }

  ConstraintType type;
};

}  // namespace qel
