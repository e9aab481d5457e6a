#pragma once

// Checks of one generated robot module, instantiated by the per-robot units
// made from robot_model_unit.cpp.in. The module's kernels (the written-out
// walk, the motion check) are the ones the library's robot units compile,
// reached through their raw kernels at the baseline lane count; what the
// tests compile of the module itself is its tables, its sphere kinematics
// and the table path that the walk must agree with. Other lane counts are
// checked in robot_model_lanes.h.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "robot_model_cases.h"
#include "vamp/robot_model.hh"
#include "vamp_backend/vamp_robot_kernels.h"
#include "vamp_test_util.h"

namespace vamp::test {

using Kernels = qel::vamp_backend::VampRobotKernels;
/// The module's raw kernels of the library's baseline unit.
using KernelsFactory = std::unique_ptr<Kernels> (*)();

inline std::unique_ptr<Kernels> kernelsOn(KernelsFactory make, const Env& env) {
  auto kernels = make();
  kernels->setEnvironment(env);
  return kernels;
}

template <typename Configuration>
std::vector<float> values(const Configuration& q) {
  return std::vector<float>(q.begin(), q.end());
}

// Configurations one after another, as the kernels take a block of lanes.
template <typename Configuration, std::size_t n>
std::vector<float> stored(const Configuration (&qs)[n]) {
  std::vector<float> out;
  for (const auto& q : qs) out.insert(out.end(), q.begin(), q.end());
  return out;
}

template <typename Robot>
typename Robot::Configuration configuration(const std::vector<float>& values) {
  typename Robot::Configuration q{};
  EXPECT_EQ(values.size(), Robot::dimension);
  for (std::size_t j = 0; j < Robot::dimension && j < values.size(); ++j) q[j] = values[j];
  return q;
}

template <typename Robot>
void expectModule(const RobotModelCase& c, KernelsFactory make) {
  SCOPED_TRACE(c.name);
  EXPECT_EQ(std::string(Robot::name), c.name);
  EXPECT_EQ(Robot::dimension, c.dimension);
  EXPECT_EQ(Robot::resolution, 32u);
  EXPECT_EQ(Robot::n_centres, Robot::n_spheres + Robot::n_groups + Robot::n_links);
  const auto radii = Robot::radii;
  EXPECT_EQ(Robot::min_radius, *std::min_element(radii.begin(), radii.begin() + Robot::n_spheres));
  EXPECT_EQ(Robot::max_radius, *std::max_element(radii.begin(), radii.begin() + Robot::n_spheres));
  // Groups tile the spheres link by link, in order.
  std::size_t next_sphere = 0, next_group = 0;
  for (std::size_t l = 0; l < Robot::n_links; ++l) {
    const auto& span = Robot::link_groups[l];
    EXPECT_EQ(span.first, next_group) << Robot::link_names[l];
    EXPECT_GT(span.count, 0u) << Robot::link_names[l];
    for (std::size_t g = span.first; g < std::size_t(span.first) + span.count; ++g) {
      EXPECT_EQ(Robot::groups[g].first, next_sphere);
      for (std::size_t i = 0; i < Robot::groups[g].count; ++i)
        EXPECT_EQ(Robot::sphere_link_index[next_sphere + i], l);
      next_sphere += Robot::groups[g].count;
    }
    next_group += span.count;
  }
  EXPECT_EQ(next_sphere, Robot::n_spheres);
  EXPECT_EQ(next_group, Robot::n_groups);
  const auto free_state = configuration<Robot>(c.free_state);
  const auto spheres = Robot::sphere_fk(free_state);
  ASSERT_EQ(spheres.size(), Robot::n_spheres);
  for (const auto& s : spheres) {
    EXPECT_TRUE(s.name.empty());
    EXPECT_NEAR(s.min_distance, std::sqrt(s.x * s.x + s.y * s.y + s.z * s.z) - s.r, 1e-5f);
  }
  EXPECT_TRUE(kernelsOn(make, test::Env{})->stateFree(values(free_state)));
}

// Among obstacles, in free space, with the module's own self pairs given by
// the environment (in runs, a link left out, and without runs), and among
// more obstacles near one bound than a list of near ones holds.
// Finest sphere i of group g placed by the frames f (12 values a frame),
// its radius grown by `grow`: x, y, z, r.
template <typename Robot, typename V>
std::array<V, 4> placedFinest(const V* f, std::size_t g, std::size_t i, V grow) {
  constexpr const auto& T = robots::detail::FinestLevel<Robot>::tables;
  const V* t = f + 12 * T.frame[g];
  const auto& p = T.sphere[i];
  const V px = V::fill(p[0]), py = V::fill(p[1]), pz = V::fill(p[2]);
  return {fma(t[0], px, fma(t[3], py, fma(t[6], pz, t[9]))),
          fma(t[1], px, fma(t[4], py, fma(t[7], pz, t[10]))),
          fma(t[2], px, fma(t[5], py, fma(t[8], pz, t[11]))), V::fill(p[3]) + grow};
}

// An environment holding `pairs` as the environment gives group pairs:
// sorted into runs of one link pair each, the order within a run kept.
template <typename Robot>
test::Env inLinkRuns(std::vector<std::pair<std::uint16_t, std::uint16_t>> pairs) {
  using Pairs = std::vector<std::pair<std::uint16_t, std::uint16_t>>;
  auto link = [](std::size_t g) { return Robot::sphere_link_index[Robot::groups[g].first]; };
  std::stable_sort(pairs.begin(), pairs.end(), [&](const auto& x, const auto& y) {
    return std::make_pair(link(x.first), link(x.second)) <
           std::make_pair(link(y.first), link(y.second));
  });
  auto runs = std::make_shared<std::vector<test::Env::SelfLinkRun>>();
  for (std::uint32_t k = 0; k < pairs.size(); ++k) {
    const auto la = link(pairs[k].first), lb = link(pairs[k].second);
    if (runs->empty() || runs->back().link_a != la || runs->back().link_b != lb)
      runs->push_back({la, lb, k, k});
    runs->back().end = k + 1;
  }
  test::Env env;
  env.self_group_pairs = std::make_shared<const Pairs>(std::move(pairs));
  env.self_link_runs = runs;
  return env;
}

template <typename Robot>
std::vector<test::Env> walkEnvironments(std::mt19937& gen) {
  test::Env cluttered;
  cluttered.cuboids = {test::box(0.5f, 0, 0.3f, 0.3f, 1.0f, 0.05f),
                       test::box(0, 0.5f, 0.6f, 0.6f, 0.1f, 0.6f)};
  cluttered.spheres.emplace_back(0.3f, -0.4f, 0.8f, 0.1f);
  cluttered.capsules.emplace_back(-0.5f, 0.3f, 0.0f, -0.5f, 0.3f, 1.2f, 0.05f);
  // The module's own pairs given by the environment, grouped by link pair.
  std::vector<std::pair<std::uint16_t, std::uint16_t>> pairs;
  for (const auto& p : Robot::self_group_pairs) pairs.emplace_back(p.a, p.b);
  const test::Env runs = inLinkRuns<Robot>(std::move(pairs));
  test::Env given = cluttered;
  given.self_group_pairs = runs.self_group_pairs;
  given.self_link_runs = runs.self_link_runs;
  given.links_left_out = 1;
  test::Env without_runs = cluttered;
  without_runs.self_group_pairs = given.self_group_pairs;
  // More obstacles near one bound than a list of near ones holds.
  std::uniform_real_distribution<float> u(-0.8f, 0.8f);
  test::Env crowded;
  for (int k = 0; k < 300; ++k) {
    crowded.cuboids.push_back(test::box(u(gen), u(gen), 0.5f + u(gen), 0.03f, 0.03f, 0.03f));
    crowded.spheres.emplace_back(u(gen), u(gen), 0.5f + u(gen), 0.015f);
  }
  return {cluttered, test::Env{}, given, without_runs, crowded};
}

// The walk written out per module gives the masks of the table path (every
// centre placed from the tables, loops over them): among obstacles and in
// free space, at the table radii and grown, with the module's own self pairs
// and with pairs the environment gives (in runs and without), a link left out.
template <typename Robot, std::size_t rake = 4>
void expectWalkMatchesTables(unsigned seed, KernelsFactory make) {
  SCOPED_TRACE(std::string(Robot::name) + " x" + std::to_string(rake));
  ASSERT_EQ(make()->laneCount(), rake);
  using EnvR = collision::Environment<FloatVector<rake>>;
  using Inflation = typename Robot::template Inflation<rake>;
  std::mt19937 gen(seed);
  const auto made = walkEnvironments<Robot>(gen);
  const test::Env& cluttered = made[0];
  const test::Env &given = made[2], &without_runs = made[3], &crowded = made[4];
  test::Env in_runs = without_runs;
  in_runs.self_link_runs = given.self_link_runs;
  test::Env no_self = cluttered;
  no_self.self_group_pairs =
      std::make_shared<const std::vector<std::pair<std::uint16_t, std::uint16_t>>>();
  const test::Env* const made_envs[] = {&cluttered, &made[1], &given, &without_runs, &crowded};
  std::vector<EnvR> envs;
  std::vector<std::unique_ptr<Kernels>> walks;
  for (const test::Env* env : made_envs) {
    envs.emplace_back(*env);
    walks.push_back(kernelsOn(make, *env));
  }
  const auto plain_pairs = kernelsOn(make, without_runs), paired_runs = kernelsOn(make, in_runs),
             obstacles_only = kernelsOn(make, no_self);
  const EnvR paired_runs_tables(in_runs);
  unsigned self_hits = 0;

  std::uniform_real_distribution<float> step(0.0f, 0.05f);
  unsigned lanes = 0, colliding = 0;
  for (int k = 0; k < 60; ++k) {
    typename Robot::Configuration qs[rake], steps[rake];
    for (std::size_t i = 0; i < rake; ++i) {
      qs[i] = test::randomConfiguration<Robot>(gen);
      for (auto& s : steps[i]) s = step(gen);
    }
    const auto q = Robot::template pack<rake>(qs);
    const std::vector<float> states = stored(qs), grown_by = stored(steps);
    Inflation grown;
    Robot::template inflation<rake>(Robot::template pack<rake>(steps), 0.0f, grown);
    const Inflation* const inflations[] = {nullptr, &grown};
    auto by = [&](const Inflation* inf) { return inf ? grown_by.data() : nullptr; };
    for (std::size_t e = 0; e < envs.size(); ++e)
      for (const Inflation* inf : inflations) {
        const unsigned walk = walks[e]->mask(states.data(), by(inf), false);
        ASSERT_EQ(walk, (Robot::template collision_mask_reference<rake>(envs[e], q, inf)));
        const unsigned first = walks[e]->mask(states.data(), by(inf), true);
        EXPECT_EQ(first != 0, walk != 0);
        EXPECT_EQ(first & ~walk, 0u);
        lanes += rake;
        colliding += __builtin_popcount(walk);
      }
    // A self run skips the group pairs whose groups do not both come near the other link; that
    // loses no touching pair: the module's own pairs written out and the same pairs in runs
    // give the masks of the plain loop over every pair.
    for (const Inflation* inf : inflations) {
      const unsigned plain = plain_pairs->mask(states.data(), by(inf), false);
      EXPECT_EQ(walks[0]->mask(states.data(), by(inf), false), plain);
      EXPECT_EQ(paired_runs->mask(states.data(), by(inf), false), plain);
      EXPECT_EQ((Robot::template collision_mask_reference<rake>(paired_runs_tables, q, inf)),
                plain);
      self_hits += __builtin_popcount(plain & ~obstacles_only->mask(states.data(), by(inf), false));
    }
  }
  EXPECT_GT(colliding, lanes / 10);
  EXPECT_LT(colliding, lanes - lanes / 10);
  EXPECT_GT(self_hits, 0u) << "no lane collided with the robot itself alone";
}

// The finest level's mask, every lane asked, against every one of its
// spheres tested alone: each link's against the scan of the environment
// (grown by the group's travel), each sphere pair of the link pairs (grown
// by the two groups' travel relative to each other), placed and grown in
// the kernel's own order. Its bounds and lists only ever skip tests that
// cannot pass, so the masks agree.
template <typename Robot, std::size_t rake = 4>
void expectFinestLevelMatchesEverySphere(unsigned seed) {
  if constexpr (Robot::has_fine_level) {
    SCOPED_TRACE(std::string(Robot::name) + " x" + std::to_string(rake));
    using V = FloatVector<rake>;
    using EnvR = collision::Environment<V>;
    using Inflation = typename Robot::template Inflation<rake>;
    constexpr const auto& T = robots::detail::FinestLevel<Robot>::tables;
    std::mt19937 gen(seed);
    const auto made = walkEnvironments<Robot>(gen);
    // The module's own pairs, the environment's in runs with a link left
    // out, and a crowd past what a list holds.
    const EnvR envs[] = {EnvR(made[0]), EnvR(made[2]), EnvR(made[4])};
    auto link_of = [](std::size_t g) { return Robot::sphere_link_index[Robot::groups[g].first]; };
    std::vector<std::pair<std::size_t, std::size_t>> own_pairs;
    for (const auto& gp : Robot::self_group_pairs) {
      const std::size_t a = link_of(gp.a), b = link_of(gp.b);
      const std::pair<std::size_t, std::size_t> k(std::min(a, b), std::max(a, b));
      if (std::find(own_pairs.begin(), own_pairs.end(), k) == own_pairs.end())
        own_pairs.push_back(k);
    }
    std::uniform_real_distribution<float> step(0.0f, 0.05f);
    unsigned lanes = 0, colliding = 0;
    for (int k = 0; k < 8; ++k) {
      typename Robot::Configuration qs[rake], steps[rake];
      for (std::size_t i = 0; i < rake; ++i) {
        qs[i] = test::randomConfiguration<Robot>(gen);
        for (auto& s : steps[i]) s = step(gen);
      }
      const auto q = Robot::template pack<rake>(qs);
      Inflation grown;
      Robot::template inflation<rake>(Robot::template pack<rake>(steps), 0.0f, grown);
      V f[12 * Robot::n_frames];
      Robot::template frame_fk<rake>(q, f);
      const Inflation* const inflations[] = {nullptr, &grown};
      for (const Inflation* inf : inflations) {
        auto travel = [&](std::size_t g, std::uint32_t joints) {
          V out = V::zero();
          if (!inf) return out;
          for (std::size_t j = 0; j < Robot::dimension; ++j)
            if ((joints >> j) & 1u) out = fma(inf->half_step[j], V::fill(T.reach[g][j]), out);
          return out;
        };
        struct Ball {
          V x, y, z, r;
        };
        auto at = [&](std::size_t g, std::size_t i, V grow) {
          const auto b = placedFinest<Robot>(f, g, i, grow);
          return Ball{b[0], b[1], b[2], b[3]};
        };
        auto spheres = [&](std::size_t g) {
          return std::make_pair(std::size_t(T.group[g].first),
                                std::size_t(T.group[g].first) + T.group[g].count);
        };
        // A link whose groups outrun its bound lists for all of them at a
        // pad raised by their travel: each group's bound, grown by its
        // travel and the group list's pad, lies inside the link's so grown.
        using Fine = robots::detail::FinestLevel<Robot>;
        constexpr float list_pad = Robot::near_pad;  // the groups' own list pad
        constexpr auto link_pads = Fine::linkPads(list_pad);
        constexpr auto outrun_pads = Fine::outrunPads(list_pad, list_pad / 2);
        constexpr auto outrun = Fine::outrun();
        for (std::size_t l = 0; l < Robot::n_links; ++l) {
          if (link_pads[l] >= 0.0f || outrun_pads[l] < 0.0f) continue;
          const std::size_t li = Robot::n_spheres + Robot::n_groups + l;
          float pad = outrun_pads[l];
          V link_r = V::fill(Robot::radii[li]);
          for (std::size_t j = 0; inf && j < Robot::dimension; ++j) {
            pad += inf->half_step[j].hmax() * outrun[l][j];
            link_r = fma(inf->half_step[j], V::fill(Robot::reach[li][j]), link_r);
          }
          const auto& c = Robot::centre_local[li];
          const V* t = f + 12 * Robot::centre_frame[li];
          const V cx = V::fill(c[0]), cy = V::fill(c[1]), cz = V::fill(c[2]);
          const V lx = fma(t[0], cx, fma(t[3], cy, fma(t[6], cz, t[9]))),
                  ly = fma(t[1], cx, fma(t[4], cy, fma(t[7], cz, t[10]))),
                  lz = fma(t[2], cx, fma(t[5], cy, fma(t[8], cz, t[11])));
          for (std::size_t g = T.link[l].first; g < std::size_t(T.link[l].first) + T.link[l].count;
               ++g) {
            const V* u = f + 12 * T.frame[g];
            const auto& b = T.bound[g];
            const V bx = V::fill(b[0]), by = V::fill(b[1]), bz = V::fill(b[2]);
            const V gx = fma(u[0], bx, fma(u[3], by, fma(u[6], bz, u[9]))) - lx,
                    gy = fma(u[1], bx, fma(u[4], by, fma(u[7], bz, u[10]))) - ly,
                    gz = fma(u[2], bx, fma(u[5], by, fma(u[8], bz, u[11]))) - lz;
            const V reach = sqrt(fma(gx, gx, fma(gy, gy, gz * gz))) + V::fill(b[3] + list_pad) +
                            travel(g, ~0u);
            EXPECT_EQ((reach > link_r + V::fill(pad)).bits(), 0u) << "link " << l << " group " << g;
          }
        }
        // A run's ball, placed and grown by its travel, holds each of its
        // groups' bounds grown by theirs: the groups of a run that misses
        // are skipped.
        static constexpr auto runs = Fine::runs();
        auto place = [&](std::size_t frame, const std::array<float, 4>& p) {
          const V* u = f + 12 * frame;
          const V px = V::fill(p[0]), py = V::fill(p[1]), pz = V::fill(p[2]);
          return Ball{fma(u[0], px, fma(u[3], py, fma(u[6], pz, u[9]))),
                      fma(u[1], px, fma(u[4], py, fma(u[7], pz, u[10]))),
                      fma(u[2], px, fma(u[5], py, fma(u[8], pz, u[11]))), V::fill(p[3])};
        };
        for (std::size_t l = 0; l < Robot::n_links; ++l) {
          std::size_t covered = 0;
          for (std::size_t k = runs.link[l].first;
               k < std::size_t(runs.link[l].first) + runs.link[l].count; ++k) {
            const auto span = runs.groups[k];
            EXPECT_EQ(span.first, T.link[l].first + covered) << "link " << l << " run " << k;
            covered += span.count;
            V run_grow = V::zero();
            for (std::size_t j = 0; inf && j < Robot::dimension; ++j)
              run_grow = fma(inf->half_step[j], V::fill(runs.reach[k][j]), run_grow);
            const Ball rb = place(T.frame[span.first], runs.bound[k]);
            for (std::size_t g = span.first; g < std::size_t(span.first) + span.count; ++g) {
              const Ball gb = place(T.frame[g], T.bound[g]);
              const V dx = gb.x - rb.x, dy = gb.y - rb.y, dz = gb.z - rb.z;
              const V out = sqrt(fma(dx, dx, fma(dy, dy, dz * dz))) + gb.r + travel(g, ~0u);
              EXPECT_EQ((out > rb.r + run_grow).bits(), 0u) << "link " << l << " group " << g;
            }
          }
          EXPECT_EQ(covered, T.link[l].count) << "link " << l;
        }
        for (const EnvR& env : envs) {
          unsigned expected = 0;
          for (std::size_t l = 0; l < Robot::n_links && !env.empty(); ++l) {
            if (env.leavesOut(l)) continue;
            for (std::size_t g = T.link[l].first; g < std::size_t(T.link[l].first) + T.link[l].count;
                 ++g)
              for (auto [i, end] = spheres(g); i < end; ++i) {
                const Ball s = at(g, i, travel(g, ~0u));
                expected |= collision::environmentOverlaps<false>(
                                env, s.x, s.y, s.z, s.r, collision::laneReach(s.x, s.y, s.z, s.r))
                                .bits();
              }
          }
          std::vector<std::pair<std::size_t, std::size_t>> links;
          if (env.self_link_runs)
            for (const auto& run : *env.self_link_runs) links.emplace_back(run.link_a, run.link_b);
          else
            links = own_pairs;
          for (const auto& [la, lb] : links) {
            const std::uint32_t only_a = Robot::link_joints[la] & ~Robot::link_joints[lb],
                                only_b = Robot::link_joints[lb] & ~Robot::link_joints[la];
            for (std::size_t ga = T.link[la].first;
                 ga < std::size_t(T.link[la].first) + T.link[la].count; ++ga)
              for (std::size_t gb = T.link[lb].first;
                   gb < std::size_t(T.link[lb].first) + T.link[lb].count; ++gb) {
                const V grow = travel(ga, only_a) + travel(gb, only_b);
                for (auto [i, end_a] = spheres(ga); i < end_a; ++i) {
                  const Ball a = at(ga, i, V::zero());
                  for (auto [n, end_b] = spheres(gb); n < end_b; ++n) {
                    const Ball b = at(gb, n, grow);
                    const V dx = a.x - b.x, dy = a.y - b.y, dz = a.z - b.z, rr = a.r + b.r;
                    expected |= (fma(dx, dx, fma(dy, dy, dz * dz)) < rr * rr).bits();
                  }
                }
              }
          }
          EXPECT_EQ((Robot::template finest_mask<rake, false>(env, q, inf, V::all_lanes)), expected)
              << "trial " << k;
          lanes += rake;
          colliding += __builtin_popcount(expected);
        }
      }
    }
    EXPECT_GT(colliding, lanes / 10);
    EXPECT_LT(colliding, lanes - lanes / 10);
  }
  (void)seed;
}

// The self checks, without obstacles, against every sphere pair of the pairs they are given, in
// runs by link pair: the module's candidate pairs that some state brings into touch (as the
// backend gives them), the module's own, and none (the module's own then, in its compiled-in
// runs). Per run the coarse spheres' lanes (each pair grown by its two groups' travel relative
// to each other), and with a finer level those lanes where the finest spheres of the run's two
// links touch too (grown likewise). The states are random and, most of them, a few micrometres
// to a few millimetres either side of a self-contact, so a bound or early out that drops a
// touching pair shows.
template <typename Robot, std::size_t rake = 4>
void expectSelfChecksMatchEverySphere(unsigned seed, KernelsFactory make) {
  SCOPED_TRACE(std::string(Robot::name) + " x" + std::to_string(rake));
  ASSERT_EQ(make()->laneCount(), rake);
  using V = FloatVector<rake>;
  using C = typename Robot::Configuration;
  using Inflation = typename Robot::template Inflation<rake>;
  using Pairs = std::vector<std::pair<std::uint16_t, std::uint16_t>>;
  auto link_of = [](std::size_t g) { return Robot::sphere_link_index[Robot::groups[g].first]; };
  // Pairs in runs of one link pair each, lower link first.
  auto inRuns = [&](Pairs pairs) {
    for (auto& p : pairs)
      if (link_of(p.first) > link_of(p.second)) std::swap(p.first, p.second);
    return inLinkRuns<Robot>(std::move(pairs));
  };
  Pairs candidates, own;
  std::vector<bool> checked(Robot::n_links * Robot::n_links, false);
  for (const auto& p : Robot::self_group_pairs) {
    own.emplace_back(p.a, p.b);
    checked[link_of(p.a) * Robot::n_links + link_of(p.b)] = true;
    checked[link_of(p.b) * Robot::n_links + link_of(p.a)] = true;
  }
  // Of the link pairs the module checks (neighbours always touch), as the collision rules
  // leave them to the backend.
  const auto apart = Robot::candidate_pairs_apart();
  for (std::size_t k = 0; k < Robot::candidate_group_pairs.size(); ++k) {
    const auto& p = Robot::candidate_group_pairs[k];
    if (!apart[k] && checked[link_of(p.a) * Robot::n_links + link_of(p.b)])
      candidates.emplace_back(p.a, p.b);
  }
  // Each case: the pairs the kernels are given, and the runs the expected lanes come from.
  // Given none, the kernels walk the module's own pairs in their compiled-in runs.
  struct Case {
    const char* name;
    test::Env given, pairs;
  };
  const Case cases[] = {{"candidate pairs", inRuns(candidates), inRuns(candidates)},
                        {"the module's own pairs", inRuns(own), inRuns(own)},
                        {"no pairs given", test::Env{}, inRuns(own)}};

  struct Ball {
    V x, y, z, r;
  };
  auto meet = [](const Ball& a, const Ball& b) {
    const V dx = a.x - b.x, dy = a.y - b.y, dz = a.z - b.z, rr = a.r + b.r;
    return (fma(dx, dx, fma(dy, dy, dz * dz)) < rr * rr).bits();
  };
  // Per run, the lanes where a coarse sphere pair of its pairs touches, and where a finest one
  // of its two links does.
  auto everySphere = [&](const test::Env& env, const typename Robot::template ConfigurationBlock<
                                                   rake>& q,
                         const Inflation* inf) {
    V x[Robot::n_centres], y[Robot::n_centres], z[Robot::n_centres];
    Robot::template sphere_fk<rake>(q, x, y, z);
    auto groupTravel = [&](std::size_t g, std::uint32_t joints, const auto& reach) {
      V out = V::zero();
      for (std::size_t j = 0; inf && j < Robot::dimension; ++j)
        if ((joints >> j) & 1u) out = fma(inf->half_step[j], V::fill(reach[g][j]), out);
      return out;
    };
    V f[12 * Robot::n_frames];
    Robot::template frame_fk<rake>(q, f);
    unsigned expected = 0;
    for (const auto& run : *env.self_link_runs) {
      const std::uint32_t only_a = Robot::link_joints[run.link_a] & ~Robot::link_joints[run.link_b],
                          only_b = Robot::link_joints[run.link_b] & ~Robot::link_joints[run.link_a];
      unsigned coarse = 0;
      for (std::uint32_t k = run.begin; k < run.end; ++k) {
        const std::size_t a = (*env.self_group_pairs)[k].first,
                          b = (*env.self_group_pairs)[k].second;
        // Each group moves by its own bound's reach over the joints that move its link alone,
        // summed joint by joint.
        V grow = V::zero();
        for (std::size_t j = 0; inf && j < Robot::dimension; ++j)
          if (((only_a | only_b) >> j) & 1u)
            grow = fma(inf->half_step[j],
                       V::fill(Robot::reach[Robot::n_spheres + ((only_a >> j) & 1u ? a : b)][j]),
                       grow);
        const auto &ga = Robot::groups[a], &gb = Robot::groups[b];
        for (std::size_t i = ga.first; i < std::size_t(ga.first) + ga.count; ++i)
          for (std::size_t n = gb.first; n < std::size_t(gb.first) + gb.count; ++n)
            coarse |= meet({x[i], y[i], z[i], V::fill(Robot::radii[i])},
                           {x[n], y[n], z[n], V::fill(Robot::radii[n]) + grow});
      }
      if (!coarse) continue;
      if constexpr (Robot::has_fine_level) {
        constexpr const auto& T = robots::detail::FinestLevel<Robot>::tables;
        auto at = [&](std::size_t g, std::size_t i, V grow) {
          const auto b = placedFinest<Robot>(f, g, i, grow);
          return Ball{b[0], b[1], b[2], b[3]};
        };
        unsigned fine = 0;
        for (std::size_t ga = T.link[run.link_a].first;
             ga < std::size_t(T.link[run.link_a].first) + T.link[run.link_a].count; ++ga)
          for (std::size_t gb = T.link[run.link_b].first;
               gb < std::size_t(T.link[run.link_b].first) + T.link[run.link_b].count; ++gb) {
            const V grow = groupTravel(ga, only_a, T.reach) + groupTravel(gb, only_b, T.reach);
            for (std::size_t i = T.group[ga].first;
                 i < std::size_t(T.group[ga].first) + T.group[ga].count; ++i)
              for (std::size_t n = T.group[gb].first;
                   n < std::size_t(T.group[gb].first) + T.group[gb].count; ++n)
                fine |= meet(at(ga, i, V::zero()), at(gb, n, grow));
          }
        coarse &= fine;
      }
      expected |= coarse;
    }
    return expected;
  };

  std::mt19937 gen(seed);
  std::uniform_real_distribution<float> step(0.0f, 0.05f);
  auto lerp = [](const C& a, const C& b, float t) {
    C m;
    for (std::size_t j = 0; j < Robot::dimension; ++j) m[j] = a[j] + (b[j] - a[j]) * t;
    return m;
  };
  // Either side of the contact on a segment, by fractions of its length (about a metre
  // of travel at the far end): micrometres to millimetres.
  const float offsets[] = {-3e-3f, -3e-4f, -3e-5f, 3e-5f, 3e-4f, 3e-3f, -1e-3f, 1e-3f};
  for (const auto& tried : cases) {
    SCOPED_TRACE(tried.name);
    const auto kernels = kernelsOn(make, tried.given);
    const collision::Environment<V> env(tried.given);
    // Only to pick the states: the masks are held to the sphere pairs below.
    auto selfHits = [&](const C& q) { return !kernels->stateFree(values(q)); };
    unsigned lanes = 0, colliding = 0, blocks_near = 0;
    for (int k = 0; k < 24; ++k) {
      C qs[rake], steps[rake];
      for (auto& q : qs) q = test::randomConfiguration<Robot>(gen);
      // Most blocks straddle a self-contact found by halving a segment from a free state to a
      // self-colliding one.
      if (k % 4 != 0) {
        C a = test::randomConfiguration<Robot>(gen), c = test::randomConfiguration<Robot>(gen);
        for (int tries = 0; tries < 200 && (selfHits(a) || !selfHits(c)); ++tries) {
          a = test::randomConfiguration<Robot>(gen);
          c = test::randomConfiguration<Robot>(gen);
        }
        if (!selfHits(a) && selfHits(c)) {
          float lo = 0.0f, hi = 1.0f;
          for (int h = 0; h < 24; ++h) {
            const float mid = (lo + hi) / 2;
            (selfHits(lerp(a, c, mid)) ? hi : lo) = mid;
          }
          for (std::size_t i = 0; i < rake; ++i)
            qs[i] = lerp(a, c, hi + offsets[(k + i) % std::size(offsets)]);
          ++blocks_near;
        }
      }
      for (std::size_t i = 0; i < rake; ++i)
        for (auto& s : steps[i]) s = k % 2 ? step(gen) : 1e-3f * step(gen);
      const auto q = Robot::template pack<rake>(qs);
      const std::vector<float> states = stored(qs), by = stored(steps);
      Inflation grown;
      Robot::template inflation<rake>(Robot::template pack<rake>(steps), 0.0f, grown);
      const unsigned still = everySphere(tried.pairs, q, nullptr);
      const unsigned moving = everySphere(tried.pairs, q, &grown);
      EXPECT_EQ(kernels->mask(states.data(), nullptr, false), still) << "block " << k;
      EXPECT_EQ(kernels->mask(states.data(), by.data(), false), moving) << "block " << k;
      EXPECT_EQ((Robot::template collision_mask_reference<rake>(env, q, &grown)), moving);
      const unsigned first = kernels->mask(states.data(), by.data(), true);
      EXPECT_EQ(first != 0, moving != 0);
      EXPECT_EQ(first & ~moving, 0u);
      lanes += 2 * rake;
      colliding += __builtin_popcount(still) + __builtin_popcount(moving);
    }
    EXPECT_GT(blocks_near, 6u) << "too few blocks near a self-contact";
    EXPECT_GT(colliding, lanes / 10);
    EXPECT_LT(colliding, lanes - lanes / 10);
  }
}

// The certification rests on the reach table: along a straight joint-space
// motion no sphere centre may travel farther than sum_j reach_j |dq_j|.
template <typename Robot>
void expectReachBoundsHold(unsigned seed) {
  SCOPED_TRACE(Robot::name);
  std::mt19937 gen(seed);
  float tightest = 0.0f;
  for (int k = 0; k < 40; ++k) {
    const auto a = test::randomConfiguration<Robot>(gen);
    auto b = test::randomConfiguration<Robot>(gen);
    for (std::size_t j = 0; j < Robot::dimension; ++j) b[j] = a[j] + 0.2f * (b[j] - a[j]);
    auto prev = Robot::sphere_fk(a);
    std::vector<float> travelled(Robot::n_spheres, 0.0f);
    const int steps = 200;
    for (int s = 1; s <= steps; ++s) {
      typename Robot::Configuration q;
      for (std::size_t j = 0; j < Robot::dimension; ++j)
        q[j] = a[j] + (b[j] - a[j]) * float(s) / steps;
      const auto cur = Robot::sphere_fk(q);
      for (std::size_t i = 0; i < Robot::n_spheres; ++i)
        travelled[i] += std::sqrt((cur[i].x - prev[i].x) * (cur[i].x - prev[i].x) +
                                  (cur[i].y - prev[i].y) * (cur[i].y - prev[i].y) +
                                  (cur[i].z - prev[i].z) * (cur[i].z - prev[i].z));
      prev = cur;
    }
    for (std::size_t i = 0; i < Robot::n_spheres; ++i) {
      float bound = 0.0f;
      for (std::size_t j = 0; j < Robot::dimension; ++j)
        bound += Robot::reach[i][j] * std::fabs(b[j] - a[j]);
      EXPECT_LE(travelled[i], bound * 1.0001f + 1e-5f) << "sphere " << i;
      if (bound > 0) tightest = std::max(tightest, travelled[i] / bound);
    }
  }
  // A bound that is never approached would make certification needlessly slow.
  EXPECT_GT(tightest, 0.3f);
}

// Self pairs grow by their links' travel relative to each other, not from
// the base: a motion the check passes is free of self-contact at every
// point, which a dense check at the table radii confirms. The motions start
// near a self-contact and graze it, so a growth too small shows.
template <typename Robot>
void expectGrazingMotionsCertified(unsigned seed, KernelsFactory make) {
  SCOPED_TRACE(Robot::name);
  using C = typename Robot::Configuration;
  const auto kernels = kernelsOn(make, test::Env{});
  ASSERT_EQ(kernels->laneCount(), 4u);
  auto free = [&](const C& q) { return kernels->stateFree(values(q)); };
  auto lerp = [](const C& a, const C& b, float t) {
    C m;
    for (std::size_t j = 0; j < Robot::dimension; ++j) m[j] = a[j] + (b[j] - a[j]) * t;
    return m;
  };
  std::mt19937 gen(seed);
  std::normal_distribution<float> n(0.0f, 1.0f);
  int passed = 0, refused = 0;
  for (int tries = 0; tries < 20000 && passed + refused < 150; ++tries) {
    const C a = test::randomConfiguration<Robot>(gen), c = test::randomConfiguration<Robot>(gen);
    if (!free(a) || free(c)) continue;
    float lo = 0.0f, hi = 1.0f;
    for (int k = 0; k < 20; ++k) {
      const float mid = (lo + hi) / 2;
      (free(lerp(a, c, mid)) ? lo : hi) = mid;
    }
    // A few millimetres to centimetres back from the contact.
    const C edge = lerp(a, c, lo - std::uniform_real_distribution<float>(0.001f, 0.05f)(gen));
    if (!free(edge)) continue;
    for (int k = 0; k < 4; ++k) {
      C b = edge;
      float norm = 0.0f;
      C dir;
      for (auto& v : dir) {
        v = n(gen);
        norm += v * v;
      }
      for (std::size_t j = 0; j < Robot::dimension; ++j) b[j] += 0.15f * dir[j] / std::sqrt(norm);
      if (!free(b)) continue;
      if (!kernels->motionValid(values(edge), values(b))) {
        ++refused;
        continue;
      }
      ++passed;
      for (int s = 0; s < 400; s += 4) {
        const C lanes[4] = {lerp(edge, b, (s + 1) / 400.0f), lerp(edge, b, (s + 2) / 400.0f),
                            lerp(edge, b, (s + 3) / 400.0f), lerp(edge, b, (s + 4) / 400.0f)};
        if (!kernels->blockFree(stored(lanes).data())) {
          ADD_FAILURE() << "a motion passed through self-contact near " << s / 400.0f;
          break;
        }
      }
    }
  }
  std::printf("  %s: %d grazing motions passed, %d refused\n", Robot::name, passed, refused);
  EXPECT_GT(passed, 20);
  // With a finer level the grazing motions near self-contact may all be
  // certified free; the coarse spheres alone refuse some.
  if constexpr (!Robot::has_fine_level) {
    EXPECT_GT(refused, 0);
  }
}

}  // namespace vamp::test
