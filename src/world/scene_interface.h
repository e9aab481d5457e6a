#pragma once

namespace qel {

/// Common base of the scenes that planners look at; it carries no operations
/// of its own, only the virtual destructor, so a scene can be owned and
/// deleted through a pointer to this base.
class SceneInterface {
 public:
  SceneInterface() = default;
  SceneInterface(const SceneInterface&) = default;
  SceneInterface& operator=(const SceneInterface&) = default;
  virtual ~SceneInterface() = default;
};

}  // namespace qel
