/*
 * Records which pairs of named bodies collision checking may skip. Explicit entries sit in rows
 * keyed by name, and each pair is written to and removed from both names' rows, so a lookup reads
 * just one. Names may also carry a default, which getAllowedCollision consults only when the pair
 * has no explicit entry. Edits raise one revision number, which users of precomputed decisions can
 * compare with the one they last saw.
 */
#include "collision/allowed_collision_matrix.h"

#include <algorithm>
#include <iomanip>

namespace qel::collision_detection {

namespace {

CollisionPermission toPermission(bool allowed) {
  return allowed ? CollisionPermission::ALLOWED : CollisionPermission::DISALLOWED;
}

char permissionChar(const std::optional<CollisionPermission>& p) {
  // Indexed by the enum's values 0, 1 and 2, so the characters must stay in step with
  // CollisionPermission; '-' stands for no entry.
  static const char kChars[] = "01?";
  return p ? kChars[static_cast<int>(*p)] : '-';
}

}  // namespace

std::optional<CollisionPermission> AllowedCollisionMatrix::getEntry(
    const std::string& name1, const std::string& name2) const {
  // Uses find rather than operator[], which would create an empty row and make hasEntry(name) true
  // after a mere lookup.
  const auto row = entries_.find(name1);
  if (row == entries_.end()) return std::nullopt;
  const auto cell = row->second.find(name2);
  if (cell == row->second.end()) return std::nullopt;
  return cell->second;
}

bool AllowedCollisionMatrix::hasEntry(const std::string& name) const {
  return entries_.count(name) != 0;
}

bool AllowedCollisionMatrix::hasEntry(const std::string& name1, const std::string& name2) const {
  return getEntry(name1, name2).has_value();
}

// Creates missing rows on both sides. The revision rises even if the value is unchanged, and for a
// name paired with itself both writes hit the same cell.
void AllowedCollisionMatrix::setPair(const std::string& name1, const std::string& name2,
                                     CollisionPermission value) {
  ++revision_;
  entries_[name1][name2] = value;
  entries_[name2][name1] = value;
}

void AllowedCollisionMatrix::setEntry(const std::string& name1, const std::string& name2,
                                      bool allowed) {
  setPair(name1, name2, toPermission(allowed));
}

void AllowedCollisionMatrix::setEntry(const std::string& name,
                                      const std::vector<std::string>& names, bool allowed) {
  for (const auto& other : names) {
    // The list forms leave out a name's pair with itself; only the two-name form can create that
    // entry.
    if (other != name) setPair(name, other, toPermission(allowed));
  }
}

void AllowedCollisionMatrix::setEntry(const std::vector<std::string>& names1,
                                      const std::vector<std::string>& names2, bool allowed) {
  for (const auto& name : names1) setEntry(name, names2, allowed);
}

void AllowedCollisionMatrix::setEntry(const std::string& name, bool allowed) {
  // Collect first: pairing creates the row of `name`, which would disturb the walk.
  std::vector<std::string> others;
  others.reserve(entries_.size());
  for (const auto& row : entries_) {
    if (row.first != name) others.push_back(row.first);
  }
  for (const auto& other : others) setPair(name, other, toPermission(allowed));
}

// Names are handled in turn, so rows made for earlier ones count for later ones. With only the
// pair c-d stored, {a, b} pairs a with c and d, then b with a, c and d. On an empty matrix nothing
// is added.
void AllowedCollisionMatrix::setEntry(const std::vector<std::string>& names, bool allowed) {
  for (const auto& name : names) setEntry(name, allowed);
}

void AllowedCollisionMatrix::setEntry(bool allowed) {
  ++revision_;
  for (auto& row : entries_) {
    for (auto& cell : row.second) cell.second = toPermission(allowed);
  }
}

// Clears one direction only, so removeEntry calls it twice with the names swapped. A row emptied
// by the removal is dropped, so that hasEntry(name) and getAllEntryNames stop reporting that name.
void AllowedCollisionMatrix::removeOne(const std::string& row, const std::string& column) {
  ++revision_;
  const auto it = entries_.find(row);
  if (it == entries_.end()) return;
  if (it->second.erase(column) != 0 && it->second.empty()) entries_.erase(it);
}

void AllowedCollisionMatrix::removeEntry(const std::string& name1, const std::string& name2) {
  removeOne(name1, name2);
  removeOne(name2, name1);
}

void AllowedCollisionMatrix::removeEntry(const std::string& name,
                                         const std::vector<std::string>& names) {
  for (const auto& other : names) {
    if (other != name) removeEntry(other, name);
  }
}

void AllowedCollisionMatrix::removeEntry(const std::vector<std::string>& names1,
                                         const std::vector<std::string>& names2) {
  if (names1.empty() || names2.empty()) return;
  for (const auto& a : names1) {
    for (const auto& b : names2) {
      if (b != a) removeEntry(b, a);
    }
  }
}

// Erases the row of `name` and then its cell in the other rows, which keeps the matrix symmetric.
// Its default entry stays and may now decide its pairs.
void AllowedCollisionMatrix::removeEntry(const std::string& name) {
  ++revision_;
  entries_.erase(name);
  for (auto it = entries_.begin(); it != entries_.end();) {
    // Only rows emptied by this removal go; rows that were empty stay.
    if (it->second.erase(name) != 0 && it->second.empty()) {
      it = entries_.erase(it);
    } else {
      ++it;
    }
  }
}

void AllowedCollisionMatrix::removeEntry(const std::vector<std::string>& names) {
  for (const auto& name : names) removeEntry(name);
}

std::optional<CollisionPermission> AllowedCollisionMatrix::getDefaultEntry(
    const std::string& name) const {
  const auto it = default_entries_.find(name);
  if (it == default_entries_.end()) return std::nullopt;
  return it->second;
}

std::optional<CollisionPermission> AllowedCollisionMatrix::getDefaultEntry(
    const std::string& name1, const std::string& name2) const {
  const auto d1 = getDefaultEntry(name1);
  const auto d2 = getDefaultEntry(name2);
  // A missing default leaves the decision to the other name, so a body with default ALLOWED is
  // skipped against any body that has neither a default nor an explicit entry with it.
  if (!d1) return d2;
  if (!d2) return d1;
  if (*d1 == CollisionPermission::DISALLOWED || *d2 == CollisionPermission::DISALLOWED)
    return CollisionPermission::DISALLOWED;
  if (*d1 == CollisionPermission::UNDECIDED || *d2 == CollisionPermission::UNDECIDED)
    return CollisionPermission::UNDECIDED;
  return CollisionPermission::ALLOWED;
}

bool AllowedCollisionMatrix::hasDefaultEntry(const std::string& name) const {
  return default_entries_.count(name) != 0;
}

void AllowedCollisionMatrix::setDefaultEntry(const std::string& name, bool allowed) {
  ++revision_;
  default_entries_[name] = toPermission(allowed);
}

void AllowedCollisionMatrix::setDefaultEntry(const std::vector<std::string>& names, bool allowed) {
  for (const auto& name : names) setDefaultEntry(name, allowed);
}

void AllowedCollisionMatrix::removeDefaultEntry(const std::string& name) {
  ++revision_;
  default_entries_.erase(name);
}

void AllowedCollisionMatrix::removeDefaultEntry(const std::vector<std::string>& names) {
  for (const auto& name : names) removeDefaultEntry(name);
}

std::optional<CollisionPermission> AllowedCollisionMatrix::getAllowedCollision(
    const std::string& name1, const std::string& name2) const {
  // An explicit entry wins even over a stricter default: a pair set to ALLOWED stays allowed when
  // both names default to DISALLOWED.
  if (const auto entry = getEntry(name1, name2)) return entry;
  if (default_entries_.empty()) return std::nullopt;
  return getDefaultEntry(name1, name2);
}

void AllowedCollisionMatrix::clear() {
  // The revision goes on rising instead of returning to 0, since a repeated number could make a
  // stale precomputed result look current.
  ++revision_;
  entries_.clear();
  default_entries_.clear();
}

std::vector<std::string> AllowedCollisionMatrix::getAllEntryNames() const {
  std::vector<std::string> names;
  names.reserve(entries_.size() + default_entries_.size());
  for (const auto& row : entries_) names.push_back(row.first);
  for (const auto& entry : default_entries_) names.push_back(entry.first);
  // std::unique removes only adjacent duplicates, so the sort must come first; it also gives print
  // a stable order, which the hash maps do not.
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  return names;
}

void AllowedCollisionMatrix::print(std::ostream& out) const {
  const std::vector<std::string> names = getAllEntryNames();
  const size_t n = names.size();

  size_t name_width = 4;
  for (const auto& name : names) name_width = std::max(name_width, name.size());
  const int width = static_cast<int>(name_width) + 1;

  // Enough digits for the count itself, at least two.
  int digits = 2;
  // With 99 names the loop does not run and two digits remain; with 150, 99 < 150 adds a third and
  // the limit becomes 999, which ends it.
  for (size_t limit = 99; limit < n; limit = limit * 10 + 9) ++digits;

  std::vector<std::string> indices(n);
  for (size_t i = 0; i < n; ++i) {
    std::string text = std::to_string(i);
    // Padding gives each index exactly `digits` characters, so the header can be printed one digit
    // row at a time: with two digits, 7 becomes " 7", a blank above a 7.
    indices[i] = std::string(static_cast<size_t>(digits) - text.size(), ' ') + text;
  }

  // Flags and fill persist on the caller's stream, so they are saved here and restored at the end;
  // setw lasts for one output only.
  const std::ios::fmtflags flags = out.flags();
  const char fill = out.fill(' ');
  out << std::right;

  // Matches what precedes the cells in a row: the name (width), the index (digits + 1), two " | "
  // separators of 3 and the default's single character, which adds up to width + digits + 8.
  const std::string indent(static_cast<size_t>(width + digits + 8), ' ');
  for (int line = 0; line < digits; ++line) {
    out << indent;
    for (size_t i = 0; i < n; ++i) out << std::setw(3) << indices[i][static_cast<size_t>(line)];
    out << '\n';
  }

  for (size_t i = 0; i < n; ++i) {
    out << std::setw(width) << names[i] << std::setw(digits + 1) << i << " | "
        << permissionChar(getDefaultEntry(names[i])) << " | ";
    for (size_t j = 0; j < n; ++j) {
      // Shows the effective permission, defaults included, so '-' appears only where neither an
      // explicit entry nor a default applies.
      out << std::setw(3) << permissionChar(getAllowedCollision(names[i], names[j]));
    }
    out << '\n';
  }
  out.flags(flags);
  out.fill(fill);
}

}  // namespace qel::collision_detection
