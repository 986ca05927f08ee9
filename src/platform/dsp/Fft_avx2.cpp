// AVX2/FMA kernel of the complex FFT (compiled with -mavx2 -mfma).
#include <immintrin.h>

#include "platform/dsp/FftPlan.h"

namespace nvdsp {

namespace {
#include "platform/dsp/FftKernels.inc"
}  // namespace

void CfftForwardAvx2(const CfftPlan* plan, const float* reIn, const float* imIn, float* reOut,
                     float* imOut, float* work) {
  // A plan ending in radix-4 passes with m = 4 and m = 1 runs them as one
  // (marked radix 16), saving a sweep over the data.
  CfftPlan fused;
  const std::int32_t k = plan->numStages;
  if (k >= 3 && plan->stages[k - 1].radix == 4 && plan->stages[k - 2].m == 4 &&
      plan->stages[k - 2].s % 8 == 0) {
    fused = *plan;
    fused.twiddles = nullptr;
    fused.numStages = k - 1;
    fused.stages[k - 2].radix = 16;
    plan = &fused;
  }
  RunPasses(plan, reIn, imIn, reOut, imOut, work,
            [](const CfftStage& st, const float* xr, const float* xi, float* yr, float* yi) {
              if (st.radix == 16) {
                Radix4TailAvx(st, xr, xi, yr, yi);
              } else if (st.radix == 2) {
                if (st.s % 8 == 0)
                  Radix2AlongQ<AvxV>(st, xr, xi, yr, yi);
                else if (st.s % 4 == 0)
                  Radix2AlongQ<SseV>(st, xr, xi, yr, yi);
                else
                  Radix2Plain(st, xr, xi, yr, yi);
              } else if (st.m == 1 && st.s % 16 == 0) {
                Radix4LastAvx(st, xr, xi, yr, yi);
              } else if (st.s % 8 == 0) {
                Radix4AlongQ<AvxV>(st, xr, xi, yr, yi);
              } else if (st.s == 4 && st.m % 2 == 0) {
                Radix4S4Avx(st, xr, xi, yr, yi);
              } else if (st.s % 4 == 0) {
                Radix4AlongQ<SseV>(st, xr, xi, yr, yi);
              } else if (st.s == 1 && st.m % 8 == 0) {
                Radix4FirstAvx(st, xr, xi, yr, yi);
              } else if (st.s == 1 && st.m % 4 == 0) {
                Radix4FirstSse(st, xr, xi, yr, yi);
              } else {
                Radix4Plain(st, xr, xi, yr, yi);
              }
            });
}

}  // namespace nvdsp
