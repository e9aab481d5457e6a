#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <unordered_map>
#include <vector>

namespace qel::collision_detection {

enum class CollisionPermission : int32_t {
  DISALLOWED = 0,  // the pair is checked
  ALLOWED = 1,     // collision checks skip the pair
  UNDECIDED = 2,   // never stored by a setter, but combined and printed
};

/// Which pairs of named bodies collision checking may skip: symmetric explicit
/// pair entries, with per-name defaults as the fallback.
class AllowedCollisionMatrix {
 public:
  AllowedCollisionMatrix() = default;

  std::optional<CollisionPermission> getEntry(const std::string& name1,
                                              const std::string& name2) const;
  bool hasEntry(const std::string& name) const;
  bool hasEntry(const std::string& name1, const std::string& name2) const;

  void setEntry(const std::string& name1, const std::string& name2, bool allowed);
  void setEntry(const std::string& name, const std::vector<std::string>& names, bool allowed);
  void setEntry(const std::vector<std::string>& names1, const std::vector<std::string>& names2,
                bool allowed);
  /// Pairs `name` with every other name that already has a row.
  void setEntry(const std::string& name, bool allowed);
  void setEntry(const std::vector<std::string>& names, bool allowed);
  /// Overwrites every existing explicit entry; adds none.
  void setEntry(bool allowed);

  void removeEntry(const std::string& name1, const std::string& name2);
  void removeEntry(const std::string& name, const std::vector<std::string>& names);
  void removeEntry(const std::vector<std::string>& names1, const std::vector<std::string>& names2);
  void removeEntry(const std::string& name);
  void removeEntry(const std::vector<std::string>& names);

  std::optional<CollisionPermission> getDefaultEntry(const std::string& name) const;
  /// Combined defaults of both names: DISALLOWED wins over UNDECIDED over ALLOWED.
  std::optional<CollisionPermission> getDefaultEntry(const std::string& name1,
                                                     const std::string& name2) const;
  bool hasDefaultEntry(const std::string& name) const;
  void setDefaultEntry(const std::string& name, bool allowed);
  void setDefaultEntry(const std::vector<std::string>& names, bool allowed);
  void removeDefaultEntry(const std::string& name);
  void removeDefaultEntry(const std::vector<std::string>& names);

  /// The explicit entry if present, else the combined defaults.
  std::optional<CollisionPermission> getAllowedCollision(const std::string& name1,
                                                         const std::string& name2) const;

  void clear();

  /// Names with a row or a default, sorted, without duplicates.
  std::vector<std::string> getAllEntryNames() const;

  void print(std::ostream& out) const;

  /// Rises with every edit, so that checkers that precompute pair decisions
  /// know when to compute them again.
  uint64_t revision() const { return revision_; }

 private:
  using Row = std::unordered_map<std::string, CollisionPermission>;

  void setPair(const std::string& name1, const std::string& name2, CollisionPermission value);
  void removeOne(const std::string& row, const std::string& column);

  std::unordered_map<std::string, Row> entries_;
  std::unordered_map<std::string, CollisionPermission> default_entries_;
  uint64_t revision_ = 0;
};

}  // namespace qel::collision_detection
