#pragma once

// Compile-time expansion over a robot module's constant tables: loops over
// links, groups and centres written out by the compiler, one copy per
// module, so that frame indices, offsets, radii and reach factors are
// constants in the code instead of table loads.

#include <array>
#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <utility>

#include "vamp/vector/float_vector.hh"

namespace vamp::robots {
inline namespace VAMP_ISA_NAMESPACE {
namespace unrolled {

template <std::size_t N>
using Index = std::integral_constant<std::size_t, N>;

template <std::size_t First, typename F, std::size_t... I>
inline bool anyOf(F&& f, std::index_sequence<I...>) {
  return (f(Index<First + I>{}) || ...);
}

// Calls f(Index<First>), f(Index<First + 1>), ... up to First + Count - 1,
// and stops at the first call that returns true; true when one did.
template <std::size_t First, std::size_t Count, typename F>
inline bool anyOf(F&& f) {
  return anyOf<First>(f, std::make_index_sequence<Count>{});
}

// Link of every group (groups tile the links in order).
template <typename Data>
constexpr std::array<std::uint16_t, Data::n_groups> groupLinks() {
  std::array<std::uint16_t, Data::n_groups> out{};
  for (std::size_t l = 0; l < Data::n_links; ++l)
    for (std::size_t g = Data::link_groups[l].first;
         g < std::size_t(Data::link_groups[l].first) + Data::link_groups[l].count; ++g)
      out[g] = static_cast<std::uint16_t>(l);
  return out;
}

// One past the last joint with a nonzero reach factor among centres
// [first, first + count): the terms of later joints add nothing to a grown
// radius.
template <typename Data>
constexpr std::size_t reachEnd(std::size_t first, std::size_t count) {
  std::size_t end = 0;
  for (std::size_t i = first; i < first + count; ++i)
    for (std::size_t j = 0; j < Data::dimension; ++j)
      if (Data::reach[i][j] != 0.0f && j + 1 > end) end = j + 1;
  return end;
}

// Whether group g's bounding sphere, grown by `margin`, holds each of its
// spheres (same frame) and moves at least as far as each per joint, so that
// a sphere grown by its travel stays inside the bound grown by its own.
template <typename Data>
constexpr bool holdsItsSpheres(std::size_t g, float margin) {
  const std::size_t b = Data::n_spheres + g;
  for (std::size_t i = Data::groups[g].first;
       i < std::size_t(Data::groups[g].first) + Data::groups[g].count; ++i) {
    if (Data::centre_frame[i] != Data::centre_frame[b]) return false;
    double d2 = 0.0;
    for (std::size_t k = 0; k < 3; ++k) {
      const double d = double(Data::centre_local[i][k]) - double(Data::centre_local[b][k]);
      d2 += d * d;
    }
    const double room = double(Data::radii[b]) + margin - double(Data::radii[i]);
    if (room < 0.0 || d2 > room * room) return false;
    for (std::size_t j = 0; j < Data::dimension; ++j)
      if (Data::reach[b][j] < Data::reach[i][j]) return false;
  }
  return true;
}

constexpr double squareRoot(double v) {
  if (v <= 0.0) return 0.0;
  double r = v > 1.0 ? v : 1.0;
  for (int k = 0; k < 100; ++k) r = 0.5 * (r + v / r);
  return r;
}

// How far the bounding spheres of link l's groups, grown by `margin`, reach
// out of the link's bounding sphere (at least 0), plus margin; negative
// when the link's bound is in another frame or moves less far than one of
// them per joint.
template <typename Data>
constexpr float linkPad(std::size_t l, float margin) {
  const std::size_t lb = Data::n_spheres + Data::n_groups + l;
  double out = 0.0;
  for (std::size_t g = Data::link_groups[l].first;
       g < std::size_t(Data::link_groups[l].first) + Data::link_groups[l].count; ++g) {
    const std::size_t b = Data::n_spheres + g;
    if (Data::centre_frame[b] != Data::centre_frame[lb]) return -1.0f;
    for (std::size_t j = 0; j < Data::dimension; ++j)
      if (Data::reach[lb][j] < Data::reach[b][j]) return -1.0f;
    double d2 = 0.0;
    for (std::size_t k = 0; k < 3; ++k) {
      const double d = double(Data::centre_local[b][k]) - double(Data::centre_local[lb][k]);
      d2 += d * d;
    }
    const double stick_out =
        squareRoot(d2) + double(Data::radii[b]) + margin - double(Data::radii[lb]);
    if (stick_out > out) out = stick_out;
  }
  return static_cast<float>(out + margin);
}

// Per link: the radius round its bounding sphere's centre that holds the
// bounding spheres of all its groups, and per joint the most any of those
// groups moves; the radius is +infinity when a group is in another frame.
// A self pair of groups can only touch where each group reaches the other
// link's radius, so these let a check skip a link pair's group pairs.
template <typename Data>
struct LinkHolds {
  std::array<float, Data::n_links> radius{};
  std::array<std::array<float, Data::dimension>, Data::n_links> group_reach{};
};

template <typename Data>
constexpr LinkHolds<Data> linkHolds() {
  LinkHolds<Data> out{};
  for (std::size_t l = 0; l < Data::n_links; ++l) {
    const std::size_t lb = Data::n_spheres + Data::n_groups + l;
    double radius = 0.0;
    for (std::size_t g = Data::link_groups[l].first;
         g < std::size_t(Data::link_groups[l].first) + Data::link_groups[l].count; ++g) {
      const std::size_t b = Data::n_spheres + g;
      for (std::size_t j = 0; j < Data::dimension; ++j)
        if (Data::reach[b][j] > out.group_reach[l][j]) out.group_reach[l][j] = Data::reach[b][j];
      if (Data::centre_frame[b] != Data::centre_frame[lb]) {
        radius = 1e30;
        continue;
      }
      double d2 = 0.0;
      for (std::size_t k = 0; k < 3; ++k) {
        const double d = double(Data::centre_local[b][k]) - double(Data::centre_local[lb][k]);
        d2 += d * d;
      }
      const double r = squareRoot(d2) + double(Data::radii[b]);
      if (r > radius) radius = r;
    }
    // Far above the rounding of the single-precision tests it stands in for.
    out.radius[l] = static_cast<float>(radius + 1e-5);
  }
  return out;
}

// The module's own self pairs by link pair, each run one link pair (lower
// link first), in table order within a run.
template <typename Data>
struct SelfRunTable {
  struct Run {
    std::uint16_t link_a, link_b;
    std::uint32_t begin, end;
  };
  using Pair = std::array<std::uint16_t, 2>;
  static constexpr auto link_of = groupLinks<Data>();
  static constexpr std::size_t n_pairs = Data::n_self_group_pairs;

  static constexpr std::size_t key(std::size_t a, std::size_t b) {
    const std::size_t la = link_of[a], lb = link_of[b];
    return la <= lb ? la * Data::n_links + lb : lb * Data::n_links + la;
  }
  static constexpr std::size_t countRuns() {
    std::array<bool, Data::n_links * Data::n_links> used{};
    std::size_t n = 0;
    for (const auto& p : Data::self_group_pairs) {
      const std::size_t k = key(p.a, p.b);
      n += !used[k];
      used[k] = true;
    }
    return n;
  }
  static constexpr std::size_t n_runs = countRuns();

  struct Table {
    std::array<Pair, n_pairs> pairs;
    std::array<Run, n_runs> runs;
  };
  // A counting sort by link pair.
  static constexpr Table make() {
    Table t{};
    std::array<std::uint32_t, Data::n_links * Data::n_links + 1> start{};
    for (const auto& p : Data::self_group_pairs) ++start[key(p.a, p.b) + 1];
    for (std::size_t k = 1; k < start.size(); ++k) start[k] += start[k - 1];
    auto next = start;
    std::size_t r = 0;
    for (std::size_t k = 0; k + 1 < start.size(); ++k)
      if (start[k + 1] > start[k])
        t.runs[r++] = {static_cast<std::uint16_t>(k / Data::n_links),
                       static_cast<std::uint16_t>(k % Data::n_links), start[k], start[k + 1]};
    for (const auto& p : Data::self_group_pairs) {
      const bool swap = link_of[p.a] > link_of[p.b];
      t.pairs[next[key(p.a, p.b)]++] = swap ? Pair{p.b, p.a} : Pair{p.a, p.b};
    }
    return t;
  }
  static constexpr Table table = make();
};

}  // namespace unrolled
}  // namespace VAMP_ISA_NAMESPACE
}  // namespace vamp::robots
