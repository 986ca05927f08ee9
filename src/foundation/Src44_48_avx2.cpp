// AVX2 lane kernel of CSrc44_48 (this file is compiled with -mavx2 -mfma -ffp-contract=off and
// called only when CPUID reports AVX2): all eight channels of a frame in one vector (or the
// first four in a half vector), each lane summing its taps in the scalar order with every
// product and sum rounded on its own.
#include <immintrin.h>

#include "foundation/Src44_48.h"
#include "foundation/tables/SRCTables.h"
#include "platform/dsp/Transpose8Avx2.h"

namespace {

template <int kTaps, int kOut>
inline void DotLanes8(const float* const* frames, const float* const* rows, float (*out)[8]) {
  __m256 acc[kOut];
  for (int k = 0; k < kOut; ++k) acc[k] = _mm256_setzero_ps();
  for (int t = 0; t < kTaps; ++t) {
    for (int k = 0; k < kOut; ++k)
      acc[k] = _mm256_add_ps(acc[k], _mm256_mul_ps(_mm256_loadu_ps(frames[k] - t * 8), _mm256_broadcast_ss(rows[k] + t)));
  }
  for (int k = 0; k < kOut; ++k) _mm256_storeu_ps(out[k], acc[k]);
}

template <int kTaps>
void DotLanes8Any(int count, const float* const* frames, const float* const* rows, float (*out)[8]) {
  if (count == 4) return DotLanes8<kTaps, 4>(frames, rows, out);
  for (int k = 0; k < count; ++k) DotLanes8<kTaps, 1>(frames + k, rows + k, out + k);
}

// The first four lanes only (up to four channels), with one-instruction broadcasts.
template <int kTaps, int kOut>
inline void DotLanes4(const float* const* frames, const float* const* rows, float (*out)[8]) {
  __m128 acc[kOut];
  for (int k = 0; k < kOut; ++k) acc[k] = _mm_setzero_ps();
  for (int t = 0; t < kTaps; ++t) {
    for (int k = 0; k < kOut; ++k)
      acc[k] = _mm_add_ps(acc[k], _mm_mul_ps(_mm_loadu_ps(frames[k] - t * 8), _mm_broadcast_ss(rows[k] + t)));
  }
  for (int k = 0; k < kOut; ++k) _mm_storeu_ps(out[k], acc[k]);
}

template <int kTaps>
void DotLanes4Any(int count, const float* const* frames, const float* const* rows, float (*out)[8]) {
  if (count == 4) return DotLanes4<kTaps, 4>(frames, rows, out);
  for (int k = 0; k < count; ++k) DotLanes4<kTaps, 1>(frames + k, rows + k, out + k);
}

}  // namespace

void Src44_48DotLanes4Avx2(bool down, int count, const float* const* frames, const float* const* rows,
                           float (*out)[8]) {
  if (down) DotLanes4Any<nvsrc::kPoly147Taps>(count, frames, rows, out);
  else DotLanes4Any<nvsrc::kPoly160Taps>(count, frames, rows, out);
}

void Src44_48DotLanes8Avx2(bool down, int count, const float* const* frames, const float* const* rows,
                           float (*out)[8]) {
  if (down) DotLanes8Any<nvsrc::kPoly147Taps>(count, frames, rows, out);
  else DotLanes8Any<nvsrc::kPoly160Taps>(count, frames, rows, out);
}

// Eight consecutive outputs of one channel of the 44.1 -> 48 kHz direction, one per lane:
// out[k] = sum over t of x[pos[k] - t] * row(k)[t], t in order, where rowsT[t * stride + k]
// holds tap t of output k's phase row (the phase-sequence table at the group's place, stride
// kSrc44_48UpStride). The outputs' positions lie within 8 samples, so each tap's inputs are one
// load ending at the last position, permuted into the lanes.
void Src44_48UpOutputs8Avx2(const float* x, const int* pos, const float* rowsT, float* out) {
  const int last = pos[7];
  const __m256i lane = _mm256_setr_epi32(7 - (last - pos[0]), 7 - (last - pos[1]), 7 - (last - pos[2]),
                                         7 - (last - pos[3]), 7 - (last - pos[4]), 7 - (last - pos[5]),
                                         7 - (last - pos[6]), 7);
  __m256 acc = _mm256_setzero_ps();
  for (int t = 0; t < nvsrc::kPoly160Taps; ++t) {
    const __m256 xv = _mm256_permutevar8x32_ps(_mm256_loadu_ps(x + last - 7 - t), lane);
    acc = _mm256_add_ps(acc, _mm256_mul_ps(xv, _mm256_loadu_ps(rowsT + t * kSrc44_48UpStride)));
  }
  _mm256_storeu_ps(out, acc);
}

namespace {

using nvdsp::Transpose8;

// Four consecutive outputs whose newest frames are 0, 1, 2, 3 frames after the first's, the
// outputs from the kJ-th on kOther frames further: at tap t output k reads frame kOff[k] - t.
// Written out tap by tap, the loads of a frame that several outputs read are one load (the
// compiler merges loads of the same address), so a frame is read about once for all four
// outputs, not once per output; each output still takes its taps in order.
template <int kTaps, int kStride, int kOther, int kJ>
void Chunk4(const float* base, const float* r, __m256* out) {
  constexpr int kO1 = 1 + (kJ <= 1 ? kOther : 0), kO2 = 2 + (kJ <= 2 ? kOther : 0), kO3 = 3 + (kJ <= 3 ? kOther : 0);
  __m256 a0 = _mm256_setzero_ps(), a1 = a0, a2 = a0, a3 = a0;
#pragma GCC unroll 24
  for (int t = 0; t < kTaps; ++t) {
    const float* rt = r + t * kStride;
    a0 = _mm256_add_ps(a0, _mm256_mul_ps(_mm256_loadu_ps(base - t * 8), _mm256_broadcast_ss(rt)));
    a1 = _mm256_add_ps(a1, _mm256_mul_ps(_mm256_loadu_ps(base + (kO1 - t) * 8), _mm256_broadcast_ss(rt + 1)));
    a2 = _mm256_add_ps(a2, _mm256_mul_ps(_mm256_loadu_ps(base + (kO2 - t) * 8), _mm256_broadcast_ss(rt + 2)));
    a3 = _mm256_add_ps(a3, _mm256_mul_ps(_mm256_loadu_ps(base + (kO3 - t) * 8), _mm256_broadcast_ss(rt + 3)));
  }
  out[0] = a0;
  out[1] = a1;
  out[2] = a2;
  out[3] = a3;
}

template <int kTaps, int kStride, int kOther>
__attribute__((always_inline)) inline void Chunk4Of(const std::uint8_t* offset, const float* base, const float* r, __m256* a) {
  const int o0 = offset[0];
  if (offset[3] - o0 == 3) return Chunk4<kTaps, kStride, kOther, 4>(base, r, a);
  if (offset[2] - o0 == 2) return Chunk4<kTaps, kStride, kOther, 3>(base, r, a);
  if (offset[1] - o0 == 1) return Chunk4<kTaps, kStride, kOther, 2>(base, r, a);
  return Chunk4<kTaps, kStride, kOther, 1>(base, r, a);
}

template <int kTaps, int kStride, int kOther>
std::int32_t Groups8(const float* rows, const Src44_48Group* plan, const float* at, std::int32_t n, std::int32_t len,
                     std::int32_t* posIo, std::int32_t* phaseIo, std::int32_t o, float* const* outs) {
  std::int32_t pos = *posIo, p = *phaseIo;
  bool all = true;
  for (int c = 0; c < 8; ++c) all = all && outs[c] != nullptr;
  while (o + 8 <= len) {
    const Src44_48Group& g = plan[p];
    if (pos + g.offset[7] >= n) break;
    const float* f = at + pos * 8;
    const float* r = rows + g.seq;
    __m256 a[8];
    Chunk4Of<kTaps, kStride, kOther>(g.offset, f + g.offset[0] * 8, r, a);
    Chunk4Of<kTaps, kStride, kOther>(g.offset + 4, f + g.offset[4] * 8, r + 4, a + 4);
    Transpose8(a);  // now a[c] holds channel c's eight outputs
    if (all) {
      for (int c = 0; c < 8; ++c) _mm256_storeu_ps(outs[c] + o, a[c]);
    } else {
      for (int c = 0; c < 8; ++c)
        if (outs[c] != nullptr) _mm256_storeu_ps(outs[c] + o, a[c]);
    }
    pos += g.advance;
    p = g.next;
    o += 8;
  }
  *posIo = pos;
  *phaseIo = p;
  return o;
}

}  // namespace

std::int32_t Src44_48Groups8Avx2(bool down, const float* rows, const Src44_48Group* plan, const float* at,
                                 std::int32_t n, std::int32_t len, std::int32_t* pos, std::int32_t* phase,
                                 std::int32_t o, float* const* outs) {
  if (down) return Groups8<nvsrc::kPoly147Taps, kSrc44_48DownStride, 1>(rows, plan, at, n, len, pos, phase, o, outs);
  return Groups8<nvsrc::kPoly160Taps, kSrc44_48UpStride, -1>(rows, plan, at, n, len, pos, phase, o, outs);
}

namespace {

// Eight outputs of one channel: output k sums x[first + k - t] (plain lanes) or
// x[first + k + kOther - t] (the others) times tap t of its phase row, t in order.
template <int kTaps, int kStride, int kOther>
inline void OutputsOfGroup(const float* x, std::int32_t first, __m256 plain, const float* rowsT, float* out) {
  const float* b = x + first;
  __m256 acc = _mm256_setzero_ps();
#pragma GCC unroll 24
  for (int t = 0; t < kTaps; ++t) {
    const __m256 xv = _mm256_blendv_ps(_mm256_loadu_ps(b + kOther - t), _mm256_loadu_ps(b - t), plain);
    acc = _mm256_add_ps(acc, _mm256_mul_ps(xv, _mm256_loadu_ps(rowsT + t * kStride)));
  }
  _mm256_storeu_ps(out, acc);
}

// Whole groups of eight outputs of each channel while the block and the output length allow.
// first is the newest input frame of a group's first output; plain the lanes whose output
// reads k frames after it (offset[k] == k). The other lanes' outputs read kOther frames
// further: one before (44.1 -> 48 kHz, where the eight outputs span seven frames) or one
// after (48 -> 44.1 kHz, where they span eight or nine). A group is taken only while every
// frame its loads touch lies in the block.
template <int kTaps, int kStride, int kOther>
std::int32_t GroupsByOutputs(const float* rows, const Src44_48Group* plan, const float* const* x, int channels,
                             std::int32_t n, std::int32_t len, std::int32_t* posIo, std::int32_t* phaseIo,
                             std::int32_t o, float* const* outs) {
  constexpr std::int32_t kReach = 7 + (kOther > 0 ? kOther : 0);
  std::int32_t pos = *posIo, p = *phaseIo;
  const __m256i k = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
  while (o + 8 <= len && pos + kReach < n) {
    const Src44_48Group& g = plan[p];
    const __m256 plain = _mm256_castsi256_ps(_mm256_cmpeq_epi32(
        _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(g.offset))), k));
    for (int c = 0; c < channels; ++c)
      OutputsOfGroup<kTaps, kStride, kOther>(x[c], pos, plain, rows + g.seq, outs[c] + o);
    pos += g.advance;
    p = g.next;
    o += 8;
  }
  *posIo = pos;
  *phaseIo = p;
  return o;
}

}  // namespace

std::int32_t Src44_48UpGroupsAvx2(const float* rows, const Src44_48Group* plan, const float* const* x, int channels,
                                  std::int32_t n, std::int32_t len, std::int32_t* posIo, std::int32_t* phaseIo,
                                  std::int32_t o, float* const* outs) {
  return GroupsByOutputs<nvsrc::kPoly160Taps, kSrc44_48UpStride, -1>(rows, plan, x, channels, n, len, posIo, phaseIo,
                                                                     o, outs);
}

std::int32_t Src44_48DownGroupsAvx2(const float* rows, const Src44_48Group* plan, const float* const* x, int channels,
                                    std::int32_t n, std::int32_t len, std::int32_t* posIo, std::int32_t* phaseIo,
                                    std::int32_t o, float* const* outs) {
  return GroupsByOutputs<nvsrc::kPoly147Taps, kSrc44_48DownStride, 1>(rows, plan, x, channels, n, len, posIo, phaseIo,
                                                                      o, outs);
}

// frames [0, span) of eight channels side by side: lanes[f * 8 + c] = src[c][f].
std::int32_t Src44_48Interleave8Avx2(const float* const* src, std::int32_t span, float* lanes) {
  return nvdsp::InterleaveFrames8(src, 0, span, lanes);
}
