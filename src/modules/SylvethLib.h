// CSylvethLib: the voice changer of the capture mode stage.
//
// Turns a preset (0..4) into a semitone shift for an inner CKeyShifterLib and
// runs it in place on the chain's buffers. Preset 0 (no shift) leaves the voice
// untouched without the key shifter's delay. Every Init selects preset 1.
// Threads: no lock of its own; the inner key shifter guards its target key.
#pragma once

#include <atomic>

#include "modules/NVDSP.h"

class CSylvethLib : public CNVDSP {
 public:
  CSylvethLib() = default;
  ~CSylvethLib() override;

  // Creates the inner key shifter once, initialises it with the same formats
  // and selects preset 1 (-6 semitones).
  HRESULT STDMETHODCALLTYPE Init(const WAVEFORMATEX* in, const WAVEFORMATEX* out, UINT32 maxFrames,
                                 UINT32 option) override;
  // Id 13, one byte, preset 0..4. Before the first Init: S_OK, nothing changes.
  HRESULT STDMETHODCALLTYPE SetParameter(BYTE id, BYTE size, const void* value) override;
  // Real-time thread; in place (the inner key shifter gets in as both arrays).
  HRESULT STDMETHODCALLTYPE Process(float** in, float** out, UINT32 frames, UINT32 timeMs,
                                    float** scratch) override;

  // Semitones of a preset 0..4.
  static INT32 ShiftOfPreset(BYTE preset);

 private:
  INVDSP* m_pKeyShifter = nullptr;
  UINT32 m_nMaxFrames = 0;
  BYTE m_nChannels = 0;
  // Written by SetParameter (notification threads), read by Process.
  std::atomic<INT32> m_nShift{0};
};
