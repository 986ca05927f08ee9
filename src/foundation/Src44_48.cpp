#include "foundation/Src44_48.h"

#include <emmintrin.h>
#include <xmmintrin.h>

#include <cstring>

#include "foundation/tables/SRCTables.h"
#include "platform/dsp/Cpu.h"
#include "platform/dsp/Primitives.h"

void Src44_48DotLanes8Avx2(bool down, int count, const float* const* frames, const float* const* rows,
                           float (*out)[8]);
void Src44_48DotLanes4Avx2(bool down, int count, const float* const* frames, const float* const* rows,
                           float (*out)[8]);
void Src44_48UpOutputs8Avx2(const float* x, const int* pos, const float* rowsT, float* out);

namespace {

constexpr int kLanes = 8;

// kOut outputs of every channel at once (independent sums, so they overlap in the pipeline):
// out[k][c] = sum over t of x[c][-t] * rows[k][t], t in order, where frame f of channel c is
// lanes[f * 8 + c] and frames[k] points at the output's newest frame.
template <int kTaps, int kOut, int kGroups>
inline void DotLanes(const float* const* frames, const float* const* rows, float (*out)[kLanes]) {
  __m128 acc[kOut][kGroups];
  for (int k = 0; k < kOut; ++k)
    for (int g = 0; g < kGroups; ++g) acc[k][g] = _mm_setzero_ps();
  for (int t = 0; t < kTaps; ++t) {
    for (int k = 0; k < kOut; ++k) {
      const __m128 r = _mm_set1_ps(rows[k][t]);
      for (int g = 0; g < kGroups; ++g)
        acc[k][g] = _mm_add_ps(acc[k][g], _mm_mul_ps(_mm_load_ps(frames[k] - t * kLanes + 4 * g), r));
    }
  }
  for (int k = 0; k < kOut; ++k)
    for (int g = 0; g < kGroups; ++g) _mm_store_ps(out[k] + 4 * g, acc[k][g]);
}

template <int kTaps>
void DotLanesAny(int count, int groups, const float* const* frames, const float* const* rows, float (*out)[kLanes]) {
  if (groups == 1) {
    if (count == 4) return DotLanes<kTaps, 4, 1>(frames, rows, out);
    for (int k = 0; k < count; ++k) DotLanes<kTaps, 1, 1>(frames + k, rows + k, out + k);
  } else {
    if (count == 4) return DotLanes<kTaps, 4, 2>(frames, rows, out);
    for (int k = 0; k < count; ++k) DotLanes<kTaps, 1, 2>(frames + k, rows + k, out + k);
  }
}

template <class Tables, bool kDown>
constexpr Tables BuildTables() {
  constexpr int phases = kDown ? 147 : 160;
  constexpr int step = kDown ? 13 : 147;
  constexpr int taps = kDown ? nvsrc::kPoly147Taps : nvsrc::kPoly160Taps;
  constexpr int stride = Tables::kStride;
  Tables t{};
  for (int i = 0; i < stride; ++i) {
    const int p = (step * i) % phases;
    for (int k = 0; k < taps; ++k) t.rows[k * stride + i] = kDown ? nvsrc::kPoly147[p][k] : nvsrc::kPoly160[p][k];
    if (i < phases) t.groups[p].seq = static_cast<std::uint8_t>(i);
  }
  for (int first = 0; first < phases; ++first) {
    int p = first, d = 0;
    for (int k = 0; k < 8; ++k) {
      t.groups[first].offset[k] = static_cast<std::uint8_t>(d);
      p += step;
      if (kDown) ++d;
      if (p >= phases) {
        p -= phases;
        ++d;
      }
    }
    t.groups[first].advance = static_cast<std::uint8_t>(d);
    t.groups[first].next = static_cast<std::uint8_t>(p);
  }
  return t;
}

static_assert(Src44_48DownTables::kStride == kSrc44_48DownStride && Src44_48UpTables::kStride == kSrc44_48UpStride);

// The AVX2 kernels read a group's eight outputs from two loads: output k's newest frame is
// k frames after the first output's, or one more (down) or one fewer (up), and once one
// output is off by one, so are all after it (the eight-channel kernel walks each half of a
// group as one such step).
template <class Tables, int kOther>
constexpr bool GroupsSpanTwoLoads(const Tables& t) {
  for (const Src44_48Group& g : t.groups)
    for (int k = 0; k < 8; ++k) {
      if (g.offset[k] != k && g.offset[k] != k + kOther) return false;
      if (k > 0 && g.offset[k - 1] != k - 1 && g.offset[k] == k) return false;
    }
  return true;
}

}  // namespace

constinit const Src44_48DownTables kSrc44_48Down = BuildTables<Src44_48DownTables, true>();
constinit const Src44_48UpTables kSrc44_48Up = BuildTables<Src44_48UpTables, false>();
static_assert(GroupsSpanTwoLoads<Src44_48DownTables, 1>(BuildTables<Src44_48DownTables, true>()));
static_assert(GroupsSpanTwoLoads<Src44_48UpTables, -1>(BuildTables<Src44_48UpTables, false>()));

CSrc44_48::CSrc44_48() : CSrcPolyphase(44100, kHistory), m_bAvx2Lanes(nvdsp::IsaAvailable(nvdsp::Isa::kAvx2)) {}

void CSrc44_48::UseAvx2Lanes(bool on) { m_bAvx2Lanes = on && nvdsp::IsaAvailable(nvdsp::Isa::kAvx2); }

CSrc44_48::~CSrc44_48() {
  nvdsp::Free(m_pLanes);
}

bool CSrc44_48::Init(std::uint8_t direction, std::int32_t len, float* out[kMaxChannels]) {
  nvdsp::Free(m_pLanes);
  m_pLanes = nullptr;
  m_pGroupRows = nullptr;
  m_groups = nullptr;
  if (!CSrcPolyphase::Init(direction, len, out)) return false;
  const std::int64_t floats = (m_nInCapacity + kHistory) * kLanes;
  if (floats <= 0x7FFFFFFF) m_pLanes = nvdsp::AllocFloats(static_cast<std::int32_t>(floats));
  // Lanes without a channel stay silent: they are cleared here once, not in every block.
  if (m_pLanes != nullptr) std::memset(m_pLanes, 0, static_cast<std::size_t>(floats) * sizeof(float));
  if (nvdsp::IsaAvailable(nvdsp::Isa::kAvx2)) {
    m_pGroupRows = direction == 0 ? kSrc44_48Down.rows : kSrc44_48Up.rows;
    m_groups = direction == 0 ? kSrc44_48Down.groups : kSrc44_48Up.groups;
  }
  return true;
}

std::int32_t CSrc44_48::Process(std::int32_t n) {
  if (m_bAvx2Lanes && m_nDirection == 1 && m_nChannels <= 4 && m_pGroupRows != nullptr) return ProcessUpByOutputs(n);
  return m_pLanes != nullptr ? ProcessLanes(n) : ProcessScalar(n);
}

std::int32_t CSrc44_48::ProcessUpByOutputs(std::int32_t n) {
  n = ClampBlock(n);
  m_nBlock = n;
  if (m_pIn[0] == nullptr) return 0;
  std::int32_t pos = m_nPos, p = m_nPhase, o = 0;
  const std::int32_t len = static_cast<std::int32_t>(m_nLen);
  // Whole groups of eight outputs for the channels with input and output, then the rest.
  const float* x[kMaxChannels];
  float* outs[kMaxChannels];
  int active = 0;
  for (int c = 0; c < m_nChannels; ++c) {
    if (m_pOwnOut[c] == nullptr || m_pIn[c] == nullptr) continue;
    x[active] = m_pIn[c];
    outs[active++] = m_pOwnOut[c];
  }
  o = Src44_48UpGroupsAvx2(m_pGroupRows, m_groups, x, active, n, len, &pos, &p, o, outs);
  int at[8];
  int phase[8];
  while (pos < n && o < len) {
    const int first = p;
    int count = 0;
    while (count < 8 && pos < n && o + count < len) {
      at[count] = pos;
      phase[count] = p;
      p += 147;
      if (p >= 160) {
        p -= 160;
        ++pos;
      }
      ++count;
    }
    for (int c = 0; c < m_nChannels; ++c) {
      if (m_pOwnOut[c] == nullptr || m_pIn[c] == nullptr) continue;
      const float* x = m_pIn[c];
      if (count == 8) {
        Src44_48UpOutputs8Avx2(x, at, m_pGroupRows + m_groups[first].seq, m_pOwnOut[c] + o);
        continue;
      }
      for (int k = 0; k < count; ++k) {
        const float* xk = x + at[k];
        const float* row = nvsrc::kPoly160[phase[k]];
        float acc = 0.0f;
        for (int t = 0; t < nvsrc::kPoly160Taps; ++t) acc += xk[-t] * row[t];
        m_pOwnOut[c][o + k] = acc;
      }
    }
    o += count;
  }
  KeepHistory(n, kHistory);
  m_nPos = pos > n ? pos - n : 0;
  m_nPhase = p;
  return o;
}

std::int32_t CSrc44_48::ProcessLanes(std::int32_t n) {
  n = ClampBlock(n);
  m_nBlock = n;
  if (m_pIn[0] == nullptr) return 0;
  // History and block of every channel side by side; missing channels are silent lanes.
  const std::int32_t span = n + kHistory;
  const float* src[kLanes];
  for (int c = 0; c < kLanes; ++c) src[c] = c < m_nChannels && m_pIn[c] != nullptr ? m_pIn[c] - kHistory : nullptr;
  bool all = m_bAvx2Lanes;
  for (int c = 0; c < kLanes; ++c) all = all && src[c] != nullptr;
  const std::int32_t done = all ? Src44_48Interleave8Avx2(src, span, m_pLanes) : 0;
  for (int c0 = 0; c0 < kLanes; c0 += 4) {
    if (c0 >= 4 && m_nChannels <= 4) break;
    std::int32_t from = done;
    if (src[c0] && src[c0 + 1] && src[c0 + 2] && src[c0 + 3]) {
      // Four channels of four frames at a time through a transpose.
      for (; from + 4 <= span; from += 4) {
        __m128 r0 = _mm_loadu_ps(src[c0] + from), r1 = _mm_loadu_ps(src[c0 + 1] + from),
               r2 = _mm_loadu_ps(src[c0 + 2] + from), r3 = _mm_loadu_ps(src[c0 + 3] + from);
        _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
        float* dst = m_pLanes + from * kLanes + c0;
        _mm_storeu_ps(dst, r0);
        _mm_storeu_ps(dst + kLanes, r1);
        _mm_storeu_ps(dst + 2 * kLanes, r2);
        _mm_storeu_ps(dst + 3 * kLanes, r3);
      }
    }
    for (int c = c0; c < c0 + 4; ++c) {
      float* dst = m_pLanes + c;
      if (src[c] != nullptr)
        for (std::int32_t f = from; f < span; ++f) dst[f * kLanes] = src[c][f];
    }
  }
  // The outputs written (a channel without input or output is skipped), and whether
  // a group of four channels can take four outputs at once.
  float* outs[kLanes] = {};
  for (int c = 0; c < m_nChannels && c < kLanes; ++c)
    if (m_pOwnOut[c] != nullptr && m_pIn[c] != nullptr) outs[c] = m_pOwnOut[c];
  const bool fullGroup[2] = {outs[0] && outs[1] && outs[2] && outs[3], outs[4] && outs[5] && outs[6] && outs[7]};
  const int groups = m_nChannels > 4 ? 2 : 1;
  const float* at = m_pLanes + kHistory * kLanes;  // frame 0 of the block
  std::int32_t pos = m_nPos, p = m_nPhase, o = 0;
  const std::int32_t len = static_cast<std::int32_t>(m_nLen);
  alignas(16) float acc[4][kLanes];
  const float* frames[4];
  const float* rows[4];
  const bool down = m_nDirection == 0;
  // Whole groups of eight outputs first, then the rest four at a time.
  if (m_bAvx2Lanes && groups == 2 && m_pGroupRows != nullptr)
    o = Src44_48Groups8Avx2(down, m_pGroupRows, m_groups, at, n, len, &pos, &p, o, outs);
  while (pos < n && o < len) {
    // Up to four outputs' positions and phase rows, then their sums together.
    int count = 0;
    while (count < 4 && pos < n && o + count < len) {
      frames[count] = at + pos * kLanes;
      if (down) {
        rows[count] = nvsrc::kPoly147[p];
        p += 13;
        ++pos;
        if (p >= 147) {
          p -= 147;
          ++pos;
        }
      } else {
        rows[count] = nvsrc::kPoly160[p];
        p += 147;
        if (p >= 160) {
          p -= 160;
          ++pos;
        }
      }
      ++count;
    }
    if (m_bAvx2Lanes) {
      if (groups == 2) Src44_48DotLanes8Avx2(down, count, frames, rows, acc);
      else Src44_48DotLanes4Avx2(down, count, frames, rows, acc);
    } else if (down) {
      DotLanesAny<nvsrc::kPoly147Taps>(count, groups, frames, rows, acc);
    } else {
      DotLanesAny<nvsrc::kPoly160Taps>(count, groups, frames, rows, acc);
    }
    for (int c0 = 0; c0 < groups * 4; c0 += 4) {
      if (count == 4 && fullGroup[c0 / 4]) {
        __m128 r0 = _mm_load_ps(acc[0] + c0), r1 = _mm_load_ps(acc[1] + c0), r2 = _mm_load_ps(acc[2] + c0),
               r3 = _mm_load_ps(acc[3] + c0);
        _MM_TRANSPOSE4_PS(r0, r1, r2, r3);  // one channel's four outputs per vector
        _mm_storeu_ps(outs[c0] + o, r0);
        _mm_storeu_ps(outs[c0 + 1] + o, r1);
        _mm_storeu_ps(outs[c0 + 2] + o, r2);
        _mm_storeu_ps(outs[c0 + 3] + o, r3);
      } else {
        for (int c = c0; c < c0 + 4; ++c)
          if (outs[c] != nullptr)
            for (int k = 0; k < count; ++k) outs[c][o + k] = acc[k][c];
      }
    }
    o += count;
  }
  KeepHistory(n, kHistory);
  m_nPos = pos > n ? pos - n : 0;
  m_nPhase = p;
  return o;
}

std::int32_t CSrc44_48::ProcessScalar(std::int32_t n) {
  n = ClampBlock(n);
  m_nBlock = n;
  if (m_pIn[0] == nullptr) return 0;
  std::int32_t pos = m_nPos, p = m_nPhase, o = 0;
  const std::int32_t len = static_cast<std::int32_t>(m_nLen);
  if (m_nDirection == 0) {
    while (pos < n && o < len) {
      const float* row = nvsrc::kPoly147[p];
      for (int c = 0; c < m_nChannels; ++c) {
        if (m_pOwnOut[c] == nullptr || m_pIn[c] == nullptr) continue;
        const float* x = m_pIn[c] + pos;
        float acc = 0.0f;
        for (int t = 0; t < nvsrc::kPoly147Taps; ++t) acc += x[-t] * row[t];
        m_pOwnOut[c][o] = acc;
      }
      ++o;
      p += 13;
      ++pos;
      if (p >= 147) {
        p -= 147;
        ++pos;
      }
    }
  } else {
    while (pos < n && o < len) {
      const float* row = nvsrc::kPoly160[p];
      for (int c = 0; c < m_nChannels; ++c) {
        if (m_pOwnOut[c] == nullptr || m_pIn[c] == nullptr) continue;
        const float* x = m_pIn[c] + pos;
        float acc = 0.0f;
        for (int t = 0; t < nvsrc::kPoly160Taps; ++t) acc += x[-t] * row[t];
        m_pOwnOut[c][o] = acc;
      }
      ++o;
      p += 147;
      if (p >= 160) {
        p -= 160;
        ++pos;
      }
    }
  }
  KeepHistory(n, kHistory);
  // A block cut short by full outputs: its rest is dropped, the next block starts clean.
  m_nPos = pos > n ? pos - n : 0;
  m_nPhase = p;
  return o;
}
