// AVX2 forms of the speech enhancer's per-band estimator loops (compiled with
// -mavx2 and -ffp-contract=off; chosen at run time where the CPU has AVX2).
// Each runs eight bands at a time from `first` for as long as eight remain and
// returns the first band it left, for the SSE2 or plain loop to finish. The
// operations and their order are those of the loops they stand for (see
// DravelFdStatNoiseEst.cpp and DravelFdPostFBase2.cpp): the noise tracker's
// loops give the same bits, the presence probabilities the same bits in
// prevGain and the same polynomial exponential as the SSE2 form.
#pragma once

#include "platform/wincompat.h"

namespace nvvoicek {

// P = (1 - a) x + a P with a = max((alphaC alphaMax) / ((snr - 1)^2 + 1), 0.3);
// cur = min(cur, 2 P), localMin = 1 where it fell, else 0.
INT32 NoiseTrackAvx2(float* pow, float* cur, INT32* localMin, const float* x, const float* postSnr, float scale,
                     INT32 first, INT32 end);
// noise = min(noise, cur); minFound |= inside && localMin.
INT32 NoiseFoldAvx2(float* noise, INT32* minFound, const float* cur, const INT32* localMin, bool inside, INT32 first,
                    INT32 end);
// noise = min(noise, P); snr = clamp(P / max(noise, floor), 0.01, 100).
INT32 NoiseSnrAvx2(float* noise, float* postSnr, const float* pow, float floor, INT32 first, INT32 end);
// The gain rule's presence probabilities (DSP_OSTREL::PresenceProbs).
INT32 PresenceProbsAvx2(float* prob, float* prevGain, const float* xi, const float* gamma, const float* q,
                        const float* floor, const float* interf, INT32 first, INT32 end);

// The speech enhancer's spectrum parting and joining (see
// OstrelApp.cpp): bins k .. k+7 with their mirrors F-k-7 .. F-k, from k = first
// while k + 8 <= F/2; the same arithmetic as the SSE2 forms, so the same bits.
// PartSpectraAvx2 writes the powers only while k < powEnd (eight at a time).
INT32 PartSpectraAvx2(float* zr, float* zi, float* bRe, float* bIm, float* pa, float* pb, INT32 F, INT32 first,
                      INT32 powEnd);
INT32 JoinSpectraAvx2(float* zr, float* zi, const float* bRe, const float* bIm, const float* ga, const float* gb,
                      INT32 F, INT32 first);

// The channel processor's framing and overlap-add (OstrelApp.cpp), element by
// element from 0 while eight remain; return the first element left.
// dst = a b.
INT32 MulIntoAvx2(float* dst, const float* a, const float* b, INT32 n);
// dst = y s w (+ add where add is not null), in that order.
INT32 ScaleWindowIntoAvx2(float* dst, const float* y, float s, const float* w, const float* add, INT32 n);
// p[2k], p[2k + 1] = g[k] re[k], g[k] im[k] for k + 8 <= F/2 (the Perm packing
// before its bins 0 and F/2 are set).
INT32 GainToPermAvx2(const float* re, const float* im, const float* g, float* p, INT32 F);

}  // namespace nvvoicek
