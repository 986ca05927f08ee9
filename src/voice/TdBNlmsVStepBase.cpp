/*
 * Predicts one signal from another with an adaptive FIR filter, block by block, and returns
 * prediction and error. Process passes the input through when it cannot run; otherwise it picks
 * ProcessWithHooks for a derived class and ProcessBlock for the plain one. Both first ask AdaptsIn
 * and TapsZero how much work the block needs, and both carry the smoothed powers, the norm and the
 * adaptation count over to the next block. The step weights are read during the block, so the
 * owner sets them before calling Process, or a derived class does so in OnBlock.
 */
#include "voice/TdBNlmsVStepBase.h"

#include <emmintrin.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <typeinfo>

#include "foundation/NvAssert.h"

CTdBNlmsVStepBase::CTdBNlmsVStepBase(UINT32 fs, float tailMs, float dataMs, float noiseFloor) {
  m_nFs = static_cast<INT32>(fs);
  m_fNoiseFloor = noiseFloor;
  if (!NV_CHECK_TEXT((fs == 8000 || fs == 16000 || fs == 32000) && (dataMs > 0),
                     "(fs ==8000||fs==16000||fs==32000)&&(dataLenInMs>0)"))
    return;
  const float rate = static_cast<float>(fs);
  m_nTap = static_cast<INT32>(std::floor(rate * tailMs / 1000.0f + 0.5f));
  m_nTap = std::min(m_nTap, kMaxTaps);
  m_nDataLen = static_cast<INT32>(std::floor(rate * dataMs / 1000.0f + 0.5f));
  if (m_nTap < 2 || m_nDataLen < 1) return;
  m_fPowFloor2 = noiseFloor * noiseFloor * 1e-5f;
  m_fPowFloor = noiseFloor * 1e-5f;
  // The step shrinks with the filter length: 512 taps give about 0.00113, while 58 taps or fewer
  // reach the cap of 0.01.
  m_fMu = std::min(0.58f / static_cast<float>(m_nTap), 0.01f);
  const float tMs = std::clamp(static_cast<float>(m_nTap) * 1000.0f / rate, 20.0f, 64.0f);
  // One-pole factor for a time constant of rate x tMs / 1000 samples: 512 taps at 16000 Hz give 32
  // ms, thus exp(-1 / 512), about 0.998.
  m_fPowAlpha = std::exp(-1000.0f / (rate * tMs));
  m_nAdaptInterval = 2;
  m_fErrWeight = 0.1f;

  m_pAdf = new (std::nothrow) CIPPAdaptFIRWithCB(m_nTap);
  if (!m_pAdf || !m_pAdf->IsValid()) return;
  m_pCoef = m_pAdf->GetCoefs();
  m_pStepWeight = new (std::nothrow) float[static_cast<std::size_t>(m_nDataLen)];
  if (!m_pStepWeight) return;
  m_bValid = 1;
  // Has to follow m_bValid = 1, because Reset returns early on an invalid object and the new step
  // weights would stay uninitialised.
  Reset(1);
}

CTdBNlmsVStepBase::~CTdBNlmsVStepBase() {
  delete m_pAdf;
  delete[] m_pStepWeight;
}

// Overwrites the step weights, so weights meant for the next block must be set after this call.
// m_nSampleCount, m_fNorm and the SetStep values are kept.
void CTdBNlmsVStepBase::Reset(INT32 clearFilter) {
  if (!m_bValid) return;
  if (clearFilter) m_pAdf->Reset();
  m_fPowX = m_fPowE = m_fPowFloor2;
  m_nAdaptCount = 0;
  SetStepWeight(1.0f);
}

void CTdBNlmsVStepBase::SetStep(float mu, float errWeight, INT32 interval) {
  m_nAdaptInterval = interval;
  m_fMu = std::min(mu, 0.01f);
  m_fErrWeight = errWeight;
}

void CTdBNlmsVStepBase::SetStepWeight(float w) {
  if (m_pStepWeight) std::fill(m_pStepWeight, m_pStepWeight + m_nDataLen, w);
}

void CTdBNlmsVStepBase::CopyStepWeight(const float* src, INT32 n) {
  if (!m_pStepWeight || !src) return;
  n = std::clamp(n, 0, m_nDataLen);
  std::memcpy(m_pStepWeight, src, sizeof(float) * static_cast<std::size_t>(n));
}

// Stores c in reverse, as the taps run from the oldest sample to the newest: n = 3 writes c[2],
// c[1], c[0] to taps 0, 1, 2. Taps from n upwards keep their values.
void CTdBNlmsVStepBase::SetCoefs(const float* c, INT32 n) {
  if (!m_bValid || !c || !NV_CHECK_TEXT(n <= m_nTap, "tap<=m_nTap")) return;
  for (INT32 k = 0; k < n; ++k) m_pCoef[k] = c[n - 1 - k];
}

void CTdBNlmsVStepBase::Process(const float* x, const float* d, float* e, float* y, INT32 len) {
  if (len <= 0) return;
  if (!m_bValid || !NV_CHECK_TEXT(len <= m_nDataLen, "len<=m_nDataLen")) {
    for (INT32 i = 0; i < len; ++i) {
      e[i] = d[i];
      y[i] = 0.0f;
    }
    return;
  }
  // The hooks are empty here: a canceller that overrides none runs the block
  // without calling them (the same arithmetic in the same order).
  if (typeid(*this) == typeid(CTdBNlmsVStepBase))
    ProcessBlock(x, d, e, y, len);
  else
    ProcessWithHooks(x, d, e, y, len);
  // A non-finite power (an overflowing input) would stop the adaptation for good.
  if (!std::isfinite(m_fPowX) || !std::isfinite(m_fPowE)) m_fPowX = m_fPowE = m_fPowFloor2;
}

bool CTdBNlmsVStepBase::AdaptsIn(INT32 len) const {
  // The interval only matters on samples that may adapt; a non-positive one adapts nowhere.
  const INT32 interval = m_nAdaptInterval;
  INT32 i = 0;
  // Only interval 1 looks at every weight, so only then can eight be tested at once. The scalar
  // loop goes on from i: for len = 20 it checks samples 16 to 19.
  if (interval == 1) {
    const __m128 least = _mm_set1_ps(1e-5f);
    for (; i + 8 <= len; i += 8) {
      const __m128 gt = _mm_or_ps(_mm_cmpgt_ps(_mm_loadu_ps(m_pStepWeight + i), least),
                                  _mm_cmpgt_ps(_mm_loadu_ps(m_pStepWeight + i + 4), least));
      if (_mm_movemask_ps(gt) != 0) return true;
    }
  }
  if (interval > 0) {
    for (; i < len; i += interval)
      if (m_pStepWeight[i] > 1e-5f) return true;
  }
  return false;
}

bool CTdBNlmsVStepBase::TapsZero() const {
  // A NaN tap is not zero.
  const __m128 zero = _mm_setzero_ps();
  INT32 k = 0;
  for (; k + 16 <= m_nTap; k += 16) {
    // The four comparisons are merged so that one mask test covers 16 taps, and the scan ends at
    // the first group with a non-zero tap.
    __m128 ne = _mm_cmpneq_ps(_mm_loadu_ps(m_pCoef + k), zero);
    ne = _mm_or_ps(ne, _mm_cmpneq_ps(_mm_loadu_ps(m_pCoef + k + 4), zero));
    ne = _mm_or_ps(ne, _mm_cmpneq_ps(_mm_loadu_ps(m_pCoef + k + 8), zero));
    ne = _mm_or_ps(ne, _mm_cmpneq_ps(_mm_loadu_ps(m_pCoef + k + 12), zero));
    if (_mm_movemask_ps(ne) != 0) return false;
  }
  for (; k < m_nTap; ++k)
    if (m_pCoef[k] != 0.0f) return false;
  return true;
}

void CTdBNlmsVStepBase::ProcessWithHooks(const float* x, const float* d, float* e, float* y, INT32 len) {
  // Runs before AdaptsIn because the hook may rewrite the step weights, and skipFilter must be
  // decided from the final ones.
  OnBlock(m_pStepWeight, x, d, len);
  const INT32 interval = m_nAdaptInterval;
  // Zero taps predict zero whatever the history holds.
  const bool skipFilter = !AdaptsIn(len) && TapsZero();

  const float a = m_fPowAlpha;
  const float b = 1.0f - a;
  CIPPAdaptFIRWithCB* const adf = m_pAdf;
  for (INT32 i = 0; i < len; ++i) {
    adf->Push(x[i]);
    float yi = skipFilter ? 0.0f : adf->Output();
    float ei = d[i] - yi;
    m_fPowX = a * m_fPowX + b * x[i] * x[i];
    m_fPowE = a * m_fPowE + b * ei * ei;
    if (interval > 0 && i % interval == 0 && m_pStepWeight[i] > 1e-5f) {
      // The floor keeps the divisor from collapsing in silence. With powers 100 (x) and 50 (e) and
      // error weight 0.1 the norm is 105; a step of 0.001, weight 1 and error 10.5 then give g =
      // 0.0001.
      m_fNorm = std::max(m_fErrWeight * m_fPowE + m_fPowX, m_fPowFloor2);
      const float g = m_fMu * m_pStepWeight[i] * ei / m_fNorm;
      adf->Adapt(g);
      ++m_nAdaptCount;
      OnAdapt();
      // Replaces output and error with those of the updated taps. The smoothed error power and g
      // have already used the error from before the update.
      if (m_bRecompute) {
        yi = adf->Output();
        ei = d[i] - yi;
      }
    }
    y[i] = yi;
    e[i] = ei;
    ++m_nSampleCount;
    OnSample();
    adf->AdvanceWindow();
  }
}

void CTdBNlmsVStepBase::ProcessBlock(const float* x, const float* d, float* e, float* y, INT32 len) {
  const float a = m_fPowAlpha;
  const float b = 1.0f - a;
  float powX = m_fPowX;
  float powE = m_fPowE;
  CIPPAdaptFIRWithCB* const adf = m_pAdf;
  // Counted in one go, since no hook runs here that could read the count during the block.
  m_nSampleCount += len;

  const bool adapts = AdaptsIn(len);
  if (!adapts && TapsZero()) {
    // Nothing adapts and the prediction is zero: the history takes the block at once.
    adf->PushAdvance(x, len);
    for (INT32 i = 0; i < len; ++i) {
      powX = a * powX + b * x[i] * x[i];
      powE = a * powE + b * d[i] * d[i];
    }
    // e = d - 0 = d, y = 0.
    std::memcpy(e, d, sizeof(float) * static_cast<std::size_t>(len));
    std::memset(y, 0, sizeof(float) * static_cast<std::size_t>(len));
    m_fPowX = powX;
    m_fPowE = powE;
    return;
  }

  nvafir::NlmsBlock s{};
  s.x = x;
  s.d = d;
  s.e = e;
  s.y = y;
  s.weight = m_pStepWeight;
  s.len = len;
  s.a = a;
  s.b = b;
  s.mu = m_fMu;
  s.errWeight = m_fErrWeight;
  s.floor2 = m_fPowFloor2;
  s.powX = powX;
  s.powE = powE;
  s.norm = m_fNorm;
  s.adaptCount = m_nAdaptCount;
  // The whole block in the vector kernel where the CPU has one: frozen taps, or
  // every sample may adapt.
  if ((!adapts || (m_nAdaptInterval == 1 && !m_bRecompute)) && adf->RunNlms(s, !adapts)) {
    // Results are taken over only when the kernel ran. Otherwise the loops below start from the
    // untouched locals powX and powE.
    m_fPowX = s.powX;
    m_fPowE = s.powE;
    m_fNorm = s.norm;
    m_nAdaptCount = s.adaptCount;
    return;
  }

  if (!adapts) {
    // Frozen taps: two outputs per pass over them.
    INT32 i = 0;
    for (; i + 2 <= len; i += 2) {
      float y0, y1;
      // Frozen taps let y1 be computed before e0 is known. The powers are still updated sample by
      // sample, in the order of the single-sample loop.
      adf->PushOutputPair(x[i], x[i + 1], &y0, &y1);
      const float e0 = d[i] - y0;
      powX = a * powX + b * x[i] * x[i];
      powE = a * powE + b * e0 * e0;
      const float e1 = d[i + 1] - y1;
      powX = a * powX + b * x[i + 1] * x[i + 1];
      powE = a * powE + b * e1 * e1;
      y[i] = y0;
      e[i] = e0;
      y[i + 1] = y1;
      e[i + 1] = e1;
      adf->AdvanceWindow();
    }
    if (i < len) {
      adf->Push(x[i]);
      const float yi = adf->OutputNow();
      const float ei = d[i] - yi;
      powX = a * powX + b * x[i] * x[i];
      powE = a * powE + b * ei * ei;
      y[i] = yi;
      e[i] = ei;
      adf->AdvanceWindow();
    }
    m_fPowX = powX;
    m_fPowE = powE;
    return;
  }

  const INT32 interval = m_nAdaptInterval;
  const float* const weight = m_pStepWeight;
  const float mu = m_fMu;
  const float errWeight = m_fErrWeight;
  const float floor2 = m_fPowFloor2;
  const bool recompute = m_bRecompute != 0;
  INT32 phase = 0;  // i % interval
  INT32 adaptCount = m_nAdaptCount;
  float norm = m_fNorm;
  bool havePending = false;
  float pending = 0.0f;
  for (INT32 i = 0; i < len; ++i) {
    float yi;
    if (havePending) {
      // Computed with the previous adaptation; this sample is already in the window.
      yi = pending;
      havePending = false;
    } else {
      adf->Push(x[i]);
      yi = adf->OutputNow();
    }
    float ei = d[i] - yi;
    powX = a * powX + b * x[i] * x[i];
    powE = a * powE + b * ei * ei;
    bool advanced = false;
    if (interval > 0 && phase == 0 && weight[i] > 1e-5f) {
      norm = std::max(errWeight * powE + powX, floor2);
      const float g = mu * weight[i] * ei / norm;
      ++adaptCount;
      if (recompute) {
        adf->Adapt(g);
        yi = adf->OutputNow();
        ei = d[i] - yi;
      } else if (i + 1 < len) {
        // Updates the taps, moves the window on, takes in x[i + 1] and returns its output in one
        // pass. The next iteration must therefore not push that sample again, and this one must
        // not advance the window: if sample 0 adapts, pending is the output of sample 1.
        pending = adf->AdaptAdvanceOutput(g, x[i + 1]);
        havePending = advanced = true;
      } else {
        // The last sample has no successor in this block, so x[i + 1] must not be read. No pending
        // output is therefore left when the loop ends.
        adf->Adapt(g);
      }
    }
    y[i] = yi;
    e[i] = ei;
    if (!advanced) adf->AdvanceWindow();
    if (interval > 0 && ++phase == interval) phase = 0;
  }
  m_nAdaptCount = adaptCount;
  m_fNorm = norm;
  m_fPowX = powX;
  m_fPowE = powE;
}
