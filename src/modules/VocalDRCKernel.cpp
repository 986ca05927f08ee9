// Reference and SSE2 kernels of the vocal compressor, and the kernel choice.
#include "modules/VocalDRCKernel.h"

#include <immintrin.h>

#include <algorithm>
#include <bit>
#include <cmath>

namespace nvmod {

namespace {

// Four lanes along the frames of a channel.
struct Sse4 {
  static constexpr std::int32_t W = 4;
  using T = __m128;
  static T Set1(float v) { return _mm_set1_ps(v); }
  static T Zero() { return _mm_setzero_ps(); }
  static T Load(const float* p) { return _mm_loadu_ps(p); }
  static void Store(float* p, T v) { _mm_storeu_ps(p, v); }
  static T Add(T a, T b) { return _mm_add_ps(a, b); }
  static T Sub(T a, T b) { return _mm_sub_ps(a, b); }
  static T Mul(T a, T b) { return _mm_mul_ps(a, b); }
  static T MulAdd(T a, T b, T c) { return _mm_add_ps(_mm_mul_ps(a, b), c); }
  static T And(T a, T b) { return _mm_and_ps(a, b); }
  static T Or(T a, T b) { return _mm_or_ps(a, b); }
  // Both return the second operand when either is NaN.
  static T Min(T a, T b) { return _mm_min_ps(a, b); }
  static T Max(T a, T b) { return _mm_max_ps(a, b); }
  static T CmpLt(T a, T b) { return _mm_cmplt_ps(a, b); }
  static T CmpGt(T a, T b) { return _mm_cmpgt_ps(a, b); }
  static T Select(T mask, T ifTrue, T ifFalse) {
    return _mm_or_ps(_mm_and_ps(mask, ifTrue), _mm_andnot_ps(mask, ifFalse));
  }
  static T Abs(T x) { return _mm_and_ps(x, _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff))); }
  // All-ones where the sample is Inf or NaN.
  static T NonFinite(T x) {
    const __m128i e = _mm_set1_epi32(0x7f800000);
    return _mm_castsi128_ps(_mm_cmpeq_epi32(_mm_and_si128(_mm_castps_si128(x), e), e));
  }
  // x = m * 2^e, m in [1, 2), for positive normal x.
  static T Exponent(T x) {
    return _mm_cvtepi32_ps(_mm_sub_epi32(_mm_srli_epi32(_mm_castps_si128(x), 23), _mm_set1_epi32(127)));
  }
  static T Mantissa(T x) {
    return _mm_castsi128_ps(_mm_or_si128(_mm_and_si128(_mm_castps_si128(x), _mm_set1_epi32(0x007fffff)),
                                         _mm_set1_epi32(0x3f800000)));
  }
  static T RoundNearest(T x) { return _mm_cvtepi32_ps(_mm_cvtps_epi32(x)); }
  // 2^n for whole n in [-126, 127].
  static T Pow2(T n) {
    return _mm_castsi128_ps(_mm_slli_epi32(_mm_add_epi32(_mm_cvtps_epi32(n), _mm_set1_epi32(127)), 23));
  }
  static bool Any(T mask) { return _mm_movemask_ps(mask) != 0; }
  static bool All(T mask) { return _mm_movemask_ps(mask) == 0xf; }
};

// The envelope step on one channel per lane.
struct Sse2Q {
  static __m128 MulAdd(__m128 a, __m128 b, __m128 c) { return _mm_add_ps(_mm_mul_ps(a, b), c); }
  static __m128 Select(__m128 mask, __m128 ifTrue, __m128 ifFalse) {
    return _mm_or_ps(_mm_and_ps(mask, ifTrue), _mm_andnot_ps(mask, ifFalse));
  }
};

#include "modules/VocalDRCKernel.inc"

// The gate's kernel choice, made once when the module is loaded (never on the audio thread).
const bool g_avx2 = nvdsp::ActiveIsa() == nvdsp::Isa::kAvx2;

}  // namespace

DrcCurve MakeDrcCurve(float thresholdDb, float ratio, float kneeDb, double attackMs, double releaseMs,
                      float makeUpDb, double fs) {
  DrcCurve k;
  k.threshold = thresholdDb;
  k.invRatio = 1.0f / ratio;
  k.kneeUpper = thresholdDb + kneeDb / 2.0f;
  k.kneeLower = thresholdDb - kneeDb / 2.0f;
  k.kneeLowerLinear = static_cast<float>(std::pow(10.0, k.kneeLower / 20.0));
  k.kneeCoef = (1.0f / ratio - 1.0f) / (2.0f * kneeDb);
  k.makeUp = makeUpDb;
  // A step of the reduction is followed to within a ninth after the attack or release time.
  const double l9 = std::log10(9.0);
  k.attack = static_cast<float>(std::pow(10.0, -l9 / std::max(1.0, attackMs * fs / 1000.0)));
  k.attackRest = 1.0f - k.attack;
  k.release = static_cast<float>(std::pow(10.0, -l9 / std::max(1.0, releaseMs * fs / 1000.0)));
  k.releaseRest = 1.0f - k.release;
  return k;
}

void DrcCompressReference(const DrcCurve& k, const float* in, float* out, std::int32_t frames,
                          float* envelope) {
  float e = *envelope;
  for (std::int32_t i = 0; i < frames; ++i) {
    const float x = in[i];
    if (!std::isfinite(x)) {
      // No level to follow: the envelope keeps its value for the next sample.
      const float y = x * std::pow(10.0f, -e / 20.0f);
      out[i] = y > 1.0f ? 1.0f : (y < -1.0f ? -1.0f : y);
      continue;
    }
    const float level = 20.0f * std::log10(std::fabs(x) + 0.0001f);
    float g;
    if (level > k.kneeUpper) {
      g = k.threshold + (level - k.threshold) * k.invRatio;
    } else if (level < k.kneeLower) {
      g = level;
    } else {
      const float u = level - k.kneeLower;
      g = level + k.kneeCoef * u * u;
    }
    const float d = level - (k.makeUp + g);
    if (d > e) e = e * k.attack + d * k.attackRest;
    else e = e * k.release + d * k.releaseRest;
    const float y = x * std::pow(10.0f, -e / 20.0f);
    out[i] = y > 1.0f ? 1.0f : (y < -1.0f ? -1.0f : y);
  }
  *envelope = e;
}

void DrcCompressSse2(const DrcCurve& k, const float* const* in, float* const* out, std::int32_t channels,
                     std::int32_t frames, float* envelope) {
  for (std::int32_t c = 0; c < channels; c += 4)
    DrcCompressLanes<Sse4, Lanes4<Sse2Q>>(k, in + c, out + c, channels - c < 4 ? channels - c : 4, frames, envelope + c);
}

void DrcCompressWith(nvdsp::Isa isa, const DrcCurve& k, const float* const* in, float* const* out,
                     std::int32_t channels, std::int32_t frames, float* envelope) {
  if (channels < 1 || channels > 8 || frames <= 0) return;
  // The vector kernels rely on an attack at least as fast as the release (every
  // setting of the module: 2..10 ms against 100..500 ms).
  if (!nvdsp::IsaAvailable(isa) || !(k.attack <= k.release)) isa = nvdsp::Isa::kScalar;
  switch (isa) {
    case nvdsp::Isa::kAvx2: DrcCompressAvx2(k, in, out, channels, frames, envelope); break;
    case nvdsp::Isa::kSse2: DrcCompressSse2(k, in, out, channels, frames, envelope); break;
    default:
      for (std::int32_t c = 0; c < channels; ++c) DrcCompressReference(k, in[c], out[c], frames, envelope + c);
      break;
  }
}

float SignedPeakReference(const float* in, std::int32_t frames) {
  float peak = in[0];
  for (std::int32_t i = 1; i < frames; ++i) peak = in[i] > peak ? in[i] : peak;
  return peak;
}

float SignedPeak(const float* in, std::int32_t frames) {
  return g_avx2 ? SignedPeakAvx2(in, frames) : SignedPeakSse2(in, frames);
}

float SignedPeakSse2(const float* in, std::int32_t frames) {
  if (frames < 8) return SignedPeakReference(in, frames);
  // Finite samples: the maximum does not depend on the order it is taken in
  // (only the sign of a zero peak could, and the gate compares it with a threshold).
  __m128 m = _mm_loadu_ps(in);
  std::int32_t i = 4;
  for (; i + 4 <= frames; i += 4) m = _mm_max_ps(_mm_loadu_ps(in + i), m);
  m = _mm_max_ps(m, _mm_movehl_ps(m, m));
  m = _mm_max_ss(m, _mm_shuffle_ps(m, m, 1));
  float peak = _mm_cvtss_f32(m);
  for (; i < frames; ++i) peak = in[i] > peak ? in[i] : peak;
  return peak;
}

float GateRampReference(float* out, std::int32_t frames, float g, float step, float floor) {
  for (std::int32_t i = 0; i < frames; ++i) {
    g *= step;
    g = std::min(1.0f, std::max(floor, g));
    out[i] *= g;
  }
  return g;
}

float GateRamp(float* out, std::int32_t frames, float g, float step, float floor) {
  std::int32_t i = 0;
  for (; i < frames; ++i) {
    const float next = std::min(1.0f, std::max(floor, g * step));
    out[i] *= next;
    // The same bits as before: a fixed point, every later sample takes this gain.
    if (std::bit_cast<std::uint32_t>(next) == std::bit_cast<std::uint32_t>(g)) break;
    g = next;
  }
  if (i >= frames) return g;
  ++i;
  if (g == 1.0f) return g;  // x * 1 is x
  if (g_avx2) {
    ScaleAvx2(out + i, frames - i, g);
    return g;
  }
  const __m128 vg = _mm_set1_ps(g);
  for (; i + 4 <= frames; i += 4) _mm_storeu_ps(out + i, _mm_mul_ps(_mm_loadu_ps(out + i), vg));
  for (; i < frames; ++i) out[i] *= g;
  return g;
}

}  // namespace nvmod
