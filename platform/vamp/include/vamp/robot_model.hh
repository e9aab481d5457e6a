#pragma once

// The kernels every robot module shares. A generated robot header supplies
// Data (constants, sphere tables, straight-line forward kinematics); the
// module is RobotModel<Data>. All kernels work on rake configurations at
// once, one FloatVector<rake> per joint.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

#include "vamp/collision/environment.hh"
#include "vamp/collision/near_obstacles.hh"
#include "vamp/unrolled.hh"
#include "vamp/vector/float_vector.hh"

namespace vamp::robots {
inline namespace VAMP_ISA_NAMESPACE {

// A contiguous range of spheres of one link under one bounding sphere.
struct SphereGroup {
  std::uint16_t first;
  std::uint16_t count;
  bool rigid_with_ee;  // moves with the end-effector frame: never tested against an attachment
};

// The contiguous range of groups of one link, under the link's bounding sphere.
struct LinkGroups {
  std::uint16_t first;
  std::uint16_t count;
};

// Two groups whose spheres may collide with each other.
struct GroupPair {
  std::uint16_t a;
  std::uint16_t b;
};

namespace detail {
template <typename Data, typename = void>
struct HasFineLevel : std::false_type {};
template <typename Data>
struct HasFineLevel<Data, std::void_t<decltype(Data::n_fine_groups)>>
    : std::bool_constant<(Data::n_fine_groups > 0)> {};

// The largest reach of any sphere, of every level, per joint.
template <typename Data>
constexpr std::array<float, Data::dimension> maxReach() {
  std::array<float, Data::dimension> m{};
  for (std::size_t i = 0; i < Data::n_spheres; ++i)
    for (std::size_t j = 0; j < Data::dimension; ++j) m[j] = std::max(m[j], Data::reach[i][j]);
  if constexpr (HasFineLevel<Data>::value)
    for (std::size_t g = 0; g < Data::n_fine_groups; ++g)
      for (std::size_t j = 0; j < Data::dimension; ++j)
        m[j] = std::max(m[j], Data::fine_group_reach[g][j]);
  return m;
}

// The finest level of every link as one table: the finer level of a link
// that has one, its coarse groups otherwise. Each group carries its bound,
// its reach (the largest of its spheres') and its frame.
template <typename Data>
struct FinestLevel {
  static constexpr std::size_t coarse_of(bool groups) {
    std::size_t n = 0;
    for (std::size_t l = 0; l < Data::n_links; ++l) {
      if (Data::fine_link_groups[l].count > 0) continue;
      const auto span = Data::link_groups[l];
      for (std::size_t g = span.first; g < std::size_t(span.first) + span.count; ++g)
        n += groups ? 1 : Data::groups[g].count;
    }
    return n;
  }
  static constexpr std::size_t n_groups = Data::n_fine_groups + coarse_of(true);
  static constexpr std::size_t n_spheres = Data::n_fine + coarse_of(false);
  struct Tables {
    std::array<LinkGroups, Data::n_links> link{};
    std::array<LinkGroups, n_groups> group{};
    std::array<std::array<float, 4>, n_groups> bound{};
    std::array<std::array<float, Data::dimension>, n_groups> reach{};
    std::array<std::uint16_t, n_groups> frame{};
    std::array<std::array<float, 4>, n_spheres> sphere{};
  };
  static constexpr Tables make() {
    Tables t{};
    std::size_t ng = 0, ns = 0;
    for (std::size_t l = 0; l < Data::n_links; ++l) {
      const std::uint16_t frame = Data::centre_frame[Data::n_spheres + Data::n_groups + l];
      t.link[l].first = std::uint16_t(ng);
      const auto fine = Data::fine_link_groups[l];
      if (fine.count > 0) {
        for (std::size_t g = fine.first; g < std::size_t(fine.first) + fine.count; ++g) {
          const auto span = Data::fine_groups[g];
          t.group[ng] = {std::uint16_t(ns), span.count};
          t.bound[ng] = Data::fine_group_bounds[g];
          t.reach[ng] = Data::fine_group_reach[g];
          t.frame[ng] = frame;
          for (std::size_t i = span.first; i < std::size_t(span.first) + span.count; ++i)
            t.sphere[ns++] = Data::fine_spheres[i];
          ++ng;
        }
      } else {
        const auto span = Data::link_groups[l];
        for (std::size_t g = span.first; g < std::size_t(span.first) + span.count; ++g) {
          const auto& grp = Data::groups[g];
          const std::size_t gi = Data::n_spheres + g;
          t.group[ng] = {std::uint16_t(ns), grp.count};
          t.bound[ng] = {Data::centre_local[gi][0], Data::centre_local[gi][1],
                         Data::centre_local[gi][2], Data::radii[gi]};
          t.reach[ng] = Data::reach[gi];
          t.frame[ng] = frame;
          for (std::size_t i = grp.first; i < std::size_t(grp.first) + grp.count; ++i)
            t.sphere[ns++] = {Data::centre_local[i][0], Data::centre_local[i][1],
                              Data::centre_local[i][2], Data::radii[i]};
          ++ng;
        }
      }
      t.link[l].count = std::uint16_t(ng - t.link[l].first);
    }
    return t;
  }
  static constexpr Tables tables = make();
  static constexpr std::size_t largest_group = [] {
    std::size_t n = 1;
    for (const auto& g : tables.group) n = std::max<std::size_t>(n, g.count);
    return n;
  }();
  static constexpr std::size_t largest_link = [] {
    std::size_t n = 1;
    for (const auto& l : tables.link) n = std::max<std::size_t>(n, l.count);
    return n;
  }();
  // Per group: whether its bound grown by `margin` holds each of its
  // spheres. They share its frame and its growth, so it holds them posed.
  static constexpr std::array<bool, n_groups> holding(float margin) {
    std::array<bool, n_groups> out{};
    for (std::size_t g = 0; g < n_groups; ++g) {
      const auto& b = tables.bound[g];
      out[g] = true;
      for (std::size_t i = tables.group[g].first;
           i < std::size_t(tables.group[g].first) + tables.group[g].count; ++i) {
        const auto& s = tables.sphere[i];
        double d2 = 0.0;
        for (std::size_t k = 0; k < 3; ++k) d2 += (double(s[k]) - b[k]) * (double(s[k]) - b[k]);
        const double room = double(b[3]) + margin - double(s[3]);
        if (room < 0.0 || d2 > room * room) out[g] = false;
      }
    }
    return out;
  }
  // How far from point c (its first three values, in the link's frame)
  // group g's bound reaches.
  template <typename Point>
  static constexpr double boundReachFrom(std::size_t g, const Point& c) {
    double d2 = 0.0;
    for (std::size_t k = 0; k < 3; ++k) {
      const double d = double(tables.bound[g][k]) - double(c[k]);
      d2 += d * d;
    }
    return unrolled::squareRoot(d2) + double(tables.bound[g][3]);
  }
  // How far group g's bound, grown by `margin`, reaches past link bound lb
  // when both lie in the link's frame.
  static constexpr double reachPastLinkBound(std::size_t g, std::size_t lb, double margin) {
    return boundReachFrom(g, Data::centre_local[lb]) + margin - double(Data::radii[lb]);
  }
  // Per link: how much its bound (the coarse one, grown by the inflation)
  // must grow to hold each of its groups' bounds grown by `margin`; -1 when
  // a group moves farther than the link's bound for some joint. The bounds
  // share the link's frame.
  static constexpr std::array<float, Data::n_links> linkPads(float margin) {
    std::array<float, Data::n_links> out{};
    for (std::size_t l = 0; l < Data::n_links; ++l) {
      const std::size_t lb = Data::n_spheres + Data::n_groups + l;
      double pad = 0.0;
      for (std::size_t g = tables.link[l].first;
           g < std::size_t(tables.link[l].first) + tables.link[l].count && pad >= 0.0; ++g) {
        bool slower = tables.frame[g] == Data::centre_frame[lb];
        for (std::size_t j = 0; j < Data::dimension; ++j)
          slower = slower && tables.reach[g][j] <= Data::reach[lb][j];
        if (!slower) {
          pad = -1.0;
          break;
        }
        pad = std::max(pad, reachPastLinkBound(g, lb, margin));
      }
      out[l] = pad < 0.0 ? -1.0f : static_cast<float>(pad + margin);
    }
    return out;
  }
  // Per link whose groups may move farther than its bound (linkPads -1):
  // the pad of linkPads for the bounds as placed, and per joint the most
  // any group's reach exceeds the bound's, so that half a step's travel
  // adds at most sum_j half_step_j * outrun_j. -1 when a group lies in
  // another frame or does not hold its spheres, or the link has one group
  // (no list to share).
  static constexpr std::array<float, Data::n_links> outrunPads(float margin,
                                                               float sphere_margin) {
    const auto holds = holding(sphere_margin);
    std::array<float, Data::n_links> out{};
    for (std::size_t l = 0; l < Data::n_links; ++l) {
      const std::size_t lb = Data::n_spheres + Data::n_groups + l;
      double pad = tables.link[l].count > 1 ? 0.0 : -1.0;
      for (std::size_t g = tables.link[l].first;
           g < std::size_t(tables.link[l].first) + tables.link[l].count && pad >= 0.0; ++g) {
        if (tables.frame[g] != Data::centre_frame[lb] || !holds[g] || tables.group[g].count < 2) {
          pad = -1.0;
          break;
        }
        pad = std::max(pad, reachPastLinkBound(g, lb, margin));
      }
      out[l] = pad < 0.0 ? -1.0f : static_cast<float>(pad + margin);
    }
    return out;
  }
  static constexpr std::array<std::array<float, Data::dimension>, Data::n_links> outrun() {
    std::array<std::array<float, Data::dimension>, Data::n_links> out{};
    for (std::size_t l = 0; l < Data::n_links; ++l) {
      const std::size_t lb = Data::n_spheres + Data::n_groups + l;
      for (std::size_t g = tables.link[l].first;
           g < std::size_t(tables.link[l].first) + tables.link[l].count; ++g)
        for (std::size_t j = 0; j < Data::dimension; ++j)
          out[l][j] = std::max(out[l][j], tables.reach[g][j] - Data::reach[lb][j]);
    }
    return out;
  }
  // Per link: the radius about its bound's centre (the frame its groups
  // share) that holds every one of its group bounds, plus `margin`.
  static constexpr std::array<float, Data::n_links> holdRadii(double margin) {
    std::array<float, Data::n_links> out{};
    for (std::size_t l = 0; l < Data::n_links; ++l) {
      const auto& c = Data::centre_local[Data::n_spheres + Data::n_groups + l];
      double radius = 0.0;
      for (std::size_t g = tables.link[l].first;
           g < std::size_t(tables.link[l].first) + tables.link[l].count; ++g)
        radius = std::max(radius, boundReachFrom(g, c));
      out[l] = static_cast<float>(radius + margin);
    }
    return out;
  }
  // A link's groups in runs of run_size consecutive ones (its last run may
  // be shorter). The covers place neighbours next to each other, so a run's
  // ball is far smaller than the link's bound: the groups of a run whose
  // ball misses the obstacles are not looked at one by one.
  static constexpr std::size_t run_size = 4;
  static constexpr std::size_t n_runs = [] {
    std::size_t n = 0;
    for (const auto& l : tables.link) n += (std::size_t(l.count) + run_size - 1) / run_size;
    return n;
  }();
  struct Runs {
    std::array<LinkGroups, Data::n_links> link{};  // each link's runs
    std::array<LinkGroups, n_runs> groups{};       // each run's groups
    // A ball in the link's frame that holds the run's group bounds with
    // room for the rounding of the centres placed in it, and per joint the
    // most any of them moves: grown by its travel, it holds each of them
    // grown by theirs.
    std::array<std::array<float, 4>, n_runs> bound{};
    std::array<std::array<float, Data::dimension>, n_runs> reach{};
  };
  static constexpr Runs runs() {
    constexpr double margin = 1e-4;  // far above the rounding
    Runs out{};
    std::size_t n = 0;
    for (std::size_t l = 0; l < Data::n_links; ++l) {
      const std::size_t first = tables.link[l].first, end = first + tables.link[l].count;
      out.link[l].first = std::uint16_t(n);
      for (std::size_t g0 = first; g0 < end; g0 += run_size, ++n) {
        const std::size_t g1 = std::min(g0 + run_size, end);
        out.groups[n] = {std::uint16_t(g0), std::uint16_t(g1 - g0)};
        double mid[3] = {0.0, 0.0, 0.0};
        for (std::size_t g = g0; g < g1; ++g)
          for (std::size_t k = 0; k < 3; ++k) mid[k] += double(tables.bound[g][k]) / double(g1 - g0);
        for (std::size_t k = 0; k < 3; ++k) out.bound[n][k] = static_cast<float>(mid[k]);
        double radius = 0.0;
        for (std::size_t g = g0; g < g1; ++g) {
          radius = std::max(radius, boundReachFrom(g, out.bound[n]));
          for (std::size_t j = 0; j < Data::dimension; ++j)
            out.reach[n][j] = std::max(out.reach[n][j], tables.reach[g][j]);
        }
        out.bound[n][3] = static_cast<float>(radius + margin);
      }
      out.link[l].count = std::uint16_t(n - out.link[l].first);
    }
    return out;
  }
};

// Per link pair and joint: how far a joint's change moves one link's spheres
// relative to the other's. Only a joint that moves one link and not the
// other changes their relative pose (a joint above both turns them
// together); it moves that link's spheres by at most the link's reach.
template <typename Data>
constexpr std::array<std::array<std::array<float, Data::dimension>, Data::n_links>, Data::n_links>
relativeReach() {
  std::array<std::array<std::array<float, Data::dimension>, Data::n_links>, Data::n_links> out{};
  for (std::size_t a = 0; a < Data::n_links; ++a)
    for (std::size_t b = 0; b < Data::n_links; ++b)
      for (std::size_t j = 0; j < Data::dimension; ++j) {
        const bool moves_a = (Data::link_joints[a] >> j) & 1u,
                   moves_b = (Data::link_joints[b] >> j) & 1u;
        const std::size_t la = Data::n_spheres + Data::n_groups + a,
                          lb = Data::n_spheres + Data::n_groups + b;
        out[a][b][j] = moves_a == moves_b ? 0.0f
                       : moves_a          ? Data::reach[la][j]
                                          : Data::reach[lb][j];
      }
  return out;
}
// A module's inner spheres, none for a module without the table.
template <typename Data, typename = void>
struct InnerTable {
  static constexpr std::size_t n = 0;
  static constexpr std::array<std::uint16_t, 0> link{}, frame{};
  static constexpr std::array<std::array<float, 4>, 0> spheres{};
};
template <typename Data>
struct InnerTable<Data, std::void_t<decltype(Data::n_inner)>> {
  static constexpr std::size_t n = Data::n_inner;
  static constexpr const auto& link = Data::inner_link_index;
  static constexpr const auto& frame = Data::inner_frame;
  static constexpr const auto& spheres = Data::inner_spheres;
};
}  // namespace detail

template <typename Data>
struct RobotModel : Data {
  using Data::dimension;
  using Data::n_groups;
  using Data::n_links;
  using Data::n_spheres;
  // Spheres, then group bounding spheres, then link bounding spheres.
  static constexpr std::size_t n_centres = n_spheres + n_groups + n_links;
  // Motion samples per unit of joint-space distance.
  static constexpr std::size_t resolution = 32;
  // Largest sphere inflation a certified motion check accepts before it adds
  // samples: half the distance a sphere centre may travel between samples.
  static constexpr float motion_tolerance = 0.003f;

  using Configuration = std::array<float, dimension>;
  template <std::size_t rake>
  using ConfigurationBlock = std::array<FloatVector<rake>, dimension>;
  template <std::size_t rake>
  using Environment = collision::Environment<FloatVector<rake>>;

  // How a certified motion check grows the spheres of a sample, per lane,
  // from each joint's change over half the sample's cell (half a step to the
  // next sample): a centre by its travel over that change, a self pair by
  // its two links' travel relative to each other, a carried body by the end
  // effector's travel plus its offset. A centre's grown radius is made when
  // a test reaches it.
  template <std::size_t rake>
  struct Inflation {
    ConfigurationBlock<rake> half_step;
    FloatVector<rake> attachment;  // added to every attachment sphere
  };

  // A stretch [t - h, t + h] of a motion's fraction t, answered by the
  // sample at t with its spheres grown by their travel over h.
  struct MotionCell {
    float t, h;
  };

  template <std::size_t rake>
  static ConfigurationBlock<rake> broadcast(const Configuration& q) {
    ConfigurationBlock<rake> b;
    for (std::size_t j = 0; j < dimension; ++j) b[j] = FloatVector<rake>::fill(q[j]);
    return b;
  }

  // Lane i of the block takes configuration qs[i].
  template <std::size_t rake>
  static ConfigurationBlock<rake> pack(const Configuration* qs) {
    ConfigurationBlock<rake> b;
    for (std::size_t j = 0; j < dimension; ++j) {
      float lane[rake];
      for (std::size_t i = 0; i < rake; ++i) lane[i] = qs[i][j];
      b[j] = FloatVector<rake>::load(lane);
    }
    return b;
  }

  // Largest distance any sphere centre travels per unit change of each joint.
  static constexpr std::array<float, dimension> joint_reach = detail::maxReach<Data>();
  // Per link pair: how far each joint moves the two links relative to each other.
  static constexpr auto relative_reach = detail::relativeReach<Data>();
  // Per link: the sphere round its groups' bounds and how far they move.
  static constexpr auto link_holds = unrolled::linkHolds<Data>();
  static constexpr auto group_link = unrolled::groupLinks<Data>();

  // Bit i set when lane i collides: with the environment (spheres,
  // capsules, cuboids, point clouds) or with itself. The attachment is not
  // looked at. With stop_on_any the check ends at the first colliding lane,
  // and the mask then names at least that lane.
  // With a finer level, a lane the coarse spheres refuse is refused only
  // when the finest level refuses it too: either level alone holds the
  // robot, so what one of them calls free is free.
  template <std::size_t rake, bool stop_on_any = false>
  static unsigned collision_mask(const Environment<rake>& env, const ConfigurationBlock<rake>& q,
                                 const Inflation<rake>* inflation = nullptr) {
    WalkCentres<rake> c(q);
    if constexpr (has_fine_level) {
      Touched<rake> touch;
      const unsigned coarse = walk<rake, false>(env, c, inflation, &touch);
      return coarse ? finest_mask<rake, stop_on_any>(env, q, inflation, coarse, &touch,
                                                     framesOf(c))
                    : 0u;
    } else {
      return walk<rake, stop_on_any>(env, c, inflation);
    }
  }

  // The coarse spheres alone, as collision_mask is without a finer level.
  template <std::size_t rake, bool stop_on_any = false>
  static unsigned coarse_collision_mask(const Environment<rake>& env,
                                        const ConfigurationBlock<rake>& q,
                                        const Inflation<rake>* inflation = nullptr) {
    WalkCentres<rake> c(q);
    return walk<rake, stop_on_any>(env, c, inflation);
  }

  static constexpr bool has_fine_level = detail::HasFineLevel<Data>::value;

  // collision_mask by the table path: every centre placed from the tables,
  // the hierarchy walked in loops over them. Gives the same masks; kept to
  // check the compiled-in walk against.
  template <std::size_t rake, bool stop_on_any = false>
  static unsigned collision_mask_reference(const Environment<rake>& env,
                                           const ConfigurationBlock<rake>& q,
                                           const Inflation<rake>* inflation = nullptr) {
    TableCentres<rake> c(q);
    if constexpr (has_fine_level) {
      Touched<rake> touch;
      const unsigned coarse = table_mask<rake, false>(env, c, inflation, &touch);
      return coarse ? finest_mask<rake, stop_on_any>(env, q, inflation, coarse, &touch) : 0u;
    } else {
      return table_mask<rake, stop_on_any>(env, c, inflation);
    }
  }

  // As collision_mask, and the environment's attachment (if any) posed at
  // the end-effector frame of each lane is tested against the environment
  // and against the robot's spheres that do not move with the end effector.
  // Writes the attachment's posed spheres.
  template <std::size_t rake, bool stop_on_any = false>
  static unsigned collision_mask_attached(const Environment<rake>& env,
                                          const ConfigurationBlock<rake>& q,
                                          const Inflation<rake>* inflation = nullptr) {
    using V = FloatVector<rake>;
    WalkCentres<rake> c(q);
    unsigned hit = 0;
    if constexpr (has_fine_level) {
      Touched<rake> touch;
      hit = walk<rake, false>(env, c, inflation, &touch);
      if (hit) hit = finest_mask<rake, stop_on_any>(env, q, inflation, hit, &touch, framesOf(c));
    } else {
      hit = walk<rake, stop_on_any>(env, c, inflation);
    }
    if (!env.attachment || env.attachment->ee_frame.empty() || done<rake, stop_on_any>(hit))
      return hit;

    const auto& att = *env.attachment;
    std::array<V, 12> ee;
    Data::template ee_fk<rake>(q, ee);
    const V extra = inflation ? inflation->attachment : V::zero();
    auto bound = att.poseOne(ee, att.ee_bound);
    bound.r = bound.r + extra;
    const unsigned near_env = env.empty()
                                  ? 0u
                                  : collision::environmentOverlaps<false>(
                                        env, bound.x, bound.y, bound.z, bound.r,
                                        collision::laneReach(bound.x, bound.y, bound.z, bound.r))
                                        .bits();
    unsigned near_robot = 0;
    for (std::size_t g = 0; g < n_groups; ++g) {
      if (Data::groups[g].rigid_with_ee) continue;
      const std::size_t gi = c.bound(g);
      near_robot |= overlap(c.x[gi], c.y[gi], c.z[gi], V::fill(Data::radii[gi]), bound.x, bound.y,
                            bound.z, bound.r)
                        .bits();
    }
    if (((near_env | near_robot) & ~hit) == 0) return hit;

    att.pose(ee);
    for (const auto& s : att.posed_spheres) {
      const V r = s.r + extra;
      if (near_env & ~hit) {
        hit |= collision::environmentOverlaps<stop_on_any>(env, s.x, s.y, s.z, r,
                                                           collision::laneReach(s.x, s.y, s.z, r))
                   .bits() &
               near_env;
        if (done<rake, stop_on_any>(hit)) return hit;
      }
      if (near_robot & ~hit) {
        for (std::size_t g = 0; g < n_groups; ++g) {
          const auto& grp = Data::groups[g];
          if (grp.rigid_with_ee) continue;
          const std::size_t gi = c.bound(g);
          const unsigned gm =
              overlap(c.x[gi], c.y[gi], c.z[gi], V::fill(Data::radii[gi]), s.x, s.y, s.z, r)
                  .bits() &
              ~hit;
          if (!gm) continue;
          c.spheres(g);
          for (std::size_t i = grp.first; i < grp.first + grp.count; ++i)
            hit |=
                overlap(c.x[i], c.y[i], c.z[i], V::fill(Data::radii[i]), s.x, s.y, s.z, r).bits() &
                gm;
          if (done<rake, stop_on_any>(hit)) return hit;
        }
      }
    }
    return hit;
  }

  // True when no lane collides; the attachment is not looked at.
  template <std::size_t rake>
  static bool fkcc(const Environment<rake>& env, const ConfigurationBlock<rake>& q) {
    return collision_mask<rake, true>(env, q) == 0;
  }

  // True when no lane collides, the attachment included when there is one.
  template <std::size_t rake>
  static bool fkcc_attach(const Environment<rake>& env, const ConfigurationBlock<rake>& q) {
    return collision_mask_attached<rake, true>(env, q) == 0;
  }

  // Per-lane inflation for motion samples whose joint steps to the next
  // sample are `step` (absolute values): each centre grows by half the
  // distance it may travel over one step. A carried body's spheres lie
  // within `attachment_offset` of the end-effector origin.
  template <std::size_t rake>
  static void inflation(const ConfigurationBlock<rake>& step, float attachment_offset,
                        Inflation<rake>& out) {
    using V = FloatVector<rake>;
    for (std::size_t j = 0; j < dimension; ++j) out.half_step[j] = step[j] * V::fill(0.5f);
    V acc = V::zero();
    for (std::size_t j = 0; j < dimension; ++j)
      acc = fma(out.half_step[j], V::fill(Data::ee_reach[j] + attachment_offset), acc);
    out.attachment = acc;
  }

  // Radius of centre i grown by the inflation.
  template <std::size_t rake>
  static FloatVector<rake> inflated_radius(const Inflation<rake>& inflation, std::size_t i) {
    auto r = FloatVector<rake>::fill(Data::radii[i]);
    for (std::size_t j = 0; j < dimension; ++j)
      r = fma(inflation.half_step[j], FloatVector<rake>::fill(Data::reach[i][j]), r);
    return r;
  }

  // Largest distance a centre (or, with an attachment offset, a carried
  // body's sphere) travels over the whole motion by `delta`.
  static float motion_sweep(const Configuration& delta, float attachment_offset = 0.0f) {
    float sweep = 0.0f, ee = 0.0f;
    for (std::size_t j = 0; j < dimension; ++j) {
      sweep += joint_reach[j] * std::fabs(delta[j]);
      ee += (Data::ee_reach[j] + attachment_offset) * std::fabs(delta[j]);
    }
    return attachment_offset > 0.0f ? std::max(sweep, ee) : sweep;
  }

  // Samples a motion by `delta` needs so that half of the largest centre
  // travel between two samples stays within motion_tolerance: at least
  // `samples`, more when the motion sweeps far.
  static std::size_t certified_samples(const Configuration& delta, std::size_t samples,
                                       float attachment_offset = 0.0f) {
    const float sweep = motion_sweep(delta, attachment_offset);
    const auto needed = static_cast<std::size_t>(std::ceil(sweep / (2.0f * motion_tolerance)));
    return std::max({samples, needed, std::size_t{1}});
  }

  // Largest half-width of a cell whose sample alone decides it on a motion
  // of that sweep: its spheres grow by at most motion_tolerance, so a hit
  // there is a collision to the spheres (the caller may ask the meshes).
  static float decided_half_width(float sweep) {
    return sweep > 0.0f ? motion_tolerance / sweep : std::numeric_limits<float>::infinity();
  }

  // Whether a touching cell refuses the motion: once its spheres grow by at most motion_tolerance.
  // A cell that reaches an end of the motion is halved on, down to end_refinement of that: the end
  // itself is free, and a free state closer to contact than the tolerance could otherwise never be
  // left or reached.
  static bool refuses(const MotionCell& c, float decided) {
    constexpr float end_refinement = 1.0f / 64.0f, at_end = 1e-6f;
    const bool end = c.t - c.h <= at_end || c.t + c.h >= 1.0f - at_end;
    return c.h <= (end ? decided * end_refinement : decided);
  }

  // The two halves of a cell that could not be decided, within [0, 1]: a
  // cell at an end of the motion covers only the part inside it.
  static void split(const MotionCell& c, MotionCell& lower, MotionCell& upper) {
    const float lo = std::max(0.0f, c.t - c.h), hi = std::min(1.0f, c.t + c.h);
    const float q = (hi - lo) * 0.25f;
    lower = {lo + q, q};
    upper = {hi - q, q};
  }

  // The coarse cells of a motion checked at n samples: sample m of n (m = 1
  // to n) at fraction m / n, covering half a step to each side; sample 1
  // covers the whole step back to a, which is not checked.
  static MotionCell coarse_cell(std::size_t m, std::size_t n) {
    return {float(m) / float(n), (m == 1 ? 1.0f : 0.5f) / float(n)};
  }

  // Straight motion a -> b (a itself not checked), first at n coarse
  // samples, n = samples_per_unit x distance (at least 1), in blocks of
  // rake spread over the motion: block k holds samples n - k, n - k - blocks,
  // ... Every sample's spheres are grown to cover its cell, so all points
  // between samples are covered. A cell whose grown spheres touch something
  // is halved, and the halves checked alike, until a cell is free or small
  // enough to decide: then a touch refuses the motion. The cells checked
  // depend only on the motion, so every rake (and the batch of motions)
  // gives the same answer. `checked`, when given, grows by the number of
  // samples checked. `collides_at`, when given, is set to the fraction of a
  // coarse sample found colliding at the table radii when that refused the
  // motion (left alone otherwise): every motion through that state is
  // refused too.
  template <std::size_t rake, std::size_t samples_per_unit = resolution>
  static bool validate_motion(const Configuration& a, const Configuration& b,
                              const Environment<rake>& env, std::size_t* checked = nullptr,
                              float* collides_at = nullptr) {
    // A coarse sample that itself collides ends the motion at once, without
    // halving down to the tolerance first.
    return walk_motion<rake, samples_per_unit, false>(
        a, b, env, checked, nullptr,
        [collides_at](float t) {
          if (collides_at) *collides_at = t;
          return false;
        },
        [](const MotionCell&) { return false; });
  }

  // A stretch [t0, t1] of a motion's fraction.
  struct MotionStretch {
    float t0, t1;
  };

  // What the spheres make of a whole motion: the stretches they could not
  // decide, the coarse samples that collide at the table radii, and the
  // kernel blocks spent.
  struct MotionVerdict {
    std::vector<MotionStretch> undecided;  // ascending, disjoint
    std::vector<float> colliding_samples;  // fractions, in the order found
    std::size_t blocks = 0;
  };

  // The cells of validate_motion, checked to the motion's end instead of up
  // to the first cell that decides: each cell small enough to decide whose
  // grown spheres still touch joins `undecided` (neighbouring ones merged),
  // and so does the whole cell of a coarse sample that collides at the table
  // radii, the sample recorded. Every point of the motion outside the
  // undecided stretches is certified free by grown spheres; a motion with
  // none is one validate_motion accepts.
  template <std::size_t rake, std::size_t samples_per_unit = resolution>
  static MotionVerdict undecided_motion(const Configuration& a, const Configuration& b,
                                        const Environment<rake>& env) {
    MotionVerdict out;
    walk_motion<rake, samples_per_unit, true>(
        a, b, env, nullptr, &out.blocks,
        [&out](float t) {
          out.colliding_samples.push_back(t);
          return true;
        },
        [&out](const MotionCell& c) {
          out.undecided.push_back({std::max(0.0f, c.t - c.h), std::min(1.0f, c.t + c.h)});
          return true;
        });
    auto& u = out.undecided;
    std::sort(u.begin(), u.end(),
              [](const MotionStretch& x, const MotionStretch& y) { return x.t0 < y.t0; });
    // Halves of one cell meet at a midpoint rounded two ways.
    constexpr float seam = 1e-5f;
    std::size_t kept = 0;
    for (const auto& s : u) {
      if (kept > 0 && s.t0 <= u[kept - 1].t1 + seam)
        u[kept - 1].t1 = std::max(u[kept - 1].t1, s.t1);
      else
        u[kept++] = s;
    }
    u.resize(kept);
    return out;
  }

  // How much larger than a group's bounding sphere the sphere is that lists
  // the obstacles near its spheres: far above the rounding of the tests.
  static constexpr float near_pad = 1e-3f;

 private:
  // The cell walk of validate_motion. A coarse sample colliding at the table
  // radii calls `coarse_hit(t)` (with `whole` false the walk then ends at
  // once, the lanes not all told apart), a touching cell small enough to
  // decide calls `undecided(cell)`; a callback returning false ends the walk
  // with false. True when every cell was certified or went to the callbacks.
  template <std::size_t rake, std::size_t samples_per_unit, bool whole, typename CoarseHit,
            typename Undecided>
  static bool walk_motion(const Configuration& a, const Configuration& b,
                          const Environment<rake>& env, std::size_t* checked, std::size_t* blocks,
                          CoarseHit coarse_hit, Undecided undecided) {
    using V = FloatVector<rake>;
    Configuration delta;
    float d2 = 0.0f;
    for (std::size_t j = 0; j < dimension; ++j) {
      delta[j] = b[j] - a[j];
      d2 += delta[j] * delta[j];
    }
    const bool attached = env.attachment && !env.attachment->ee_frame.empty();
    const float offset = attached ? env.attachment->max_offset : 0.0f;
    const float decided = decided_half_width(motion_sweep(delta, offset));
    const auto n = std::max<std::size_t>(
        static_cast<std::size_t>(std::ceil(std::sqrt(d2) * samples_per_unit)), 1);
    const std::size_t coarse_blocks = (n + rake - 1) / rake;

    std::vector<MotionCell> open;
    // Checks up to rake cells; false when a callback ends the walk, else
    // the halves of the touching ones wait in `open`.
    auto check = [&](const MotionCell* cells, std::size_t count, bool coarse) {
      float t[rake], h[rake];
      for (std::size_t i = 0; i < rake; ++i) {
        const MotionCell& c = cells[std::min(i, count - 1)];
        t[i] = c.t;
        h[i] = c.h;
      }
      const V tv = V::load(t), hv = V::load(h);
      ConfigurationBlock<rake> q, step;
      for (std::size_t j = 0; j < dimension; ++j) {
        q[j] = fma(V::fill(delta[j]), tv, V::fill(a[j]));
        step[j] = (hv + hv) * V::fill(std::fabs(delta[j]));
      }
      Inflation<rake> inf;
      inflation<rake>(step, offset, inf);
      if (checked) *checked += count;
      if (blocks) ++*blocks;
      const unsigned lanes = count == rake ? V::all_lanes : (1u << count) - 1u;
      const unsigned hit = (attached ? collision_mask_attached<rake, false>(env, q, &inf)
                                     : collision_mask<rake, false>(env, q, &inf)) &
                           lanes;
      unsigned at_table = 0;
      if (coarse && hit) {
        if (blocks) ++*blocks;
        at_table = (attached ? collision_mask_attached<rake, !whole>(env, q)
                             : collision_mask<rake, !whole>(env, q)) &
                   hit;
        for (std::size_t i = 0; i < count; ++i)
          if ((at_table >> i & 1u) && !coarse_hit(t[i])) return false;
      }
      for (std::size_t i = 0; i < count; ++i) {
        if (!(hit >> i & 1u)) continue;
        // A coarse cell whose sample collides is left to the caller whole:
        // halving it would mostly find touching halves.
        if (refuses({t[i], h[i]}, decided) || (whole && (at_table >> i & 1u))) {
          if (!undecided(MotionCell{t[i], h[i]})) return false;
          continue;
        }
        MotionCell lower, upper;
        split({t[i], h[i]}, lower, upper);
        open.push_back(lower);
        open.push_back(upper);
      }
      return true;
    };
    MotionCell cells[rake];
    for (std::size_t k = 0; k < coarse_blocks; ++k) {
      std::size_t count = 0;
      for (std::size_t i = 0; i < rake && n >= k + 1 + i * coarse_blocks; ++i)
        cells[count++] = coarse_cell(n - k - i * coarse_blocks, n);
      if (!check(cells, count, true)) return false;
    }
    // Every coarse sample before any half: a refused motion mostly has a
    // coarse sample that collides outright, which ends it in one block,
    // while the halves of a touching cell take a block per level.
    while (!open.empty()) {
      const std::size_t take = std::min(rake, open.size());
      std::copy(open.end() - std::ptrdiff_t(take), open.end(), cells);
      open.resize(open.size() - take);
      if (!check(cells, take, false)) return false;
    }
    return true;
  }

 public:
  // Centres of the spheres, then of the group and link bounding spheres, in
  // the base frame: each from its frame's pose and its place in that frame.
  template <std::size_t rake>
  static void sphere_fk(const ConfigurationBlock<rake>& q, FloatVector<rake>* x,
                        FloatVector<rake>* y, FloatVector<rake>* z) {
    FloatVector<rake> f[12 * Data::n_frames];
    Data::template frame_fk<rake>(q, f);
    for (std::size_t i = 0; i < n_centres; ++i) place<rake>(f, i, x, y, z);
  }

  // Which candidate group pairs (by index into Data::candidate_group_pairs)
  // no state brings into touch: their bounds stay more than `margin` apart.
  // Only the joints that move exactly one of the two links change their
  // distance (a joint moving both moves them as one body), and each of
  // those moves a group centre at most its reach per radian. So over a box
  // of those joints the distance at the box's centre, less the reach times
  // the half widths, bounds it from below; boxes that cannot tell are
  // halved, up to `max_boxes` per link pair. When those joints all move one
  // link, the one nearest the root turns that link's centres on circles
  // about its axis, which stands still for the other link: over its full
  // turn the closest two centres come is exact (their distances along the
  // axis and from it), and only the other joints are boxed. Pairs whose distance more than
  // three joints change, or any joint that is not seen to turn a full turn
  // within its limits, are not tried: the proof then holds for every
  // state, inside the limits or not. `margin` stands far above the
  // single-precision rounding of the centres.
  static std::vector<bool> candidate_pairs_apart(std::size_t max_boxes = 4096,
                                                 double margin = 1e-4) {
    constexpr auto& pairs = Data::candidate_group_pairs;
    std::vector<bool> apart(pairs.size(), false);
    constexpr double two_pi = 6.283185307179586;
    Configuration mid;
    for (std::size_t j = 0; j < dimension; ++j)
      mid[j] = 0.5f * (Data::lower_bounds[j] + Data::upper_bounds[j]);
    using F = FloatVector<1>;
    auto frames = [](const Configuration& q, std::vector<F>& f) {
      f.assign(12 * Data::n_frames, F::zero());
      Data::template frame_fk<1>(broadcast<1>(q), f.data());
    };
    std::vector<F> f, g;
    // A joint that turns: its limits span a full turn and the frames at the
    // two ends of that turn agree.
    std::array<bool, dimension> full_turn{};
    for (std::size_t j = 0; j < dimension; ++j) {
      if (double(Data::upper_bounds[j]) - double(Data::lower_bounds[j]) < two_pi) continue;
      Configuration a = mid, b = mid;
      a[j] = Data::lower_bounds[j];
      b[j] = float(double(Data::lower_bounds[j]) + two_pi);
      frames(a, f);
      frames(b, g);
      bool same = true;
      for (std::size_t k = 0; k < f.size(); ++k) same = same && std::fabs(f[k].v - g[k].v) < 1e-4f;
      full_turn[j] = same;
    }
    auto centre = [](const std::vector<F>& fr, std::size_t i) {
      const F* t = fr.data() + 12 * Data::centre_frame[i];
      const auto& p = Data::centre_local[i];
      std::array<double, 3> c{};
      for (int k = 0; k < 3; ++k)
        c[k] = double(t[k].v) * p[0] + double(t[3 + k].v) * p[1] + double(t[6 + k].v) * p[2] +
               double(t[9 + k].v);
      return c;
    };
    // Candidates by link pair.
    std::vector<std::vector<std::uint32_t>> by_links(n_links * n_links);
    for (std::size_t k = 0; k < pairs.size(); ++k)
      by_links[group_link[pairs[k].a] * n_links + group_link[pairs[k].b]].push_back(
          static_cast<std::uint32_t>(k));
    struct Box {
      std::array<double, dimension> lo, hi;
      std::vector<std::uint32_t> open;  // candidates not yet shown apart in it
    };
    for (std::size_t lp = 0; lp < by_links.size(); ++lp) {
      if (by_links[lp].empty()) continue;
      const std::size_t la = lp / n_links, lb = lp % n_links;
      const std::uint32_t moving = Data::link_joints[la] ^ Data::link_joints[lb];
      std::vector<std::size_t> joints;
      bool tried = true;
      for (std::size_t j = 0; j < dimension; ++j)
        if (moving >> j & 1u) {
          joints.push_back(j);
          tried = tried && full_turn[j];
        }
      // The joint taken in closed form: one that moves every link the
      // others of `joints` move, when they all move one side only.
      std::size_t turn = dimension;
      std::array<double, 3> axis{}, on_axis{};
      const bool one_side = (Data::link_joints[la] & moving) == 0 ||
                            (Data::link_joints[lb] & moving) == 0;
      for (const std::size_t j : joints) {
        if (!one_side || turn != dimension) break;
        bool outer = true;
        for (std::size_t l = 0; l < n_links; ++l)
          for (const std::size_t k : joints)
            if ((Data::link_joints[l] >> k & 1u) && !(Data::link_joints[l] >> j & 1u))
              outer = false;
        if (outer) turn = j;
      }
      if (turn != dimension) {
        // Its axis, from the moved link's frame a quarter turn apart.
        const std::size_t moved = (Data::link_joints[la] >> turn & 1u) ? la : lb;
        const std::size_t fi = Data::centre_frame[n_spheres + n_groups + moved];
        Configuration a = mid, b = mid;
        b[turn] = float(double(mid[turn]) + 0.25 * two_pi);
        frames(a, f);
        frames(b, g);
        const F* fa = f.data() + 12 * fi;
        const F* fb = g.data() + 12 * fi;
        // R = Rb Ra^T, columns 0-2 of each frame being its rotation's.
        double r[3][3];
        for (int i = 0; i < 3; ++i)
          for (int k = 0; k < 3; ++k) {
            r[i][k] = 0.0;
            for (int c = 0; c < 3; ++c) r[i][k] += double(fb[3 * c + i].v) * double(fa[3 * c + k].v);
          }
        axis = {0.5 * (r[2][1] - r[1][2]), 0.5 * (r[0][2] - r[2][0]), 0.5 * (r[1][0] - r[0][1])};
        const double n = std::sqrt(axis[0] * axis[0] + axis[1] * axis[1] + axis[2] * axis[2]);
        // A quarter turn about a unit axis leaves a unit sine.
        if (std::fabs(n - 1.0) > 1e-4) {
          turn = dimension;
        } else {
          for (auto& v : axis) v /= n;
          // The axis point nearest the origin: for a quarter turn,
          // (I - R) c = tb - R ta, solved across the axis.
          std::array<double, 3> rhs{};
          for (int i = 0; i < 3; ++i) {
            rhs[i] = double(fb[9 + i].v);
            for (int k = 0; k < 3; ++k) rhs[i] -= r[i][k] * double(fa[9 + k].v);
          }
          // With u = axis, (I - R) acts across it as I - [u]x (a quarter
          // turn), whose inverse there is (I + [u]x) / 2.
          const std::array<double, 3> cross = {axis[1] * rhs[2] - axis[2] * rhs[1],
                                               axis[2] * rhs[0] - axis[0] * rhs[2],
                                               axis[0] * rhs[1] - axis[1] * rhs[0]};
          const double along = axis[0] * rhs[0] + axis[1] * rhs[1] + axis[2] * rhs[2];
          for (int i = 0; i < 3; ++i) on_axis[i] = 0.5 * (rhs[i] - along * axis[i] + cross[i]);
          // Checked: the frame origin turns about that point onto tb.
          for (int i = 0; i < 3 && turn != dimension; ++i) {
            double t = on_axis[i];
            for (int k = 0; k < 3; ++k) t += r[i][k] * (double(fa[9 + k].v) - on_axis[k]);
            if (std::fabs(t - double(fb[9 + i].v)) > 1e-4) turn = dimension;
          }
        }
        if (turn != dimension)
          joints.erase(std::find(joints.begin(), joints.end(), turn));
      }
      // Each group stands in its link's own frame, so the link's joints are
      // the ones that move it.
      for (const auto k : by_links[lp])
        for (const std::size_t gr : {std::size_t(pairs[k].a), std::size_t(pairs[k].b)})
          tried = tried && Data::centre_frame[n_spheres + gr] ==
                               Data::centre_frame[n_spheres + n_groups + group_link[gr]];
      if (!tried || joints.size() > 3) continue;
      std::vector<bool> failed(pairs.size(), false);
      std::vector<Box> stack(1);
      for (std::size_t j = 0; j < dimension; ++j) {
        stack[0].lo[j] = Data::lower_bounds[j];
        stack[0].hi[j] = Data::upper_bounds[j];
      }
      stack[0].open = by_links[lp];
      std::size_t boxes = 0;
      while (!stack.empty()) {
        Box box = std::move(stack.back());
        stack.pop_back();
        std::vector<std::uint32_t> open;
        for (const auto k : box.open)
          if (!failed[k]) open.push_back(k);
        if (open.empty()) continue;
        if (boxes++ == max_boxes) {
          for (const auto k : open) failed[k] = true;
          for (const auto& b : stack)
            for (const auto k : b.open) failed[k] = true;
          break;
        }
        Configuration q = mid;
        for (const std::size_t j : joints) q[j] = float(0.5 * (box.lo[j] + box.hi[j]));
        frames(q, f);
        std::vector<std::uint32_t> left;
        std::array<double, dimension> need{};  // per joint, the widest slack left
        for (const auto k : open) {
          const std::size_t ga = n_spheres + pairs[k].a, gb = n_spheres + pairs[k].b;
          const auto ca = centre(f, ga), cb = centre(f, gb);
          double d = 0.0;
          if (turn == dimension) {
            d = std::sqrt((ca[0] - cb[0]) * (ca[0] - cb[0]) + (ca[1] - cb[1]) * (ca[1] - cb[1]) +
                          (ca[2] - cb[2]) * (ca[2] - cb[2]));
          } else {
            // Along the axis and away from it, for both centres.
            auto cylinder = [&](const std::array<double, 3>& x) {
              const std::array<double, 3> v = {x[0] - on_axis[0], x[1] - on_axis[1],
                                               x[2] - on_axis[2]};
              const double h = v[0] * axis[0] + v[1] * axis[1] + v[2] * axis[2];
              const double e0 = v[0] - h * axis[0], e1 = v[1] - h * axis[1],
                           e2 = v[2] - h * axis[2];
              return std::array<double, 2>{h, std::sqrt(e0 * e0 + e1 * e1 + e2 * e2)};
            };
            const auto pa = cylinder(ca), pb = cylinder(cb);
            d = std::sqrt((pa[0] - pb[0]) * (pa[0] - pb[0]) + (pa[1] - pb[1]) * (pa[1] - pb[1]));
          }
          double slack = 0.0;
          std::array<double, dimension> part{};
          for (const std::size_t j : joints) {
            const std::size_t own = (Data::link_joints[la] >> j & 1u) ? ga : gb;
            part[j] = double(Data::reach[own][j]) * 0.5 * (box.hi[j] - box.lo[j]);
            slack += part[j];
          }
          if (d - slack > double(Data::radii[ga]) + double(Data::radii[gb]) + margin) continue;
          left.push_back(k);
          for (const std::size_t j : joints) need[j] = std::max(need[j], part[j]);
        }
        if (left.empty()) continue;
        std::size_t split = dimension;
        for (const std::size_t j : joints)
          if (split == dimension || need[j] > need[split]) split = j;
        // No joint left to halve (a rigid pair), or boxes past any use.
        if (split == dimension || need[split] < 1e-6) {
          for (const auto k : left) failed[k] = true;
          continue;
        }
        Box upper = box;
        const double cut = 0.5 * (box.lo[split] + box.hi[split]);
        box.hi[split] = upper.lo[split] = cut;
        box.open = left;
        upper.open = std::move(left);
        stack.push_back(std::move(upper));
        stack.push_back(std::move(box));
      }
      for (const auto k : by_links[lp]) apart[k] = !failed[k];
    }
    return apart;
  }

  // Spheres in the base frame at q, in module order, names empty.
  static std::vector<collision::Sphere<float>> sphere_fk(const Configuration& q) {
    FloatVector<1> x[n_centres], y[n_centres], z[n_centres];
    sphere_fk<1>(broadcast<1>(q), x, y, z);
    std::vector<collision::Sphere<float>> out;
    out.reserve(n_spheres);
    for (std::size_t i = 0; i < n_spheres; ++i)
      out.emplace_back(x[i].v, y[i].v, z[i].v, Data::radii[i]);
    return out;
  }

  // The finest level's spheres in the base frame at q (table radii), with
  // the index of each one's link, link by link.
  static std::vector<std::pair<std::size_t, collision::Sphere<float>>> finest_sphere_fk(
      const Configuration& q) {
    std::vector<std::pair<std::size_t, collision::Sphere<float>>> out;
    if constexpr (has_fine_level) {
      constexpr const auto& T = detail::FinestLevel<Data>::tables;
      FloatVector<1> f[12 * Data::n_frames];
      Data::template frame_fk<1>(broadcast<1>(q), f);
      for (std::size_t l = 0; l < n_links; ++l)
        for (std::size_t g = T.link[l].first; g < std::size_t(T.link[l].first) + T.link[l].count;
             ++g)
          for (std::size_t i = T.group[g].first;
               i < std::size_t(T.group[g].first) + T.group[g].count; ++i) {
            const FloatVector<1>* t = f + 12 * T.frame[g];
            const auto& p = T.sphere[i];
            float c[3];
            for (int k = 0; k < 3; ++k)
              c[k] = t[k].v * p[0] + t[3 + k].v * p[1] + t[6 + k].v * p[2] + t[9 + k].v;
            out.emplace_back(l, collision::Sphere<float>(c[0], c[1], c[2], p[3]));
          }
    }
    (void)q;
    return out;
  }

  // End-effector frame in the base frame.
  static collision::Frame eefk(const Configuration& q) {
    std::array<FloatVector<1>, 12> e;
    Data::template ee_fk<1>(broadcast<1>(q), e);
    collision::Frame m = collision::identityFrame();
    for (std::size_t i = 0; i < 12; ++i) m[i + i / 3] = e[i].v;
    return m;
  }

  template <std::size_t rake>
  static void eefk(const ConfigurationBlock<rake>& q, std::array<FloatVector<rake>, 12>& out) {
    Data::template ee_fk<rake>(q, out);
  }

  // Inner spheres lie inside their links' solids: one that meets an obstacle,
  // or an inner sphere of another link, proves that the state collides.
  using InnerSpheres = detail::InnerTable<Data>;
  static constexpr std::size_t n_inner = InnerSpheres::n;

  // What proves a collision at q: an inner sphere (index into the table)
  // that meets an obstacle (other < 0) or the inner sphere `other` of
  // another link; sphere < 0 when none does. Only links in `proven` take
  // part, and only those in `env_links` against obstacles. Self pairs are
  // the environment's link runs (the module's own without them). A capsule
  // of the environment is taken for the cylinder it rounds: inside the
  // capsule, so what meets it meets either.
  //
  // With `prefilter`, only the links whose coarse spheres touch are placed
  // and tried (against the obstacles when they touch one, with a link of a
  // pair when the two links' spheres touch: an inner sphere lies inside its
  // solid, and the solid inside the coarse spheres), and each only against
  // the obstacles, and the other links, that the ball holding all of its
  // inner spheres meets: the same answer for much less work (false places
  // and walks every pair, for tests to compare).
  struct InnerContact {
    int sphere = -1;
    int other = -1;
  };
  template <std::size_t rake, bool prefilter = true>
  static InnerContact inner_contact(const Environment<rake>& env, const Configuration& q,
                                    std::uint64_t env_links, std::uint64_t proven) {
    InnerContact out;
    if constexpr (n_inner > 0) {
      using V = FloatVector<rake>;
      FloatVector<1> f[12 * Data::n_frames];
      Data::template frame_fk<1>(broadcast<1>(q), f);
      auto in = [](std::uint64_t mask, std::size_t link) {
        return link < 64 && ((mask >> link) & 1u) != 0;
      };
      // Each link's inner spheres are one run of the table.
      static constexpr auto range = [] {
        std::array<std::array<std::size_t, 2>, n_links> r{};
        for (std::size_t i = n_inner; i-- > 0;) {
          auto& l = r[InnerSpheres::link[i]];
          if (l[1] == 0) l[1] = i + 1;
          l[0] = i;
        }
        return r;
      }();
      std::uint64_t env_tried = 0;  // links tried against the obstacles
      std::array<bool, n_links> placed{};
      for (std::size_t l = 0; l < n_links && !env.empty(); ++l)
        if (in(env_links & proven, l) && !env.leavesOut(l) && range[l][0] < range[l][1])
          env_tried |= std::uint64_t(1) << l;
      // The self pairs tried, in run order: the environment's link runs
      // (the module's own without them).
      std::vector<std::array<std::uint16_t, 2>> tried_runs;
      [[maybe_unused]] std::optional<CoverTouch> touch;
      if constexpr (prefilter) touch.emplace(f);
      auto try_run = [&](std::size_t a, std::size_t b) {
        if (!in(proven, a) || !in(proven, b) || range[a][0] == range[a][1] ||
            range[b][0] == range[b][1])
          return;
        if constexpr (prefilter)
          if (!touch->meetEachOther(a, b)) return;
        tried_runs.push_back({std::uint16_t(a), std::uint16_t(b)});
      };
      if (env.self_link_runs) {
        for (const auto& run : *env.self_link_runs) try_run(run.link_a, run.link_b);
      } else {
        for (const auto& run : ownSelfRuns().runs) try_run(run.link_a, run.link_b);
      }
      if constexpr (prefilter)
        for (std::size_t l = 0; l < n_links; ++l)
          if (in(env_tried, l) && !touch->template meetsEnvironment<rake>(env, l))
            env_tried &= ~(std::uint64_t(1) << l);
      for (std::size_t l = 0; l < n_links; ++l) placed[l] = in(env_tried, l);
      for (const auto& [a, b] : tried_runs) placed[a] = placed[b] = true;
      std::array<std::array<float, 4>, n_inner> at;
      auto ranges = range;
      for (std::size_t l = 0; l < n_links; ++l) {
        if (!placed[l]) {
          ranges[l] = {0, 0};
          continue;
        }
        for (std::size_t i = range[l][0]; i < range[l][1]; ++i) {
          const FloatVector<1>* t = f + 12 * InnerSpheres::frame[i];
          const auto& p = InnerSpheres::spheres[i];
          for (int k = 0; k < 3; ++k)
            at[i][k] = t[k].v * p[0] + t[3 + k].v * p[1] + t[6 + k].v * p[2] + t[9 + k].v;
          at[i][3] = p[3];
        }
      }
      const auto bound = link_bounds(at, ranges);
      NearObstacles near;
      if constexpr (prefilter) {
        // A link's spheres rake at a time, one to a lane: the lowest lane
        // that meets an obstacle is the first sphere that does.
        for (std::size_t first = 0; first < n_inner && env_tried != 0;) {
          const std::size_t l = InnerSpheres::link[first], end = range[l][1];
          const std::size_t begin = first;
          first = end;
          if (!in(env_tried, l)) continue;
          near.collect<rake, prefilter>(env, bound[l]);
          for (std::size_t i = begin; i < end; i += rake) {
            const std::size_t n = std::min(rake, end - i);
            float p[4][rake];
            for (std::size_t k = 0; k < rake; ++k)  // spare lanes repeat the last sphere
              for (std::size_t c = 0; c < 4; ++c) p[c][k] = at[i + std::min(k, n - 1)][c];
            const unsigned m =
                inner_lanes_meeting_environment<rake>(env, near, V::load(p[0]), V::load(p[1]),
                                                      V::load(p[2]), V::load(p[3])) &
                ((1u << n) - 1u);
            if (m) {
              out.sphere = int(i + std::size_t(__builtin_ctz(m)));
              return out;
            }
          }
        }
      } else {
        for (std::size_t i = 0; i < n_inner && env_tried != 0; ++i) {
          const std::size_t link = InnerSpheres::link[i];
          if (!in(env_tried, link)) continue;
          if (i == range[link][0]) near.collect<rake, prefilter>(env, bound[link]);
          if (inner_meets_environment<rake>(env, near, V::fill(at[i][0]), V::fill(at[i][1]),
                                            V::fill(at[i][2]), at[i][3])) {
            out.sphere = int(i);
            return out;
          }
        }
      }
      auto pairs = [&](std::size_t la, std::size_t lb) {
        if (prefilter && !balls_meet(bound[la], bound[lb])) return false;
        for (std::size_t i = range[la][0]; i < range[la][1]; ++i) {
          // Outside the ball holding lb's spheres, it meets none of them.
          if (prefilter && !balls_meet(at[i], bound[lb])) continue;
          for (std::size_t k = range[lb][0]; k < range[lb][1]; ++k) {
            const float dx = at[i][0] - at[k][0], dy = at[i][1] - at[k][1],
                        dz = at[i][2] - at[k][2], rr = at[i][3] + at[k][3];
            if (dx * dx + dy * dy + dz * dz < rr * rr) {
              out.sphere = int(i);
              out.other = int(k);
              return true;
            }
          }
        }
        return false;
      };
      for (const auto& [a, b] : tried_runs)
        if (pairs(a, b)) return out;
    }
    (void)env;
    (void)q;
    (void)env_links;
    (void)proven;
    return out;
  }

  // The lanes among `lanes` where the finest level (each link's finer
  // spheres, or its coarse ones where it has none) touches an obstacle or
  // another link, grown by the inflation as the coarse spheres are. With
  // `touch`, a link is looked at against the obstacles, and a link pair,
  // only in the lanes where the coarse walk found its coarse spheres
  // touching; without, everywhere its coarse bounding sphere touches. A
  // group's spheres only where its bound, and against the obstacles its
  // run's ball, touches. The link pairs are those
  // of the environment's runs (or group pairs), the module's own without
  // them.
  // What the coarse walk found touching, item by item: a link against the
  // obstacles or a link pair, with the lanes where its coarse spheres touch.
  // The coarse spheres hold the robot, so in the lanes where an item is not
  // listed that link or pair is free and the finer level need not look at
  // it. `all_pairs`: lanes of link pairs that did not fit in the list, where
  // every link pair needs looking at. `near[l]`, for a link of `listed`: the
  // obstacles near its bound, as the coarse walk listed them for every lane
  // with coarseListPad; the finer level takes the link's list from it
  // instead of from the whole scene.
  template <std::size_t rake>
  struct Touched {
    static_assert(n_links <= 64, "a link's list is a bit of `listed`");
    collision::NearObstacles<rake> near[n_links];
    std::uint64_t listed = 0;
    static constexpr std::uint16_t obstacles = std::uint16_t(n_links);
    struct Item {
      std::uint16_t a, b;  // b == obstacles: link a against the environment
      unsigned lanes;
    };
    Item items[n_links + n_links * (n_links - 1) / 2];
    std::size_t n = 0;
    unsigned all_pairs = 0;
    void link(std::size_t l, unsigned lanes) {
      if (lanes) items[n++] = {std::uint16_t(l), obstacles, lanes};
    }
    void pair(std::size_t a, std::size_t b, unsigned lanes) {
      if (!lanes) return;
      if (n == std::size(items)) {  // more runs than link pairs: every pair looks
        all_pairs |= lanes;
        return;
      }
      items[n++] = {std::uint16_t(a), std::uint16_t(b), lanes};
    }
  };

  template <std::size_t rake, bool stop_on_any = false>
  static unsigned finest_mask(const Environment<rake>& env, const ConfigurationBlock<rake>& q,
                              const Inflation<rake>* inflation, unsigned lanes,
                              const Touched<rake>* touch = nullptr,
                              const FloatVector<rake>* frames = nullptr) {
    using V = FloatVector<rake>;
    using Fine = detail::FinestLevel<Data>;
    constexpr const auto& T = Fine::tables;
    static constexpr auto R = Fine::runs();
    // The groups whose spheres may be tested against their bound's list.
    static constexpr auto holds = detail::FinestLevel<Data>::holding(near_pad / 2);
    // Per link: the pad by which its bound's list holds its groups' lists.
    static constexpr auto pads = detail::FinestLevel<Data>::linkPads(near_pad);
    // Per link whose groups outrun its bound: the pad before their travel.
    static constexpr auto outrun_pads =
        detail::FinestLevel<Data>::outrunPads(near_pad, near_pad / 2);
    static constexpr auto outrun = detail::FinestLevel<Data>::outrun();
    // The coarse walk's frames when it hands them on, else placed here.
    V own_frames[12 * Data::n_frames];
    if (!frames) Data::template frame_fk<rake>(q, own_frames);
    const V* const f = frames ? frames : own_frames;
    struct Ball {
      V x, y, z, r;
    };
    auto at = [f](std::size_t frame, const std::array<float, 4>& p, V grow) {
      const V* t = f + 12 * frame;
      const V px = V::fill(p[0]), py = V::fill(p[1]), pz = V::fill(p[2]);
      return Ball{fma(t[0], px, fma(t[3], py, fma(t[6], pz, t[9]))),
                  fma(t[1], px, fma(t[4], py, fma(t[7], pz, t[10]))),
                  fma(t[2], px, fma(t[5], py, fma(t[8], pz, t[11]))), V::fill(p[3]) + grow};
    };
    auto linkBound = [&](std::size_t l, V grow) {
      const std::size_t li = n_spheres + n_groups + l;
      const auto& p = Data::centre_local[li];
      const V r = inflation ? inflated_radius<rake>(*inflation, li) : V::fill(Data::radii[li]);
      return at(Data::centre_frame[li], {p[0], p[1], p[2], 0.0f}, r + grow);
    };
    // The ball about link l's bound's centre that holds its groups' bounds,
    // grown by `grow`.
    auto holdBall = [&](std::size_t l, V grow) {
      static constexpr auto radii = detail::FinestLevel<Data>::holdRadii(hold_margin);
      const std::size_t li = n_spheres + n_groups + l;
      const auto& p = Data::centre_local[li];
      return at(Data::centre_frame[li], {p[0], p[1], p[2], radii[l]}, grow);
    };
    // Half a step's travel of a group (all joints), or of group a against
    // group b (the joints that move one of their links and not the other).
    auto travel = [inflation](std::size_t g, std::uint32_t joints) {
      V out = V::zero();
      if (!inflation) return out;
      for (std::size_t j = 0; j < dimension; ++j)
        if ((joints >> j) & 1u) out = fma(inflation->half_step[j], V::fill(T.reach[g][j]), out);
      return out;
    };
    // travel(.., every joint) from a reach row, without the joint test.
    // Written out joint by joint, in their order: a group's bound takes it
    // before any test.
    auto growth = [inflation](const std::array<float, dimension>& reach) {
      V out = V::zero();
      if (!inflation) return out;
      unrolled::anyOf<0, dimension>([&](auto j) {
        constexpr std::size_t J = decltype(j)::value;
        out = fma(inflation->half_step[J], V::fill(reach[J]), out);
        return false;
      });
      return out;
    };
    auto finished = [lanes](unsigned hit) { return stop_on_any ? hit != 0 : hit == lanes; };
    unsigned hit = 0;
    // Link l's finer spheres against the obstacles, in lanes `open`.
    auto obstacles = [&](std::size_t l, unsigned open) {
      open &= ~hit;
      if (!open) return false;
      const Ball lb = linkBound(l, V::zero());
      // The groups in lanes lm, their obstacles among `outer` (the scene or
      // the link's list).
      auto groups = [&](const auto& outer, unsigned lm) {
        // Groups g0 to g1 in lanes rm.
        auto some = [&](std::size_t g0, std::size_t g1, unsigned rm) {
          for (std::size_t g = g0; g < g1; ++g) {
            const V grow = growth(T.reach[g]);
            const Ball b = at(T.frame[g], T.bound[g], grow);
            const std::size_t first = T.group[g].first, end = first + T.group[g].count;
            if (holds[g] && T.group[g].count > 1) {
              // The group's spheres against the obstacles near its bound.
              // Where its bound touches none of the outer list, the list
              // would hold none that the bound touches: no list to make.
              if constexpr (std::is_same_v<std::decay_t<decltype(outer)>,
                                           collision::NearObstacles<rake>>)
                if (!(outer.template testHere<false>(b.x, b.y, b.z, b.r, rm & ~hit) & rm & ~hit))
                  continue;
              collision::NearObstacles<rake> near;
              const unsigned gm =
                  near.collect(outer, b.x, b.y, b.z, b.r, near_pad, rm & ~hit) & rm & ~hit;
              if (!gm) continue;
              for (std::size_t i = first; i < end; ++i) {
                const Ball s = at(T.frame[g], T.sphere[i], grow);
                hit |= near.template testHere<stop_on_any>(s.x, s.y, s.z, s.r, gm) & gm;
                if (finished(hit)) return true;
              }
              continue;
            }
            const unsigned gm =
                touchesIn<rake, false>(outer, b.x, b.y, b.z, b.r, rm & ~hit) & rm & ~hit;
            if (!gm) continue;
            for (std::size_t i = first; i < end; ++i) {
              const Ball s = at(T.frame[g], T.sphere[i], grow);
              hit |= touchesEnvironment<rake, stop_on_any>(env, s.x, s.y, s.z, s.r, gm) & gm;
              if (finished(hit)) return true;
            }
          }
          return false;
        };
        const std::size_t first = T.link[l].first, end = first + T.link[l].count;
        // Too few groups for runs to pay.
        if (T.link[l].count < 2 * Fine::run_size) return some(first, end, lm);
        for (std::size_t k = R.link[l].first; k < std::size_t(R.link[l].first) + R.link[l].count;
             ++k) {
          const Ball rb = at(T.frame[first], R.bound[k], growth(R.reach[k]));
          unsigned rm = 0;
          if constexpr (std::is_same_v<std::decay_t<decltype(outer)>,
                                       collision::NearObstacles<rake>>)
            rm = outer.template testHere<false>(rb.x, rb.y, rb.z, rb.r, lm & ~hit) & lm & ~hit;
          else
            rm = touchesIn<rake, false>(outer, rb.x, rb.y, rb.z, rb.r, lm & ~hit) & lm & ~hit;
          if (rm && some(R.groups[k].first, std::size_t(R.groups[k].first) + R.groups[k].count, rm))
            return true;
        }
        return false;
      };
      if (pads[l] >= 0.0f && T.link[l].count > 1) {
        collision::NearObstacles<rake> near;
        const unsigned lm =
            (touch && ((touch->listed >> l) & 1u)
                 ? near.collect(touch->near[l], lb.x, lb.y, lb.z, lb.r, pads[l], open)
                 : near.collect(env, lb.x, lb.y, lb.z, lb.r, pads[l], open)) &
            open;
        return lm && groups(near, lm);
      }
      if (outrun_pads[l] >= 0.0f) {
        // Groups that outrun the link's bound still share one list, its pad
        // raised by the most they outrun it in any lane this step.
        float pad = outrun_pads[l];
        if (inflation)
          for (std::size_t j = 0; j < dimension; ++j)
            if (outrun[l][j] > 0.0f) pad += inflation->half_step[j].hmax() * outrun[l][j];
        collision::NearObstacles<rake> near;
        const unsigned lm = near.collect(env, lb.x, lb.y, lb.z, lb.r, pad, open) & open;
        return lm && groups(near, lm);
      }
      const unsigned lm = touchesEnvironment<rake>(env, lb.x, lb.y, lb.z, lb.r, open) & open;
      return lm && groups(env, lm);
    };
    auto pair = [&](std::size_t la, std::size_t lb, unsigned open) {
      open &= ~hit;
      if (!open) return false;
      const Ball a = linkBound(la, V::zero()),
                 b = linkBound(lb, pairGrowth<rake>(inflation, la, lb));
      const unsigned lm = overlap(a.x, a.y, a.z, a.r, b.x, b.y, b.z, b.r).bits() & open;
      if (!lm) return false;
      const std::uint32_t only_a = Data::link_joints[la] & ~Data::link_joints[lb],
                          only_b = Data::link_joints[lb] & ~Data::link_joints[la];
      const auto ra = T.link[la], rb = T.link[lb];
      // Each link's groups lie in a ball about its bound's centre: a group
      // that misses the other link's ball, grown by the most any group of
      // that link travels, misses each of its groups. The balls' margin
      // stands far above the rounding, so no pair test is left out that
      // could pass.
      V travel_a[detail::FinestLevel<Data>::largest_link];
      V most_a = V::zero(), most_b = V::zero();
      for (std::size_t k = 0; k < ra.count; ++k) {
        travel_a[k] = travel(ra.first + k, only_a);
        most_a = max(most_a, travel_a[k]);
      }
      // Link b's group bounds and travels near link a, placed once for all
      // of a's groups.
      Ball bounds_b[detail::FinestLevel<Data>::largest_link];
      V travel_b[detail::FinestLevel<Data>::largest_link];
      std::uint16_t near_b[detail::FinestLevel<Data>::largest_link];
      std::size_t n_near_b = 0;
      const Ball hold_a = holdBall(la, most_a);
      for (std::size_t k = 0; k < rb.count; ++k) {
        const std::size_t gb = rb.first + k;
        bounds_b[k] = at(T.frame[gb], T.bound[gb], V::zero());
        travel_b[k] = travel(gb, only_b);
        most_b = max(most_b, travel_b[k]);
        const V r = bounds_b[k].r + travel_b[k];
        if (overlap(bounds_b[k].x, bounds_b[k].y, bounds_b[k].z, r, hold_a.x, hold_a.y, hold_a.z,
                    hold_a.r)
                .bits() &
            lm)
          near_b[n_near_b++] = std::uint16_t(k);
      }
      if (n_near_b == 0) return false;
      const Ball hold_b = holdBall(lb, most_b);
      for (std::size_t ga = ra.first; ga < std::size_t(ra.first) + ra.count; ++ga) {
        const Ball ba = at(T.frame[ga], T.bound[ga], V::zero());
        const V ta = travel_a[ga - ra.first];
        if (!(overlap(ba.x, ba.y, ba.z, ba.r + ta, hold_b.x, hold_b.y, hold_b.z, hold_b.r).bits() &
              lm & ~hit))
          continue;
        for (std::size_t n = 0; n < n_near_b; ++n) {
          const std::size_t kb = near_b[n], gb = rb.first + kb;
          const V grow = ta + travel_b[kb];
          Ball bb = bounds_b[kb];
          bb.r = V::fill(T.bound[gb][3]) + grow;
          const unsigned pm =
              overlap(ba.x, ba.y, ba.z, ba.r, bb.x, bb.y, bb.z, bb.r).bits() & lm & ~hit;
          if (!pm) continue;
          Ball sb[detail::FinestLevel<Data>::largest_group];
          const std::size_t nb = T.group[gb].count;
          for (std::size_t k = 0; k < nb; ++k)
            sb[k] = at(T.frame[gb], T.sphere[T.group[gb].first + k], grow);
          for (std::size_t i = T.group[ga].first;
               i < std::size_t(T.group[ga].first) + T.group[ga].count; ++i) {
            const Ball sa = at(T.frame[ga], T.sphere[i], V::zero());
            if (!(overlap(sa.x, sa.y, sa.z, sa.r, bb.x, bb.y, bb.z, bb.r).bits() & pm)) continue;
            for (std::size_t k = 0; k < nb; ++k)
              hit |=
                  overlap(sa.x, sa.y, sa.z, sa.r, sb[k].x, sb[k].y, sb[k].z, sb[k].r).bits() & pm;
            if (finished(hit)) return true;
            // Every lane the links' bounds left hit: no further pair can add one.
            if ((hit & lm) == lm) return false;
          }
        }
      }
      return false;
    };
    // Every link pair of the environment's runs or group pairs, or the
    // module's own, in lanes `open`.
    auto allPairs = [&](unsigned open) {
      if (env.self_link_runs) {
        for (const auto& run : *env.self_link_runs)
          if (pair(run.link_a, run.link_b, open)) return true;
      } else if (env.self_group_pairs) {
        std::vector<std::pair<std::size_t, std::size_t>> links;
        for (const auto& gp : *env.self_group_pairs) {
          const std::size_t a = linkOfGroup(gp.first), b = linkOfGroup(gp.second);
          const std::pair<std::size_t, std::size_t> k(std::min(a, b), std::max(a, b));
          if (std::find(links.begin(), links.end(), k) == links.end()) links.push_back(k);
        }
        for (const auto& [la, lb] : links)
          if (pair(la, lb, open)) return true;
      } else {
        for (const auto& run : ownSelfRuns().runs)
          if (pair(run.link_a, run.link_b, open)) return true;
      }
      return false;
    };
    if (!touch) {
      if (!env.empty())
        for (std::size_t l = 0; l < n_links; ++l)
          if (!env.leavesOut(l) && obstacles(l, lanes)) return hit;
      allPairs(lanes);
      return hit;
    }
    for (std::size_t k = 0; k < touch->n; ++k) {
      const auto& item = touch->items[k];
      const unsigned open = item.lanes & lanes;
      const bool end = item.b == Touched<rake>::obstacles ? obstacles(item.a, open)
                                                          : pair(item.a, item.b, open);
      if (end) return hit;
    }
    if (touch->all_pairs & lanes) allPairs(touch->all_pairs & lanes);
    return hit;
  }

  static bool within_bounds(const Configuration& q) {
    for (std::size_t j = 0; j < dimension; ++j)
      if (!(q[j] >= Data::lower_bounds[j] && q[j] <= Data::upper_bounds[j])) return false;
    return true;
  }

 private:
  // Centre i from the frame poses f.
  template <std::size_t rake>
  static void place(const FloatVector<rake>* f, std::size_t i, FloatVector<rake>* x,
                    FloatVector<rake>* y, FloatVector<rake>* z) {
    using V = FloatVector<rake>;
    const V* t = f + 12 * Data::centre_frame[i];
    const auto& p = Data::centre_local[i];
    const V px = V::fill(p[0]), py = V::fill(p[1]), pz = V::fill(p[2]);
    x[i] = fma(t[0], px, fma(t[3], py, fma(t[6], pz, t[9])));
    y[i] = fma(t[1], px, fma(t[4], py, fma(t[7], pz, t[10])));
    z[i] = fma(t[2], px, fma(t[5], py, fma(t[8], pz, t[11])));
  }

  // As place, with the frame and the offset of centre I compiled in.
  template <std::size_t I, std::size_t rake>
  static void placeAt(const FloatVector<rake>* f, FloatVector<rake>* x, FloatVector<rake>* y,
                      FloatVector<rake>* z) {
    using V = FloatVector<rake>;
    constexpr std::size_t frame = Data::centre_frame[I];
    constexpr float px = Data::centre_local[I][0], py = Data::centre_local[I][1],
                    pz = Data::centre_local[I][2];
    const V* t = f + 12 * frame;
    x[I] = fma(t[0], V::fill(px), fma(t[3], V::fill(py), fma(t[6], V::fill(pz), t[9])));
    y[I] = fma(t[1], V::fill(px), fma(t[4], V::fill(py), fma(t[7], V::fill(pz), t[10])));
    z[I] = fma(t[2], V::fill(px), fma(t[5], V::fill(py), fma(t[8], V::fill(pz), t[11])));
  }

  template <std::size_t rake, std::size_t First, std::size_t... K>
  static void placeRange(const FloatVector<rake>* f, FloatVector<rake>* x, FloatVector<rake>* y,
                         FloatVector<rake>* z, std::index_sequence<K...>) {
    (placeAt<First + K, rake>(f, x, y, z), ...);
  }

  // Radius of centre I, grown by the half steps when `grown`: the reach
  // factors are constants, and the zero ones (joints that do not move the
  // centre) drop out.
  template <std::size_t I, bool grown, std::size_t rake>
  static FloatVector<rake> radiusAt(const FloatVector<rake>* half_step) {
    using V = FloatVector<rake>;
    V r = V::fill(Data::radii[I]);
    if constexpr (grown)
      unrolled::anyOf<0, dimension>([&](auto j) {
        constexpr float k = Data::reach[I][decltype(j)::value];
        if constexpr (k != 0.0f) r = fma(half_step[decltype(j)::value], V::fill(k), r);
        return false;
      });
    (void)half_step;
    return r;
  }

  // Half the travel of links A and B relative to each other over one step.
  template <std::size_t A, std::size_t B, std::size_t rake>
  static FloatVector<rake> pairGrowthOf(const FloatVector<rake>* half_step) {
    using V = FloatVector<rake>;
    V g = V::zero();
    if (!half_step) return g;
    unrolled::anyOf<0, dimension>([&](auto j) {
      constexpr float k = relative_reach[A][B][decltype(j)::value];
      if constexpr (k != 0.0f) g = fma(half_step[decltype(j)::value], V::fill(k), g);
      return false;
    });
    return g;
  }

  template <std::size_t rake>
  struct Centres;

  // Places the spheres of group G.
  template <std::size_t rake, std::size_t G>
  static void placeGroupSpheres(Centres<rake>& c) {
    placeRange<rake, Data::groups[G].first>(c.f, c.x, c.y, c.z,
                                            std::make_index_sequence<Data::groups[G].count>{});
  }
  // Places the bounding spheres of the groups of link L.
  template <std::size_t rake, std::size_t L>
  static void placeLinkBounds(Centres<rake>& c) {
    constexpr auto span = Data::link_groups[L];
    placeRange<rake, n_spheres + span.first>(c.f, c.x, c.y, c.z,
                                             std::make_index_sequence<span.count>{});
    for (std::size_t g = span.first; g < std::size_t(span.first) + span.count; ++g)
      c.bound_placed[g] = true;
  }
  template <std::size_t rake, std::size_t... G>
  static constexpr std::array<void (*)(Centres<rake>&), sizeof...(G)> groupPlacers(
      std::index_sequence<G...>) {
    return {&placeGroupSpheres<rake, G>...};
  }
  template <std::size_t rake, std::size_t... L>
  static constexpr std::array<void (*)(Centres<rake>&), sizeof...(L)> linkPlacers(
      std::index_sequence<L...>) {
    return {&placeLinkBounds<rake, L>...};
  }

  // The centres of one check, placed when first asked for: the link
  // bounding spheres at once, a group's bounding sphere and its spheres only
  // when a test reaches them. A free configuration seldom needs most of them.
  template <std::size_t rake>
  struct Centres {
    FloatVector<rake> f[12 * Data::n_frames];
    FloatVector<rake> x[n_centres], y[n_centres], z[n_centres];
    bool bound_placed[n_groups] = {}, spheres_placed[n_groups] = {},
         link_bounds_placed[n_links] = {};

    explicit Centres(const ConfigurationBlock<rake>& q) {
      Data::template frame_fk<rake>(q, f);
      placeRange<rake, n_spheres + n_groups>(f, x, y, z, std::make_index_sequence<n_links>{});
    }
    // Index of group g's bounding sphere, placed.
    std::size_t bound(std::size_t g) {
      if (!bound_placed[g]) {
        place<rake>(f, n_spheres + g, x, y, z);
        bound_placed[g] = true;
      }
      return n_spheres + g;
    }
    // Places the bounding spheres of all groups of link l.
    void linkBounds(std::size_t l) {
      static constexpr auto placers = linkPlacers<rake>(std::make_index_sequence<n_links>{});
      if (link_bounds_placed[l]) return;
      placers[l](*this);
      link_bounds_placed[l] = true;
    }
    // Places the spheres of group g.
    void spheres(std::size_t g) {
      static constexpr auto placers = groupPlacers<rake>(std::make_index_sequence<n_groups>{});
      if (spheres_placed[g]) return;
      placers[g](*this);
      spheres_placed[g] = true;
    }
  };

  // Every centre placed from the tables at once: the reference the lazy,
  // compiled-in walk is checked against.
  template <std::size_t rake>
  struct TableCentres {
    FloatVector<rake> x[n_centres], y[n_centres], z[n_centres];
    explicit TableCentres(const ConfigurationBlock<rake>& q) { sphere_fk<rake>(q, x, y, z); }
    std::size_t bound(std::size_t g) const { return n_spheres + g; }
    void linkBounds(std::size_t) const {}
    void spheres(std::size_t) const {}
  };

  // The frame poses a check's centres were placed from, for the finest
  // level to place its own from: none kept by the table path.
  template <std::size_t rake>
  static const FloatVector<rake>* framesOf(const Centres<rake>& c) {
    return c.f;
  }
  template <std::size_t rake>
  static const FloatVector<rake>* framesOf(const TableCentres<rake>&) {
    return nullptr;
  }

  // The walk the checks take. Under AddressSanitizer it is the table walk: instrumented, the
  // written-out walk of a large module takes minutes to compile, and the release tests hold the
  // two to the same masks.
#if defined(__SANITIZE_ADDRESS__)
  template <std::size_t rake>
  using WalkCentres = TableCentres<rake>;
  template <std::size_t rake, bool stop_on_any>
  static unsigned walk(const Environment<rake>& env, TableCentres<rake>& c,
                       const Inflation<rake>* inflation, Touched<rake>* touch = nullptr) {
    return table_mask<rake, stop_on_any>(env, c, inflation, touch);
  }
#else
  template <std::size_t rake>
  using WalkCentres = Centres<rake>;
  template <std::size_t rake, bool stop_on_any>
  static unsigned walk(const Environment<rake>& env, Centres<rake>& c,
                       const Inflation<rake>* inflation, Touched<rake>* touch = nullptr) {
    return robot_mask<rake, stop_on_any>(env, c, inflation, touch);
  }
#endif

  using Ball = std::array<float, 4>;

  static bool balls_meet(const Ball& a, const Ball& b) {
    const float dx = a[0] - b[0], dy = a[1] - b[1], dz = a[2] - b[2], rr = a[3] + b[3];
    return dx * dx + dy * dy + dz * dz <= rr * rr;
  }

  // The coarse spheres and link bounding spheres placed from the frame
  // poses f, grown a little for rounding: a link's solid lies inside its
  // coarse spheres, so what one of its inner spheres meets, they meet.
  struct CoverTouch {
    std::array<Ball, n_centres> at;

    explicit CoverTouch(const FloatVector<1>* f) {
      FloatVector<1> x[n_centres], y[n_centres], z[n_centres];
      for (std::size_t i = 0; i < n_centres; ++i) {
        if (i >= n_spheres && i < n_spheres + n_groups) continue;
        place<1>(f, i, x, y, z);
        // A link's bound grows more than its spheres, to keep holding them.
        const float pad = i < n_spheres ? 1e-5f : 2e-5f;
        at[i] = {x[i].v, y[i].v, z[i].v, Data::radii[i] * (1.0f + 1e-5f) + pad};
      }
    }

    template <typename F>
    static bool anySphere(std::size_t link, F&& f) {
      const auto& lg = Data::link_groups[link];
      for (std::size_t g = lg.first; g < std::size_t(lg.first) + lg.count; ++g)
        for (std::size_t i = Data::groups[g].first;
             i < std::size_t(Data::groups[g].first) + Data::groups[g].count; ++i)
          if (f(i)) return true;
      return false;
    }

    template <std::size_t rake>
    bool meetsEnvironment(const Environment<rake>& env, std::size_t link) const {
      using V = FloatVector<rake>;
      auto meets = [&](const Ball& b) {
        const V x = V::fill(b[0]), y = V::fill(b[1]), z = V::fill(b[2]), r = V::fill(b[3]);
        return (collision::environmentOverlaps<true>(env, x, y, z, r,
                                                     collision::laneReach(x, y, z, r))
                    .bits() &
                1u) != 0;
      };
      if (!meets(at[n_spheres + n_groups + link])) return false;
      return anySphere(link, [&](std::size_t i) { return meets(at[i]); });
    }

    bool meetEachOther(std::size_t a, std::size_t b) const {
      if (!balls_meet(at[n_spheres + n_groups + a], at[n_spheres + n_groups + b])) return false;
      return anySphere(a, [&](std::size_t i) {
        return anySphere(b, [&](std::size_t k) { return balls_meet(at[i], at[k]); });
      });
    }
  };

  // A ball holding the placed inner spheres of each link (radius 0 for a
  // link without any), a little wide for rounding: it may only ever hold
  // too much, or a link would skip an obstacle one of its spheres meets.
  template <typename Placed, typename Ranges>
  static std::array<Ball, n_links> link_bounds(const Placed& at, const Ranges& range) {
    std::array<Ball, n_links> out{};
    for (std::size_t l = 0; l < n_links; ++l) {
      const auto [begin, end] = range[l];
      if (begin >= end) continue;
      std::array<float, 3> lo = {at[begin][0], at[begin][1], at[begin][2]}, hi = lo;
      for (std::size_t i = begin; i < end; ++i)
        for (int k = 0; k < 3; ++k) {
          lo[k] = std::min(lo[k], at[i][k]);
          hi[k] = std::max(hi[k], at[i][k]);
        }
      Ball b = {0.5f * (lo[0] + hi[0]), 0.5f * (lo[1] + hi[1]), 0.5f * (lo[2] + hi[2]), 0.0f};
      for (std::size_t i = begin; i < end; ++i) {
        const float dx = at[i][0] - b[0], dy = at[i][1] - b[1], dz = at[i][2] - b[2];
        b[3] = std::max(b[3], std::sqrt(dx * dx + dy * dy + dz * dz) + at[i][3]);
      }
      b[3] = b[3] * (1.0f + 1e-5f) + 1e-5f;
      out[l] = b;
    }
    return out;
  }

  // The obstacles, by index, that one link's inner spheres are tried
  // against: those whose bounding sphere meets the link's ball (every one
  // without the prefilter). A cloud is always tried: its tree answers fast.
  struct NearObstacles {
    std::vector<std::uint32_t> cuboids, capsules, spheres;

    template <std::size_t rake, bool prefilter>
    void collect(const Environment<rake>& env, const Ball& link) {
      auto keep = [&](auto& out, const auto& shapes, auto bound_of) {
        out.clear();
        for (std::size_t k = 0; k < shapes.size(); ++k)
          if (!prefilter || balls_meet(link, bound_of(shapes[k])))
            out.push_back(static_cast<std::uint32_t>(k));
      };
      keep(cuboids, env.cuboids, [](const auto& c) {
        return Ball{c.x[0], c.y[0], c.z[0], c.bound[0]};
      });
      keep(capsules, env.capsules, [](const auto& c) {
        return Ball{c.cx[0], c.cy[0], c.cz[0], c.bound[0]};
      });
      keep(spheres, env.spheres, [](const auto& s) {
        return Ball{s.x[0], s.y[0], s.z[0], s.r[0]};
      });
    }
  };

  // Whether the sphere (x, y, z, r), lanes all alike, meets one of the
  // `near` obstacles or a cloud: the exact primitives, a capsule's
  // cylinder, a point of a cloud (a point of an obstacle's surface or inside
  // it, not the sphere round it).
  template <std::size_t rake>
  static bool inner_meets_environment(const Environment<rake>& env, const NearObstacles& near,
                                      FloatVector<rake> x, FloatVector<rake> y, FloatVector<rake> z,
                                      float radius) {
    using V = FloatVector<rake>;
    const V r = V::fill(radius);
    for (const auto k : near.cuboids) {
      const auto& c = env.cuboids[k];
      if (collision::mayOverlap(c.x, c.y, c.z, c.bound, x, y, z, r) &&
          (collision::overlaps(c, x, y, z, r).bits() & 1u))
        return true;
    }
    for (const auto k : near.capsules) {
      const auto& c = env.capsules[k];
      // A segment of no length rounds a flat disc: nothing to prove with.
      if (!((V::zero() < c.rdv).bits() & 1u) ||
          !collision::mayOverlap(c.cx, c.cy, c.cz, c.bound, x, y, z, r))
        continue;
      // Beyond the caps along the axis, and beyond the side across it.
      if (meets_solid_capsule<rake>(c, x, y, z, r) & 1u) return true;
    }
    for (const auto k : near.spheres)
      if (collision::overlaps(env.spheres[k], x, y, z, r).bits() & 1u) return true;
    for (const auto& pc : env.pointclouds)
      if (pc.collides(x, y, z, r - V::fill(pc.pointRadius())).bits() & 1u) return true;
    return false;
  }

  // The lanes whose ball meets capsule c taken as a solid: its segment's
  // distance past the caps along the axis and beyond its radius across it.
  template <std::size_t rake, typename Capsule>
  static unsigned meets_solid_capsule(const Capsule& c, FloatVector<rake> x, FloatVector<rake> y,
                                      FloatVector<rake> z, FloatVector<rake> r) {
    using V = FloatVector<rake>;
    const V dx = x - c.x1, dy = y - c.y1, dz = z - c.z1;
    const V vv = fma(c.xv, c.xv, fma(c.yv, c.yv, c.zv * c.zv));
    const V along = fma(dx, c.xv, fma(dy, c.yv, dz * c.zv));
    const V t = along * c.rdv;
    const V over = max(max(t - V::fill(1.0f), V::zero() - t), V::zero());
    const V axial2 = over * over * vv;
    const V perp2 = max(fma(dx, dx, fma(dy, dy, dz * dz)) - along * t, V::zero());
    const V side = max(sqrt(perp2) - c.r, V::zero());
    return (fma(side, side, axial2) < r * r).bits();
  }

  // inner_meets_environment for a sphere in each lane: the lanes whose
  // sphere meets one, by the same tests lane by lane. Stops once lane 0
  // meets one, the lowest lane there can be.
  template <std::size_t rake>
  static unsigned inner_lanes_meeting_environment(const Environment<rake>& env,
                                                  const NearObstacles& near, FloatVector<rake> x,
                                                  FloatVector<rake> y, FloatVector<rake> z,
                                                  FloatVector<rake> r) {
    using V = FloatVector<rake>;
    unsigned hit = 0;
    auto bounds = [&](V cx, V cy, V cz, V bound) {
      const V rr = bound + r;
      return (collision::centreGap(cx, cy, cz, x, y, z) < rr * rr).bits();
    };
    for (const auto k : near.cuboids) {
      const auto& c = env.cuboids[k];
      const unsigned b = bounds(c.x, c.y, c.z, c.bound);
      if (b) hit |= collision::overlaps(c, x, y, z, r).bits() & b;
      if (hit & 1u) return hit;
    }
    for (const auto k : near.capsules) {
      const auto& c = env.capsules[k];
      if (!((V::zero() < c.rdv).bits() & 1u)) continue;
      const unsigned b = bounds(c.cx, c.cy, c.cz, c.bound);
      if (!b) continue;
      hit |= meets_solid_capsule<rake>(c, x, y, z, r) & b;
      if (hit & 1u) return hit;
    }
    for (const auto k : near.spheres) {
      hit |= collision::overlaps(env.spheres[k], x, y, z, r).bits();
      if (hit & 1u) return hit;
    }
    for (const auto& pc : env.pointclouds) {
      hit |= pc.collides(x, y, z, r - V::fill(pc.pointRadius())).bits();
      if (hit & 1u) return hit;
    }
    return hit;
  }

  template <std::size_t rake, bool stop_on_any>
  static bool done(unsigned hit) {
    return stop_on_any ? hit != 0 : hit == FloatVector<rake>::all_lanes;
  }

  template <std::size_t rake>
  static FloatVector<rake> overlap(FloatVector<rake> ax, FloatVector<rake> ay, FloatVector<rake> az,
                                   FloatVector<rake> ar, FloatVector<rake> bx, FloatVector<rake> by,
                                   FloatVector<rake> bz, FloatVector<rake> br) {
    const auto dx = ax - bx, dy = ay - by, dz = az - bz;
    const auto rr = ar + br;
    return fma(dx, dx, fma(dy, dy, dz * dz)) < rr * rr;
  }

  // Lanes where the sphere touches an obstacle (the whole scan). Called,
  // not inlined: the written-out walk calls it from every group.
  template <std::size_t rake, bool stop_on_any = false>
  [[gnu::noinline]] static unsigned touchesEnvironment(
      const Environment<rake>& env, FloatVector<rake> x, FloatVector<rake> y, FloatVector<rake> z,
      FloatVector<rake> r, unsigned lanes = FloatVector<rake>::all_lanes) {
    return collision::environmentOverlaps<stop_on_any>(env, x, y, z, r,
                                                       collision::laneReach(x, y, z, r), lanes)
        .bits();
  }

  // Environment first (link bounding spheres, then the group bounding
  // spheres of links that touched something, then the spheres of groups that
  // did), then self-collision. Each level keeps the full lane mask of the one
  // above: a lane left out would never have its spheres looked at. Links
  // and groups are written out per module; the spheres of a group are a
  // loop over its own range.
  template <std::size_t rake, bool stop_on_any>
  static unsigned robot_mask(const Environment<rake>& env, Centres<rake>& c,
                             const Inflation<rake>* inflation, Touched<rake>* touch = nullptr) {
    const FloatVector<rake>* half_step = inflation ? inflation->half_step.data() : nullptr;
    unsigned hit = 0;
    if (!env.empty()) {
      const bool finished =
          inflation ? environmentPass<rake, stop_on_any, true>(env, c, half_step, hit, touch)
                    : environmentPass<rake, stop_on_any, false>(env, c, half_step, hit, touch);
      if (finished) return hit;
    }
    return selfPass<rake, stop_on_any>(env, c, hit, inflation, half_step, touch);
  }

  // Room a ball holding several bounds leaves for the rounding of the
  // centres placed in it, far above it.
  static constexpr double hold_margin = 1e-4;

  // The pad of link L's list in the coarse walk: its groups' own, raised to
  // hold the finer level's list of the link too, which is then taken from
  // it. The two levels place the link's bound by different roundings, far
  // below near_pad.
  template <std::size_t L>
  static constexpr float coarseListPad() {
    constexpr float own = unrolled::linkPad<Data>(L, near_pad);
    if constexpr (has_fine_level) {
      using Fine = detail::FinestLevel<Data>;
      constexpr float fine = Fine::linkPads(near_pad)[L];
      if (own >= 0.0f && fine >= 0.0f && Fine::tables.link[L].count > 1)
        return std::max(own, fine + near_pad);
    }
    return own;
  }

  // True when the check is done (hit then says where). Each link's bound
  // lists the obstacles near it, each group's bound those near it among
  // the link's, and the spheres are tested against the group's list.
  template <std::size_t rake, bool stop_on_any, bool grown>
  static bool environmentPass(const Environment<rake>& env, Centres<rake>& c,
                              const FloatVector<rake>* half_step, unsigned& hit,
                              Touched<rake>* touch) {
    return unrolled::anyOf<0, n_links>([&](auto link) {
      constexpr std::size_t L = decltype(link)::value;
      constexpr std::size_t li = n_spheres + n_groups + L;
      if (env.leavesOut(L)) return false;
      const auto rl = radiusAt<li, grown, rake>(half_step);
      // Recording what touches, every lane is walked for every link.
      unsigned own = 0;
      unsigned& into = touch ? own : hit;
      bool finished = false;
      // A list pays for itself when more than one group reads it.
      constexpr float pad = coarseListPad<L>();
      if constexpr (pad >= 0.0f && Data::link_groups[L].count > 1) {
        // Most link bounds touch nothing, which the scan tells for less than
        // a list costs: the list is made only for one that touches (its mask
        // lies within the scan's), and the finer level reads only those.
        if (touchesEnvironment<rake>(env, c.x[li], c.y[li], c.z[li], rl, ~into) & ~into) {
          collision::NearObstacles<rake> own_list;
          auto& near = touch ? touch->near[L] : own_list;
          const unsigned lm =
              near.collect(env, c.x[li], c.y[li], c.z[li], rl, pad, ~into) & ~into;
          if (touch) touch->listed |= std::uint64_t(1) << L;
          finished = lm && linkGroups<rake, stop_on_any, grown, L>(near, c, half_step, lm, into);
        }
      } else {
        const unsigned lm =
            touchesEnvironment<rake>(env, c.x[li], c.y[li], c.z[li], rl, ~into) & ~into;
        finished = lm && linkGroups<rake, stop_on_any, grown, L>(env, c, half_step, lm, into);
      }
      if (!touch) return finished;
      touch->link(L, own);
      hit |= own;
      return false;
    });
  }

  // The groups of link L in lanes lm, their obstacles among `near` (the
  // environment or the link's list).
  template <std::size_t rake, bool stop_on_any, bool grown, std::size_t L, typename Near>
  static bool linkGroups(const Near& outer, Centres<rake>& c, const FloatVector<rake>* half_step,
                         unsigned lm, unsigned& hit) {
    using V = FloatVector<rake>;
    constexpr auto span = Data::link_groups[L];
    return unrolled::anyOf<span.first, span.count>([&](auto group) {
      constexpr std::size_t G = decltype(group)::value;
      constexpr std::size_t gi = n_spheres + G;
      if (!c.bound_placed[G]) {
        placeAt<gi, rake>(c.f, c.x, c.y, c.z);
        c.bound_placed[G] = true;
      }
      constexpr std::size_t first = Data::groups[G].first, count = Data::groups[G].count;
      constexpr std::size_t joints = grown ? unrolled::reachEnd<Data>(first, count) : 0;
      auto radius = [half_step](std::size_t i) {
        V r = V::fill(Data::radii[i]);
        for (std::size_t j = 0; j < joints; ++j)
          r = fma(half_step[j], V::fill(Data::reach[i][j]), r);
        return r;
      };
      const V rg = radiusAt<gi, grown, rake>(half_step);
      if constexpr (count > 1 && unrolled::holdsItsSpheres<Data>(G, near_pad / 2)) {
        collision::NearObstacles<rake> near;
        const unsigned gm =
            near.collect(outer, c.x[gi], c.y[gi], c.z[gi], rg, near_pad, lm & ~hit) & lm & ~hit;
        if (!gm) return false;
        c.spheres(G);
        for (std::size_t i = first; i < first + count; ++i) {
          hit |= near.template test<stop_on_any>(c.x[i], c.y[i], c.z[i], radius(i), gm) & gm;
          if (done<rake, stop_on_any>(hit)) return true;
        }
      } else {
        // The bound lies inside the link's list; its spheres too when it holds them.
        const unsigned gm =
            touchesIn<rake, false>(outer, c.x[gi], c.y[gi], c.z[gi], rg, lm & ~hit) & lm & ~hit;
        if (!gm) return false;
        c.spheres(G);
        const auto& spheres_in = [&outer]() -> decltype(auto) {
          if constexpr (unrolled::holdsItsSpheres<Data>(G, near_pad / 2))
            return outer;
          else
            return environmentOf(outer);
        }();
        for (std::size_t i = first; i < first + count; ++i) {
          hit |=
              touchesIn<rake, stop_on_any>(spheres_in, c.x[i], c.y[i], c.z[i], radius(i), gm) & gm;
          if (done<rake, stop_on_any>(hit)) return true;
        }
      }
      return false;
    });
  }

  template <std::size_t rake, bool stop_on_any>
  static unsigned touchesIn(const Environment<rake>& env, FloatVector<rake> x, FloatVector<rake> y,
                            FloatVector<rake> z, FloatVector<rake> r, unsigned lanes) {
    return touchesEnvironment<rake, stop_on_any>(env, x, y, z, r, lanes);
  }
  template <std::size_t rake, bool stop_on_any>
  static unsigned touchesIn(const collision::NearObstacles<rake>& near, FloatVector<rake> x,
                            FloatVector<rake> y, FloatVector<rake> z, FloatVector<rake> r,
                            unsigned lanes) {
    return near.template test<stop_on_any>(x, y, z, r, lanes);
  }

  template <std::size_t rake>
  static const Environment<rake>& environmentOf(const Environment<rake>& env) {
    return env;
  }
  template <std::size_t rake>
  static const Environment<rake>& environmentOf(const collision::NearObstacles<rake>& near) {
    return near.environment();
  }

  // Self-collision at the table radii. With an inflation each pair of groups grows by half their
  // travel relative to each other to the next sample (the link bounds by their links'), so two
  // links that meet between samples overlap at one of them.
  template <std::size_t rake, bool stop_on_any>
  static unsigned selfPass(const Environment<rake>& env, Centres<rake>& c, unsigned hit,
                           const Inflation<rake>* inflation, const FloatVector<rake>* half_step,
                           Touched<rake>* touch) {
    using V = FloatVector<rake>;
    if (env.self_group_pairs) {
      if (env.self_link_runs)
        return selfRuns<rake, stop_on_any>(c, *env.self_group_pairs, *env.self_link_runs, hit,
                                           inflation, touch);
      return selfGroupPairs<rake, stop_on_any>(c, *env.self_group_pairs, hit, inflation, touch);
    }
    // The module's own pairs: link pairs written out, group pairs a loop.
    using Runs = unrolled::SelfRunTable<Data>;
    RunReach<rake> reach(inflation);
    unrolled::anyOf<0, Runs::n_runs>([&](auto index) {
      constexpr auto run = Runs::table.runs[decltype(index)::value];
      constexpr std::size_t la = n_spheres + n_groups + run.link_a,
                            lb = n_spheres + n_groups + run.link_b;
      const V grow = pairGrowthOf<run.link_a, run.link_b, rake>(half_step);
      unsigned own = 0;
      unsigned& into = touch ? own : hit;
      const unsigned lm = overlap(c.x[la], c.y[la], c.z[la], V::fill(Data::radii[la]), c.x[lb],
                                  c.y[lb], c.z[lb], V::fill(Data::radii[lb]) + grow)
                              .bits() &
                          ~into;
      if (!lm) return false;
      c.linkBounds(run.link_a);
      c.linkBounds(run.link_b);
      if (reach.start(c, run.link_a, run.link_b, lm))
        for (std::uint32_t k = run.begin; k < run.end; ++k) {
          const auto& p = Runs::table.pairs[k];
          const unsigned m = reach.lanes[p[0]] & reach.lanes[p[1]] & ~into;
          if (!m) continue;
          into |= reach.pairLanes(c, p[0], p[1], ~m | into);
          if (reach.template finished<stop_on_any>(into)) break;
        }
      if (!touch) return done<rake, stop_on_any>(hit);
      touch->pair(run.link_a, run.link_b, own);
      hit |= own;
      return false;
    });
    return hit;
  }

  // The lanes, within a self run's link mask, in which a group of one of its two links comes
  // near the other link at all: the group's bound against the sphere that holds the other
  // link's group bounds, grown by the most any pair of the two grows. Both groups of a pair
  // that touches pass it, so a pair needs its own test only where both do. Found for every
  // group of the two links when the run starts: the pair walk then reads two masks per pair,
  // and a run none of whose pairs can share a lane is left before its pairs are walked.
  template <std::size_t rake>
  struct RunReach {
    using V = FloatVector<rake>;
    const Inflation<rake>* inflation;
    std::size_t link_a = 0, link_b = 0;
    unsigned lm = 0;
    unsigned lanes[n_groups];
    std::uint32_t only_a = 0, only_b = 0;  // joints that move one link and not the other
    bool travel_known[n_groups];
    V travel[n_groups];
    // Per group whose travel findLink took: its bound's radius grown by it.
    V grown[n_groups];

    explicit RunReach(const Inflation<rake>* inf) : inflation(inf) {}

    // Starts the run of links a and b in lanes link_mask: false when none of its pairs can
    // touch, as each has one group on each link.
    template <typename C>
    bool start(C& c, std::size_t a, std::size_t b, unsigned link_mask) {
      link_a = a;
      link_b = b;
      lm = link_mask;
      only_a = Data::link_joints[a] & ~Data::link_joints[b];
      only_b = Data::link_joints[b] & ~Data::link_joints[a];
      for (const std::size_t l : {a, b})
        for (std::size_t g = Data::link_groups[l].first;
             g < std::size_t(Data::link_groups[l].first) + Data::link_groups[l].count; ++g)
          travel_known[g] = false;
      const unsigned near_a = findLink(c, a);
      if (!near_a) return false;
      if (b == a) return true;
      return (near_a & findLink(c, b)) != 0;
    }

    // Done with the run: every lane of its link mask hit (no pair can add one), or the check
    // is done.
    template <bool stop_on_any>
    bool finished(unsigned into) const {
      return (into & lm) == lm || done<rake, stop_on_any>(into);
    }

    // groupPairGrowth of groups a (of link_a) and b (of link_b). When one
    // link moves with every joint that moves the other, as along a chain,
    // its sum holds the other group's terms alone, in the same order: that
    // group's travel, found once per run.
    V pairGrowth(std::size_t a, std::size_t b) {
      if (!inflation) return V::zero();
      if (group_link[a] == link_a && group_link[b] == link_b) {
        if (only_a == 0) return travelOf(b, only_b);
        if (only_b == 0) return travelOf(a, only_a);
      }
      return groupPairGrowth<rake>(inflation, a, b);
    }

    // placed_pair of groups a and b with their pairGrowth. Along a chain whose link_a moves
    // with every joint of link_b, that is b's travel, and b's grown radius is known.
    template <typename C>
    [[gnu::always_inline]] unsigned pairLanes(C& c, std::size_t a, std::size_t b, unsigned skip) {
      if (!inflation) return placed_pair<rake>(c, a, b, skip, V::zero());
      if (only_a == 0 && group_link[a] == link_a && group_link[b] == link_b) {
        const std::size_t ga = n_spheres + a, gb = n_spheres + b;
        const unsigned pm = overlap(c.x[ga], c.y[ga], c.z[ga], V::fill(Data::radii[ga]), c.x[gb],
                                    c.y[gb], c.z[gb], grown[b])
                                .bits() &
                            ~skip;
        return pm ? pair_spheres<rake>(c, a, b, pm, travel[b]) : 0u;
      }
      return placed_pair<rake>(c, a, b, skip, pairGrowth(a, b));
    }

    V travelOf(std::size_t g, std::uint32_t joints) {
      if (travel_known[g]) return travel[g];
      V t = V::zero();
      for (std::uint32_t js = joints; js; js &= js - 1) {
        const std::size_t j = std::size_t(__builtin_ctz(js));
        t = fma(inflation->half_step[j], V::fill(Data::reach[n_spheres + g][j]), t);
      }
      travel_known[g] = true;
      return travel[g] = t;
    }

    // The lanes of each group of link l (one of the run's two), their bounds placed; their
    // union. The growth sums, joint by joint in order, the group's reach for the joints that
    // move its link alone and the other link's groups' most for those that move the other
    // alone. When the other link has none, that is the group's travel, which its pairs'
    // growth takes too; when its own has none, one sum serves all its groups.
    template <typename C>
    unsigned findLink(C& c, std::size_t l) {
      const bool on_a = l == link_a;
      const std::size_t other = on_a ? link_b : link_a;
      const std::uint32_t only_own = on_a ? only_a : only_b, only_other = on_a ? only_b : only_a;
      const std::size_t lo = n_spheres + n_groups + other;
      const V ox = c.x[lo], oy = c.y[lo], oz = c.z[lo];
      const V hold = V::fill(link_holds.radius[other]);
      const std::size_t first = Data::link_groups[l].first,
                        end = first + Data::link_groups[l].count;
      auto near = [&](std::size_t g, V r_other) {
        const std::size_t gi = n_spheres + g;
        return overlap(c.x[gi], c.y[gi], c.z[gi], V::fill(Data::radii[gi]), ox, oy, oz, r_other)
                   .bits() &
               lm;
      };
      unsigned any = 0;
      if (inflation && only_own == 0 && only_other != 0) {
        V grow = V::zero();
        for (std::uint32_t js = only_other; js; js &= js - 1) {
          const std::size_t j = std::size_t(__builtin_ctz(js));
          grow = fma(inflation->half_step[j], V::fill(link_holds.group_reach[other][j]), grow);
        }
        const V r = hold + grow;
        for (std::size_t g = first; g < end; ++g) any |= lanes[g] = near(g, r);
      } else if (!inflation) {
        for (std::size_t g = first; g < end; ++g) any |= lanes[g] = near(g, hold);
      } else if (only_other == 0) {
        for (std::size_t g = first; g < end; ++g) {
          const V t = travelOf(g, only_own);
          grown[g] = V::fill(Data::radii[n_spheres + g]) + t;
          any |= lanes[g] = near(g, hold + t);
        }
      } else {
        for (std::size_t g = first; g < end; ++g) {
          V grow = V::zero();
          for (std::uint32_t js = only_own | only_other; js; js &= js - 1) {
            const std::size_t j = std::size_t(__builtin_ctz(js));
            grow = fma(inflation->half_step[j],
                       V::fill((only_own >> j) & 1u ? Data::reach[n_spheres + g][j]
                                                    : link_holds.group_reach[other][j]),
                       grow);
          }
          any |= lanes[g] = near(g, hold + grow);
        }
      }
      return any;
    }
  };

  // The table path: every centre placed from the tables, then the same
  // hierarchy walked in loops over the tables.
  template <std::size_t rake, bool stop_on_any>
  static unsigned table_mask(const Environment<rake>& env, TableCentres<rake>& c,
                             const Inflation<rake>* inflation, Touched<rake>* touch = nullptr) {
    using V = FloatVector<rake>;
    auto radius = [inflation](std::size_t i) {
      return inflation ? inflated_radius<rake>(*inflation, i) : V::fill(Data::radii[i]);
    };
    unsigned hit = 0;
    if (!env.empty()) {
      for (std::size_t l = 0; l < n_links; ++l) {
        if (env.leavesOut(l)) continue;
        const std::size_t li = n_spheres + n_groups + l;
        unsigned own = 0;
        unsigned& into = touch ? own : hit;
        const unsigned lm =
            touchesEnvironment<rake>(env, c.x[li], c.y[li], c.z[li], radius(li)) & ~into;
        if (!lm) continue;
        const auto& link = Data::link_groups[l];
        for (std::size_t g = link.first;
             g < std::size_t(link.first) + link.count && !done<rake, stop_on_any>(into); ++g) {
          const std::size_t gi = n_spheres + g;
          const unsigned gm =
              touchesEnvironment<rake>(env, c.x[gi], c.y[gi], c.z[gi], radius(gi)) & lm & ~into;
          if (!gm) continue;
          const auto& grp = Data::groups[g];
          for (std::size_t i = grp.first; i < grp.first + grp.count; ++i) {
            into |= touchesEnvironment<rake, stop_on_any>(env, c.x[i], c.y[i], c.z[i], radius(i),
                                                          gm) &
                    gm;
            if (done<rake, stop_on_any>(into)) break;
          }
        }
        if (touch) {
          touch->link(l, own);
          hit |= own;
        } else if (done<rake, stop_on_any>(hit)) {
          return hit;
        }
      }
    }
    // Self-collision at the table radii, as selfPass.
    if (env.self_group_pairs) {
      if (env.self_link_runs)
        return selfRuns<rake, stop_on_any>(c, *env.self_group_pairs, *env.self_link_runs, hit,
                                           inflation, touch);
      return selfGroupPairs<rake, stop_on_any>(c, *env.self_group_pairs, hit, inflation, touch);
    }
    const auto& own = ownSelfRuns();
    return selfRuns<rake, stop_on_any>(c, own.pairs, own.runs, hit, inflation, touch);
  }

  // The environment's group pairs, not kept in runs: with `touch`, walked in
  // every lane and their touching lanes recorded by link pair.
  template <std::size_t rake, bool stop_on_any, typename C, typename Pairs>
  static unsigned selfGroupPairs(C& c, const Pairs& pairs, unsigned hit,
                                 const Inflation<rake>* inflation, Touched<rake>* touch) {
    if (!touch) {
      for (const auto& gp : pairs) {
        hit |= self_pair<rake>(c, gp.first, gp.second, hit,
                               groupPairGrowth<rake>(inflation, gp.first, gp.second));
        if (done<rake, stop_on_any>(hit)) break;
      }
      return hit;
    }
    std::array<unsigned, n_links * n_links> by_link{};
    for (const auto& gp : pairs) {
      const std::size_t a = linkOfGroup(gp.first), b = linkOfGroup(gp.second);
      unsigned& lanes = by_link[std::min(a, b) * n_links + std::max(a, b)];
      lanes |= self_pair<rake>(c, gp.first, gp.second, lanes,
                               groupPairGrowth<rake>(inflation, gp.first, gp.second));
    }
    for (std::size_t k = 0; k < by_link.size(); ++k) {
      touch->pair(k / n_links, k % n_links, by_link[k]);
      hit |= by_link[k];
    }
    return hit;
  }

  static std::size_t linkOfGroup(std::size_t g) {
    return Data::sphere_link_index[Data::groups[g].first];
  }

  // Half the travel of links a and b relative to each other over one step.
  template <std::size_t rake>
  static FloatVector<rake> pairGrowth(const Inflation<rake>* inflation, std::size_t a,
                                      std::size_t b) {
    using V = FloatVector<rake>;
    V g = V::zero();
    if (!inflation) return g;
    for (std::size_t j = 0; j < dimension; ++j)
      g = fma(inflation->half_step[j], V::fill(relative_reach[a][b][j]), g);
    return g;
  }

  // Half the travel of groups a and b relative to each other over one step: as pairGrowth, with
  // each group's own reach in place of its link's, so the spheres of a long link near the joint
  // that turns it are not grown by the travel of its far end.
  template <std::size_t rake>
  static FloatVector<rake> groupPairGrowth(const Inflation<rake>* inflation, std::size_t a,
                                           std::size_t b) {
    using V = FloatVector<rake>;
    V g = V::zero();
    if (!inflation) return g;
    const auto joints_a = Data::link_joints[linkOfGroup(a)],
               joints_b = Data::link_joints[linkOfGroup(b)];
    for (std::size_t j = 0; j < dimension; ++j) {
      const bool moves_a = (joints_a >> j) & 1u, moves_b = (joints_b >> j) & 1u;
      if (moves_a != moves_b)
        g = fma(inflation->half_step[j], V::fill(Data::reach[n_spheres + (moves_a ? a : b)][j]), g);
    }
    return g;
  }

  // Group pairs by link pair; a run is skipped when its two link bounding
  // spheres are apart.
  // With `touch`, every run is walked in every lane and its touching lanes
  // recorded by link pair.
  template <std::size_t rake, bool stop_on_any, typename C, typename Pairs, typename Runs>
  static unsigned selfRuns(C& c, const Pairs& pairs, const Runs& runs, unsigned hit,
                           const Inflation<rake>* inflation, Touched<rake>* touch = nullptr) {
    using V = FloatVector<rake>;
    RunReach<rake> reach(inflation);
    for (std::size_t r = 0; r < runs.size(); ++r) {
      const auto& run = runs[r];
      const std::size_t la = n_spheres + n_groups + run.link_a,
                        lb = n_spheres + n_groups + run.link_b;
      const V grow = pairGrowth<rake>(inflation, run.link_a, run.link_b);
      unsigned own = 0;
      unsigned& into = touch ? own : hit;
      const unsigned lm = overlap(c.x[la], c.y[la], c.z[la], V::fill(Data::radii[la]), c.x[lb],
                                  c.y[lb], c.z[lb], V::fill(Data::radii[lb]) + grow)
                              .bits() &
                          ~into;
      if (!lm) continue;
      c.linkBounds(run.link_a);
      c.linkBounds(run.link_b);
      if (reach.start(c, run.link_a, run.link_b, lm))
        for (std::uint32_t k = run.begin; k < run.end; ++k) {
          const std::size_t a = pairs[k].first, b = pairs[k].second;
          const unsigned m = reach.lanes[a] & reach.lanes[b] & ~into;
          if (!m) continue;
          into |= reach.pairLanes(c, a, b, ~m | into);
          if (reach.template finished<stop_on_any>(into)) break;
        }
      if (touch) {
        touch->pair(run.link_a, run.link_b, own);
        hit |= own;
      } else if (done<rake, stop_on_any>(hit)) {
        return hit;
      }
    }
    return hit;
  }

  // The module's own self pairs in runs of one link pair each, made once.
  struct SelfRuns {
    struct Run {
      std::uint16_t link_a, link_b;
      std::uint32_t begin, end;
    };
    std::vector<std::pair<std::uint16_t, std::uint16_t>> pairs;
    std::vector<Run> runs;
  };
  static const SelfRuns& ownSelfRuns() {
    static const SelfRuns own = [] {
      auto link_of = [](std::size_t g) {
        std::size_t l = 0;
        while (!(g >= Data::link_groups[l].first &&
                 g < std::size_t(Data::link_groups[l].first) + Data::link_groups[l].count))
          ++l;
        return static_cast<std::uint16_t>(l);
      };
      std::vector<std::array<std::uint16_t, 4>> keyed;  // link a, link b, group a, group b
      for (const auto& gp : Data::self_group_pairs) {
        std::array<std::uint16_t, 4> k{link_of(gp.a), link_of(gp.b), gp.a, gp.b};
        if (k[0] > k[1]) k = {k[1], k[0], k[3], k[2]};
        keyed.push_back(k);
      }
      std::sort(keyed.begin(), keyed.end());
      SelfRuns r;
      for (const auto& k : keyed) {
        if (r.runs.empty() || r.runs.back().link_a != k[0] || r.runs.back().link_b != k[1])
          r.runs.push_back(
              {k[0], k[1], std::uint32_t(r.pairs.size()), std::uint32_t(r.pairs.size())});
        r.pairs.emplace_back(k[2], k[3]);
        ++r.runs.back().end;
      }
      return r;
    }();
    return own;
  }

  // Lanes (outside `skip`) where a sphere of group a comes within `grow` of
  // one of group b, at the table radii.
  template <std::size_t rake, typename C>
  static unsigned self_pair(C& c, std::size_t a, std::size_t b, unsigned skip,
                            FloatVector<rake> grow) {
    c.bound(a);
    c.bound(b);
    return placed_pair<rake>(c, a, b, skip, grow);
  }

  // As self_pair, the two groups' bounding spheres already placed.
  template <std::size_t rake, typename C>
  static unsigned placed_pair(C& c, std::size_t a, std::size_t b, unsigned skip,
                              FloatVector<rake> grow) {
    using V = FloatVector<rake>;
    const std::size_t ga = n_spheres + a, gb = n_spheres + b;
    const V rb = V::fill(Data::radii[gb]) + grow;
    const unsigned pm =
        overlap(c.x[ga], c.y[ga], c.z[ga], V::fill(Data::radii[ga]), c.x[gb], c.y[gb], c.z[gb], rb)
            .bits() &
        ~skip;
    if (!pm) return 0;
    return pair_spheres<rake>(c, a, b, pm, grow);
  }

  // The sphere tests of two groups whose bounding spheres touch in lanes pm.
  template <std::size_t rake, typename C>
  [[gnu::noinline]] static unsigned pair_spheres(C& c, std::size_t a, std::size_t b, unsigned pm,
                                                 FloatVector<rake> grow) {
    using V = FloatVector<rake>;
    const std::size_t gb = n_spheres + b;
    const V rb = V::fill(Data::radii[gb]) + grow;
    c.spheres(a);
    const auto& A = Data::groups[a];
    const auto& B = Data::groups[b];
    unsigned out = 0;
    // A lane already found is not looked at again; once all are, none is left to find.
    for (std::size_t i = A.first; i < A.first + A.count && out != pm; ++i) {
      const V ri = V::fill(Data::radii[i]);
      const unsigned im =
          overlap(c.x[i], c.y[i], c.z[i], ri, c.x[gb], c.y[gb], c.z[gb], rb).bits() & pm & ~out;
      if (!im) continue;
      c.spheres(b);
      for (std::size_t k = B.first; k < B.first + B.count; ++k)
        out |= overlap(c.x[i], c.y[i], c.z[i], ri, c.x[k], c.y[k], c.z[k],
                       V::fill(Data::radii[k]) + grow)
                   .bits() &
               im;
    }
    return out;
  }
};

}  // namespace VAMP_ISA_NAMESPACE
}  // namespace vamp::robots
