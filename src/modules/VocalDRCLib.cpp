/*
 * Runs a soft-knee compressor and then a noise gate over float blocks, each stage behind its own
 * enable value. The setters store user settings, UpdateParam derives per-sample coefficients from
 * them, and Curve hands the compressor's share to the kernels. Process and the setters hold m_cs,
 * so a block runs with one consistent set and a change takes effect at the next block. Init comes
 * first: it fixes the sample rate the coefficients depend on and leaves both stages off until
 * SetParameter enables them.
 */
#include "modules/VocalDRCLib.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "diagnostics/Diagnostics.h"
#include "modules/NVParamId.h"

// The do/while makes the macro a single statement, usable after an if without braces. It reads
// m_bLog, so it works only inside members, and __LINE__ reports the line of the call.
#define DRC_LOG(...)                          \
  do {                                        \
    if (m_bLog) NvLog(__LINE__, __VA_ARGS__); \
  } while (0)

HRESULT CVocalDRCLib::Init(const WAVEFORMATEX* in, const WAVEFORMATEX* out, UINT32 maxFrames, UINT32 option) {
  HRESULT hr = nvmod::CheckFloatFormats(in, out, maxFrames, true);
  if (FAILED(hr)) return hr;
  // The channel number indexes m_fEnvelope, so the count must not exceed kMaxChannels. These
  // checks run before anything is stored: a refused format leaves the earlier setup in place.
  if (in->nChannels == 0 || in->nChannels > kMaxChannels) return E_INVALIDARG;
  if (in->nSamplesPerSec != 44100 && in->nSamplesPerSec != 48000) return E_INVALIDARG;

  m_bLog = NvReadSwitch(L"OutputDebugString_VocalDRCLib");
  m_bLogged = false;
  DRC_LOG("CVocalDRCLib::Init[IN]");
  CNVDSPLock lock(&m_cs);
  m_nChannels = static_cast<BYTE>(in->nChannels);
  m_nFs = in->nSamplesPerSec;
  // Both calls take m_cs again while this method holds it, so the lock must let its owner enter
  // twice.
  SetCompressorParam(-15.0f, 4, 20, 2, 100, 15.0f);
  SetNoiseGateParam(0.3f, 50, 50, 0.1f);
  m_nCompressorEnable = 0;
  m_nNoiseGateEnable = 0;
  DRC_LOG("CVocalDRCLib::Init[OUT]");
  return S_OK;
}

void CVocalDRCLib::SetCompressorParam(float thresholdDb, UINT32 ratio, UINT32 kneeDb, UINT32 attackMs,
                                      UINT32 releaseMs, float makeUpDb) {
  DRC_LOG("CVocalDRCLib::SetCompressorParam[IN]");
  CNVDSPLock lock(&m_cs);
  m_fPeakLevelThreshold = thresholdDb;
  m_nCompressorRatio = ratio;
  m_nSoftKneeWidth = kneeDb;
  m_nCompressorAttackTime = attackMs;
  m_nCompressorReleaseTime = releaseMs;
  m_fMakeUpGain = makeUpDb;
  // The envelope is the gain reduction in dB, so this value starts the compressor at practically
  // unchanged gain. SetParameter leaves the envelopes alone, and a setting changed during playback
  // therefore glides in from the current reduction.
  for (float& e : m_fEnvelope) e = 0.0001f;
  UpdateParam();
  DRC_LOG("CVocalDRCLib::SetCompressorParam[OUT]");
}

void CVocalDRCLib::SetNoiseGateParam(float threshold, UINT32 attackMs, UINT32 releaseMs, float target) {
  DRC_LOG("CVocalDRCLib::SetNoiseGateParam[IN]");
  CNVDSPLock lock(&m_cs);
  m_f_NoiseGateTH = threshold;
  m_nNoiseGateAttackTime = attackMs;
  m_nNoiseGateReleaseTime = releaseMs;
  m_fTargetNoiseGatedGain = target;
  UpdateParam();
  DRC_LOG("CVocalDRCLib::SetNoiseGateParam[OUT]");
}

void CVocalDRCLib::UpdateParam() {
  DRC_LOG("CVocalDRCLib::UpdateParam[IN]");
  const double fs = static_cast<double>(m_nFs);
  // At least one sample, so a time of 0 ms cannot divide by zero below.
  auto samples = [fs](UINT32 ms) { return std::max(1.0, ms * fs / 1000.0); };
  const double l9 = std::log10(9.0);
  // This is 9^(-1/N) for N samples, so after N steps a ninth of the old distance remains. 2 ms at
  // 48000 Hz is N = 96 and gives about 0.9774; a release of 100 ms gives about 0.9995.
  m_fAttackCoef = static_cast<float>(std::pow(10.0, -l9 / samples(m_nCompressorAttackTime)));
  m_fAttackCoefRest = 1.0f - m_fAttackCoef;
  m_fReleaseCoef = static_cast<float>(std::pow(10.0, -l9 / samples(m_nCompressorReleaseTime)));
  m_fReleaseCoefRest = 1.0f - m_fReleaseCoef;
  const float w = static_cast<float>(m_nSoftKneeWidth);
  const float r = static_cast<float>(m_nCompressorRatio);
  // Chosen so that the knee's parabola meets the straight line at the upper edge. With threshold
  // -15, ratio 4 and width 20 the coefficient is -0.01875 and the knee runs from -25 to -5 dB. At
  // -5 the parabola gives -5 - 0.01875 * 400 = -12.5, and the line gives -15 + 10 / 4 = -12.5.
  m_fKneeCoef = m_nSoftKneeWidth > 0 ? (1.0f / r - 1.0f) / (2.0f * w) : 0.0f;
  m_fKneeUpper = m_fPeakLevelThreshold + w / 2.0f;
  m_fKneeLower = m_fPeakLevelThreshold - w / 2.0f;
  const double target = m_fTargetNoiseGatedGain;
  // Multiplying by this step once per sample takes the gain from 1 to the target in the attack
  // time: target 0.1 over 50 ms at 48000 Hz is 2400 steps of about 0.99904. The release step is
  // the way back, so here attack closes the gate and release opens it.
  m_fGateAttackCoef = static_cast<float>(std::pow(target, 1.0 / samples(m_nNoiseGateAttackTime)));
  m_fGateReleaseCoef = static_cast<float>(std::pow(1.0 / target, 1.0 / samples(m_nNoiseGateReleaseTime)));
  DRC_LOG("CVocalDRCLib::UpdateParam[OUT]");
}

HRESULT CVocalDRCLib::SetParameter(BYTE id, BYTE size, const void* value) {
  DRC_LOG("CVocalDRCLib::SetParameterIN");
  if (!value) return E_POINTER;
  if (size != 4) return E_INVALIDARG;
  UINT32 v;
  // Copied bytewise, since value need not be aligned for a UINT32.
  std::memcpy(&v, value, 4);
  auto in = [v](UINT32 lo, UINT32 hi) { return v >= lo && v <= hi; };
  CNVDSPLock lock(&m_cs);
  // Each range is tested before its field is written, so a refused value changes nothing. Cases
  // that break reach UpdateParam; those that return S_OK directly set values no stored coefficient
  // is derived from.
  switch (id) {
    case NVParamId_VocalDRC_EnableCompressor:
      m_nCompressorEnable = v;
      DRC_LOG("CVocalDRCLib::SetParameter EnableCompressor(%d)", static_cast<int>(v));
      return S_OK;
    case NVParamId_VocalDRC_PeakLevelThreshold:
      if (!in(6, 40)) return E_INVALIDARG;
      // The caller gives dB below full scale as a positive number: 15 is stored as -15.
      m_fPeakLevelThreshold = -static_cast<float>(v);
      DRC_LOG("CVocalDRCLib::SetParameter m_fPeakLevelThreshold = %f", m_fPeakLevelThreshold);
      break;
    case NVParamId_VocalDRC_CompressorRatio:
      if (!in(4, 10)) return E_INVALIDARG;
      m_nCompressorRatio = v;
      DRC_LOG("CVocalDRCLib::SetParameter m_nCompressorRatio = %d", static_cast<int>(v));
      break;
    case NVParamId_VocalDRC_SoftKneeWidth:
      if (v < 1) return E_INVALIDARG;
      m_nSoftKneeWidth = v;
      DRC_LOG("CVocalDRCLib::SetParameter m_nSoftKneeWidth = %d", static_cast<int>(v));
      break;
    case NVParamId_VocalDRC_CompressorAttackTime:
      // With at most 10 ms here and at least 100 ms for the release, the attack coefficient stays
      // below the release coefficient, which the vector kernels require.
      if (!in(2, 10)) return E_INVALIDARG;
      m_nCompressorAttackTime = v;
      DRC_LOG("CVocalDRCLib::SetParameter m_nCompressorAttackTime = %d", static_cast<int>(v));
      break;
    case NVParamId_VocalDRC_CompressorReleaseTime:
      if (!in(100, 500)) return E_INVALIDARG;
      m_nCompressorReleaseTime = v;
      DRC_LOG("CVocalDRCLib::SetParameter m_nCompressorReleaseTime = %d", static_cast<int>(v));
      break;
    case NVParamId_VocalDRC_MakeUpGain:
      if (!in(0, 40)) return E_INVALIDARG;
      m_fMakeUpGain = static_cast<float>(v);
      DRC_LOG("CVocalDRCLib::SetParameter m_fMakeUpGain = %f", m_fMakeUpGain);
      return S_OK;
    case NVParamId_VocalDRC_EnableNoiseGate:
      if (v > 2147483647u) return E_INVALIDARG;
      m_nNoiseGateEnable = v;
      DRC_LOG("CVocalDRCLib::SetParameter EnableNoiseGate(%d)", static_cast<int>(v));
      return S_OK;
    case NVParamId_VocalDRC_NoiseGateTH:
      if (!in(30, 60)) return E_INVALIDARG;
      m_f_NoiseGateTH = static_cast<float>(nvmod::DbToGain(-static_cast<double>(v)));
      DRC_LOG("CVocalDRCLib::SetParameter m_f_NoiseGateTH = %f", m_f_NoiseGateTH);
      return S_OK;
    case NVParamId_VocalDRC_TargetNoiseGatedGain:
      if (!in(6, 40)) return E_INVALIDARG;
      m_fTargetNoiseGatedGain = static_cast<float>(nvmod::DbToGain(-static_cast<double>(v)));
      DRC_LOG("CVocalDRCLib::SetParameter m_fTargetNoiseGatedGain = %f", m_fTargetNoiseGatedGain);
      break;
    case NVParamId_VocalDRC_NoiseGateAttackTime:
      if (!in(50, 200)) return E_INVALIDARG;
      m_nNoiseGateAttackTime = v;
      DRC_LOG("CVocalDRCLib::SetParameter m_nNoiseGateAttackTime = %d", static_cast<int>(v));
      break;
    case NVParamId_VocalDRC_NoiseGateReleaseTime:
      if (!in(50, 200)) return E_INVALIDARG;
      m_nNoiseGateReleaseTime = v;
      DRC_LOG("CVocalDRCLib::SetParameterm_nNoiseGateReleaseTime = %d", static_cast<int>(v));
      break;
    default:
      return E_INVALIDARG;
  }
  UpdateParam();
  return S_OK;
}

nvmod::DrcCurve CVocalDRCLib::Curve() const {
  nvmod::DrcCurve k;
  k.threshold = m_fPeakLevelThreshold;
  k.invRatio = 1.0f / static_cast<float>(m_nCompressorRatio);
  k.kneeUpper = m_fKneeUpper;
  k.kneeLower = m_fKneeLower;
  // The lower knee edge as a linear amplitude, which lets a kernel recognise quiet samples without
  // a logarithm; -25 dB gives about 0.056.
  k.kneeLowerLinear = static_cast<float>(std::pow(10.0, m_fKneeLower / 20.0));
  k.kneeCoef = m_fKneeCoef;
  // The make-up gain is the user's setting; a loud sample never replaces it.
  k.makeUp = m_fMakeUpGain;
  k.attack = m_fAttackCoef;
  k.attackRest = m_fAttackCoefRest;
  k.release = m_fReleaseCoef;
  k.releaseRest = m_fReleaseCoefRest;
  return k;
}

void CVocalDRCLib::SoftKneeDRC(const float* in, float* out, UINT32 frames, UINT32 channel) {
  if (channel >= kMaxChannels) return;
  nvmod::DrcCompressWith(m_isa, Curve(), &in, &out, 1, static_cast<std::int32_t>(frames), &m_fEnvelope[channel]);
  // A non-finite input must not hold the channel's envelope for ever.
  if (!std::isfinite(m_fEnvelope[channel])) m_fEnvelope[channel] = 0.0001f;
}

void CVocalDRCLib::NoiseGateProcess(const float* in, float* out, UINT32 frames) {
  // A gate switched off while partly closed keeps running until its gain is back at 1, which
  // avoids a jump in level. The exact comparison works because GateRamp clamps to 1.0f itself.
  if (m_nNoiseGateEnable == 0 && m_fGateGain == 1.0f) return;
  // Signed peak: negative excursions do not open the gate.
  const std::int32_t n = static_cast<std::int32_t>(frames);
  const float peak = nvmod::SignedPeak(in, n);
  // One decision for the whole block. A peak equal to the threshold counts as open, and a block of
  // silence closes the gate when the threshold is above zero.
  const bool closing = m_f_NoiseGateTH > peak && m_nNoiseGateEnable != 0;
  const float step = closing ? m_fGateAttackCoef : m_fGateReleaseCoef;
  const float g = nvmod::GateRamp(out, n, m_fGateGain, step, m_fTargetNoiseGatedGain);
  m_fGateGain = g;
}

HRESULT CVocalDRCLib::Process(float** in, float** out, UINT32 frames, UINT32 timeMs, float** scratch) {
  if (!in || !out || frames == 0) return S_OK;
  CNVDSPLock lock(&m_cs);
  // Has to come before the gate, whose peak search expects finite samples.
  NvBoundChannels(in, m_nChannels, frames);
  bool allChannels = true;
  for (UINT32 c = 0; c < m_nChannels; ++c) allChannels = allChannels && in[c] && out[c];
  if (!allChannels) {
    // A missing channel is skipped; the others run one by one.
    for (UINT32 c = 0; c < m_nChannels; ++c) {
      if (!in[c] || !out[c]) continue;
      if (m_nCompressorEnable != 0) SoftKneeDRC(in[c], out[c], frames, c);
      NoiseGateProcess(in[c], out[c], frames);
    }
    m_bLogged = true;
    return S_OK;
  }
  // The compressor runs all channels at once; each channel's gate reads only
  // that channel, so running the gates afterwards gives the same result.
  if (m_nCompressorEnable != 0) {
    // One call shares a single curve among all channels, while each channel keeps its own envelope
    // entry from block to block.
    nvmod::DrcCompressWith(m_isa, Curve(), in, out, static_cast<std::int32_t>(m_nChannels),
                           static_cast<std::int32_t>(frames), m_fEnvelope);
    for (UINT32 c = 0; c < m_nChannels; ++c)
      if (!std::isfinite(m_fEnvelope[c])) m_fEnvelope[c] = 0.0001f;
  }
  // The gate comes after the compressor, so with in[c] == out[c] it measures the peak of the
  // compressed signal.
  for (UINT32 c = 0; c < m_nChannels; ++c) NoiseGateProcess(in[c], out[c], frames);
  m_bLogged = true;
  return S_OK;
}
