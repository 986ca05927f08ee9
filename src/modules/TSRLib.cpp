#include "modules/TSRLib.h"

#include <algorithm>
#include <cstring>
#include <new>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#endif

#include "diagnostics/Diagnostics.h"
#include "links/ServicePipes.h"
#include "modules/ModuleCommon.h"
#include "modules/NVParamId.h"

namespace {

constexpr UINT32 kServiceRate = 48000;
constexpr UINT32 kBlock = CTsrLink::kBlockFrames;

float* NewFloats(UINT32 n) {
  float* p = new (std::nothrow) float[n];
  if (p) std::memset(p, 0, n * sizeof(float));
  return p;
}

// Creates a dump file that must not exist yet (no planted file or link is
// followed); null when it cannot be created.
FILE* CreateDumpFile(const char* side, const void* self, UINT32 rate, UINT32 channels) {
#if defined(_WIN32)
  char path[MAX_PATH];
  std::snprintf(path, sizeof path, "%s%s_%p_%d_%d.pcm", "C:\\Temp\\EFXDump", side, self, static_cast<int>(rate),
                static_cast<int>(channels));
  HANDLE h = CreateFileA(path, GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return nullptr;
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_WRONLY | _O_BINARY);
  if (fd < 0) {
    CloseHandle(h);
    return nullptr;
  }
  FILE* fp = _fdopen(fd, "wb");
  if (!fp) _close(fd);
  return fp;
#else
  return nullptr;
#endif
}

struct SettingRow {
  BYTE id;
  const char* name;
  INT32 lo, hi;
};
constexpr SettingRow kSettings[] = {
    {NVParamId_AI_TSR_Enable, "tsr_enable", 0, 1},
    {NVParamId_AI_TSE_Enable, "tse_enable", 0, 1},
    {NVParamId_AI_TSR_NRLevel, "tsr_nr_level", 0, 40},
    {NVParamId_AI_TSR_MuteLevel, "tsr_mute_level", -1, 1000},
    {NVParamId_AI_TSE_TDEEnable, "tse_tde_enable", 0, 1},
};

}  // namespace

CTSRLib::~CTSRLib() {
  m_Link.Stop();
  CloseDumps();
  FreeBuffers();
}

void CTSRLib::FreeBuffers() {
  for (float*& p : m_pCh) {
    delete[] p;
    p = nullptr;
  }
  for (float** p : {&m_pBlock, &m_pDry, &m_pReply, &m_pDumpLine}) {
    delete[] *p;
    *p = nullptr;
  }
  m_ulBufLen = 0;
}

void CTSRLib::CloseDumps() {
  for (FILE** fp : {&m_fpDumpIn, &m_fpDumpOut}) {
    if (*fp) std::fclose(*fp);
    *fp = nullptr;
  }
}

void CTSRLib::OnLinkEvent(void* context, NvTsrEvent event, const char* text) {
  auto* self = static_cast<CTSRLib*>(context);
  switch (event) {
    case NvTsrEvent::AudioDown:
      NvLog(__LINE__, "CTSRLib::PipeWorker TSRLib: TSR Server stopped answering; the stream passes through.");
      break;
    case NvTsrEvent::SettingDown:
      NvLog(__LINE__, "CTSRLib::PipeWorkerCMDStr TSRLib: WriteFile failed.");
      break;
    case NvTsrEvent::SettingSent:
      if (self->m_bDebug) NvLog(__LINE__, "CTSRLib::PipeWorkerCMDStr Sent command: %s", text ? text : "");
      break;
  }
}

HRESULT CTSRLib::Init(const WAVEFORMATEX* in, const WAVEFORMATEX* out, UINT32 maxFrames, UINT32 option) {
  HRESULT hr = NvCheckModuleFormats(in, out, maxFrames, false);
  if (FAILED(hr)) return hr;
  if (in->nChannels > kMaxChannels || out->nChannels > kMaxChannels) return E_INVALIDARG;
  const bool debug = NvReadSwitch(L"OutputDebugString_TSRLib");
  const bool dumpIn = NvReadSwitch(L"DumpInput_TSRLib");
  const bool dumpOut = NvReadSwitch(L"DumpOutput_TSRLib");

  CNVDSPLock lock(&m_cs);
  m_bInitDone = FALSE;
  m_bDebug = debug;
  if (m_bDebug) NvLog(__LINE__, "CTSRLib::Init [IN] ulMaxSampleCount %u", static_cast<unsigned>(maxFrames));
  if (!(m_Link.AudioUp() && m_Link.SettingUp()) && !m_Link.Start(NvServicePipePath(NvServicePipe::TsrAudio),
                                         NvServicePipePath(NvServicePipe::TsrSetting), &CTSRLib::OnLinkEvent, this)) {
    NvLog(__LINE__, "CTSRLib::Init [OUT] Error: Unable to connect to TSR Server!");
    return S_FALSE;
  }
  CloseDumps();
  if (dumpIn) m_fpDumpIn = CreateDumpFile("Input", this, in->nSamplesPerSec, in->nChannels);
  if (dumpOut) m_fpDumpOut = CreateDumpFile("Output", this, out->nSamplesPerSec, out->nChannels);

  m_ulInChannels = in->nChannels;
  m_ulOutChannels = out->nChannels;
  m_ulSampleRate = in->nSamplesPerSec;
  m_ulMaxFrames = maxFrames;
  m_ulThrough = std::min(m_ulInChannels, m_ulOutChannels);
  m_bResample = m_ulSampleRate != kServiceRate;
  NvLog(__LINE__, "CTSRLib::Init [OUT] ulInputChannels %u, ulOutputChannels %u, ulSampleRate %u",
        static_cast<unsigned>(m_ulInChannels), static_cast<unsigned>(m_ulOutChannels),
        static_cast<unsigned>(m_ulSampleRate));

  FreeBuffers();
  UINT32 planned = maxFrames;
  m_bBridge = !m_bResample || m_Src.Setup(m_ulSampleRate, kServiceRate, maxFrames, &planned, 2) > 0;
  const UINT64 len = std::max<UINT64>({maxFrames, planned, kBlock}) + 8;
  if (len > 0x1000000) return E_INVALIDARG;
  m_ulBufLen = static_cast<UINT32>(len);
  for (float*& p : m_pCh) p = NewFloats(m_ulBufLen);
  m_pBlock = NewFloats(CTsrLink::kBlockSamples);
  m_pDry = NewFloats(kDryBlocks * CTsrLink::kBlockSamples);
  m_pReply = NewFloats(CTsrLink::kBlockSamples);
  m_pDumpLine = NewFloats(2 * m_ulBufLen);
  if (!m_pCh[0] || !m_pCh[1] || !m_pBlock || !m_pDry || !m_pReply || !m_pDumpLine) {
    FreeBuffers();
    return E_OUTOFMEMORY;
  }
  m_bInitDone = TRUE;
  if (m_bDebug) NvLog(__LINE__, "CTSRLib::Init[OUT]");
  return S_OK;
}

HRESULT CTSRLib::SetParameter(BYTE id, BYTE size, const void* value) {
  if (!value) return E_POINTER;
  const SettingRow* row = nullptr;
  for (const SettingRow& r : kSettings) {
    if (r.id == id) row = &r;
  }
  if (!row) return E_INVALIDARG;
  INT32 v;
  std::memcpy(&v, value, 4);
  if (v < row->lo || v > row->hi) return E_INVALIDARG;
  CNVDSPLock lock(&m_cs);
  if (m_bDebug) NvLog(__LINE__, "CTSRLib::SetParameter bId %d", static_cast<int>(id));
  if (id == NVParamId_AI_TSR_Enable) m_bTsrEnable.store(v != 0);
  if (id == NVParamId_AI_TSE_Enable) m_bTseEnable.store(v != 0);
  char text[16];
  std::snprintf(text, sizeof text, "%d", static_cast<int>(v));
  if (m_Link.AudioUp() && !m_Link.QueueSetting(row->name, text))
    NvLog(__LINE__, "CTSRLib::SetParameter TSRSetSetting failed: %s %s", row->name, text);
  return S_OK;
}

void CTSRLib::Dump(FILE* fp, float* const* ch, UINT32 channels, UINT32 frames) {
  if (!fp || channels == 0 || frames > m_ulBufLen) return;
  const UINT32 n = std::min<UINT32>(channels, 2);
  for (UINT32 i = 0; i < frames; ++i)
    for (UINT32 c = 0; c < n; ++c) m_pDumpLine[i * n + c] = ch[c] ? ch[c][i] : 0.0f;
  std::fwrite(m_pDumpLine, sizeof(float), static_cast<size_t>(frames) * n, fp);
}

HRESULT CTSRLib::Process(float** in, float** out, UINT32 frames, UINT32 timeMs, float** scratch) {
  if (!in || !out) return E_POINTER;
  if (frames == 0) return E_INVALIDARG;
  CNVDSPTryLock lock(&m_cs);
  if (!lock.Owns()) {
    // Init or a setting holds the module: this block passes through.
    NvCopyChannels(in, out, m_ulThrough, frames);
    return S_OK;
  }
  if (!m_bInitDone) return E_FAIL;
  Dump(m_fpDumpIn, in, m_ulInChannels, frames);
  const UINT32 nIn = std::min<UINT32>(m_ulInChannels, 2);
  const UINT32 nOut = std::min<UINT32>(m_ulOutChannels, 2);
  bool run = m_bBridge && m_Link.AudioUp() && frames <= m_ulMaxFrames && in[0] && (nIn < 2 || in[1]);
  UINT32 b = frames;
  if (run) {
    for (UINT32 c = 0; c < nIn; ++c) {
      std::memcpy(m_pCh[c], in[c], frames * sizeof(float));
      if (m_bResample) m_Src.Process(m_pCh[c], static_cast<std::uint8_t>(c), frames, 0, &b);
    }
    run = b == kBlock;  // only whole 10 ms blocks go to the service
  }
  if (!run) {
    NvCopyChannels(in, out, m_ulThrough, frames);
    Dump(m_fpDumpOut, out, m_ulOutChannels, frames);
    return S_OK;
  }

  const float* right = m_pCh[nIn > 1 ? 1 : 0];
  for (UINT32 i = 0; i < kBlock; ++i) {
    m_pBlock[2 * i] = m_pCh[0][i];
    m_pBlock[2 * i + 1] = right[i];
  }
  m_Link.Submit(m_pBlock, m_ulSeq);
  // The reply to the block kDelayBlocks calls old, or that block itself when
  // its reply has not come back in time.
  const float* old = m_pDry + ((m_ulSeq - kDelayBlocks) % kDryBlocks) * CTsrLink::kBlockSamples;
  if (!m_Link.Take(m_pReply, m_ulSeq - kDelayBlocks))
    std::memcpy(m_pReply, old, CTsrLink::kBlockSamples * sizeof(float));
  std::memcpy(m_pDry + (m_ulSeq % kDryBlocks) * CTsrLink::kBlockSamples, m_pBlock,
              CTsrLink::kBlockSamples * sizeof(float));
  ++m_ulSeq;

  for (UINT32 c = 0; c < nOut; ++c) {
    for (UINT32 i = 0; i < kBlock; ++i) m_pCh[c][i] = m_pReply[2 * i + c];
    UINT32 back = kBlock;
    if (m_bResample) m_Src.Process(m_pCh[c], static_cast<std::uint8_t>(c), kBlock, 1, &back);
    if (!out[c]) continue;
    back = std::min(back, frames);
    std::memcpy(out[c], m_pCh[c], back * sizeof(float));
    std::memset(out[c] + back, 0, (frames - back) * sizeof(float));
  }
  if (m_ulThrough > nOut) NvCopyChannels(in + nOut, out + nOut, m_ulThrough - nOut, frames);
  Dump(m_fpDumpOut, out, m_ulOutChannels, frames);
  return S_OK;
}
