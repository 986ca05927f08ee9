/*
 * Builds and runs the headset's chain of adaptive filters and post filter, one block of D samples
 * at a time. ProcessFrame works in a fixed order because each stage feeds the next: the band
 * energies set the speech path's step, its error becomes the noise canceller's input, and both
 * results go on to the post filter. Energies, emphasis states, taps and delay history carry over
 * between blocks, so blocks must arrive in sequence. The working arrays are slices of one
 * allocation that exists only with the canceller on.
 */
#include "voice/HeadsetApp.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "foundation/NvAssert.h"
#include "foundation/VectorHelpers.h"

namespace {

// Fourth-order elliptic band-passes (about 500 Hz .. 2 kHz; at 8000 Hz up to
// 2.9 kHz): b0 .. b4, then a0 .. a4.
struct BandCoefs {
  INT32 fs;
  float b[5];
  float a[5];
};

constexpr BandCoefs kBand[] = {
    {8000,
     {0.49084729f, -0.0424815863f, -0.842171073f, -0.0424815863f, 0.49084729f},
     {1.0f, -0.486491442f, -0.486284465f, 0.00870840345f, 0.270882666f}},
    {16000,
     {0.205533624f, -0.379956216f, 0.352137208f, -0.379956216f, 0.205533624f},
     {1.0f, -2.70605874f, 2.91674757f, -1.56724286f, 0.3750664f}},
    {32000,
     {0.166955113f, -0.546482682f, 0.759283304f, -0.546482682f, 0.166955113f},
     {1.0f, -3.4421823f, 4.52418232f, -2.70401359f, 0.623296618f}},
};

constexpr float kTapLimit = 0.2f;

}  // namespace

CHeadsetApp::CHeadsetApp(INT32 fs, INT32 cancellerOn, float frmMs, float dataMs, float noiseFloor)
    : CCnrProcessFrmWork(static_cast<UINT32>(fs), 2, 3, frmMs, dataMs, noiseFloor) {
  m_bCanceller = cancellerOn;
  if (!m_bValid) return;
  // Cleared until every part is built, so each early return below leaves an invalid object whose
  // destructor frees whatever was already made.
  m_bValid = 0;
  const INT32 d = m_nDataLen;

  if (m_bCanceller) {
    m_nClampPeriod = 1;
    m_nSecondaryDelay = 0;
    m_pSpeechPath = new (std::nothrow) CTdBNlmsVStepBase(static_cast<UINT32>(fs), 2.0f, dataMs, noiseFloor);
    if (!m_pSpeechPath || !m_pSpeechPath->m_bValid || !NV_CHECK(m_pSpeechPath->m_nDataLen == d)) return;
    m_pSpeechPath->SetStep(0.002f, 16.0f, 1);
    // It starts as a small delayed copy of the primary.
    const INT32 first = fs < 16000 ? 2 : 4;
    if (!NV_CHECK(m_pSpeechPath->m_nTap > first + 1)) return;
    // Both seeds lie inside kTapLimit, so the clamp in RunSpeechPath does not alter them.
    m_pSpeechPath->m_pCoef[first] = m_pSpeechPath->m_pCoef[first + 1] = 0.15f;

    m_pNoiseCanceller = new (std::nothrow) CTdBNlmsVStepBase(static_cast<UINT32>(fs), 8.0f, dataMs, noiseFloor);
    if (!m_pNoiseCanceller || !m_pNoiseCanceller->m_bValid || !NV_CHECK(m_pNoiseCanceller->m_nDataLen == d))
      return;
    m_pNoiseCanceller->SetStep(0.001f, 10.0f, 1);
    // The delay lets the canceller use reference samples up to q later than the primary sample it
    // predicts, which covers noise that reaches microphone 2 after microphone 1. A filter of 128
    // taps gives q = 32.
    m_nPrimaryDelay = m_pNoiseCanceller->m_nTap >> 2;

    // Eight slices of d and the history of q samples; d = 128 and q = 32 make 1056 floats. A new
    // slice needs its share added here.
    m_nWork = 8 * static_cast<std::size_t>(d) + static_cast<std::size_t>(m_nPrimaryDelay);
    m_pWork = new (std::nothrow) float[m_nWork]();
    if (!m_pWork) return;
    float* p = m_pWork;
    m_pNcOut = p; p += d;
    m_pDelayed = p; p += d;
    m_pFilterOut = p; p += d;
    m_pNoiseRef = p; p += d;
    m_pPrimary = p; p += d;
    m_pSecondary = p; p += d;
    m_pBand1Out = p; p += d;
    m_pBand2Out = p; p += d;
    m_pPrimaryHist = p;

    m_nMode = 1;
    SetRatioMode(1);
    const BandCoefs* band = nullptr;
    for (const BandCoefs& c : kBand)
      if (c.fs == fs) band = &c;
    // With the canceller on, a rate that has no row in kBand fails construction.
    if (!band) return;
    m_pBand1 = new (std::nothrow) CIIRFilter(band->b, 5, band->a, 5);
    m_pBand2 = new (std::nothrow) CIIRFilter(band->b, 5, band->a, 5);
    if (!m_pBand1 || !m_pBand1->IsValid() || !m_pBand2 || !m_pBand2->IsValid()) return;
  }

  if (m_nPostFilterMode >= 2) {
    if (!m_pTdiPostF || !NV_CHECK(m_pTdiPostF->m_nFrmLen == m_nFrmLen)) return;
    m_pPostF = new (std::nothrow) CHeadsetFdPostF(m_nPostFilterMode, m_nFrmLen, static_cast<UINT32>(fs), dataMs,
                                                  noiseFloor);
    if (!m_pPostF || !m_pPostF->m_bValid) return;
    m_pTdiPostF->m_pPostF = m_pPostF;
    m_pTdiPostF->SetNrLevel(20.0f);  // hands the interface's gain floor to the new filter
    m_pPostF->SetCancellerOn(m_bCanceller);
  }
  m_bValid = 1;
  CCnrProcessFrmWork::Reset();
  ClearState();
  if (m_pPostF) m_pPostF->Reset();
}

CHeadsetApp::~CHeadsetApp() {
  delete[] m_pWork;
  delete m_pSpeechPath;
  delete m_pNoiseCanceller;
  delete m_pBand1;
  delete m_pBand2;
  // The interface outlives this destructor body, so it must let go of the filter before the filter
  // is deleted. A different filter installed there is left alone.
  if (m_pTdiPostF && m_pTdiPostF->m_pPostF == m_pPostF) m_pTdiPostF->m_pPostF = nullptr;
  delete m_pPostF;
}

// Dereferences the cancellers and band filters unchecked, so it may run only after construction
// has got past building them. Clearing the work block also empties the delay history: the first q
// delayed samples afterwards are zeros.
void CHeadsetApp::ClearState() {
  if (!m_bCanceller) return;
  std::memset(m_pWork, 0, sizeof(float) * m_nWork);
  m_fDelayedEnergy = m_fRefEnergy = m_fBandEnergy1 = m_fBandEnergy2 = m_fPowFloor2;
  m_fRatio = 0.0f;
  m_bWeightEnable = 1;
  m_pNoiseCanceller->Reset(1);
  m_pSpeechPath->Reset(0);
  m_fPreState[0] = m_fPreState[1] = 0.0f;
  m_fDeState[0] = m_fDeState[1] = 0.0f;
  m_pBand1->Reset();
  m_pBand2->Reset();
}

void CHeadsetApp::Reset() {
  if (!m_bValid) return;
  CCnrProcessFrmWork::Reset();
  ClearState();
  if (m_pPostF) m_pPostF->Reset();
}

void CHeadsetApp::SetMode(INT32 m) {
  m_nMode = m;
  SetRatioMode(m);
}

void CHeadsetApp::SetRatioMode(INT32 m) {
  m_nRatioMode = m;
  if (m == 2) {
    m_fUpper = 2.51f;
    m_fLower = 2.0f;
  } else if (m == 0) {
    m_fUpper = 12.0f;
    m_fLower = 6.0f;
  } else {
    m_fUpper = 4.0f;
    m_fLower = 2.0f;
  }
}

void CHeadsetApp::SetPostFilterMode(INT32 m) {
  if (m >= 2) m = 3;
  CCnrProcessFrmWork::SetPostFilterMode(m);
  if (m_pTdiPostF) m_pTdiPostF->m_nMode = m;
  if (m_pPostF) m_pPostF->m_nMode = m;
}

void CHeadsetApp::PreEmphasis(float* out, const float* in, float* state, INT32 n) {
  if (out != in) std::memmove(out, in, sizeof(float) * static_cast<std::size_t>(n));
  ::PreEmphasis(out, state, n);
}

void CHeadsetApp::DeEmphasis(float* out, const float* in, float* state, INT32 n) {
  if (out != in) std::memmove(out, in, sizeof(float) * static_cast<std::size_t>(n));
  ::DeEmphasis(out, state, n);
}

void CHeadsetApp::RunSpeechPath(const float* primary, const float* secondary, float* noiseRef, float* filterOut,
                                INT32 n) {
  m_pSpeechPath->Process(primary, secondary, noiseRef, filterOut, n);
  // The count restarts at each clamp, so taps are limited once m_nClampPeriod adaptations have
  // been counted. A tap of 0.27 becomes 0.2, while -0.05 stays as it is.
  if (m_pSpeechPath->m_nAdaptCount >= m_nClampPeriod) {
    m_pSpeechPath->m_nAdaptCount = 0;
    float* c = m_pSpeechPath->m_pCoef;
    for (INT32 k = 0; k < m_pSpeechPath->m_nTap; ++k) c[k] = std::clamp(c[k], -kTapLimit, kTapLimit);
  }
}

void CHeadsetApp::ProcessFrame(float* out, float* mic1, float* mic2, float* ch2) {
  if (!m_bValid || !out || !mic1 || !mic2) return;
  const INT32 d = m_nDataLen;
  const bool postFilter = m_bPostFilter && m_nPostFilterMode && m_pTdiPostF;
  // Without the canceller the work arrays and filters used below are null, so this path has to
  // return here.
  if (!m_bCanceller) {
    if (postFilter)
      m_pTdiPostF->ProcessTd(out, mic1, mic2);
    else
      std::memmove(out, mic1, sizeof(float) * static_cast<std::size_t>(d));
    return;
  }
  const float floor = m_fPowFloor2;

  // 1, 2: how much the talker dominates, and the speech path's weight.
  m_pBand1->Process(m_pBand1Out, mic1, d);
  m_pBand2->Process(m_pBand2Out, mic2, d);
  m_fBandEnergy1 = 0.75f * VecEnergy(m_pBand1Out, d) + 0.25f * m_fBandEnergy1;
  m_fBandEnergy2 = 0.25f * m_fBandEnergy2 + 0.75f * VecEnergy(m_pBand2Out, d);
  // Only the denominator is floored: a quiet microphone 2 cannot drive it towards zero, and
  // silence on microphone 1 still pulls the ratio down to a zero weight.
  m_fRatio = m_fBandEnergy1 / std::max(m_fBandEnergy2, floor);
  float w;
  // With thresholds 4 and 2, a ratio of 5 gives weight 1, 1.5 gives 0, and 3 gives (3 - 2) / (4 -
  // 2) = 0.5.
  if (m_fRatio > m_fUpper)
    w = 1.0f;
  else if (m_fRatio < m_fLower)
    w = 0.0f;
  else
    w = (m_fRatio - m_fLower) / (m_fUpper - m_fLower);
  // A zero m_bWeightEnable forces the weight to 0 at any ratio; ClearState sets the flag back to
  // 1.
  w *= static_cast<float>(m_bWeightEnable);
  m_fSpeechWeight = w;
  m_pSpeechPath->SetStepWeight(w);
  m_fNearEndWeight = w;

  // 3, 4: pre-emphasis; the noise reference without the talker.
  PreEmphasis(m_pPrimary, mic1, &m_fPreState[0], d);
  PreEmphasis(m_pSecondary, mic2, &m_fPreState[1], d);
  RunSpeechPath(m_pPrimary, m_pSecondary, m_pNoiseRef, m_pFilterOut, d);

  // 5: the primary delayed by q.
  const INT32 q = m_nPrimaryDelay;
  // The history holds the last q samples, oldest first. With q = 5 and d = 2 the output is h0 h1
  // and the history becomes h2 h3 h4 p0 p1; its shift can overlap itself, hence memmove. With q =
  // 2 and d = 5 the output is h0 h1 p0 p1 p2 and p3 p4 are kept.
  if (q >= d) {
    std::memcpy(m_pDelayed, m_pPrimaryHist, sizeof(float) * static_cast<std::size_t>(d));
    std::memmove(m_pPrimaryHist, m_pPrimaryHist + d, sizeof(float) * static_cast<std::size_t>(q - d));
    std::memcpy(m_pPrimaryHist + (q - d), m_pPrimary, sizeof(float) * static_cast<std::size_t>(d));
  } else {
    std::memcpy(m_pDelayed, m_pPrimaryHist, sizeof(float) * static_cast<std::size_t>(q));
    std::memcpy(m_pDelayed + q, m_pPrimary, sizeof(float) * static_cast<std::size_t>(d - q));
    std::memcpy(m_pPrimaryHist, m_pPrimary + (d - q), sizeof(float) * static_cast<std::size_t>(q));
  }

  // 6, 7: the noise canceller adapts while the reference is strong enough.
  m_fDelayedEnergy = 0.75f * VecEnergy(m_pDelayed, d) + 0.25f * m_fDelayedEnergy;
  m_fRefEnergy = 0.25f * m_fRefEnergy + 0.75f * VecEnergy(m_pNoiseRef, d);
  // Delayed energy 6 against reference energy 2 gives 3, so the canceller adapts; against 1 it
  // gives 6 and adaptation stops, since speech left in the primary would disturb the taps. The
  // delayed primary is measured because it is the signal the canceller predicts.
  const INT32 v = m_fDelayedEnergy / std::max(m_fRefEnergy, floor) <= 4.0f ? 1 : 0;
  m_pNoiseCanceller->SetStepWeight(static_cast<float>(v));
  m_fNearEndWeight = 1.0f - static_cast<float>(v);
  if (m_pPostF) m_pPostF->m_bNoiseOnly = v;
  // The arguments run as in the speech path: filter input, signal to predict, error, prediction.
  // The prediction overwrites the speech path's in m_pFilterOut.
  m_pNoiseCanceller->Process(m_pNoiseRef, m_pDelayed, m_pNcOut, m_pFilterOut, d);

  // 8, 9: back from the emphasis, then the post filter.
  // Both de-emphases side by side (separate blocks, separate states).
  std::memcpy(m_pPrimary, m_pNcOut, sizeof(float) * static_cast<std::size_t>(d));
  // m_pPrimary and m_pSecondary can be reused because the delay history has already taken its
  // samples. The reference is de-emphasised even with the post filter off, which keeps its filter
  // state continuous.
  std::memcpy(m_pSecondary, m_pNoiseRef, sizeof(float) * static_cast<std::size_t>(d));
  ::DeEmphasis2(m_pPrimary, &m_fDeState[0], m_pSecondary, &m_fDeState[1], d);
  if (postFilter)
    m_pTdiPostF->ProcessTd(out, m_pPrimary, m_pSecondary);
  else
    std::memmove(out, m_pPrimary, sizeof(float) * static_cast<std::size_t>(d));
}
