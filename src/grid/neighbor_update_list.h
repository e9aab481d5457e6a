#pragma once

#include <array>

namespace dova {

// Offsets (dx, dy, dz) in {-1, 0, 1}^3, x-major with z fastest; index 13 is (0, 0, 0).
using NeighborOffsets = std::array<std::array<int, 3>, 27>;
// Offset indices, grouped into one range per direction code.
using NeighborUpdateList = std::array<int, 776>;
// [begin, end) of each direction code's range in the update list.
using NeighborUpdateRanges = std::array<std::array<int, 2>, 54>;

// First half of the list (direction codes 0..26): the half-space of offsets
// n with n . d >= 0 for the offset d a cell was reached through. Second half
// (codes 27..53): the cone of offsets that keep d's sign on its non-zero
// axes. Code 13 is every neighbour.
constexpr int kNeighborHalfSpaceEntries = 460;
constexpr int kNeighborUpdateEntries = 776;
constexpr int kAllNeighborsDirection = 13;
constexpr int kConeDirectionBase = 27;

void CreateNeighborUpdateList(NeighborOffsets& offsets, NeighborUpdateList& update_list,
                              NeighborUpdateRanges& ranges);

}  // namespace dova
