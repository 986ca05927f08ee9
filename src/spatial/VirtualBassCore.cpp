/*
 * Derives harmonics of the low end of a block at an eighth of the sample rate and returns them
 * alone, in an internal buffer, for the caller to mix. ProcessMono and ProcessStereo scale the
 * input into the work buffer, and Finish runs ProcessBlock on it in place: low-pass, decimate, one
 * or two feedback modulators, interpolate, clip. Cutoffs from 200 Hz up use two paths, lower ones
 * a single path. A cutoff of zero gives silence, so SetCutoff has to succeed before any bass is
 * heard; it reloads coefficients in the existing filters and clears their histories.
 */
#include "spatial/VirtualBassCore.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>
#include <numbers>

#include "platform/dsp/Primitives.h"
#include "spatial/tables/VirtualBassTaps.h"

namespace {

// Ratio of the stream rate to the generators' rate. Block lengths must be multiples of it, so that
// n / 8 is exact: 256 samples become 32.
constexpr std::int32_t kFactor = 8;

// Fourth-order elliptic high-passes (3 dB ripple, 60 dB stop band), b0..b4, a0..a4.
constexpr float kE1[10] = {0.6037051f, -2.4122121f, 3.6170156f, -2.4122121f, 0.6037051f,
                           1.0f,       -3.652076f,  5.063706f,  -3.1618564f, 0.7517251f};
constexpr float kE2[10] = {0.5778427f, -2.3074648f, 3.4592478f, -2.3074648f, 0.5778427f,
                           1.0f,       -3.550774f,  4.8187184f, -2.966234f,  0.7018009f};
constexpr float kE3[10] = {0.5356366f, -2.1360915f, 3.2009199f, -2.1360915f, 0.5356366f,
                           1.0f,       -3.3732874f, 4.4114494f, -2.6561623f, 0.6283525f};
constexpr float kE4[10] = {0.46367663f, -1.851103f, 2.774856f,   -1.851103f, 0.46367663f,
                           1.0f,        -3.051312f, 3.7256308f, -2.1603243f, 0.52174747f};
constexpr float kE5[10] = {0.47479293f, -1.8882412f, 2.8269298f, -1.8882412f, 0.47479293f,
                           1.0f,        -3.090055f,  3.8130596f, -2.2276263f, 0.53815234f};

// The band-path low-pass of the 200 Hz cutoff as it is stored (rounded).
constexpr float kBandLowPass200[10] = {0.0001274f, 0.0005096f, 0.0007644f, 0.0005096f, 0.0001274f,
                                       1.0f,       -3.4049f,   4.3855f,    -2.5289f,   0.5503f};

// Symmetric 33-tap FIRs given by their first 17 taps.
constexpr float kMainFir200[17] = {0.0015698998f, 0.0018790659f, 0.0026034713f, 0.0037911618f, 0.005461881f,
                                   0.0076038255f, 0.010172515f,  0.013091929f,  0.016257893f,  0.019543538f,
                                   0.02280648f,   0.025897287f,  0.028668607f,  0.030984383f,  0.032728486f,
                                   0.033812147f,  0.0341796875f};
constexpr float kMainFir300[17] = {0.0007496485f, 0.0011498918f, 0.001914741f, 0.0032183868f, 0.0052049067f,
                                   0.007968732f,  0.011539044f,  0.015869966f, 0.020837827f,  0.026246112f,
                                   0.03183788f,   0.037314672f,  0.042360216f, 0.046666715f,  0.049961198f,
                                   0.052029334f,  0.052734375f};
constexpr float kMainFir400[17] = {0.00051624415f, 0.00087271567f, 0.0015489489f, 0.0027297777f, 0.00458366f,
                                   0.007238142f,   0.010757676f,   0.015126776f,  0.020240989f,  0.025907356f,
                                   0.031854913f,   0.03775458f,    0.043246668f,  0.047973126f,  0.051611118f,
                                   0.053904194f,   0.0546875f};
constexpr float kInterpFir[17] = {-0.0010442163f, -0.0012335296f, -0.0015404287f, -0.001778051f, -0.001581657f,
                                  -0.00043857898f, 0.002232664f,   0.0069644907f,  0.0141054215f, 0.02369733f,
                                  0.035394713f,    0.0484497f,     0.061774027f,   0.0740733f,    0.084032655f,
                                  0.09052077f,     0.0927734375f};

// One row per cutoff. The pointers lead to coefficient sets laid out b first, then a including a0;
// bandDelay counts samples at the full stream rate.
struct Configuration {
  std::uint32_t hz;
  std::int32_t delay;
  std::int32_t bandDelay;
  const float* mainHp2;
  const float* mainHp4;
  const float* bandHp2;  // null: one path
  const float* bandHp4;
};

// The row order is shared: ConfigIndex's result also picks the output high-pass and, less two, the
// band filters and the main FIR. A new or moved row has to be matched in all of them.
constexpr Configuration kConfig[5] = {
    {100, 184, 0, kVbGenHp2At60, kVbGenHp4At100, nullptr, nullptr},
    {150, 160, 0, kVbGenHp2At60, kE1, nullptr, nullptr},
    {200, 290, 90, kVbGenHp2At40, kVbGenHp4At100, kVbGenHp2At100, kVbGenHp4At200},
    {300, 270, 90, kVbGenHp2At60, kE2, kVbGenHp2At150, kVbGenHp4At300},
    {400, 240, 90, kVbGenHp2At100, kE3, kVbGenHp2At200, kVbGenHp4At400},
};
// Must list the same cutoffs in the same order as kConfig, because ConfigIndex searches only that
// table and its index is used here too.
constexpr Configuration kConfig32k[5] = {
    {100, 104, 0, kVbGenHp2At60Low32, kVbGenHp4At100Low32, nullptr, nullptr},
    {150, 120, 0, kVbGenHp2At60Low32, kVbGenHp4At120Low32, nullptr, nullptr},
    {200, 180, 30, kVbGenHp2At60Low32, kVbGenHp4At100Low32, kVbGenHp2At100Low32, kE4},
    {300, 150, 10, kVbGenHp2At80Low32, kE5, kVbGenHp2At150Low32, kVbGenHp4At300Low32},
    {400, 140, 0, kVbGenHp2At80Low32, kE5, kVbGenHp2At200Low32, kVbGenHp4At400Low32},
};

// Exact matches only: 300 gives 3, 250 gives -1.
std::int32_t ConfigIndex(std::uint32_t hz) {
  for (std::int32_t i = 0; i < 5; ++i)
    if (kConfig[i].hz == hz) return i;
  return -1;
}

// Mirrors the half about tap 16: k = 0 fills taps 0 and 32, k = 16 writes the centre twice with
// the same value.
void Symmetric33(const float* half, float* taps) {
  for (int k = 0; k < 17; ++k) taps[k] = taps[32 - k] = half[k];
}

nvdsp::FirState* NewFir33(const float* half) {
  float taps[33];
  Symmetric33(half, taps);
  return nvdsp::FirCreate(taps, 33, nullptr);
}

constexpr std::int32_t kBuffers = 7;  // H1, H2, C, D, A, B, work
// Beyond the seven work buffers comes the band delay line, which must hold a full block written
// after the longest band delay.
constexpr std::int32_t kBlockFloats = kBuffers * CVirtualBassCore::kMaxBlock +
                                      CVirtualBassCore::kMaxBlock + CVirtualBassCore::kMaxBandDelay;

}  // namespace

// The gains restart at 1, so the first smoothed gain blends with unity. The coefficient pointers
// are kept, which lets RunGenerator clear in mid-block and carry on.
void CVirtualBassCore::Generator::Clear() {
  m = 0.0f;
  std::fill(std::begin(x), std::end(x), 0.0f);
  y = y1 = y2 = 0.0f;
  std::fill(std::begin(z), std::end(z), 0.0f);
  k = k1 = 1.0f;
}

// A scale of zero becomes 1 because the input is later divided by it.
CVirtualBassCore::CVirtualBassCore(std::uint32_t fs, std::uint32_t, std::uint32_t, float scale)
    : m_fNormaliser(scale == 0.0f ? 1.0f : scale), m_fRate(static_cast<float>(fs)) {
  m_pBlock = nvdsp::AllocFloats(kBlockFloats);
  if (m_pBlock) {
    float* p = m_pBlock;
    for (float** buf : {&m_pH1, &m_pH2, &m_pC, &m_pD, &m_pA, &m_pB, &m_pWork}) {
      *buf = p;
      p += kMaxBlock;
    }
    m_pBandLine = p;
  }
  float interp1[16];
  // A raised cosine whose (k + 1) / 17 spacing keeps the end taps above zero: they are about
  // 0.034, the middle two about 0.991, and all sixteen sum to 8.5.
  for (int k = 0; k < 16; ++k)
    interp1[k] = static_cast<float>(0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * (k + 1) / 17.0));
  m_pAntiAlias = nvdsp::IirCreate(kVbAntiAlias, 3, nullptr);
  m_pMainLowPass = nvdsp::IirCreate(kVbMainLowPass100, 4, nullptr);
  m_pMainFir[0] = NewFir33(kMainFir200);
  m_pMainFir[1] = NewFir33(kMainFir300);
  m_pMainFir[2] = NewFir33(kMainFir400);
  m_pBandLowPass = nvdsp::IirCreate(kBandLowPass200, 4, nullptr);
  m_pBandHighPass = nvdsp::IirCreate(kVbBandHighPass100, 4, nullptr);
  m_pInterpMain[0] = nvdsp::FirCreate(interp1, 16, nullptr);
  m_pInterpMain[1] = NewFir33(kInterpFir);
  m_pInterpBand[0] = nvdsp::FirCreate(interp1, 16, nullptr);
  m_pInterpBand[1] = NewFir33(kInterpFir);
  m_pOutHighPass = nvdsp::IirCreate(kVbOutHighPass100, 2, nullptr);
  m_pOutLowPass[0] = nvdsp::IirCreate(kVbOutLowPass, 4, nullptr);
  m_pOutLowPass[1] = nvdsp::IirCreate(kVbOutLowPass, 4, nullptr);
  // One missing buffer or filter makes the whole core invalid, so later code tests this flag
  // instead of each pointer.
  m_bValid = m_pBlock && m_pAntiAlias && m_pMainLowPass && m_pMainFir[0] && m_pMainFir[1] && m_pMainFir[2] &&
             m_pBandLowPass && m_pBandHighPass && m_pInterpMain[0] && m_pInterpMain[1] && m_pInterpBand[0] &&
             m_pInterpBand[1] && m_pOutHighPass && m_pOutLowPass[0] && m_pOutLowPass[1];
  m_main.Clear();
  m_band.Clear();
}

CVirtualBassCore::~CVirtualBassCore() {
  nvdsp::Free(m_pBlock);
  for (nvdsp::IirState* s : {m_pAntiAlias, m_pMainLowPass, m_pBandLowPass, m_pBandHighPass, m_pOutHighPass,
                             m_pOutLowPass[0], m_pOutLowPass[1]})
    nvdsp::IirFree(s);
  for (nvdsp::FirState* s : {m_pMainFir[0], m_pMainFir[1], m_pMainFir[2], m_pInterpMain[0], m_pInterpMain[1],
                             m_pInterpBand[0], m_pInterpBand[1]})
    nvdsp::FirFree(s);
}

bool CVirtualBassCore::IsSupportedCutoff(std::uint32_t hz) { return ConfigIndex(hz) >= 0; }

// Skipping a0 makes a2[0] the coefficient of the previous output, a2[1] the one before it.
// RunGenerator never divides by a0, so the tables must have a0 = 1. The pointers are kept, not the
// values, so the tables must outlive the generator.
void CVirtualBassCore::Bind(Generator* g, const float* hp2, const float* hp4) {
  g->b2 = hp2;
  g->a2 = hp2 + 4;  // after b0..b2 and a0
  g->b4 = hp4;
  g->a4 = hp4 + 6;  // after b0..b4 and a0
}

// Returns false before touching anything when the cutoff is unsupported or the core is invalid. It
// leaves histories alone; SetCutoff clears them afterwards.
bool CVirtualBassCore::ApplyConfiguration(std::uint32_t hz) {
  const std::int32_t i = ConfigIndex(hz);
  if (i < 0 || !m_bValid) return false;
  const Configuration& c = (m_fRate == 32000.0f ? kConfig32k : kConfig)[i];
  m_nDelay = c.delay;
  m_nBandDelay = c.bandDelay;
  Bind(&m_main, c.mainHp2, c.mainHp4);
  if (c.bandHp2) Bind(&m_band, c.bandHp2, c.bandHp4);
  // Filters of the cutoff: the orders never change, so the running states take
  // the new coefficients in place.
  if (hz < 200) nvdsp::IirSetTaps(m_pMainLowPass, hz == 100 ? kVbMainLowPass100 : kVbMainLowPass150, 4);
  // Rows 2 to 4 (200, 300, 400 Hz) map to entries 0 to 2. The main path needs no loading here, as
  // ProcessBlock picks one of three ready-made FIRs by the same offset.
  if (hz >= 200) {
    static const float* const kBandLp[3] = {kBandLowPass200, kVbBandLowPass300, kVbBandLowPass400};
    static const float* const kBandHp[3] = {kVbBandHighPass100, kVbBandHighPass150, kVbBandHighPass200};
    nvdsp::IirSetTaps(m_pBandLowPass, kBandLp[i - 2], 4);
    nvdsp::IirSetTaps(m_pBandHighPass, kBandHp[i - 2], 4);
  }
  static const float* const kOutHp[5] = {kVbOutHighPass100, kVbOutHighPass150, kVbOutHighPass200,
                                         kVbOutHighPass250, kVbOutHighPass400};
  nvdsp::IirSetTaps(m_pOutHighPass, kOutHp[i], 2);
  return true;
}

// An unsupported value keeps the old cutoff and lets the sound run on. An accepted one, even if
// unchanged, resets the core, since the old histories belong to other coefficients.
void CVirtualBassCore::SetCutoff(std::uint32_t hz) {
  if (!ApplyConfiguration(hz)) return;
  m_fCutoff = static_cast<float>(hz);
  Reset();
}

// Level 10 means unity. It is applied after the clip in Finish, so changing it needs no reset and
// it can raise the output past the clip level.
void CVirtualBassCore::SetIntensity(float level) { m_fIntensity = level * 0.1f; }

// The rate is stored first because ApplyConfiguration reads it to choose the table. Reapplying the
// cutoff then also resets the core.
std::int32_t CVirtualBassCore::SetSampleRate(std::uint32_t fs) {
  m_fRate = static_cast<float>(fs);
  SetCutoff(static_cast<std::uint32_t>(m_fCutoff));
  return 1;
}

// Keeps cutoff, intensity and coefficients. An invalid core is left alone, since some of its
// filters may be null.
void CVirtualBassCore::Reset() {
  if (!m_bValid) return;
  m_main.Clear();
  m_band.Clear();
  for (nvdsp::IirState* s : {m_pAntiAlias, m_pMainLowPass, m_pBandLowPass, m_pBandHighPass, m_pOutHighPass,
                             m_pOutLowPass[0], m_pOutLowPass[1]})
    nvdsp::IirReset(s);
  for (nvdsp::FirState* s : {m_pMainFir[0], m_pMainFir[1], m_pMainFir[2], m_pInterpMain[0], m_pInterpMain[1],
                             m_pInterpBand[0], m_pInterpBand[1]})
    nvdsp::FirReset(s);
  nvdsp::Zero(m_pBandLine, kMaxBlock + kMaxBandDelay);
  m_nPhase = 0;
}

// Each sample is multiplied by 1 + m, where m comes from the previous high-passed output y1 and
// gain k1. Multiplying a signal by a filtered copy of itself creates harmonics: a sine times
// itself gives a constant and twice its frequency. The second-order filter yields the feedback y,
// the fourth-order one the output z, and both share the input history x.
void CVirtualBassCore::RunGenerator(Generator* g, const float* in, float* out, std::int32_t n, float alpha,
                                    GainLaw law) {
  const float* b2 = g->b2;
  const float* a2 = g->a2;
  const float* b4 = g->b4;
  const float* a4 = g->a4;
  for (std::int32_t i = 0; i < n; ++i) {
    const float s = in[i];
    // The modulation stays within [-1, 1]: unbounded, the feedback grows
    // without limit on loud input.
    g->m = std::clamp(alpha * g->y1 * g->k1, -1.0f, 1.0f);
    // With m in [-1, 1] the sample is scaled by 0 to 2: s = 0.5 and m = 0.4 give 0.7.
    g->x[0] = s * g->m + s;
    g->y = b2[0] * g->x[0] + b2[1] * g->x[1] + b2[2] * g->x[2] - a2[0] * g->y1 - a2[1] * g->y2;
    const float z = b4[0] * g->x[0] + b4[1] * g->x[1] + b4[2] * g->x[2] + b4[3] * g->x[3] + b4[4] * g->x[4] -
                    a4[0] * g->z[1] - a4[1] * g->z[2] - a4[2] * g->z[3] - a4[3] * g->z[4];
    g->z[0] = z;
    if (law == GainLaw::Fixed) {
      g->k = 3.0f;
    } else {
      // Both curves lift quiet signals and ease off on loud ones: Agc runs from about 4.73 at q =
      // 0 towards 0.85, Band from about 4.62 towards 0.96. For q >= 0 the denominators stay
      // positive.
      const float q = z * z;
      const float r = law == GainLaw::Agc
                          ? (3.8500483f * q * q + 1.5598775f * q + 0.013403899f) /
                                (4.5366135f * q * q + 0.7820628f * q + 0.002836626f)
                          : (4325.457f * q * q + 380.854f * q + 0.023552872f) /
                                (4493.822f * q * q + 140.19359f * q + 0.00510208f);
      // Nine tenths of the new gain and one tenth of the last: from 1.0 with r = 4.725 the gain is
      // already about 4.35.
      g->k = 0.9f * r + 0.10000002f * g->k1;
    }
    const float o = g->k * z;
    // Tested before the histories move, so a bad value never enters them. This sample becomes
    // silence and the next starts from rest.
    if (!std::isfinite(o) || !std::isfinite(g->y)) {
      g->Clear();
      out[i] = 0.0f;
      continue;
    }
    out[i] = o;
    // Runs from the oldest slot down; counting upwards would copy the newest value into every
    // slot.
    for (int j = 4; j > 0; --j) {
      g->x[j] = g->x[j - 1];
      g->z[j] = g->z[j - 1];
    }
    g->y2 = g->y1;
    g->y1 = g->y;
    g->k1 = g->k;
  }
}

// Works in place on x. The callers have already checked that n is a multiple of 8 and at most
// kMaxBlock.
void CVirtualBassCore::ProcessBlock(float* x, std::int32_t n) {
  m_nBlockLen = n;
  m_nLowLen = n / kFactor;
  const std::int32_t n8 = m_nLowLen;
  const float cutoff = m_fCutoff;
  std::int32_t len = 0;
  // A non-finite sample would stay in every filter history: it counts as silence.
  for (std::int32_t i = 0; i < n; ++i)
    if (!std::isfinite(x[i])) x[i] = 0.0f;
  nvdsp::Iir(x, m_pB, n, m_pAntiAlias);
  nvdsp::SampleDown(m_pB, n, m_pA, &len, kFactor, &m_nPhase);
  const bool twoPaths = cutoff >= 200.0f;
  const std::int32_t row = ConfigIndex(static_cast<std::uint32_t>(cutoff));
  if (twoPaths) {
    // The main path writes to B because the band path still needs the decimated signal in A. Once
    // H1 is made B is free again, and A may be overwritten by the band high-pass.
    nvdsp::Fir(m_pA, m_pB, n8, m_pMainFir[row - 2]);
    RunGenerator(&m_main, m_pB, m_pH1, n8, 0.7f, GainLaw::Agc);
    nvdsp::Iir(m_pA, m_pB, n8, m_pBandLowPass);
    nvdsp::Iir(m_pB, m_pA, n8, m_pBandHighPass);
    RunGenerator(&m_band, m_pA, m_pH2, n8, 0.3f, GainLaw::Band);
  } else {
    nvdsp::Iir(m_pA, m_pB, n8, m_pMainLowPass);
    RunGenerator(&m_main, m_pB, m_pH1, n8, 0.3f, GainLaw::Fixed);
  }
  nvdsp::SampleUp(m_pH1, n8, m_pC, &len, kFactor, &m_nPhase);
  nvdsp::Fir(m_pC, m_pC, n, m_pInterpMain[0]);
  nvdsp::Fir(m_pC, m_pC, n, m_pInterpMain[1]);
  if (twoPaths) {
    nvdsp::SampleUp(m_pH2, n8, m_pD, &len, kFactor, &m_nPhase);
    nvdsp::Fir(m_pD, m_pD, n, m_pInterpBand[0]);
    nvdsp::Fir(m_pD, m_pD, n, m_pInterpBand[1]);
  }
  // Strictly above 200: the 200 Hz setting has two paths but skips these filters. The two
  // low-passes are separate states because each path needs its own history.
  if (cutoff > 200.0f) {
    nvdsp::Iir(m_pC, m_pC, n, m_pOutHighPass);
    nvdsp::Iir(m_pC, m_pC, n, m_pOutLowPass[0]);
    nvdsp::Iir(m_pD, m_pD, n, m_pOutLowPass[1]);
  }
  float g = 2.4f;
  if (m_fRate == 32000.0f) g = cutoff == 300.0f ? 4.0f : 3.0f;
  bool finite = true;
  if (twoPaths) {
    // The band path lags by the band delay: the tail of the last block first.
    const std::int32_t bd = m_nBandDelay;
    // With n = 256 and a delay of 90, this block lands at 90 to 345, the sum reads 0 to 255 (the
    // last block's 90-sample tail first), and 256 to 345 move to the front. When n is below the
    // delay, source and target overlap, hence memmove.
    std::memcpy(m_pBandLine + bd, m_pD, sizeof(float) * n);
    for (std::int32_t i = 0; i < n; ++i) x[i] = (0.9f * m_pC[i] + m_pBandLine[i]) * g;
    std::memmove(m_pBandLine, m_pBandLine + n, sizeof(float) * bd);
  } else {
    for (std::int32_t i = 0; i < n; ++i) x[i] = m_pC[i] + m_pC[i];
  }
  for (std::int32_t i = 0; i < n; ++i) {
    // Checked before the clamp, which would turn an infinity into an ordinary 1.0 and hide the
    // failure.
    if (!std::isfinite(x[i])) finite = false;
    x[i] = std::clamp(x[i], -1.0f, 1.0f) * 1.6f;
  }
  if (!finite) {
    // A state went non-finite all the same: start again from rest.
    nvdsp::Zero(x, n);
    Reset();
  }
}

// Undoes the division by the normaliser but not the one by preGain, which only sets how hard the
// generators are driven. The result stays in the work buffer, so the next call overwrites it.
float* CVirtualBassCore::Finish(std::int32_t n, float preGain) {
  nvdsp::DivCInPlace(preGain, m_pWork, n);
  ProcessBlock(m_pWork, n);
  nvdsp::MulCInPlace(m_fIntensity * m_fNormaliser, m_pWork, n);
  return m_pWork;
}

float* CVirtualBassCore::ProcessMono(const float* in, std::int32_t n) {
  if (!m_pWork) return nullptr;
  // Refused blocks return zeros: n = 100 gives 100 of them, while an n above kMaxBlock gives only
  // kMaxBlock.
  if (!m_bValid || m_fCutoff == 0.0f || n <= 0 || n > kMaxBlock || n % kFactor != 0) {
    nvdsp::Zero(m_pWork, std::clamp(n, 0, kMaxBlock));
    return m_pWork;
  }
  nvdsp::DivC(in, m_fNormaliser, m_pWork, n);
  return Finish(n, m_fCutoff == 100.0f ? 1.5f : (m_fCutoff == 150.0f ? 1.6f : 2.0f));
}

float* CVirtualBassCore::ProcessStereo(const float* left, const float* right, std::int32_t n) {
  if (!m_pWork) return nullptr;
  if (!m_bValid || m_fCutoff == 0.0f || n <= 0 || n > kMaxBlock || n % kFactor != 0) {
    nvdsp::Zero(m_pWork, std::clamp(n, 0, kMaxBlock));
    return m_pWork;
  }
  nvdsp::Add(left, right, m_pWork, n);
  nvdsp::DivCInPlace(m_fNormaliser, m_pWork, n);
  // Each divisor is twice the mono one, which offsets the sum of two channels: equal left and
  // right at 100 Hz give 2L / 3 = L / 1.5, the same drive as mono.
  return Finish(n, m_fCutoff == 100.0f ? 3.0f : (m_fCutoff == 150.0f ? 3.2f : 4.0f));
}
