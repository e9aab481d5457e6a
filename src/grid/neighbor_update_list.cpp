/*
 * Fills the tables that give, for each direction code, the neighbours to consider. The offsets
 * come first because both passes read them, and one running counter packs the half-space and cone
 * ranges back to back.
 */
#include "grid/neighbor_update_list.h"

namespace dova {

void CreateNeighborUpdateList(NeighborOffsets& offsets, NeighborUpdateList& update_list,
                              NeighborUpdateRanges& ranges) {
  for (int dx = -1; dx <= 1; ++dx) {
    for (int dy = -1; dy <= 1; ++dy) {
      for (int dz = -1; dz <= 1; ++dz) {
        offsets[9 * (dx + 1) + 3 * (dy + 1) + (dz + 1)] = {dx, dy, dz};
      }
    }
  }

  int entry = 0;
  // Half-spaces.
  for (int r = 0; r < 27; ++r) {
    const auto& d = offsets[r];
    ranges[r][0] = entry;
    for (int m = 0; m < 27; ++m) {
      // The zero offset would pass both tests and list a cell as its own neighbour.
      if (m == kAllNeighborsDirection) continue;
      const auto& n = offsets[m];
      if (n[0] * d[0] + n[1] * d[1] + n[2] * d[2] >= 0) update_list[entry++] = m;
    }
    ranges[r][1] = entry;
  }
  // Cones.
  for (int r = 0; r < 27; ++r) {
    const auto& d = offsets[r];
    ranges[kConeDirectionBase + r][0] = entry;
    for (int m = 0; m < 27; ++m) {
      if (m == kAllNeighborsDirection) continue;
      const auto& n = offsets[m];
      bool inside = true;
      for (int a = 0; a < 3; ++a) {
        // A zero on either side excludes nothing: d = (1, 0, 0) keeps 17 neighbours, d = (1, 1, 1)
        // keeps 7.
        if (d[a] != 0 && n[a] != 0 && n[a] != d[a]) inside = false;
      }
      if (inside) update_list[entry++] = m;
    }
    ranges[kConeDirectionBase + r][1] = entry;
  }
}

}  // namespace dova
