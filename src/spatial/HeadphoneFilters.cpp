#include "spatial/HeadphoneFilters.h"

#include <atomic>
#include <cmath>
#include <complex>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#include "platform/dsp/Fft.h"
#include "platform/dsp/Primitives.h"
#include "spatial/tables/KemarHrir.h"

namespace nvspatial {

namespace {

constexpr double kRate = 44100.0;
constexpr double kPi = 3.14159265358979323846;
constexpr int kHrirTaps = kKemarTaps44;
constexpr int kTails = kHeadphoneRooms * 4;
// The factor the convolution's output multiplication by 2.0 undoes.
constexpr double kOutputHalf = 0.5;
// Level calibration: with the diffuse-field equalised responses, the early reflections and
// the late tail of the smallest room raise a programme by about 1 dB over its direct sound,
// and the module's output gain of 1.2 by 1.6 dB more.
constexpr double kRoomAndOutputDb = -2.5;

// Tail lengths by room size 1..3 (rows) and angle group (columns; the last is index 31).
constexpr int kTailLength[kHeadphoneRooms][4] = {
    {3072, 3072, 3072, 6144}, {3072, 5120, 5120, 6144}, {7168, 7168, 7168, 6144}};

// The acoustics of the three room sizes.
struct Room {
  double rt60;          // broadband decay time of the late reverberation, s
  double hfRatio;       // decay time above the split frequency, relative to rt60
  double drrDb;         // direct-to-late-reverberation energy ratio, dB
  double spread;        // scale of the early-reflection delays
  double reflectivity;  // amplitude of the first early reflection before its distance loss
};
constexpr Room kRooms[kHeadphoneRooms] = {
    {0.12, 0.6, 10.0, 0.55, 0.50}, {0.20, 0.6, 7.0, 0.80, 0.60}, {0.28, 0.6, 4.0, 1.10, 0.70}};

// Early reflections at spread 1: arrival after the direct sound (ms); their directions turn
// with the source by a fixed offset (degrees).
constexpr int kReflections = 8;
constexpr double kReflectionMs[kReflections] = {2.3, 3.7, 5.1, 6.6, 8.2, 10.1, 12.0, 14.2};
constexpr double kReflectionOffset[kReflections] = {0.0, 62.0, -48.0, 135.0, -118.0, 25.0, 180.0, -77.0};
constexpr double kReflectionSign[kReflections] = {1, -1, 1, 1, -1, 1, -1, 1};
constexpr double kSourceDistance = 1.5;  // m, the direct path
constexpr double kSpeedOfSound = 343.0;

// Late reverberation: twelve uncorrelated noise sources, every 30 degrees from 15.
constexpr int kDiffuseSources = 12;
constexpr double kSplitHz = 3000.0;
constexpr int kTailFadeIn = 128;
constexpr int kTailFadeOut = 256;

// Crosstalk cancellation: the band it works in, its regularisation and design FFT.
constexpr int kCtcOrder = 10;
constexpr int kCtcFft = 1 << kCtcOrder;
constexpr double kCtcLowHz = 200.0;
constexpr double kCtcHighHz = 8000.0;
constexpr double kCtcRegularisation = 0.02;
constexpr int kCtcTaper = 32;

// Deterministic uniform noise of unit variance (splitmix64).
class CNoise {
 public:
  explicit CNoise(std::uint64_t seed) : m_s(seed) {}
  double Next() {
    std::uint64_t z = (m_s += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    z ^= z >> 31;
    const double u = static_cast<double>(z >> 11) * (1.0 / 9007199254740992.0);  // [0, 1)
    return (2.0 * u - 1.0) * 1.7320508075688772;
  }

 private:
  std::uint64_t m_s;
};

double WrapDegrees(double az) {
  while (az > 180.0) az -= 360.0;
  while (az <= -180.0) az += 360.0;
  return az;
}

// One ear's measured response to a source at `az` degrees (any value; 0 ahead, positive to
// the right), interpolated linearly between the 5-degree measurements of the onset-aligned set.
void EarResponse(double az, bool leftEar, double* h) {
  az = WrapDegrees(az);
  const bool right = az >= 0.0;
  const double a = std::fabs(az);
  // For a source on the right the right ear is near; on the left the ears exchange.
  const bool nearEar = right ? !leftEar : leftEar;
  int i0 = static_cast<int>(a / 5.0);
  if (i0 >= kKemarCount44 - 1) i0 = kKemarCount44 - 2;
  const double f = a / 5.0 - i0;
  const auto& r0 = kKemarHrir44[i0];
  const auto& r1 = kKemarHrir44[i0 + 1];
  const std::int16_t* t0 = nearEar ? r0.nearEar : r0.farEar;
  const std::int16_t* t1 = nearEar ? r1.nearEar : r1.farEar;
  for (int k = 0; k < kHrirTaps; ++k) h[k] = ((1.0 - f) * t0[k] + f * t1[k]) / 32768.0;
}

// Mean power response over 100 Hz .. 4 kHz (64 frequencies evenly spaced on a log scale).
double VoicePower(const double* h, int n) {
  double sum = 0.0;
  for (int i = 0; i < 64; ++i) {
    const double f = 100.0 * std::pow(40.0, i / 63.0);
    std::complex<double> acc = 0.0;
    for (int k = 0; k < n; ++k) acc += h[k] * std::polar(1.0, -2.0 * kPi * f * k / kRate);
    sum += std::norm(acc);
  }
  return sum / 64.0;
}

// Front and surround angles of a filter index.
bool IndexLayout(int index, double* front, double* surround) {
  const int group = HeadphoneIndexGroup(index);
  static constexpr double kSurround[4] = {110.0, 120.0, 135.0, 100.0};
  if (group < 0) return false;
  *front = index;
  *surround = kSurround[group];
  return true;
}

int IndexSlot(int index) {
  for (int i = 0; i < kHeadphoneIndexCount; ++i)
    if (kHeadphoneIndices[i] == index) return i;
  return -1;
}

// Unpacks a Perm spectrum of n points into n/2 + 1 complex bins.
void Unpack(const float* perm, int n, std::complex<double>* bins) {
  bins[0] = perm[0];
  bins[n / 2] = perm[1];
  for (int k = 1; k < n / 2; ++k) bins[k] = {perm[2 * k], perm[2 * k + 1]};
}
void Pack(const std::complex<double>* bins, int n, float* perm) {
  perm[0] = static_cast<float>(bins[0].real());
  perm[1] = static_cast<float>(bins[n / 2].real());
  for (int k = 1; k < n / 2; ++k) {
    perm[2 * k] = static_cast<float>(bins[k].real());
    perm[2 * k + 1] = static_cast<float>(bins[k].imag());
  }
}

// One source's two ear responses of kHeadphoneHeadTaps taps into left and right: the direct
// sound at gain g0, then the room's early reflections.
void BuildSourceHead(const Room& room, double g0, double az, float* left, float* right) {
  std::vector<double> acc[2] = {std::vector<double>(kHeadphoneHeadTaps, 0.0),
                                std::vector<double>(kHeadphoneHeadTaps, 0.0)};
  double h[kHrirTaps];
  auto add = [&](double dir, int delay, double gain) {
    for (int e = 0; e < 2; ++e) {
      EarResponse(dir, e == 0, h);
      for (int k = 0; k < kHrirTaps && delay + k < kHeadphoneHeadTaps; ++k) acc[e][delay + k] += gain * h[k];
    }
  };
  add(az, 0, g0);
  // A source on the left sees the mirror image of the pattern a source on the right sees; the
  // centre hears each reflection from both sides at half power.
  const double side = az < 0.0 ? -1.0 : 1.0;
  for (int r = 0; r < kReflections; ++r) {
    const double t = kReflectionMs[r] * room.spread * 1e-3;
    const int delay = static_cast<int>(std::lround(t * kRate));
    const double gain = g0 * room.reflectivity * kReflectionSign[r] * kSourceDistance /
                        (kSourceDistance + kSpeedOfSound * t);
    const double dir = side * (std::fabs(az) + kReflectionOffset[r]);
    if (az == 0.0) {
      add(dir, delay, gain * std::sqrt(0.5));
      add(-dir, delay, gain * std::sqrt(0.5));
    } else {
      add(dir, delay, gain);
    }
  }
  for (int k = 0; k < kHeadphoneHeadTaps; ++k) {
    left[k] = static_cast<float>(kOutputHalf * acc[0][k]);
    right[k] = static_cast<float>(kOutputHalf * acc[1][k]);
  }
}

// The diffuse late-reverberation noise pair of one room: kHeadphoneTailMaxTaps samples per
// ear of unit mean power, split into the bands below (lo) and above (hi) kSplitHz.
bool BuildDiffusePair(int roomSlot, std::vector<double>* lo, std::vector<double>* hi) {
  constexpr int order = 14;
  constexpr int n = 1 << order;
  constexpr int skip = kHrirTaps;  // the build-up of the convolution
  constexpr int len = kHeadphoneTailMaxTaps + skip;
  nvdsp::RfftPlan* plan = nvdsp::RfftPlanCreate(order, nvdsp::RfftScale::kInverseByN);
  float* x = nvdsp::AllocFloats(n);
  float* hs = nvdsp::AllocFloats(n);
  float* acc[2] = {nvdsp::AllocFloats(n), nvdsp::AllocFloats(n)};
  const bool ok = plan && x && hs && acc[0] && acc[1];
  if (ok) {
    double h[kHrirTaps];
    for (int s = 0; s < kDiffuseSources; ++s) {
      CNoise noise(0x5EED0000ull + 977ull * static_cast<std::uint64_t>(roomSlot) + 31ull * s);
      std::memset(x, 0, sizeof(float) * n);
      for (int i = 0; i < len; ++i) x[i] = static_cast<float>(noise.Next());
      nvdsp::RfftForwardPerm(plan, x, nullptr);
      const double dir = -165.0 + 30.0 * s;
      for (int e = 0; e < 2; ++e) {
        EarResponse(dir, e == 0, h);
        std::memset(hs, 0, sizeof(float) * n);
        for (int k = 0; k < kHrirTaps; ++k) hs[k] = static_cast<float>(h[k]);
        nvdsp::RfftForwardPerm(plan, hs, nullptr);
        nvdsp::MulPerm(hs, x, hs, n);
        nvdsp::AddInPlace(hs, acc[e], n);
      }
    }
    double power = 0.0;
    for (int e = 0; e < 2; ++e) {
      nvdsp::RfftInversePerm(plan, acc[e], nullptr);
      for (int i = 0; i < kHeadphoneTailMaxTaps; ++i) power += static_cast<double>(acc[e][skip + i]) * acc[e][skip + i];
    }
    const double norm = 1.0 / std::sqrt(power / (2.0 * kHeadphoneTailMaxTaps));
    const double a = std::exp(-2.0 * kPi * kSplitHz / kRate);
    for (int e = 0; e < 2; ++e) {
      lo[e].assign(kHeadphoneTailMaxTaps, 0.0);
      hi[e].assign(kHeadphoneTailMaxTaps, 0.0);
      double y = 0.0;
      for (int i = 0; i < kHeadphoneTailMaxTaps; ++i) {
        const double v = norm * acc[e][skip + i];
        y = (1.0 - a) * v + a * y;
        lo[e][i] = y;
        hi[e][i] = v - y;
      }
    }
  }
  nvdsp::RfftPlanFree(plan);
  nvdsp::Free(x);
  nvdsp::Free(hs);
  nvdsp::Free(acc[0]);
  nvdsp::Free(acc[1]);
  return ok;
}

// Regularised 1 / x.
std::complex<double> Inverse(std::complex<double> x, double beta) { return std::conj(x) / (std::norm(x) + beta); }

// Band weight of the crosstalk cancellation: 1 inside kCtcLowHz .. kCtcHighHz, falling to 0
// an octave outside with a raised cosine.
double CtcWeight(double f) {
  auto edge = [](double octaves) { return octaves >= 1.0 ? 0.0 : 0.5 + 0.5 * std::cos(kPi * octaves); };
  if (f < kCtcLowHz) return f <= 0.0 ? 0.0 : edge(std::log2(kCtcLowHz / f));
  if (f > kCtcHighHz) return edge(std::log2(f / kCtcHighHz));
  return 1.0;
}

}  // namespace

int HeadphoneIndexGroup(int index) {
  switch (index) {
    case 24: case 29: case 34: case 39: return 0;
    case 25: case 30: case 35: case 40: return 1;
    case 27: case 32: case 37: case 42: return 2;
    case 31: return 3;
    default: return -1;
  }
}

int HeadphoneTailLength(int room, int group) {
  if (room < 1 || room > kHeadphoneRooms || group < 0 || group > 3) return 0;
  return kTailLength[room - 1][group];
}

CHeadphoneFilterBank::~CHeadphoneFilterBank() {
  nvdsp::Free(m_pHead);
  nvdsp::Free(m_pTail);
}

const float* CHeadphoneFilterBank::Head(int room, int index) const {
  const int slot = IndexSlot(index);
  if (room < 1 || room > kHeadphoneRooms || slot < 0 || !m_pHead) return nullptr;
  const std::size_t table = static_cast<std::size_t>(room - 1) * kHeadphoneIndexCount + slot;
  return m_pHead + table * kHeadphoneHeadFilters * kHeadphoneHeadTaps;
}

const float* CHeadphoneFilterBank::Tail(int room, int index, int* length) const {
  const int group = HeadphoneIndexGroup(index);
  *length = 0;
  if (room < 1 || room > kHeadphoneRooms || group < 0 || !m_pTail) return nullptr;
  *length = kTailLength[room - 1][group];
  return m_pTail + m_nTailOffset[room - 1][group];
}

bool CHeadphoneFilterBank::Ctc(int angle, const float** a, const float** b) const {
  for (int i = 0; i < kHeadphoneCtcCount; ++i) {
    if (kHeadphoneCtcAngles[i] != angle) continue;
    *a = m_fCtc[i][0];
    *b = m_fCtc[i][1];
    return true;
  }
  return false;
}

bool CHeadphoneFilterBank::Build() {
  // Direct-sound gain: a voice on both loudspeakers of a 30-degree front pair keeps its level
  // in the direct sound; kRoomAndOutputDb takes back what the room and the output gain add.
  double nearEar[kHrirTaps], farEar[kHrirTaps], pair[kHrirTaps];
  EarResponse(30.0, false, nearEar);
  EarResponse(30.0, true, farEar);
  for (int k = 0; k < kHrirTaps; ++k) pair[k] = nearEar[k] + farEar[k];
  const double g0 = std::pow(10.0, kRoomAndOutputDb / 20.0) / std::sqrt(VoicePower(pair, kHrirTaps));
  double directEnergy = 0.0;
  for (int k = 0; k < kHrirTaps; ++k) directEnergy += 0.5 * g0 * g0 * (nearEar[k] * nearEar[k] + farEar[k] * farEar[k]);

  const std::int32_t headFloats = kHeadphoneRooms * kHeadphoneIndexCount * kHeadphoneHeadFilters * kHeadphoneHeadTaps;
  std::int32_t tailFloats = 0;
  for (int r = 0; r < kHeadphoneRooms; ++r)
    for (int g = 0; g < 4; ++g) {
      m_nTailOffset[r][g] = tailFloats;
      tailFloats += 2 * kTailLength[r][g];
    }
  m_pHead = nvdsp::AllocFloats(headFloats);
  m_pTail = nvdsp::AllocFloats(tailFloats);
  if (!m_pHead || !m_pTail) return false;

  for (int r = 0; r < kHeadphoneRooms; ++r) {
    for (int index : kHeadphoneIndices) {
      double front = 0.0, surround = 0.0;
      IndexLayout(index, &front, &surround);
      const double az[5] = {-front, front, 0.0, -surround, surround};
      float* table = const_cast<float*>(Head(r + 1, index));
      for (int v = 0; v < 5; ++v)
        BuildSourceHead(kRooms[r], g0, az[v], table + (2 * v) * kHeadphoneHeadTaps,
                        table + (2 * v + 1) * kHeadphoneHeadTaps);
    }
  }

  for (int r = 0; r < kHeadphoneRooms; ++r) {
    std::vector<double> lo[2], hi[2];
    if (!BuildDiffusePair(r, lo, hi)) return false;
    const Room& room = kRooms[r];
    // Level at the start of the tail: the late energy of an endless decay is directEnergy
    // lowered by the room's ratio.
    const double late = directEnergy * std::pow(10.0, -room.drrDb / 10.0);
    const double decay = 6.907755 / (room.rt60 * kRate);  // amplitude: -60 dB over rt60
    const double decayHf = decay / room.hfRatio;
    const double level = std::sqrt(late * 2.0 * decay);
    for (int g = 0; g < 4; ++g) {
      const int len = kTailLength[r][g];
      float* tail = m_pTail + m_nTailOffset[r][g];
      for (int e = 0; e < 2; ++e) {
        for (int j = 0; j < len; ++j) {
          double w = 1.0;
          if (j < kTailFadeIn) w = 0.5 - 0.5 * std::cos(kPi * (j + 0.5) / kTailFadeIn);
          if (j >= len - kTailFadeOut) w *= 0.5 + 0.5 * std::cos(kPi * (j - (len - kTailFadeOut) + 0.5) / kTailFadeOut);
          const double v = std::exp(-decay * j) * lo[e][j] + std::exp(-decayHf * j) * hi[e][j];
          tail[e * len + j] = static_cast<float>(kOutputHalf * level * w * v);
        }
      }
    }
  }

  // Crosstalk pairs: with the relative crosstalk C = Hc / Hi of loudspeakers at +-angle, the
  // sum filter is 1 / (1 + C) and the difference filter 1 / (1 - C); A and B are their half sum
  // and half difference.
  nvdsp::RfftPlan* plan = nvdsp::RfftPlanCreate(kCtcOrder, nvdsp::RfftScale::kInverseByN);
  float* buf = nvdsp::AllocFloats(kCtcFft);
  const bool ok = plan && buf;
  if (ok) {
    std::vector<std::complex<double>> hi(kCtcFft / 2 + 1), hc(kCtcFft / 2 + 1), ss(kCtcFft / 2 + 1),
        sd(kCtcFft / 2 + 1);
    auto spectrum = [&](const double* h, std::vector<std::complex<double>>& out) {
      std::memset(buf, 0, sizeof(float) * kCtcFft);
      for (int k = 0; k < kHrirTaps; ++k) buf[k] = static_cast<float>(h[k]);
      nvdsp::RfftForwardPerm(plan, buf, nullptr);
      Unpack(buf, kCtcFft, out.data());
    };
    for (int i = 0; i < kHeadphoneCtcCount; ++i) {
      double ipsi[kHrirTaps], contra[kHrirTaps];
      EarResponse(kHeadphoneCtcAngles[i], false, ipsi);
      EarResponse(kHeadphoneCtcAngles[i], true, contra);
      spectrum(ipsi, hi);
      spectrum(contra, hc);
      for (int k = 0; k <= kCtcFft / 2; ++k) {
        const double f = k * kRate / kCtcFft;
        const std::complex<double> c = CtcWeight(f) * hc[k] * Inverse(hi[k], 1e-3 * std::norm(hi[k]) + 1e-6);
        const std::complex<double> delay = std::polar(1.0, -2.0 * kPi * k * kHeadphoneCtcDelay / kCtcFft);
        ss[k] = delay * Inverse(1.0 + c, kCtcRegularisation * CtcWeight(f));
        sd[k] = delay * Inverse(1.0 - c, kCtcRegularisation * CtcWeight(f));
        if (CtcWeight(f) == 0.0) ss[k] = sd[k] = delay;
      }
      float s[kHeadphoneCtcTaps], d[kHeadphoneCtcTaps];
      for (int pass = 0; pass < 2; ++pass) {
        Pack(pass == 0 ? ss.data() : sd.data(), kCtcFft, buf);
        nvdsp::RfftInversePerm(plan, buf, nullptr);
        float* dst = pass == 0 ? s : d;
        for (int k = 0; k < kHeadphoneCtcTaps; ++k) {
          double w = 1.0;
          if (k < kCtcTaper) w = 0.5 - 0.5 * std::cos(kPi * (k + 0.5) / kCtcTaper);
          if (k >= kHeadphoneCtcTaps - kCtcTaper)
            w = 0.5 - 0.5 * std::cos(kPi * (kHeadphoneCtcTaps - k - 0.5) / kCtcTaper);
          dst[k] = static_cast<float>(w * buf[k]);
        }
      }
      for (int k = 0; k < kHeadphoneCtcTaps; ++k) {
        m_fCtc[i][0][k] = 0.5f * (s[k] + d[k]);
        m_fCtc[i][1][k] = 0.5f * (s[k] - d[k]);
      }
    }
  }
  nvdsp::RfftPlanFree(plan);
  nvdsp::Free(buf);
  return ok;
}

namespace {

// Owns the bank until the module unloads.
struct BankHolder {
  std::atomic<CHeadphoneFilterBank*> bank{nullptr};
  std::mutex lock;
  ~BankHolder() { delete bank.load(); }
};
BankHolder g_bank;

}  // namespace

const CHeadphoneFilterBank* HeadphoneFilterBank() {
  CHeadphoneFilterBank* b = g_bank.bank.load(std::memory_order_acquire);
  if (b) return b;
  std::lock_guard<std::mutex> guard(g_bank.lock);
  b = g_bank.bank.load(std::memory_order_relaxed);
  if (b) return b;
  b = new (std::nothrow) CHeadphoneFilterBank();
  if (!b) return nullptr;
  if (!b->Build()) {
    delete b;
    return nullptr;
  }
  g_bank.bank.store(b, std::memory_order_release);
  return b;
}

}  // namespace nvspatial
