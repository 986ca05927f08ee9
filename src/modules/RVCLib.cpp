#include "modules/RVCLib.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>

#include "diagnostics/Diagnostics.h"
#include "links/ServicePipes.h"
#include "modules/ModuleCommon.h"
#include "modules/NVParamId.h"

namespace {

// Setting exchanges run on a notification thread; the service answers them promptly.
constexpr DWORD kSettingTimeoutMs = 200;

struct RateRow {
  UINT32 rate, serviceRate, step;
};
constexpr RateRow kRates[] = {
    {32000, 16000, 2}, {44100, 14700, 3}, {48000, 16000, 3}, {96000, 16000, 6}, {192000, 16000, 12},
};

float* NewFloats(UINT32 n) {
  float* p = new (std::nothrow) float[n];
  if (p) std::memset(p, 0, n * sizeof(float));
  return p;
}

}  // namespace

CRVCLib::~CRVCLib() {
  m_Link.Close();
  FreeBuffers();
}

void CRVCLib::FreeBuffers() {
  for (float*& p : m_pIn) {
    delete[] p;
    p = nullptr;
  }
  for (float*& p : m_pCarry) {
    delete[] p;
    p = nullptr;
  }
  delete[] m_pReply;
  m_pReply = nullptr;
  delete[] m_pQueue;
  m_pQueue = nullptr;
  m_ulBufLen = 0;
}

HRESULT CRVCLib::Init(const WAVEFORMATEX* in, const WAVEFORMATEX* out, UINT32 maxFrames, UINT32 option) {
  HRESULT hr = NvCheckModuleFormats(in, out, maxFrames, false);
  if (FAILED(hr)) return hr;
  if (in->nChannels > kMaxChannels || out->nChannels > kMaxChannels) return E_INVALIDARG;

  CNVDSPLock lock(&m_cs);
  m_bInitDone = FALSE;
  // A started link is kept: connected, or down with its keeper reconnecting.
  if (!m_Link.IsStarted() && !m_Link.Open(NvServicePipePath(NvServicePipe::RvcAudio))) {
    NvLog(__LINE__, "CRVCLib::Init[OUT] Error: Unable to connect to RVC Server!");
    return S_FALSE;
  }
  m_ulInChannels = in->nChannels;
  m_ulOutChannels = out->nChannels;
  m_ulSampleRate = in->nSamplesPerSec;
  m_ulMaxFrames = maxFrames;
  m_ulThrough = std::min(m_ulInChannels, m_ulOutChannels);
  FreeBuffers();
  m_ulStep = 0;
  for (const RateRow& r : kRates) {
    if (r.rate != m_ulSampleRate) continue;
    // The largest call fills whole steps with the carried samples in front.
    const UINT64 len = (static_cast<UINT64>(maxFrames) + r.step - 1) / r.step * r.step + r.step;
    if (len > 0x1000000) return E_INVALIDARG;
    m_ulBufLen = static_cast<UINT32>(len);
    UINT32 planned = 0;
    if (m_Src.Setup(m_ulSampleRate, r.serviceRate, m_ulBufLen, &planned, 4) == 0) break;
    for (float*& p : m_pIn) p = NewFloats(m_ulBufLen + 8);
    for (float*& p : m_pCarry) p = NewFloats(r.step);
    m_pReply = NewFloats(m_ulBufLen + 8);
    m_pQueue = NewFloats(2 * m_ulBufLen + 8);
    if (!m_pIn[0] || !m_pIn[1] || !m_pCarry[0] || !m_pCarry[1] || !m_pReply || !m_pQueue) {
      FreeBuffers();
      return E_OUTOFMEMORY;
    }
    m_ulStep = r.step;
    m_ulPending = 0;
    m_ulFill = r.step - 1;  // the queue's head start: fill + pending stays step - 1
    break;
  }
  m_bInitDone = TRUE;
  return S_OK;
}

void CRVCLib::FormatPitch(INT32 tenths, char* buf, size_t size) {
  const INT64 v = tenths;
  const INT64 a = v < 0 ? -v : v;
  std::snprintf(buf, size, "%s%lld.%lld", v < 0 ? "-" : "", static_cast<long long>(a / 10),
                static_cast<long long>(a % 10));
}

HRESULT CRVCLib::SetParameter(BYTE id, BYTE size, const void* value) {
  if (!value) return E_POINTER;
  if (id < NVParamId_AI_Sylveth_Enable || id > NVParamId_AI_Sylveth_DebugMode) return E_INVALIDARG;
  UINT32 v;
  std::memcpy(&v, value, 4);
  CNVDSPLock lock(&m_cs);
  if (id == NVParamId_AI_Sylveth_Enable) {
    m_bEnable = v != 0;
    return S_OK;
  }
  // A link that is down remembers the setting for its next connection.
  if (!m_Link.IsStarted()) return S_OK;
  const bool up = m_Link.IsOpen();
  char text[24];
  const char* name = "";
  switch (id) {
    case NVParamId_AI_Sylveth_TargetIndex:
      name = "SetTargetVoiceIndex";
      std::snprintf(text, sizeof text, "%d", static_cast<int>(static_cast<INT32>(v)));
      break;
    case NVParamId_AI_Sylveth_Pitch:
      name = "SetPitch";
      FormatPitch(static_cast<INT32>(v), text, sizeof text);
      break;
    case NVParamId_AI_Sylveth_InfMode:
      name = "SetInfMode";
      std::snprintf(text, sizeof text, "%d", static_cast<int>(static_cast<INT32>(v)));
      break;
    default:
      name = "SetDebugMode";
      std::snprintf(text, sizeof text, "%u", static_cast<unsigned>(v));
      break;
  }
  if (!m_Link.SendSetting(name, text, NvServiceDeadline(kSettingTimeoutMs)) && up)
    NvLog(__LINE__, "CRVCLib::SetParameter[%s] Error: SetSetting failed for Named Pipe client.", name);
  return S_OK;
}

HRESULT CRVCLib::Process(float** in, float** out, UINT32 frames, UINT32 timeMs, float** scratch) {
  if (!in || !out) return E_POINTER;
  if (frames == 0) return E_INVALIDARG;
  CNVDSPTryLock lock(&m_cs);
  if (!lock.Owns()) {
    // A setting exchange (or Init) holds the link: this block passes through.
    NvCopyChannels(in, out, m_ulThrough, frames);
    return S_OK;
  }
  if (!m_bInitDone) return E_FAIL;
  const UINT32 f = m_ulStep;
  if (f == 0 || !m_Link.IsOpen() || frames > m_ulMaxFrames || !in[0] || (m_ulInChannels > 1 && !in[1])) {
    NvCopyChannels(in, out, m_ulThrough, frames);
    return S_OK;
  }

  // Whole steps go to the service; the rest waits for the next call.
  const UINT32 total = m_ulPending + frames;
  const UINT32 m = total / f * f;
  const UINT32 nCh = m_ulInChannels > 1 ? 2 : 1;
  for (UINT32 c = 0; c < nCh; ++c) {
    std::memcpy(m_pIn[c] + m_ulPending, in[c], frames * sizeof(float));
    std::memcpy(m_pCarry[c], m_pIn[c] + m, (total - m) * sizeof(float));
  }
  UINT32 k = 0;
  if (m > 0) {
    m_Src.Process(m_pIn[0], 0, m, 0, &k);
    if (nCh > 1) {
      UINT32 k1 = 0;
      m_Src.Process(m_pIn[1], 1, m, 0, &k1);
      k = std::min(k, k1);
      for (UINT32 i = 0; i < k; ++i) m_pIn[0][i] = 0.5f * m_pIn[1][i] + 0.5f * m_pIn[0][i];
    }
  }

  // Half the block period for the whole call, split among its requests.
  const DWORD budgetMs =
      NvServiceDeadline(std::max<DWORD>(1, static_cast<DWORD>(static_cast<UINT64>(frames) * 500 / m_ulSampleRate)));
  const ULONGLONG start = NvPipeClockUs();
  bool ok = true;
  for (UINT32 done = 0; done < k && ok;) {
    const UINT32 n = std::min<UINT32>(k - done, CRvcLink::kMaxBlock);
    const ULONGLONG usedMs = (NvPipeClockUs() - start) / 1000;
    const DWORD left = usedMs >= budgetMs ? 0 : budgetMs - static_cast<DWORD>(usedMs);
    ok = m_Link.Exchange(m_pIn[0] + done, m_pReply + done, n, left);
    done += n;
  }
  if (!ok) {
    // A missed block plays the microphone, undelayed, until the link's keeper has reconnected.
    NvCopyChannels(in, out, m_ulThrough, frames);
    return S_OK;
  }
  // Only finite samples within full scale enter the resampler, so its state stays finite.
  for (UINT32 i = 0; i < k; ++i) {
    const float s = m_pReply[i];
    m_pReply[i] = std::isfinite(s) ? std::clamp(s, -1.0f, 1.0f) : 0.0f;
  }

  UINT32 back = 0;
  if (k > 0) m_Src.Process(m_pReply, 3, k, 1, &back);
  back = std::min(back, 2 * m_ulBufLen - m_ulFill);
  // The conversion back rings over a reply that is not voice (a clipped square
  // wave comes back near twice full scale): bound what is played, too.
  for (UINT32 i = 0; i < back; ++i) m_pReply[i] = std::clamp(m_pReply[i], -1.0f, 1.0f);
  std::memcpy(m_pQueue + m_ulFill, m_pReply, back * sizeof(float));
  m_ulFill += back;

  for (UINT32 c = 0; c < nCh; ++c) std::memcpy(m_pIn[c], m_pCarry[c], (total - m) * sizeof(float));
  m_ulPending = total - m;

  const UINT32 avail = std::min(m_ulFill, frames);
  for (UINT32 c = 0; c < m_ulOutChannels; ++c) {
    if (!out[c]) continue;
    std::memcpy(out[c], m_pQueue, avail * sizeof(float));
    std::memset(out[c] + avail, 0, (frames - avail) * sizeof(float));
  }
  m_ulFill -= avail;
  std::memmove(m_pQueue, m_pQueue + avail, m_ulFill * sizeof(float));
  return S_OK;
}
