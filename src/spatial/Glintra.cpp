/*
 * Adds generated harmonics and a shelf-boosted copy to the first two channels of each frame and
 * delays the other channels to match. Building allocates the filters, work buffers and delays for
 * one rate, channel count and frame length; a format change frees and rebuilds them. A level
 * change just records the value and sets a dirty flag, which the next frame turns into gains and
 * shelf taps before it touches audio. Each frame then takes one of three routes: a plain copy when
 * no filters are built, both front channels together, or one channel after the other.
 */
#include "spatial/Glintra.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <new>

#include "foundation/VectorHelpers.h"
#include "platform/dsp/Primitives.h"

namespace {

// The index here is also the row in both tap tables below, so the three must keep the same order
// and length.
constexpr std::int32_t kRowRates[5] = {32000, 44100, 48000, 96000, 192000};

// Fourth-order band-pass (unit peak, about 3.6 kHz to 12.4..13.3 kHz), b0..b4 then a0..a4.
constexpr float kBandPass[5][10] = {
    {0.311780334f, 1e-15f, -0.61105901f, -1e-15f, 0.311780334f, 1.0f, -1e-15f, -0.0675498024f, 1e-15f, 0.317716271f},
    {0.192877918f, -0.00921210833f, -0.362619251f, -0.00921210833f, 0.192877918f, 1.0f, -1.24339235f, 0.962968886f,
     -0.599029362f, 0.350691199f},
    {0.16963324f, -0.011549674f, -0.312593639f, -0.011549674f, 0.16963324f, 1.0f, -1.51888764f, 1.29761136f,
     -0.791047096f, 0.369671553f},
    {0.0589668266f, -0.026138762f, -0.065344274f, -0.026138762f, 0.0589668266f, 1.0f, -2.99611497f, 3.68526936f,
     -2.23163748f, 0.573668122f},
    {0.0233181845f, -0.0335112698f, 0.0204089582f, -0.0335112698f, 0.0233181845f, 1.0f, -3.59190512f, 4.95167208f,
     -3.1103487f, 0.752860606f},
};

// First-order 12 kHz high-pass, b0, b1, a0, a1.
constexpr float kHighPass[5][4] = {
    {0.292893231f, -0.292893231f, 1.0f, 0.414213568f},
    {0.465215564f, -0.465215564f, 1.0f, 0.0695688874f},
    {0.5f, -0.5f, 1.0f, 0.0f},
    {0.707106769f, -0.707106769f, 1.0f, -0.414213568f},
    {0.834089339f, -0.834089339f, 1.0f, -0.668178618f},
};

constexpr std::int32_t kMinFilteredRate = 32000;
// Used both for the first shelf taps, when no level has been set yet, and as the constructor's
// starting level.
constexpr std::int32_t kDefaultLevel = 5;

}  // namespace

std::int32_t CGlintraApp::RowOfRate(std::int32_t rate) {
  // Rates between the table's take the row of the nearest table rate.
  std::int32_t best = 0;
  // The strict comparison leaves a tie with the lower rate: 46050 is 1950 away from both 44100 and
  // 48000 and stays on row 1. 88200 goes to row 3, being 7200 from 96000.
  for (std::int32_t r = 1; r < 5; ++r)
    if (std::abs(rate - kRowRates[r]) < std::abs(rate - kRowRates[best])) best = r;
  return best;
}

// Clamping keeps an out-of-range row inside the table: -1 reads row 0 and 9 reads row 4.
const float* CGlintraApp::BandPassTaps(std::int32_t row) { return kBandPass[std::clamp(row, 0, 4)]; }
const float* CGlintraApp::HighPassTaps(std::int32_t row) { return kHighPass[std::clamp(row, 0, 4)]; }

CGlintraApp::CGlintraApp(std::uint32_t fs, std::int32_t onceLen, std::uint32_t nIn, std::uint32_t nOut,
                         float dcGuard)
    : CAudioApp(fs, onceLen, static_cast<std::int32_t>(nIn), static_cast<std::int32_t>(nOut), dcGuard) {
  m_nStreamRate = m_nInternalRate = static_cast<std::int32_t>(fs);
  m_nDataLen = m_nOnceDataLen = onceLen;
  // m_nLevel is still -1 here, so the build uses the default level's taps. SetLevel then sees a
  // change from -1 and switches the enhancement on.
  if (Init()) InitAlgorithm();
  SetLevel(kDefaultLevel);
}

CGlintraApp::~CGlintraApp() { FreeChannels(); }

// Deleting null does nothing and the pointers are nulled afterwards, so this can run on a partly
// built object or twice in a row. Clearing m_bFiltered makes ProcessFrame copy its input and stay
// away from the freed filters.
void CGlintraApp::FreeChannels() {
  for (std::int32_t c = 0; c < kMaxChannels; ++c) {
    delete[] m_pWorkA[c];
    delete[] m_pWorkB[c];
    delete m_pBandPass[c];
    delete m_pHighPass[c];
    delete m_pShelf[c];
    delete m_pOutDelay[c];
    delete m_pDryDelay[c];
    m_pWorkA[c] = m_pWorkB[c] = nullptr;
    m_pBandPass[c] = m_pHighPass[c] = m_pShelf[c] = nullptr;
    m_pOutDelay[c] = m_pDryDelay[c] = nullptr;
  }
  m_bFiltered = false;
}

void CGlintraApp::ComputeShelfTaps(std::int32_t level) {
  const auto L = static_cast<float>(level);
  m_fShelfLowGain = 0.25f;
  // Corner in radians per sample. Level 5 at 48000 Hz gives 10000 Hz, so omega is about 1.309, t
  // about 0.767 and k about -0.132.
  m_fShelfOmega = (12000.0f - L / 10.0f * 4000.0f) * 6.2831855f / static_cast<float>(m_nInternalRate);
  const float t = std::tan(m_fShelfOmega / 2.0f);
  const float k = (t - 1.0f) / (t + 1.0f);
  // At zero frequency (b0 + b1) / (1 + k) is the low gain, 0.25, and at half the sample rate (b0 -
  // b1) / (1 - k) is 1. The forward and backward passes square this to 0.0625 and 1. With k =
  // -0.132, b0 is about 0.674 and b1 about -0.457.
  m_fShelfTaps[0] = ((1.0f - k) + m_fShelfLowGain * (1.0f + k)) / 2.0f;
  m_fShelfTaps[1] = ((k - 1.0f) + m_fShelfLowGain * (1.0f + k)) / 2.0f;
  m_fShelfTaps[2] = 1.0f;
  m_fShelfTaps[3] = k;
}

void CGlintraApp::InitAlgorithm() {
  FreeChannels();
  if (!IsReady()) return;
  if (m_nInternalRate >= kMinFilteredRate) {
    const std::int32_t n = m_nDataLen;
    // Just the first two channels get filters and work buffers; the rest need nothing but a delay.
    const std::int32_t filtered = std::min(m_nInChannels, 2);
    // The shelf states are built here with the taps of the level in force, so a
    // later level change only replaces taps.
    ComputeShelfTaps(m_nLevel > 0 ? m_nLevel : kDefaultLevel);
    const std::int32_t row = RowOfRate(m_nInternalRate);
    bool ok = true;
    for (std::int32_t c = 0; c < filtered && ok; ++c) {
      m_pWorkA[c] = new (std::nothrow) float[static_cast<std::size_t>(n)]();
      m_pWorkB[c] = new (std::nothrow) float[static_cast<std::size_t>(n)]();
      m_pBandPass[c] = new (std::nothrow) CLinearPhaseIIR(kTail);
      m_pHighPass[c] = new (std::nothrow) CLinearPhaseIIR(kTail);
      m_pShelf[c] = new (std::nothrow) CLinearPhaseIIR(kTail);
      m_pDryDelay[c] = new (std::nothrow) CSimpleSampleDelay(kTail, n);
      // The dry and shelf paths are 64 samples late when they meet, and this adds 64 more. The
      // harmonics pass two filters with a tail of 64 each, so all three paths line up at 128.
      m_pOutDelay[c] = new (std::nothrow) CSimpleSampleDelay(kPathDelay - kTail, n);
      // Each pointer is tested before its IsValid call, because the nothrow allocations above may
      // have returned null.
      ok = m_pWorkA[c] && m_pWorkB[c] && m_pBandPass[c] && m_pBandPass[c]->IsValid() && m_pHighPass[c] &&
           m_pHighPass[c]->IsValid() && m_pShelf[c] && m_pShelf[c]->IsValid() && m_pDryDelay[c] &&
           m_pDryDelay[c]->IsValid() && m_pOutDelay[c] && m_pOutDelay[c]->IsValid();
      if (!ok) break;
      m_pBandPass[c]->SetTaps(kBandPass[row], 10);
      m_pHighPass[c]->SetTaps(kHighPass[row], 4);
      m_pShelf[c]->SetTaps(m_fShelfTaps, 4);
      // SetTaps leaves a filter without states when it runs out of memory.
      ok = m_pBandPass[c]->UpdateTaps(kBandPass[row], 10) && m_pHighPass[c]->UpdateTaps(kHighPass[row], 4) &&
           m_pShelf[c]->UpdateTaps(m_fShelfTaps, 4);
    }
    // With no filters in the way, one delay covers the full 128 samples and keeps these channels
    // level with the front pair.
    for (std::int32_t c = filtered; c < m_nInChannels && ok; ++c) {
      m_pOutDelay[c] = new (std::nothrow) CSimpleSampleDelay(kPathDelay, n);
      ok = m_pOutDelay[c] && m_pOutDelay[c]->IsValid();
    }
    if (!ok) {
      FreeChannels();
      FreeBuffers();  // not ready: the owner refuses the object
      return;
    }
    // Set last, since ProcessFrame uses the filters and delays without null checks once this is
    // true.
    m_bFiltered = true;
  }
  CAudioApp::Reset();
  ResetFilters();
  // The gains are not computed here; the flag makes the next frame do it.
  m_bDirty = 1;
}

void CGlintraApp::SetLevel(std::int32_t level) {
  // Repeating the current level must not mark it dirty, as UpdateLevel also resets the shelf
  // filters.
  if (level == m_nLevel) return;
  m_nLevel = level;
  m_bDirty = 1;
  m_bEnabled = level > 0 ? 1 : 0;
}

// The null checks are needed because channels from 2 up own just an output delay, and unused
// channels own nothing.
void CGlintraApp::ResetFilters() {
  for (std::int32_t c = 0; c < kMaxChannels; ++c) {
    if (m_pBandPass[c]) m_pBandPass[c]->Reset();
    if (m_pHighPass[c]) m_pHighPass[c]->Reset();
    if (m_pShelf[c]) m_pShelf[c]->Reset();
    if (m_pDryDelay[c]) m_pDryDelay[c]->Reset();
    if (m_pOutDelay[c]) m_pOutDelay[c]->Reset();
  }
}

void CGlintraApp::Reset() {
  CAudioApp::Reset();
  ResetFilters();
}

std::int32_t CGlintraApp::Reconfigure(std::uint32_t fs, std::uint32_t nIn, std::uint32_t nOut,
                                      std::uint32_t onceLen) {
  m_nStreamRate = m_nInternalRate = static_cast<std::int32_t>(fs);
  m_nInChannels = static_cast<std::int32_t>(nIn);
  m_nOutChannels = static_cast<std::int32_t>(nOut);
  m_nDataLen = m_nOnceDataLen = static_cast<std::int32_t>(onceLen);
  // Done before Init so that, if it fails, no filters sized for the old frame length stay in use.
  FreeChannels();
  if (Init()) InitAlgorithm();
  return 1;
}

void CGlintraApp::UpdateLevel() {
  m_bDirty = 0;
  // At level 0 the shelf gain and taps keep their old values, as Mix then replaces the shelf path
  // with the dry signal.
  if (!m_bEnabled) {
    m_fHarmonicGain = 0.0f;
    return;
  }
  const auto L = static_cast<float>(m_nLevel);
  // Level 4 gives 0 dB, a gain of 1; level 5 gives 2 dB, about 1.26; level 10 gives 12 dB, about
  // 3.98.
  m_fHarmonicGain = std::pow(10.0f, (2.0f * L - 8.0f) / 20.0f);
  // 1.2 dB per level: level 5 gives 6 dB, about 2.0.
  m_fShelfGain = std::pow(10.0f, 1.2f * L / 20.0f);
  ComputeShelfTaps(m_nLevel);
  if (!m_bFiltered) return;
  for (std::int32_t c = 0; c < 2; ++c) {
    if (!m_pShelf[c]) continue;
    m_pShelf[c]->UpdateTaps(m_fShelfTaps, 4);
    m_pShelf[c]->Reset();
  }
}

void CGlintraApp::ProcessChannel(float* out, const float* x, std::int32_t c) {
  const std::int32_t n = m_nDataLen;
  float* a = m_pWorkA[c];
  float* b = m_pWorkB[c];
  // Harmonics: the rectified band, high-passed, delayed by the two tails.
  m_pBandPass[c]->Process(a, x, n);
  // Taking the absolute value creates frequencies that a linear filter cannot: a 7 kHz tone yields
  // a constant part plus 14 kHz and higher even multiples. The high-pass then removes the
  // constant.
  nvdsp::AbsInPlace(a, n);
  m_pHighPass[c]->Process(a, a, n);
  // Shelf, delayed by its tail, added to the dry signal delayed alike.
  m_pShelf[c]->Process(b, x, n);
  // out is first written at the end of Mix, after the last read of x, so a channel can be
  // processed in place.
  Mix(out, x, c);
}

void CGlintraApp::ProcessPair(float* const* out, float* const* x) {
  const std::int32_t n = m_nDataLen;
  // ProcessChannel on channels 0 and 1, each filter's two recursions side by side.
  CLinearPhaseIIR::ProcessPair(*m_pBandPass[0], m_pWorkA[0], x[0], *m_pBandPass[1], m_pWorkA[1], x[1], n);
  nvdsp::AbsInPlace(m_pWorkA[0], n);
  nvdsp::AbsInPlace(m_pWorkA[1], n);
  // The two high-passes and the two shelves (all first order) side by side.
  CLinearPhaseIIR* const quad[4] = {m_pHighPass[0], m_pHighPass[1], m_pShelf[0], m_pShelf[1]};
  // Entry i of all three arrays belongs to the same filter, so they must be reordered together.
  // The high-passes run in place on the rectified band, while the shelves read the untouched
  // input.
  float* const quadOut[4] = {m_pWorkA[0], m_pWorkA[1], m_pWorkB[0], m_pWorkB[1]};
  const float* const quadIn[4] = {m_pWorkA[0], m_pWorkA[1], x[0], x[1]};
  CLinearPhaseIIR::ProcessQuad(quad, quadOut, quadIn, n);
  // This writes out[0] before the next call reads x[1] for its dry path, so the two must not be
  // the same buffer; ProcessFrame checks that.
  Mix(out[0], x[0], 0);
  Mix(out[1], x[1], 1);
}

void CGlintraApp::Mix(float* out, const float* x, std::int32_t c) {
  const std::int32_t n = m_nDataLen;
  const float* a = m_pWorkA[c];
  float* b = m_pWorkB[c];
  VecScaleInPlace(b, m_fShelfGain, n);
  // Runs at every level, so the delay's history is current when the enhancement is switched on or
  // off.
  m_pDryDelay[c]->Process(x, n);
  if (m_bEnabled) {
    VecAdd(m_pDryDelay[c]->GetWindow(), b, b, n);
  } else {
    VecCopy(b, m_pDryDelay[c]->GetWindow(), n);
  }
  // Shelf and dry are already summed here, so one delay serves both.
  m_pOutDelay[c]->Process(b, n);
  // At level 0 the harmonic gain is 0, which leaves the dry signal delayed by 128 samples.
  VecScaleAdd(a, m_pOutDelay[c]->GetWindow(), m_fHarmonicGain, out, n);
}

void CGlintraApp::ProcessFrame(float** out, std::int32_t nOut, float** in, std::int32_t nIn, std::int32_t) {
  if (m_bDirty) UpdateLevel();
  // The length comes from the build and not from the last argument, because the work buffers and
  // delays were sized for it.
  const std::int32_t n = m_nDataLen;
  // Channels beyond those built have no delay object, so they are left out.
  nIn = std::min(nIn, m_nInChannels);
  if (!m_bFiltered) {
    CopyChannelBuffers(out, nOut, in, nIn, n);
    return;
  }
  const std::int32_t filtered = std::min(nIn, 2);
  // Outputs that are not each other's inputs: the front pair goes side by side.
  const bool pair = filtered == 2 && out[0] != in[1] && out[1] != in[0];
  if (pair) {
    ProcessPair(out, in);
  } else {
    for (std::int32_t c = 0; c < filtered; ++c) ProcessChannel(out[c], in[c], c);
  }
  for (std::int32_t c = filtered; c < nIn; ++c) {
    // An input without an output still feeds its delay, which keeps that channel's history
    // continuous.
    if (c < nOut)
      m_pOutDelay[c]->ProcessInto(in[c], out[c], n);
    else
      m_pOutDelay[c]->Process(in[c], n);
  }
}
