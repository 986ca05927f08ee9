// AVX2/FMA kernel of the complex FFT (compiled with -mavx2 -mfma).
#include <immintrin.h>

#include "platform/dsp/FftPlan.h"

namespace nvdsp {

namespace {
#include "platform/dsp/FftKernels.inc"
}  // namespace

// Runs the plan's fused stages through RunPasses, which is handed a function that picks a kernel
// for each stage from its radix code, stride s and length m.
void CfftForwardAvx2(const CfftPlan* plan, const float* reIn, const float* imIn, float* reOut,
                     float* imOut, float* work) {
  // The first stage decides for the whole plan: the chain below has no case for kCfftFirst8 and
  // would take such a stage for radix 4.
  if (plan->fused[0].radix == kCfftFirst8) {
    CfftForwardRadix8Avx2(plan, reIn, imIn, reOut, imOut, work);
    return;
  }
  // The plan's fused schedule: the last two passes run as one sweep where they can (FftPlan.h).
  RunPasses(plan->fused, plan->numFused, plan->size, reIn, imIn, reOut, imOut, work,
            [](const CfftStage& st, const float* xr, const float* xi, float* yr, float* yi) {
              // The special codes and radix 2 must be tested first, since the later branches look
              // only at s and m and treat whatever is left as radix 4.
              if (st.radix == kCfftFirst3) {
                First3Avx(st, xr, xi, yr, yi);
              } else if (st.radix == kCfftBlockedTail) {
                BlockedTailAvx(st, xr, xi, yr, yi);
              } else if (st.radix == kCfftTail16) {
                Radix4TailAvx(st, xr, xi, yr, yi);
              } else if (st.radix == kCfftTail8) {
                Radix8TailAvx(st, xr, xi, yr, yi);
              } else if (st.radix == 2) {
                // Widest first, as a multiple of 8 also passes the test for 4.
                if (st.s % 8 == 0)
                  Radix2AlongQ<AvxV>(st, xr, xi, yr, yi);
                else if (st.s % 4 == 0)
                  Radix2AlongQ<SseV>(st, xr, xi, yr, yi);
                else
                  Radix2Plain(st, xr, xi, yr, yi);
              } else if (st.m == 1 && st.s % 16 == 0) {
                // Must precede the s % 8 test, which would also match: s = 64, m = 1 stops here,
                // while s = 64, m = 4 or s = 8, m = 1 goes on to the next branch.
                Radix4LastAvx(st, xr, xi, yr, yi);
              } else if (st.s % 8 == 0) {
                Radix4AlongQ<AvxV>(st, xr, xi, yr, yi);
              } else if (st.s == 4 && st.m % 2 == 0) {
                Radix4S4Avx(st, xr, xi, yr, yi);
              } else if (st.s % 4 == 0) {
                // Takes s = 4 with odd m, such as a last pass with m = 1.
                Radix4AlongQ<SseV>(st, xr, xi, yr, yi);
              } else if (st.s == 1 && st.m % 8 == 0) {
                Radix4FirstAvx(st, xr, xi, yr, yi);
              } else if (st.s == 1 && st.m % 4 == 0) {
                Radix4FirstSse(st, xr, xi, yr, yi);
              } else {
                // What no vector branch accepts, for example s = 2, or s = 1 with m = 2.
                Radix4Plain(st, xr, xi, yr, yi);
              }
            });
}

}  // namespace nvdsp
