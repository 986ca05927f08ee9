/*
 * Cuts a stream of calls of any length into fixed blocks, high-passes each input channel and hands
 * every full block to the virtual ProcessFrame. Input is collected in one buffer per channel while
 * the previous block's result is played out from the buffer behind them at the same position,
 * which makes the delay one block. The fill position, the pre-filter states and the result block
 * carry over between calls. The gain control and post filter objects are built here, with helpers
 * that run them on a frame.
 */
#include "voice/CnrProcessFrmWork.h"

#include <emmintrin.h>

#include <cmath>
#include <cstring>
#include <new>

#include "foundation/NvAssert.h"

CCnrProcessFrmWork::CCnrProcessFrmWork(UINT32 fs, INT32 nCh, UINT32 postFilterMode, float frmMs, float dataMs,
                                       float noiseFloor) {
  m_fNoiseFloor = noiseFloor;
  m_nFs = static_cast<INT32>(fs);
  m_nCh = nCh;
  m_nPostFilterMode = static_cast<INT32>(postFilterMode);
  m_fDataLenInMs = dataMs;
  if (!NV_CHECK_TEXT(m_nFs == 8000 || m_nFs == 16000 || m_nFs == 32000, "m_nFs==8000 || m_nFs==16000|| m_nFs==32000"))
    return;
  if (!NV_CHECK_TEXT(m_nCh >= 1 && m_nCh <= MAX_CH_NUM, "m_nCh<=MAX_CH_NUM")) return;
  // Rounded to whole samples: at 16000 Hz, 16 ms of data and a 32 ms frame give 256 and 512
  // samples, 257 bins and an overlap of 256.
  m_nDataLen = static_cast<INT32>(std::floor(static_cast<float>(m_nFs) * dataMs / 1000.0f + 0.5f));
  m_nFrmLen = static_cast<INT32>(std::floor(static_cast<float>(m_nFs) * frmMs / 1000.0f + 0.5f));
  m_nBinNum = m_nFrmLen / 2 + 1;
  m_nFftLen = m_nFrmLen;
  m_nShiftLen = m_nDataLen;
  m_nOverlapLen = m_nFrmLen - m_nDataLen;
  // The overlap may not be longer than one data block.
  if (!NV_CHECK_TEXT(m_nDataLen >= 1 && m_nDataLen * 2 >= m_nFrmLen, "(m_nDataLen*2>=m_nFrmLen)")) return;

  const std::size_t len = static_cast<std::size_t>(m_nDataLen);
  // One allocation holds the channel blocks and, last, the output block. A failure from here on
  // returns with m_bValid clear, and Process then only copies audio.
  m_pBlock = new (std::nothrow) float[(m_nCh + 1) * len]();
  if (!m_pBlock) return;
  for (INT32 c = 0; c <= m_nCh; ++c) m_pBuf[c] = m_pBlock + c * len;

  switch (m_nFs) {
    // A double pole at a: b = 0.994 would put one pole on z = 1, where an offset
    // never decays.
    case 32000: m_fPreA = 0.997f; m_fPreB = 0.997f * 0.997f; break;
    case 16000: m_fPreA = 0.982f; m_fPreB = 0.9646f; break;
    default: m_fPreA = 0.9f; m_fPreB = 0.817f; break;
  }

  if (m_nPostFilterMode != 0) {
    // The post filter hops 16 ms whatever the data length: every owner uses 16 ms blocks.
    m_pTdiPostF = new (std::nothrow) CDravelTdiPostF(m_nPostFilterMode, fs, 16.0f, noiseFloor);
    if (!m_pTdiPostF || !m_pTdiPostF->m_bValid) return;
    m_pTdiPostF->SetNrLevel(20.0f);
  }
  m_pAgc = new (std::nothrow) CAgcBase(fs, m_fDataLenInMs, noiseFloor);
  if (!m_pAgc || !m_pAgc->m_bValid) return;

  m_bPreFilter = 1;
  m_fPowFloor = noiseFloor * 1e-5f;
  m_fPowFloor2 = noiseFloor * noiseFloor * 1e-5f;
  m_bPostFilter = 1;
  // Set before Reset, which returns at once on an invalid object.
  m_bValid = 1;
  Reset();
}

CCnrProcessFrmWork::~CCnrProcessFrmWork() {
  delete[] m_pBlock;
  delete m_pTdiPostF;
  delete m_pAgc;
}

void CCnrProcessFrmWork::Reset() {
  if (!m_bValid) return;
  m_nReadPos = m_nDataLen;
  m_nFilled = 0;
  m_nRemain = 0;
  std::memset(m_pBlock, 0, sizeof(float) * static_cast<std::size_t>((m_nCh + 1) * m_nDataLen));
  std::memset(m_fPreState, 0, sizeof(m_fPreState));
  m_fNearEndWeight = 1.0f;
  // Reset leaves the gain control off and its decay factor at the default, so SetAgc has to come
  // after it, not before.
  m_bAgc = 0;
  m_pAgc->Reset();
  m_fAgcGain = 1.0f;
}

void CCnrProcessFrmWork::SetAgc(INT32 agcOn, INT32 weightingOn, float decayRate, float minGainDb, float maxGainDb) {
  m_bAgc = agcOn;
  m_bAgcWeight = weightingOn;
  if (m_pAgc) m_pAgc->SetParams(agcOn, weightingOn, decayRate, minGainDb, maxGainDb);
}

void CCnrProcessFrmWork::SetNrLevel(float dB) {
  // The sign is dropped: -20 and 20 ask for the same level.
  if (m_pTdiPostF) m_pTdiPostF->SetNrLevel(std::fabs(dB));
}

namespace {

// The pre-filter of channels 0 .. C-1 side by side: C independent recursions per step.
template <int C>
void PreFilterChannels(float* const* buf, float (*state)[2], INT32 n, float a, float b) {
  float s1[C], s2[C];
  float* x[C];
  for (int c = 0; c < C; ++c) {
    s1[c] = state[c][0];
    s2[c] = state[c][1];
    x[c] = buf[c];
  }
  for (INT32 i = 0; i < n; ++i) {
    for (int c = 0; c < C; ++c) {
      const float in = x[c][i];
      // With output a x w, these updates realise a (1 - z^-1)^2 / (1 - 2a z^-1 + b z^-2), whose
      // double zero at 0 Hz removes a constant offset. From rest at 16000 Hz, a constant input of
      // 1 gives 0.982, then s1 = -0.036 and an output of 0.947.
      const float w = in + s1[c];
      s1[c] = 2.0f * (a * w - in) + s2[c];
      s2[c] = in - b * w;
      x[c][i] = a * w;
    }
  }
  for (int c = 0; c < C; ++c) {
    // A state that overflowed restarts from rest rather than holding the block.
    if (!std::isfinite(s1[c]) || !std::isfinite(s2[c])) s1[c] = s2[c] = 0.0f;
    state[c][0] = s1[c];
    state[c][1] = s2[c];
  }
}

// One step of the pre-filter on the channels in the lanes (the scalar operations lane by lane).
inline __m128 PreFilterStep(__m128 in, __m128& s1, __m128& s2, __m128 a, __m128 b, __m128 two) {
  const __m128 w = _mm_add_ps(in, s1);
  const __m128 aw = _mm_mul_ps(a, w);
  // s1 needs the old s2, so it has to be updated first.
  s1 = _mm_add_ps(_mm_mul_ps(two, _mm_sub_ps(aw, in)), s2);
  s2 = _mm_sub_ps(in, _mm_mul_ps(b, w));
  return aw;
}

// Two or three channels as the lanes of one vector, four samples per transpose; a
// missing third channel runs on zeros in its lane and is never stored.
void PreFilterChannelsSse2(float* const* buf, float (*state)[2], INT32 ch, INT32 n, float a, float b) {
  // Works for two or three channels only, since buf[1] is read in either case. The sample buffers
  // need no alignment, as they are loaded and stored unaligned.
  alignas(16) float s1v[4] = {}, s2v[4] = {};
  for (INT32 c = 0; c < ch; ++c) {
    s1v[c] = state[c][0];
    s2v[c] = state[c][1];
  }
  __m128 s1 = _mm_load_ps(s1v), s2 = _mm_load_ps(s2v);
  const __m128 va = _mm_set1_ps(a), vb = _mm_set1_ps(b), two = _mm_set1_ps(2.0f);
  float* const x0 = buf[0];
  float* const x1 = buf[1];
  float* const x2 = ch > 2 ? buf[2] : nullptr;
  INT32 i = 0;
  if (!x2) {
    // Two channels: a sample's pair in the two low lanes (the high lanes carry
    // values nobody stores), four samples per pass without a full transpose.
    for (; i + 4 <= n; i += 4) {
      const __m128 r0 = _mm_loadu_ps(x0 + i), r1 = _mm_loadu_ps(x1 + i);
      // lo holds samples 0 and 1 of both channels as x0[0], x1[0], x0[1], x1[1]; hi holds samples
      // 2 and 3 likewise.
      const __m128 lo = _mm_unpacklo_ps(r0, r1), hi = _mm_unpackhi_ps(r0, r1);
      const __m128 y0 = PreFilterStep(lo, s1, s2, va, vb, two);
      // The upper pair moves down to the lanes that carry the channel states. The four steps must
      // run in sample order, as each one uses the states the last one left.
      const __m128 y1 = PreFilterStep(_mm_movehl_ps(lo, lo), s1, s2, va, vb, two);
      const __m128 y2 = PreFilterStep(hi, s1, s2, va, vb, two);
      const __m128 y3 = PreFilterStep(_mm_movehl_ps(hi, hi), s1, s2, va, vb, two);
      const __m128 y01 = _mm_movelh_ps(y0, y1), y23 = _mm_movelh_ps(y2, y3);
      // Lanes 0 and 2 of the paired results are the first channel's four samples, lanes 1 and 3
      // the second's.
      _mm_storeu_ps(x0 + i, _mm_shuffle_ps(y01, y23, _MM_SHUFFLE(2, 0, 2, 0)));
      _mm_storeu_ps(x1 + i, _mm_shuffle_ps(y01, y23, _MM_SHUFFLE(3, 1, 3, 1)));
    }
    // The unused lanes back to rest before the states are read out.
    const __m128 keep = _mm_castsi128_ps(_mm_set_epi32(0, 0, -1, -1));
    s1 = _mm_and_ps(s1, keep);
    s2 = _mm_and_ps(s2, keep);
  }
  for (; i + 4 <= n; i += 4) {
    __m128 r0 = _mm_loadu_ps(x0 + i), r1 = _mm_loadu_ps(x1 + i);
    __m128 r2 = x2 ? _mm_loadu_ps(x2 + i) : _mm_setzero_ps(), r3 = _mm_setzero_ps();
    // Turns one vector per channel into one vector per sample time, so that a step advances the
    // channels together; the second transpose undoes it.
    _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
    r0 = PreFilterStep(r0, s1, s2, va, vb, two);
    r1 = PreFilterStep(r1, s1, s2, va, vb, two);
    r2 = PreFilterStep(r2, s1, s2, va, vb, two);
    r3 = PreFilterStep(r3, s1, s2, va, vb, two);
    _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
    _mm_storeu_ps(x0 + i, r0);
    _mm_storeu_ps(x1 + i, r1);
    if (x2) _mm_storeu_ps(x2 + i, r2);
  }
  // The last n mod 4 samples go one at a time through the same state vectors; a block of 256
  // leaves none.
  for (; i < n; ++i) {
    alignas(16) float out[4];
    const __m128 in = _mm_setr_ps(x0[i], x1[i], x2 ? x2[i] : 0.0f, 0.0f);
    _mm_store_ps(out, PreFilterStep(in, s1, s2, va, vb, two));
    x0[i] = out[0];
    x1[i] = out[1];
    if (x2) x2[i] = out[2];
  }
  _mm_store_ps(s1v, s1);
  _mm_store_ps(s2v, s2);
  for (INT32 c = 0; c < ch; ++c) {
    // A state that overflowed restarts from rest rather than holding the block.
    if (!std::isfinite(s1v[c]) || !std::isfinite(s2v[c])) s1v[c] = s2v[c] = 0.0f;
    state[c][0] = s1v[c];
    state[c][1] = s2v[c];
  }
}

}  // namespace

void CCnrProcessFrmWork::PreFilterBlock(float* const* buf, float (*state)[2], INT32 ch, INT32 n, float a, float b,
                                        bool vector) {
  // The lanes run across channels because the recursion cannot run across time: each step waits
  // for the states of the one before. A single channel therefore takes the scalar path.
  if (vector && (ch == 2 || ch == 3)) {
    PreFilterChannelsSse2(buf, state, ch, n, a, b);
    return;
  }
  switch (ch) {
    case 1: PreFilterChannels<1>(buf, state, n, a, b); break;
    case 2: PreFilterChannels<2>(buf, state, n, a, b); break;
    case 3: PreFilterChannels<3>(buf, state, n, a, b); break;
    // Any other channel count leaves samples and states unfiltered.
    default: break;
  }
}

void CCnrProcessFrmWork::PreFilter() {
  if (!m_bPreFilter) return;
  PreFilterBlock(m_pBuf, m_fPreState, m_nCh, m_nDataLen, m_fPreA, m_fPreB, true);
}

void CCnrProcessFrmWork::ApplyAgc(float* frame) {
  if (m_bAgc && m_pAgc) m_fAgcGain = m_pAgc->Process(frame);
}

void CCnrProcessFrmWork::UpdateAgcWeight(float* frame) {
  if (!m_bAgcWeight || !m_pAgc) return;
  // Without a post filter to ask, 20 dB puts both ramps at 1 and the speech weight is the near-end
  // weight alone.
  float snrA = 20.0f, snrB = 20.0f;
  if (m_pTdiPostF && m_pTdiPostF->m_pPostF) {
    snrA = m_pTdiPostF->m_pPostF->GetBandSnr(300.0f, 2000.0f);
    snrB = m_pTdiPostF->m_pPostF->GetBandSnr2(300.0f, 2000.0f);
  }
  m_pAgc->SetSpeechWeight(m_fNearEndWeight, snrA, snrB);
  m_pAgc->ProcessWeighted(frame);
}

INT32 CCnrProcessFrmWork::Process(INT32 n, float* out, const float* in0, const float* in1, const float* in2) {
  if (n <= 0 || !out || !in0) return 0;
  const float* in[MAX_CH_NUM] = {in0, in1, in2};
  bool inputs = true;
  // Only the channels in use must be present; a two-channel object accepts a null in2.
  for (INT32 c = 0; c < m_nCh && c < MAX_CH_NUM; ++c) inputs = inputs && in[c] != nullptr;
  if (!m_bValid || !inputs) {
    // Nothing usable: the audio passes untouched.
    if (out != in0) std::memmove(out, in0, sizeof(float) * static_cast<std::size_t>(n));
    return 0;
  }
  for (INT32 c = 0; c < MAX_CH_NUM; ++c) m_ppIn[c] = in[c];

  // Holds the result of the last full block until ProcessFrame overwrites it, so each position is
  // copied out before the block that replaces it is computed.
  float* const outBlock = m_pBuf[m_nCh];
  INT32 left = n;
  // The first piece completes the block left open by the last call. With blocks of 256 and calls
  // of 480, the first call takes 256 and 224; the second takes 32, 256 and 192.
  INT32 take = m_nDataLen - m_nRemain < n ? m_nDataLen - m_nRemain : n;
  while (take > 0) {
    for (INT32 c = 0; c < m_nCh; ++c) std::memcpy(m_pBuf[c] + m_nFilled, m_ppIn[c], sizeof(float) * take);
    // out may be in0: every input position is read above before out is written.
    std::memcpy(out, outBlock + m_nFilled, sizeof(float) * take);
    out += take;
    m_nFilled += take;
    for (INT32 c = 0; c < m_nCh; ++c) m_ppIn[c] += take;
    if (m_nFilled == m_nDataLen) {
      PreFilter();
      // An override may use only the first m_nCh inputs: with one channel m_pBuf[1] is the output
      // block itself.
      ProcessFrame(outBlock, m_pBuf[0], m_pBuf[1], m_pBuf[2]);
      m_nFilled = 0;
    }
    left -= take;
    take = left < m_nDataLen ? left : m_nDataLen;
  }
  const INT32 total = m_nRemain + n;
  // Matches m_nFilled after the loop. In the example above, 224 + 480 = 704 gives two finished
  // blocks and 192 samples waiting.
  m_nRemain = total % m_nDataLen;
  return total / m_nDataLen;
}
