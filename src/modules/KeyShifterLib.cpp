#include "modules/KeyShifterLib.h"

#include <cmath>
#include <cstring>

#include "modules/KeyShifterKernels.h"
#include "modules/NVParamId.h"

namespace {

struct StepTable {
  UINT32 step[25];
  StepTable() {
    for (int k = -12; k <= 12; ++k) step[k + 12] = static_cast<UINT32>(std::lround(65536.0 * std::exp2(k / 12.0)));
  }
};
const StepTable g_steps;

}  // namespace

UINT32 CKeyShifterLib::StepOfKey(INT32 key) {
  key = key < -12 ? -12 : (key > 12 ? 12 : key);
  return g_steps.step[key + 12];
}

UINT32 CKeyShifterLib::FindPeriod(const std::int16_t* b) { return static_cast<UINT32>(nvkey::FindPeriod(b)); }

HRESULT CKeyShifterLib::Init(const WAVEFORMATEX* in, const WAVEFORMATEX* out, UINT32 maxFrames, UINT32 option) {
  HRESULT hr = nvmod::CheckFloatFormats(in, out, maxFrames, true);
  if (FAILED(hr)) return hr;
  // Every per-channel table has eight entries.
  if (in->nChannels == 0 || in->nChannels > kMaxChannels) return E_INVALIDARG;
  CNVDSPLock lock(&m_cs);
  m_pBlock.reset();
  for (UINT32 c = 0; c < kMaxChannels; ++c) m_pIn[c] = m_pRes[c] = m_pOut[c] = nullptr;
  m_nChannels = 0;
  const std::uint64_t resCap = 2ull * maxFrames + kWindow;
  const std::uint64_t outCap = 2ull * resCap;
  const std::uint64_t perChannel = maxFrames + 2ull + resCap + outCap;
  if (outCap > 0xFFFFFFFFull) return E_OUTOFMEMORY;
  const UINT32 ch = in->nChannels;
  auto block = nvmod::AllocArray<std::int16_t>(static_cast<std::size_t>(perChannel * ch));
  if (!block) return E_OUTOFMEMORY;
  m_pBlock = std::move(block);
  for (UINT32 c = 0; c < ch; ++c) {
    m_pIn[c] = m_pBlock.get() + static_cast<std::size_t>(perChannel * c);
    m_pRes[c] = m_pIn[c] + maxFrames + 2;
    m_pOut[c] = m_pRes[c] + resCap;
  }
  m_nChannels = static_cast<BYTE>(ch);
  m_nMaxFrames = maxFrames;
  m_nFs = in->nSamplesPerSec;
  m_nResCap = static_cast<UINT32>(resCap);
  m_nOutCap = static_cast<UINT32>(outCap);
  m_nResFill = 0;
  // The resampler starts on the (zero) history sample, one sample before the
  // first input sample: with the queued silence that is the module's latency.
  m_nPhase = 0xFFFF0000u;
  m_nOutPos = static_cast<UINT32>(resCap);
  return S_OK;
}

HRESULT CKeyShifterLib::SetParameter(BYTE id, BYTE size, const void* value) {
  if (!value) return E_POINTER;
  if (id != NVParamId_KeyShifter_Key || size != 4) return E_INVALIDARG;
  INT32 k;
  std::memcpy(&k, value, 4);
  k = k < -12 ? -12 : (k > 12 ? 12 : k);
  CNVDSPLock lock(&m_cs);
  m_nTargetKey = k;
  return S_OK;
}

void CKeyShifterLib::Resample(UINT32 n) {
  // The phase steps are the same on every channel. Outputs are taken while the
  // sample index (the phase's top 16 bits, signed) is below n - 1; the phase
  // starts at index -1 or later and stays far inside 32 bits (n <= kSubBlock),
  // so their number follows from the phase in one division.
  const UINT32 step = m_nStep;
  const std::int64_t start = static_cast<std::int32_t>(m_nPhase);
  const std::int64_t limit = (static_cast<std::int64_t>(n) - 1) * 65536;
  const UINT32 count = start >= limit ? 0u : static_cast<UINT32>((limit - start + step - 1) / step);
  // Outputs past the queue's capacity are dropped (the phase still advances).
  const UINT32 room = m_nResCap - m_nResFill;
  const UINT32 kept = count < room ? count : room;
  for (UINT32 c = 0; c < m_nChannels; ++c) {
    const std::int16_t* b = m_pIn[c] + 2;  // b[-2], b[-1]: the previous call's last two samples
    nvkey::Resample(b, m_pRes[c] + m_nResFill, m_nPhase, step, static_cast<std::int32_t>(kept));
    std::int16_t* h = m_pIn[c];
    const std::int16_t last2 = b[static_cast<INT32>(n) - 2];
    const std::int16_t last1 = b[static_cast<INT32>(n) - 1];
    h[0] = last2;
    h[1] = last1;
  }
  m_nResFill += kept;
  m_nPhase = m_nPhase + count * step - (n << 16);  // the sample index is relative to the next block
}

void CKeyShifterLib::Stretch() {
  const UINT32 fill = m_nResFill;
  const UINT32 cap = m_nOutCap;
  const UINT32 nch = m_nChannels;
  UINT32 r = 0;
  UINT32 w = m_nOutPos;
  auto copy = [&](UINT32 from, UINT32 to, UINT32 count) {
    for (UINT32 c = 0; c < nch; ++c) std::memcpy(m_pOut[c] + to, m_pRes[c] + from, count * sizeof(std::int16_t));
  };
  if (m_nKey == 0) {
    const UINT32 k = fill < cap - w ? fill : cap - w;
    copy(0, w, k);
    w += k;
    r = k;
  } else {
    const INT32 alpha = static_cast<INT32>(m_nAlpha);
    for (;;) {
      const bool window = fill - r >= kWindow;
      if (!window && (r == fill || m_nCopyCount == 0)) break;
      if (window && m_nCopyCount == 0) {
        const INT32 P = static_cast<INT32>(FindPeriod(m_pRes[0]));
        if (m_nKey > 0) {
          // Expand: one period, then a cross-fade from the next period back to it.
          UINT32 n1 = cap - w < static_cast<UINT32>(P) ? cap - w : static_cast<UINT32>(P);
          copy(r, w, n1);
          w += n1;
          const UINT32 n2 = cap - w < static_cast<UINT32>(P) ? cap - w : static_cast<UINT32>(P);
          for (UINT32 c = 0; c < nch; ++c) {
            const std::int16_t* b = m_pRes[c] + r;
            nvkey::Splice(b, b + P, m_pOut[c] + w, static_cast<std::int32_t>(n2), P);
          }
          r += P;
          w += n2;
          const INT32 cc = alpha * P / (32768 - alpha) - P;
          m_nCopyCount = cc > 0 ? static_cast<UINT32>(cc) : 0u;
        } else {
          // Compress: two periods become one cross-faded period.
          const UINT32 n2 = cap - w < static_cast<UINT32>(P) ? cap - w : static_cast<UINT32>(P);
          for (UINT32 c = 0; c < nch; ++c) {
            const std::int16_t* b = m_pRes[c] + r;
            nvkey::Splice(b + P, b, m_pOut[c] + w, static_cast<std::int32_t>(n2), P);
          }
          w += n2;
          const INT32 cc = P * 32768 / (alpha - 32768) - P;
          m_nCopyCount = cc > 0 ? static_cast<UINT32>(cc) : 0u;
          r += 2 * P;
        }
      }
      // Copy up to the next splice.
      const UINT32 avail = fill - r;
      const UINT32 n = m_nCopyCount < avail ? m_nCopyCount : avail;
      const UINT32 m = n < cap - w ? n : cap - w;
      copy(r, w, m);
      m_nCopyCount -= n;
      r += n;
      w += m;
    }
  }
  for (UINT32 c = 0; c < nch; ++c) std::memmove(m_pRes[c], m_pRes[c] + r, (fill - r) * sizeof(std::int16_t));
  m_nResFill = fill - r;
  m_nOutPos = w;
}

void CKeyShifterLib::ProcessChunk(float** in, float** out, UINT32 n, float** scratch, UINT32 offset) {
  const UINT32 nch = m_nChannels;
  for (UINT32 c = 0; c < nch; ++c) {
    const float* x = in[c] + offset;
    nvkey::ToInt16(x, m_pIn[c] + 2, static_cast<std::int32_t>(n));
  }
  Resample(n);
  Stretch();
  const UINT32 m = m_nOutPos < n ? m_nOutPos : n;
  const UINT32 keep = m_nOutPos - m;
  if (m_nHold < 1) {
    const bool fade = m_bFadeIn && scratch;
    UINT32 dry = 0;  // channels with a dry copy
    if (fade) {
      for (; dry < nch && scratch[dry]; ++dry)
        std::memcpy(scratch[dry] + offset, in[dry] + offset, n * sizeof(float));
    }
    for (UINT32 c = 0; c < nch; ++c) {
      float* o = out[c] + offset;
      std::int16_t* q = m_pOut[c];
      nvkey::FromInt16(q, o, static_cast<std::int32_t>(m));
      o[0] += 1e-12f;
      std::memmove(q, q + m, keep * sizeof(std::int16_t));
      const float last = m ? o[m - 1] : o[0];
      for (UINT32 i = m; i < n; ++i) o[i] = last;
    }
    if (fade) {
      for (UINT32 c = 0; c < dry; ++c) nvmod::FadeInFromDry(out[c] + offset, scratch[c] + offset, n);
      m_bFadeIn = false;
    }
  } else {
    // Holding after a pause: the input passes through while the queue drains.
    for (UINT32 c = 0; c < nch; ++c) {
      if (out[c] != in[c]) std::memcpy(out[c] + offset, in[c] + offset, n * sizeof(float));
      std::memmove(m_pOut[c], m_pOut[c] + m, keep * sizeof(std::int16_t));
    }
    m_nHold -= static_cast<INT32>(n);
  }
  m_nOutPos -= m;
}

HRESULT CKeyShifterLib::Process(float** in, float** out, UINT32 frames, UINT32 timeMs, float** scratch) {
  if (!m_pBlock || m_nChannels == 0) return E_UNEXPECTED;
  if (!in || !out) return E_POINTER;
  if (frames == 0) return S_OK;
  // Every buffer is sized from the Init maximum.
  if (frames > m_nMaxFrames) return E_INVALIDARG;
  for (UINT32 c = 0; c < m_nChannels; ++c)
    if (!in[c] || !out[c]) return E_POINTER;
  NvBoundChannels(in, m_nChannels, frames);

  if (m_clock.Tick(frames, m_nFs, timeMs) && scratch) {
    for (UINT32 c = 0; c < m_nChannels; ++c) std::memset(m_pOut[c], 0, m_nOutCap * sizeof(std::int16_t));
    m_nHold = m_nOutPos > 0x7FFFFFFFu ? 0x7FFFFFFF : static_cast<INT32>(m_nOutPos);
    m_bFadeIn = true;
  }
  {
    CNVDSPLock lock(&m_cs);
    if (m_nKey != m_nTargetKey) {
      m_nKey += m_nKey < m_nTargetKey ? 1 : -1;
      m_nStep = StepOfKey(m_nKey);
      m_nAlpha = 0x80000000u / m_nStep;
    }
  }
  for (UINT32 pos = 0; pos < frames; pos += kSubBlock) {
    const UINT32 n = frames - pos < kSubBlock ? frames - pos : kSubBlock;
    ProcessChunk(in, out, n, scratch, pos);
  }
  return S_OK;
}
