// CEnvReverbEngine: the holder of the environment reverb. It builds the whole
// family at 44100 Hz with 128-sample blocks (listener control, source control,
// source object, engine and reverb object) and runs interleaved signed 16-bit
// PCM of 1, 2, 4 or 6 channels through it: the input spreads into a front and
// a rear pair (integer values as floats, no scaling), the controls commit their
// pending changes, the reverb of the front pair is added to all four channels
// and the sum is written back in the output layout, saturated.
//
// With the setup's room (the I3DL2 default preset) the reverb is off, so the
// output is the input in the output layout; a user changes the room through
// GetListenerCtl (and the source through GetSourceCtl).
//
// Threads: one caller; Process, the property setters and the commits must not
// overlap. Init and Release allocate and free; Process is real-time safe.
#pragma once

#include <cstdint>

#include "reverb/EnvFXReverb.h"
#include "reverb/I3DL2Params.h"
#include "reverb/ReverbCtl.h"
#include "reverb/ReverbSrc.h"
#include "reverb/ReverbSrcCtl.h"
#include "reverb/SwReverb.h"

class CEnvReverbEngine {
 public:
  static constexpr UINT32 kRate = 44100;
  static constexpr UINT32 kBlock = 128;

  explicit CEnvReverbEngine(UINT32 param = 0) : m_nParam(param) {}
  ~CEnvReverbEngine() { Release(); }
  CEnvReverbEngine(const CEnvReverbEngine&) = delete;
  CEnvReverbEngine& operator=(const CEnvReverbEngine&) = delete;

  // Builds and connects the family. 1, or 0 when anything cannot be built (the
  // holder is then empty and Process does nothing).
  INT32 Init();
  // Any number of frames (in blocks of 128). 1, or 0 (nothing written) before a
  // successful Init or for null buffers. Channel counts other than 1, 2, 4 and 6
  // read as silence on the input side and write nothing on the output side.
  INT32 Process(const std::int16_t* in, UINT32 inChannels, std::int16_t* out, UINT32 outChannels, UINT32 frames);
  // 0: no commits and no reverb; the output is the input re-laid.
  void SetEnable(UINT32 on) { m_bEnable = on; }
  // The listener control's preset block; out is returned (null stays null).
  I3DL2ListenerParams* GetPreset(I3DL2ListenerParams* out) const;
  // Tears the family down; Init may build it again.
  void Release();

  bool IsReady() const { return m_bReady; }
  CEax2ReverbCtl* GetListenerCtl() { return m_pListenerCtl; }
  CEax2SrcCtl* GetSourceCtl() { return m_pSourceCtl; }
  CEnvFXReverb* GetReverb() { return m_pReverb; }
  CHSSwReverb* GetSwReverb() { return m_pSwReverb; }
  CHSSwReverbSrc* GetSourceObj() { return m_pSourceObj; }
  UINT32 GetParam() const { return m_nParam; }

 private:
  void Block(const std::int16_t* in, UINT32 inChannels, std::int16_t* out, UINT32 outChannels, UINT32 n);

  CEnvFXReverb* m_pReverb = nullptr;
  CHSSwReverb* m_pSwReverb = nullptr;
  CEax2ReverbCtl* m_pListenerCtl = nullptr;
  CEax2SrcCtl* m_pSourceCtl = nullptr;
  CHSSwReverbSrc* m_pSourceObj = nullptr;
  std::int16_t* m_pMono16 = nullptr;
  float* m_pMono = nullptr;
  float* m_pFrontL = nullptr;
  float* m_pFrontR = nullptr;
  float* m_pRearL = nullptr;
  float* m_pRearR = nullptr;
  UINT32 m_bEnable = 1;
  UINT32 m_nParam;
  bool m_bReady = false;
};

// out[i] = in[i] truncated toward zero (saturated to the INT32 range; NaN as 0).
void FloatToInt32(INT32* out, const float* in, UINT32 n);

// A 32-to-16-bit limiter. *gain (1/4096 units, 4096 = unity) carries between
// calls and recovers by *release per sample; a sample beyond 16 bits lowers it
// to what fits. out = the low 16 bits of the scaled sample.
void LimitTo16(std::int16_t* out, const INT32* in, INT32* gain, const INT32* release, UINT32 n);
