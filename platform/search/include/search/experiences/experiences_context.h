#pragma once

namespace qel {

// What the experiences of one collective share beyond the records; it
// carries nothing yet, and gives derived stores a place for it.
class ExperiencesContext {
 public:
  virtual ~ExperiencesContext() = default;
};

}  // namespace qel
