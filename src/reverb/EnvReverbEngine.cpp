/*
 * Converts interleaved 16-bit PCM to four float channels and a mono sum, runs the reverb objects
 * on them and converts back with saturation. Init creates the objects in dependency order and
 * Release takes them down, also after a partly failed Init. Process cuts the signal into blocks of
 * at most kBlock frames, the size of the scratch buffers that Block fills, passes to the reverb
 * and reads back.
 */
#include "reverb/EnvReverbEngine.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <new>

namespace {

// NaN fails both range tests and would reach the cast, which is undefined for it, so it is caught
// separately. The cast truncates toward zero: -1.9 becomes -1.
std::int16_t Saturate16(float v) {
  if (v > 32767.0f) return 32767;
  if (v < -32768.0f) return -32768;
  if (!(v == v)) return 0;
  return static_cast<std::int16_t>(v);
}

}  // namespace

// Starts from an empty holder, so a repeated call rebuilds everything. Allocations do not throw;
// each failure goes through Release, which accepts a partly built set because the pointers not yet
// created are null.
INT32 CEnvReverbEngine::Init() {
  Release();
  m_pReverb = new (std::nothrow) CEnvFXReverb();
  if (!m_pReverb) return 0;
  // The count starts at 0; this is the holder's own reference, and giving it back in Release
  // destroys the object.
  m_pReverb->NonDelegatingAddRef();
  m_pSwReverb = new (std::nothrow) CHSSwReverb();
  m_pListenerCtl = new (std::nothrow) CEax2ReverbCtl();
  if (!m_pSwReverb || !m_pListenerCtl) {
    Release();
    return 0;
  }
  m_pSourceCtl = new (std::nothrow) CEax2SrcCtl(m_pListenerCtl);
  m_pSourceObj = new (std::nothrow) CHSSwReverbSrc();
  m_pMono16 = new (std::nothrow) std::int16_t[kBlock]();
  m_pMono = new (std::nothrow) float[kBlock]();
  m_pFrontL = new (std::nothrow) float[kBlock]();
  m_pFrontR = new (std::nothrow) float[kBlock]();
  m_pRearL = new (std::nothrow) float[kBlock]();
  m_pRearR = new (std::nothrow) float[kBlock]();
  if (!m_pSourceCtl || !m_pSourceCtl->GetListener() || !m_pSourceObj || !m_pMono16 || !m_pMono || !m_pFrontL ||
      !m_pFrontR || !m_pRearL || !m_pRearR || m_pReverb->Init(m_pSwReverb, m_pSourceObj, kRate) != S_OK) {
    Release();
    return 0;
  }
  m_pListenerCtl->AttachEngine(m_pSwReverb);
  m_pListenerCtl->SetI3DL2DefaultsMode2();
  m_pListenerCtl->SetI3DL2DefaultsMode4();
  m_pListenerCtl->SetPreset(&I3DL2DefaultListener(), 1);
  m_pListenerCtl->Commit();
  m_pSourceCtl->SetI3DL2SrcDefaults();
  m_pSourceObj->ResetAll();
  if (m_pSourceObj->Init(kRate, kBlock, 1) != 1) {
    Release();
    return 0;
  }
  m_pSourceCtl->AttachSource(m_pSourceObj);
  m_pReverb->Start();
  m_pSourceObj->Enable();
  m_pSourceCtl->SetVolumes(65535, 65535);
  m_bReady = true;
  return 1;
}

// The order matters: the reverb object's destructor calls Free on the engine, so its reference is
// dropped before m_pSwReverb is deleted. The source control, built on the listener control, also
// goes before it. All pointers end up null, so a second call has nothing to delete.
void CEnvReverbEngine::Release() {
  m_bReady = false;
  if (m_pReverb) m_pReverb->Stop();
  if (m_pSourceObj) m_pSourceObj->Disable();
  delete m_pSourceObj;
  delete m_pSourceCtl;
  if (m_pReverb) m_pReverb->NonDelegatingRelease();
  delete m_pSwReverb;
  delete m_pListenerCtl;
  delete[] m_pMono16;
  delete[] m_pMono;
  delete[] m_pFrontL;
  delete[] m_pFrontR;
  delete[] m_pRearL;
  delete[] m_pRearR;
  m_pReverb = nullptr;
  m_pSwReverb = nullptr;
  m_pListenerCtl = nullptr;
  m_pSourceCtl = nullptr;
  m_pSourceObj = nullptr;
  m_pMono16 = nullptr;
  m_pMono = m_pFrontL = m_pFrontR = m_pRearL = m_pRearR = nullptr;
}

I3DL2ListenerParams* CEnvReverbEngine::GetPreset(I3DL2ListenerParams* out) const {
  if (out && m_pListenerCtl) *out = m_pListenerCtl->GetPreset();
  return out;
}

INT32 CEnvReverbEngine::Process(const std::int16_t* in, UINT32 inChannels, std::int16_t* out, UINT32 outChannels, UINT32 frames) {
  if (!m_bReady || !in || !out) return 0;
  for (UINT32 done = 0; done < frames;) {
    // 300 frames run as 128, 128 and 44.
    const UINT32 n = std::min(kBlock, frames - done);
    Block(in + static_cast<std::size_t>(done) * inChannels, inChannels,
          out + static_cast<std::size_t>(done) * outChannels, outChannels, n);
    done += n;
  }
  return 1;
}

// A block's input is gathered completely before its output is written, so in and out may be the
// same buffer as long as outChannels does not exceed inChannels.
void CEnvReverbEngine::Block(const std::int16_t* in, UINT32 inChannels, std::int16_t* out, UINT32 outChannels, UINT32 n) {
  for (UINT32 i = 0; i < n; ++i) {
    const std::int16_t* s = in + static_cast<std::size_t>(i) * inChannels;
    INT32 mono = 0;
    float fl = 0.0f, fr = 0.0f, rl = 0.0f, rr = 0.0f;
    switch (inChannels) {
      case 1:
        mono = s[0];
        fl = fr = s[0];
        break;
      case 2:
        mono = (s[0] + s[1]) >> 1;
        fl = s[0];
        fr = s[1];
        break;
      case 4:
        mono = (s[0] + s[1] + s[2] + s[3]) >> 2;
        fl = s[0];
        fr = s[1];
        rl = s[2];
        rr = s[3];
        break;
      // Channels 2 and 3 reach only the mono sum; the front pair comes from 0 and 1, the rear pair
      // from 4 and 5.
      case 6:
        mono = (s[0] + s[1] + s[2] + s[3] + s[4] + s[5]) >> 1;
        fl = s[0];
        fr = s[1];
        rl = s[4];
        rr = s[5];
        break;
      default:
        break;  // an unknown layout reads as silence
    }
    m_pMono16[i] = static_cast<std::int16_t>(static_cast<std::uint16_t>(mono));
    m_pMono[i] = m_pMono16[i];
    m_pFrontL[i] = fl;
    m_pFrontR[i] = fr;
    m_pRearL[i] = rl;
    m_pRearR[i] = rr;
  }

  if (m_bEnable) {
    m_pListenerCtl->Commit();
    m_pSourceCtl->CommitSrc();
    m_pSourceObj->Process(m_pMono, m_pMono, n);
    // Both pairs already hold the dry input, so they are marked valid and the reverb is added to
    // them instead of replacing them.
    UINT32 front = 1, rear = 1;
    m_pReverb->Process(m_pFrontL, m_pFrontR, &front, m_pRearL, m_pRearR, &rear, n, 0);
  }

  for (UINT32 i = 0; i < n; ++i) {
    std::int16_t* o = out + static_cast<std::size_t>(i) * outChannels;
    switch (outChannels) {
      case 1:
        o[0] = Saturate16(m_pFrontL[i] + m_pFrontR[i] + m_pRearL[i] + m_pRearR[i]);
        break;
      case 2:
        o[0] = Saturate16(m_pFrontL[i] + m_pRearL[i]);
        o[1] = Saturate16(m_pFrontR[i] + m_pRearR[i]);
        break;
      case 4:
        o[0] = Saturate16(m_pFrontL[i]);
        o[1] = Saturate16(m_pFrontR[i]);
        o[2] = Saturate16(m_pRearL[i]);
        o[3] = Saturate16(m_pRearR[i]);
        break;
      case 6:
        o[0] = Saturate16(m_pFrontL[i]);
        o[1] = Saturate16(m_pFrontR[i]);
        o[4] = Saturate16(m_pRearL[i]);
        o[5] = Saturate16(m_pRearR[i]);
        break;
      default:
        return;
    }
  }
}

void FloatToInt32(INT32* out, const float* in, UINT32 n) {
  for (UINT32 i = 0; i < n; ++i) {
    const float v = in[i];
    // 2147483520 is the largest float below 2^31, so a value that gets past both tests fits the
    // cast. NaN gets past them too and is handled there.
    if (v >= 2147483520.0f) {
      out[i] = 2147483647;
    } else if (v <= -2147483648.0f) {
      out[i] = static_cast<INT32>(-2147483647 - 1);
    } else {
      out[i] = v == v ? static_cast<INT32>(v) : 0;
    }
  }
}

// The gain recovers first and is then cut if the current sample needs it, so a peak is limited at
// once, without look-ahead. 64-bit arithmetic keeps the negation of the smallest INT32 and the
// product with the gain from overflowing.
void LimitTo16(std::int16_t* out, const INT32* in, INT32* gain, const INT32* release, UINT32 n) {
  if (!out || !in || !gain || !release) return;
  std::int64_t g = *gain;
  const std::int64_t step = *release;
  for (UINT32 i = 0; i < n; ++i) {
    std::int64_t x = in[i];
    if (g < 4096) g = std::min<std::int64_t>(4096, g + step);
    const std::int64_t mag = x < 0 ? -x : x;
    // 134213632 is 32767 * 4096. A sample of 65534 lowers the gain to 2048, and 65534 * 2048 /
    // 4096 is 32767.
    if (mag > 32767) g = std::min<std::int64_t>(g, 134213632 / mag);
    if (g != 4096) x = x * g / 4096;
    out[i] = static_cast<std::int16_t>(static_cast<std::uint16_t>(static_cast<std::uint64_t>(x) & 0xFFFFu));
  }
  *gain = static_cast<INT32>(g);
}
