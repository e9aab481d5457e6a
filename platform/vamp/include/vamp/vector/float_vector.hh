/*
 * Runs one float kernel on several values at once, with the instruction set picked by the
 * preprocessor at build time. Lanes<N> holds the operations for one width as static functions on a
 * native type, and FloatVector<N> wraps a value of that type and forwards its operators and the
 * free functions to them. A width with no specialisation for the target, such as 8 without AVX,
 * falls back to the plain-array version. Comparisons yield masks kept in float lanes, which
 * select, the bitwise operators and bits() consume. sincos is built from these same pieces, so one
 * source serves each width.
 */
#pragma once

// Fixed-width float lanes. A kernel written against FloatVector<rake> runs on
// 4 lanes (SSE / NEON) or 8 lanes (AVX, or two 4-lane halves) without change;
// width 1 gives a scalar build of the same kernel.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__) || defined(_M_X64)
#include <immintrin.h>
// The _M_X64 test covers MSVC, which targets SSE2 on x64 but does not define __SSE2__.
#define VAMP_HAVE_SSE 1
#elif defined(__ARM_NEON) && defined(__aarch64__)
#include <arm_neon.h>
// 64-bit ARM is required because the division, square root and across-vector intrinsics used below
// do not exist on 32-bit NEON.
#define VAMP_HAVE_NEON 1
#endif

// Code built for one instruction set lives in a namespace of its own, so
// that units built for AVX2 and for SSE link into one program without one
// lending the other its inline functions.
#if defined(__AVX2__) && defined(__FMA__)
#define VAMP_ISA_NAMESPACE isa_avx2
#elif defined(VAMP_HAVE_NEON)
#define VAMP_ISA_NAMESPACE isa_neon
#elif defined(VAMP_HAVE_SSE)
#define VAMP_ISA_NAMESPACE isa_sse
#else
#define VAMP_ISA_NAMESPACE isa_scalar
#endif

namespace vamp {
// Inline, so callers write vamp::FloatVector without the instruction set, while its name still
// becomes part of the linked symbols.
inline namespace VAMP_ISA_NAMESPACE {

namespace detail {

// Portable fallback: a plain array; loops are left to the compiler.
template <std::size_t N>
struct Lanes {
  // The struct wrapper lets an array of lanes be returned and assigned by value, as a native
  // register can be.
  struct type {
    float v[N];
  };
  template <typename F>
  static type map(F f, const type& a) {
    type r;
    for (std::size_t i = 0; i < N; ++i) r.v[i] = f(a.v[i]);
    return r;
  }
  template <typename F>
  static type zip(F f, const type& a, const type& b) {
    type r;
    for (std::size_t i = 0; i < N; ++i) r.v[i] = f(a.v[i], b.v[i]);
    return r;
  }
  // Copies the bytes, since reading a float through an integer pointer would break the aliasing
  // rules.
  static float bitsToFloat(std::uint32_t u) {
    float f;
    std::memcpy(&f, &u, sizeof f);
    return f;
  }
  static std::uint32_t floatToBits(float f) {
    std::uint32_t u;
    std::memcpy(&u, &f, sizeof u);
    return u;
  }
  // All bits set is a NaN pattern when read as a float, so a mask belongs in bitAnd, bitOr, select
  // and bits, not in arithmetic or comparisons.
  static float maskOf(bool b) { return bitsToFloat(b ? 0xffffffffu : 0u); }

  static type broadcast(float x) {
    type r;
    for (auto& e : r.v) e = x;
    return r;
  }
  static type load(const float* p) {
    type r;
    std::memcpy(r.v, p, sizeof r.v);
    return r;
  }
  static void store(float* p, const type& a) { std::memcpy(p, a.v, sizeof a.v); }
  static type add(const type& a, const type& b) {
    return zip([](float x, float y) { return x + y; }, a, b);
  }
  static type sub(const type& a, const type& b) {
    return zip([](float x, float y) { return x - y; }, a, b);
  }
  static type mul(const type& a, const type& b) {
    return zip([](float x, float y) { return x * y; }, a, b);
  }
  static type div(const type& a, const type& b) {
    return zip([](float x, float y) { return x / y; }, a, b);
  }
  // Written as a product and a sum, which may round twice where a fused instruction rounds once,
  // so the last bits can differ between builds.
  static type fma(const type& a, const type& b, const type& c) {
    type r;
    for (std::size_t i = 0; i < N; ++i) r.v[i] = a.v[i] * b.v[i] + c.v[i];
    return r;
  }
  // With a NaN in either operand the comparison is false and x is returned. _mm_min_ps returns its
  // second operand instead, so kernels should not depend on how min and max treat NaN.
  static type min(const type& a, const type& b) {
    return zip([](float x, float y) { return y < x ? y : x; }, a, b);
  }
  static type max(const type& a, const type& b) {
    return zip([](float x, float y) { return x < y ? y : x; }, a, b);
  }
  static type sqrt(const type& a) {
    return map([](float x) { return std::sqrt(x); }, a);
  }
  static type abs(const type& a) {
    return map([](float x) { return std::fabs(x); }, a);
  }
  // nearbyint follows the current rounding mode; in the default one ties go to even, so 2.5 gives
  // 2 and 3.5 gives 4, as in the vector versions.
  static type round(const type& a) {
    return map([](float x) { return std::nearbyint(x); }, a);
  }
  static type floor(const type& a) {
    return map([](float x) { return std::floor(x); }, a);
  }
  static type lt(const type& a, const type& b) {
    return zip([](float x, float y) { return maskOf(x < y); }, a, b);
  }
  static type le(const type& a, const type& b) {
    return zip([](float x, float y) { return maskOf(x <= y); }, a, b);
  }
  static type eq(const type& a, const type& b) {
    return zip([](float x, float y) { return maskOf(x == y); }, a, b);
  }
  static type bitAnd(const type& a, const type& b) {
    return zip([](float x, float y) { return bitsToFloat(floatToBits(x) & floatToBits(y)); }, a, b);
  }
  static type bitOr(const type& a, const type& b) {
    return zip([](float x, float y) { return bitsToFloat(floatToBits(x) | floatToBits(y)); }, a, b);
  }
  // mask ? a : b
  static type select(const type& mask, const type& a, const type& b) {
    type r;
    // Only the top bit of each mask lane is read here, while the SSE and NEON 4-lane versions
    // blend bit by bit. Masks must therefore be all ones or all zeros per lane to mean the same in
    // each build.
    for (std::size_t i = 0; i < N; ++i) r.v[i] = (floatToBits(mask.v[i]) >> 31) ? a.v[i] : b.v[i];
    return r;
  }
  static unsigned bits(const type& mask) {
    unsigned r = 0;
    // Lane i lands in bit i: with lanes 0 and 2 set the result is 1 + 4 = 5.
    for (std::size_t i = 0; i < N; ++i) r |= (floatToBits(mask.v[i]) >> 31) << i;
    return r;
  }
  static float hmax(const type& a) {
    float m = a.v[0];
    for (std::size_t i = 1; i < N; ++i) m = a.v[i] > m ? a.v[i] : m;
    return m;
  }
  static float hmin(const type& a) {
    float m = a.v[0];
    for (std::size_t i = 1; i < N; ++i) m = a.v[i] < m ? a.v[i] : m;
    return m;
  }
};

#if defined(VAMP_HAVE_SSE)
// Each specialisation has to offer the same operation names as the general template, because
// FloatVector calls them without knowing which one it got.
template <>
struct Lanes<4> {
  using type = __m128;
  static type broadcast(float x) { return _mm_set1_ps(x); }
  // The unaligned forms let callers pass a pointer to ordinary float storage with no 16-byte
  // alignment.
  static type load(const float* p) { return _mm_loadu_ps(p); }
  static void store(float* p, type a) { _mm_storeu_ps(p, a); }
  static type add(type a, type b) { return _mm_add_ps(a, b); }
  static type sub(type a, type b) { return _mm_sub_ps(a, b); }
  static type mul(type a, type b) { return _mm_mul_ps(a, b); }
  static type div(type a, type b) { return _mm_div_ps(a, b); }
  static type fma(type a, type b, type c) {
#if defined(__FMA__)
    return _mm_fmadd_ps(a, b, c);
#else
    return _mm_add_ps(_mm_mul_ps(a, b), c);
#endif
  }
  static type min(type a, type b) { return _mm_min_ps(a, b); }
  static type max(type a, type b) { return _mm_max_ps(a, b); }
  static type sqrt(type a) { return _mm_sqrt_ps(a); }
  // -0.0f has just the sign bit set, and andnot clears that bit in a.
  static type abs(type a) { return _mm_andnot_ps(_mm_set1_ps(-0.0f), a); }
  // SSE2 has no rounding instruction, so this goes through 32-bit integers. It holds only for
  // magnitudes below 2^31; beyond that the conversion yields the integer-indefinite value.
  static type round(type a) { return _mm_cvtepi32_ps(_mm_cvtps_epi32(a)); }
  static type floor(type a) {
    const type r = round(a);
    // Rounding to nearest can land above a, and 1 is taken off in just those lanes: -1.25 rounds
    // to -1, which is greater, and becomes -2, while 2.25 rounds to 2 and stays. The range limit
    // of round applies here too.
    return _mm_sub_ps(r, _mm_and_ps(_mm_cmpgt_ps(r, a), _mm_set1_ps(1.0f)));
  }
  static type lt(type a, type b) { return _mm_cmplt_ps(a, b); }
  static type le(type a, type b) { return _mm_cmple_ps(a, b); }
  static type eq(type a, type b) { return _mm_cmpeq_ps(a, b); }
  static type bitAnd(type a, type b) { return _mm_and_ps(a, b); }
  static type bitOr(type a, type b) { return _mm_or_ps(a, b); }
  static type select(type mask, type a, type b) {
    return _mm_or_ps(_mm_and_ps(mask, a), _mm_andnot_ps(mask, b));
  }
  static unsigned bits(type mask) { return static_cast<unsigned>(_mm_movemask_ps(mask)); }
  static float hmax(type a) {
    // Compares neighbours first, then the two halves: {1, 5, 2, 3} becomes {5, 5, 3, 3} and then 5
    // in each lane, so reading lane 0 is enough.
    type m = _mm_max_ps(a, _mm_shuffle_ps(a, a, _MM_SHUFFLE(2, 3, 0, 1)));
    m = _mm_max_ps(m, _mm_shuffle_ps(m, m, _MM_SHUFFLE(1, 0, 3, 2)));
    return _mm_cvtss_f32(m);
  }
  static float hmin(type a) {
    type m = _mm_min_ps(a, _mm_shuffle_ps(a, a, _MM_SHUFFLE(2, 3, 0, 1)));
    m = _mm_min_ps(m, _mm_shuffle_ps(m, m, _MM_SHUFFLE(1, 0, 3, 2)));
    return _mm_cvtss_f32(m);
  }
};
#endif

#if defined(VAMP_HAVE_SSE) && defined(__AVX__)
// Plain AVX is enough for this width, since it uses only float operations; the fused multiply-add
// is chosen separately by __FMA__.
template <>
struct Lanes<8> {
  using type = __m256;
  static type broadcast(float x) { return _mm256_set1_ps(x); }
  static type load(const float* p) { return _mm256_loadu_ps(p); }
  static void store(float* p, type a) { _mm256_storeu_ps(p, a); }
  static type add(type a, type b) { return _mm256_add_ps(a, b); }
  static type sub(type a, type b) { return _mm256_sub_ps(a, b); }
  static type mul(type a, type b) { return _mm256_mul_ps(a, b); }
  static type div(type a, type b) { return _mm256_div_ps(a, b); }
  static type fma(type a, type b, type c) {
#if defined(__FMA__)
    return _mm256_fmadd_ps(a, b, c);
#else
    return _mm256_add_ps(_mm256_mul_ps(a, b), c);
#endif
  }
  static type min(type a, type b) { return _mm256_min_ps(a, b); }
  static type max(type a, type b) { return _mm256_max_ps(a, b); }
  static type sqrt(type a) { return _mm256_sqrt_ps(a); }
  static type abs(type a) { return _mm256_andnot_ps(_mm256_set1_ps(-0.0f), a); }
  static type round(type a) {
    // Rounds directly in float, so unlike the 4-lane SSE version it has no 32-bit integer range
    // limit.
    return _mm256_round_ps(a, _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
  }
  static type floor(type a) { return _mm256_floor_ps(a); }
  // The ordered predicates give false when either side is NaN, which matches the scalar
  // comparisons.
  static type lt(type a, type b) { return _mm256_cmp_ps(a, b, _CMP_LT_OQ); }
  static type le(type a, type b) { return _mm256_cmp_ps(a, b, _CMP_LE_OQ); }
  static type eq(type a, type b) { return _mm256_cmp_ps(a, b, _CMP_EQ_OQ); }
  static type bitAnd(type a, type b) { return _mm256_and_ps(a, b); }
  static type bitOr(type a, type b) { return _mm256_or_ps(a, b); }
  // blendv takes its second operand where the mask's sign bit is set, hence b before a.
  static type select(type mask, type a, type b) { return _mm256_blendv_ps(b, a, mask); }
  static unsigned bits(type mask) { return static_cast<unsigned>(_mm256_movemask_ps(mask)); }
  static float hmax(type a) {
    // Folds the upper four lanes onto the lower four, then lets the 4-lane version finish.
    return Lanes<4>::hmax(_mm_max_ps(_mm256_castps256_ps128(a), _mm256_extractf128_ps(a, 1)));
  }
  static float hmin(type a) {
    return Lanes<4>::hmin(_mm_min_ps(_mm256_castps256_ps128(a), _mm256_extractf128_ps(a, 1)));
  }
};
#endif

#if defined(VAMP_HAVE_NEON)
template <>
struct Lanes<4> {
  using type = float32x4_t;
  static type broadcast(float x) { return vdupq_n_f32(x); }
  static type load(const float* p) { return vld1q_f32(p); }
  static void store(float* p, type a) { vst1q_f32(p, a); }
  static type add(type a, type b) { return vaddq_f32(a, b); }
  static type sub(type a, type b) { return vsubq_f32(a, b); }
  static type mul(type a, type b) { return vmulq_f32(a, b); }
  static type div(type a, type b) { return vdivq_f32(a, b); }
  // vfmaq_f32 takes the addend first: it computes c + a * b.
  static type fma(type a, type b, type c) { return vfmaq_f32(c, a, b); }
  static type min(type a, type b) { return vminq_f32(a, b); }
  static type max(type a, type b) { return vmaxq_f32(a, b); }
  static type sqrt(type a) { return vsqrtq_f32(a); }
  static type abs(type a) { return vabsq_f32(a); }
  static type round(type a) { return vrndnq_f32(a); }
  static type floor(type a) { return vrndmq_f32(a); }
  // NEON comparisons return integer lanes; the reinterpret keeps their bits unchanged so that
  // masks share the float register type.
  static type lt(type a, type b) { return vreinterpretq_f32_u32(vcltq_f32(a, b)); }
  static type le(type a, type b) { return vreinterpretq_f32_u32(vcleq_f32(a, b)); }
  static type eq(type a, type b) { return vreinterpretq_f32_u32(vceqq_f32(a, b)); }
  static type bitAnd(type a, type b) {
    return vreinterpretq_f32_u32(vandq_u32(vreinterpretq_u32_f32(a), vreinterpretq_u32_f32(b)));
  }
  static type bitOr(type a, type b) {
    return vreinterpretq_f32_u32(vorrq_u32(vreinterpretq_u32_f32(a), vreinterpretq_u32_f32(b)));
  }
  static type select(type mask, type a, type b) {
    return vbslq_f32(vreinterpretq_u32_f32(mask), a, b);
  }
  static unsigned bits(type mask) {
    static const std::uint32_t weights[4] = {1, 2, 4, 8};
    // NEON has no movemask, so each sign bit is shifted down to 0 or 1, weighted by its lane and
    // summed: lanes 1 and 3 set give 2 + 8 = 10.
    const uint32x4_t top = vshrq_n_u32(vreinterpretq_u32_f32(mask), 31);
    return vaddvq_u32(vmulq_u32(top, vld1q_u32(weights)));
  }
  static float hmax(type a) { return vmaxvq_f32(a); }
  static float hmin(type a) { return vminvq_f32(a); }
};
#endif

// A bare float serves as the register here. The bit helpers are repeated because a specialisation
// inherits nothing from the general template.
template <>
struct Lanes<1> {
  using type = float;
  static float bitsToFloat(std::uint32_t u) {
    float f;
    std::memcpy(&f, &u, sizeof f);
    return f;
  }
  static std::uint32_t floatToBits(float f) {
    std::uint32_t u;
    std::memcpy(&u, &f, sizeof u);
    return u;
  }
  static float maskOf(bool b) { return bitsToFloat(b ? 0xffffffffu : 0u); }
  static type broadcast(float x) { return x; }
  static type load(const float* p) { return *p; }
  static void store(float* p, type a) { *p = a; }
  static type add(type a, type b) { return a + b; }
  static type sub(type a, type b) { return a - b; }
  static type mul(type a, type b) { return a * b; }
  static type div(type a, type b) { return a / b; }
  static type fma(type a, type b, type c) { return a * b + c; }
  static type min(type a, type b) { return b < a ? b : a; }
  static type max(type a, type b) { return a < b ? b : a; }
  static type sqrt(type a) { return std::sqrt(a); }
  static type abs(type a) { return std::fabs(a); }
  static type round(type a) { return std::nearbyint(a); }
  static type floor(type a) { return std::floor(a); }
  static type lt(type a, type b) { return maskOf(a < b); }
  static type le(type a, type b) { return maskOf(a <= b); }
  static type eq(type a, type b) { return maskOf(a == b); }
  static type bitAnd(type a, type b) { return bitsToFloat(floatToBits(a) & floatToBits(b)); }
  static type bitOr(type a, type b) { return bitsToFloat(floatToBits(a) | floatToBits(b)); }
  static type select(type mask, type a, type b) { return (floatToBits(mask) >> 31) ? a : b; }
  static unsigned bits(type mask) { return floatToBits(mask) >> 31; }
  static float hmax(type a) { return a; }
  static float hmin(type a) { return a; }
};

}  // namespace detail

// Holds one native register and no other state, so it is passed by value throughout. Code that
// needs an operation without a wrapper, as sincos does for rounding, reaches it through Ops and v.
template <std::size_t N>
struct FloatVector {
  using Ops = detail::Lanes<N>;
  using Native = typename Ops::type;
  static constexpr std::size_t num_lanes = N;
  // The value bits() gives when each lane is set: 15 for 4 lanes, 255 for 8. Shifting a 32-bit
  // value by 32 is undefined, so that width takes the other branch.
  static constexpr unsigned all_lanes = (N >= 32) ? ~0u : ((1u << N) - 1u);

  Native v;

  // Leaves the lanes uninitialised when declared without an initialiser; use zero() where a start
  // value matters.
  FloatVector() = default;
  FloatVector(Native n) : v(n) {}  // NOLINT: lanes convert implicitly from their native register
  static FloatVector fill(float x) { return {Ops::broadcast(x)}; }
  static FloatVector zero() { return fill(0.0f); }
  static FloatVector load(const float* p) { return {Ops::load(p)}; }
  void store(float* p) const { Ops::store(p, v); }

  // Spills the whole register to read one lane, so it is costly in an inner loop. i must be below
  // N.
  float operator[](std::size_t i) const {
    float tmp[N];
    store(tmp);
    return tmp[i];
  }
  // Goes through memory and reloads, which keeps the other lanes as they were; i must be below N.
  void set(std::size_t i, float x) {
    float tmp[N];
    store(tmp);
    tmp[i] = x;
    v = Ops::load(tmp);
  }

  friend FloatVector operator+(FloatVector a, FloatVector b) { return {Ops::add(a.v, b.v)}; }
  friend FloatVector operator-(FloatVector a, FloatVector b) { return {Ops::sub(a.v, b.v)}; }
  friend FloatVector operator*(FloatVector a, FloatVector b) { return {Ops::mul(a.v, b.v)}; }
  friend FloatVector operator/(FloatVector a, FloatVector b) { return {Ops::div(a.v, b.v)}; }
  friend FloatVector operator+(FloatVector a, float b) { return a + fill(b); }
  friend FloatVector operator-(FloatVector a, float b) { return a - fill(b); }
  friend FloatVector operator*(FloatVector a, float b) { return a * fill(b); }
  friend FloatVector operator*(float a, FloatVector b) { return fill(a) * b; }
  // Subtracting from zero turns a lane of +0 into +0, not -0.
  friend FloatVector operator-(FloatVector a) { return zero() - a; }
  FloatVector& operator+=(FloatVector b) { return *this = *this + b; }
  FloatVector& operator-=(FloatVector b) { return *this = *this - b; }
  FloatVector& operator*=(FloatVector b) { return *this = *this * b; }

  // Comparisons give lane masks (all bits set where true).
  friend FloatVector operator<(FloatVector a, FloatVector b) { return {Ops::lt(a.v, b.v)}; }
  friend FloatVector operator<=(FloatVector a, FloatVector b) { return {Ops::le(a.v, b.v)}; }
  // Swapping the operands of lt and le gives the other two orderings, so Lanes needs no
  // greater-than; a NaN lane stays false either way.
  friend FloatVector operator>(FloatVector a, FloatVector b) { return {Ops::lt(b.v, a.v)}; }
  friend FloatVector operator>=(FloatVector a, FloatVector b) { return {Ops::le(b.v, a.v)}; }
  friend FloatVector operator==(FloatVector a, FloatVector b) { return {Ops::eq(a.v, b.v)}; }
  friend FloatVector operator&(FloatVector a, FloatVector b) { return {Ops::bitAnd(a.v, b.v)}; }
  friend FloatVector operator|(FloatVector a, FloatVector b) { return {Ops::bitOr(a.v, b.v)}; }
  FloatVector& operator|=(FloatVector b) { return *this = *this | b; }

  // Bit i set when lane i of this mask is set.
  unsigned bits() const { return Ops::bits(v); }
  bool any() const { return bits() != 0; }
  bool all() const { return bits() == all_lanes; }
  bool none() const { return bits() == 0; }
  float hmax() const { return Ops::hmax(v); }
  float hmin() const { return Ops::hmin(v); }
};

// N is deduced from the arguments, so a plain float must first be widened with fill.
template <std::size_t N>
inline FloatVector<N> fma(FloatVector<N> a, FloatVector<N> b, FloatVector<N> c) {
  return {FloatVector<N>::Ops::fma(a.v, b.v, c.v)};
}
template <std::size_t N>
inline FloatVector<N> min(FloatVector<N> a, FloatVector<N> b) {
  return {FloatVector<N>::Ops::min(a.v, b.v)};
}
template <std::size_t N>
inline FloatVector<N> max(FloatVector<N> a, FloatVector<N> b) {
  return {FloatVector<N>::Ops::max(a.v, b.v)};
}
template <std::size_t N>
inline FloatVector<N> sqrt(FloatVector<N> a) {
  return {FloatVector<N>::Ops::sqrt(a.v)};
}
template <std::size_t N>
inline FloatVector<N> abs(FloatVector<N> a) {
  return {FloatVector<N>::Ops::abs(a.v)};
}
template <std::size_t N>
inline FloatVector<N> clamp(FloatVector<N> x, FloatVector<N> lo, FloatVector<N> hi) {
  // The upper bound is applied last, so hi wins if lo is greater than hi.
  return min(max(x, lo), hi);
}
// mask ? a : b, lane by lane.
template <std::size_t N>
inline FloatVector<N> select(FloatVector<N> mask, FloatVector<N> a, FloatVector<N> b) {
  return {FloatVector<N>::Ops::select(mask.v, a.v, b.v)};
}

// Sine and cosine of every lane, good to a few float ulps for |x| up to a few
// thousand radians; joint angles stay far below that.
template <std::size_t N>
inline void sincos(FloatVector<N> x, FloatVector<N>& s, FloatVector<N>& c) {
  using V = FloatVector<N>;
  using Ops = typename V::Ops;
  // Nearest whole number of quarter turns: x = 2 gives 1.273, so j = 1 and r below ends near 2 -
  // 1.5708 = 0.4292.
  const V j = V{Ops::round((x * V::fill(0.63661977236758134f)).v)};  // x / (pi/2)
  // Cody-Waite reduction to [-pi/4, pi/4] in three steps keeps the low bits.
  V r = fma(j, V::fill(-1.5703125f), x);
  // The three constants add up to -pi/2. The first has few significant bits, so its product with a
  // moderate j is exact, and the smaller parts then restore what it left out; the order must stay
  // largest first.
  r = fma(j, V::fill(-4.837512969970703125e-4f), r);
  r = fma(j, V::fill(-7.54978995489188216e-8f), r);
  const V r2 = r * r;

  // Sine as r + r^3 * P(r^2), with coefficients close to 1/120 and -1/6. Adding r last keeps the
  // result accurate for small r.
  V ps = fma(r2, V::fill(-1.9515295891e-4f), V::fill(8.3321608736e-3f));
  ps = fma(ps, r2, V::fill(-1.6666654611e-1f));
  ps = fma(ps * r2, r, r);
  // Cosine as 1 - r^2/2 + r^4 * Q(r^2), where the inner fma below supplies the first two terms.
  V pc = fma(r2, V::fill(2.443315711809948e-5f), V::fill(-1.388731625493765e-3f));
  pc = fma(pc, r2, V::fill(4.166664568298827e-2f));
  pc = fma(pc * r2, r2, fma(r2, V::fill(-0.5f), V::fill(1.0f)));

  // Quadrant k = j mod 4, computed exactly in float.
  const V k = j - V::fill(4.0f) * V{Ops::floor((j * V::fill(0.25f)).v)};
  // An odd number of quarter turns swaps the roles of sine and cosine. Since floor rounds down,
  // negative angles also land in 0 to 3: j = -1 gives k = -1 + 4 = 3.
  const V odd = (k == V::fill(1.0f)) | (k == V::fill(3.0f));
  const V sin_neg = k >= V::fill(2.0f);
  // For x = 2, k is 1: the sine takes pc, about 0.909, and the cosine takes ps negated, about
  // -0.416.
  const V cos_neg = (k == V::fill(1.0f)) | (k == V::fill(2.0f));
  const V sv = select(odd, pc, ps);
  const V cv = select(odd, ps, pc);
  // The outputs are written only after the last use of x, which is itself a copy, so s or c may be
  // the same variable as the argument.
  s = select(sin_neg, -sv, sv);
  c = select(cos_neg, -cv, cv);
}

}  // namespace VAMP_ISA_NAMESPACE
}  // namespace vamp
