// AVX2 lane kernel of CSrc44_48 (this file is compiled with -mavx2 -mfma -ffp-contract=off and
// called only when CPUID reports AVX2): all eight channels of a frame in one vector (or the
// first four in a half vector), each lane summing its taps in the scalar order with every
// product and sum rounded on its own.
#include <immintrin.h>

#include "foundation/tables/SRCTables.h"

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
// out[k] = sum over t of x[pos[k] - t] * row(k)[t], t in order, where rowsT[t * 8 + k] holds
// tap t of output k's phase row. The outputs' positions lie within 8 samples, so each tap's
// inputs are one load ending at the last position, permuted into the lanes.
void Src44_48UpOutputs8Avx2(const float* x, const int* pos, const float* rowsT, float* out) {
  const int last = pos[7];
  const __m256i lane = _mm256_setr_epi32(7 - (last - pos[0]), 7 - (last - pos[1]), 7 - (last - pos[2]),
                                         7 - (last - pos[3]), 7 - (last - pos[4]), 7 - (last - pos[5]),
                                         7 - (last - pos[6]), 7);
  __m256 acc = _mm256_setzero_ps();
  for (int t = 0; t < nvsrc::kPoly160Taps; ++t) {
    const __m256 xv = _mm256_permutevar8x32_ps(_mm256_loadu_ps(x + last - 7 - t), lane);
    acc = _mm256_add_ps(acc, _mm256_mul_ps(xv, _mm256_loadu_ps(rowsT + t * 8)));
  }
  _mm256_storeu_ps(out, acc);
}
