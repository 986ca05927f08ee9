// One sound source of the environment reverb. CHSSwReverbSrc filters the
// source's signal through a direct-path shelf and, after it, a room-path shelf
// (both first-order high-frequency shelves), leaves the room send in the
// caller's buffer for the reverb, keeps the direct-path signal and pans it onto
// two or four channels. A change of gain, volumes, filters or output layout is
// heard as a linear cross-fade from the old gains to the new ones over
// rate·128/44100 samples (at most the block) at the start of the next render.
//
// Flags (m_nFlags): 0x1 a block is filtered and not yet rendered, 0x2 enabled,
// 0x4 the last render went to two outputs, 0x8 to four, 0x10 gain or volumes
// changed, 0x20 volumes changed, 0x40 a filter changed.
//
// Threads: one thread configures, processes and renders. Init allocates;
// Process, the renders and the setters are real-time safe (no allocation).
#pragma once

#include "foundation/FirstOrderIIR.h"
#include "reverb/EnvCom.h"

class CReverbSrc : public CSource, public ComUnknown {
 public:
  enum : UINT32 {
    kFlagFiltered = 0x1, kFlagEnabled = 0x2, kFlagLastPan2 = 0x4, kFlagLastPan4 = 0x8,
    kFlagGain = 0x10, kFlagVolumes = 0x20, kFlagFilter = 0x40,
  };

  CReverbSrc() = default;
  ~CReverbSrc() override;

  HRESULT QueryInterface(REFIID riid, void** ppv) override { return OuterQueryInterface(riid, ppv); }
  ULONG AddRef() override { return OuterAddRef(); }
  ULONG Release() override { return OuterRelease(); }
  // IUnknown only: the ISource face with one reference taken.
  HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  HRESULT SetSink(IUnknown* sink) override { ReplaceSink(&m_pSink, sink); return S_OK; }
  // RenderPan2 with a fresh written flag of 0.
  HRESULT MixTo(float* outL, float* outR, UINT32 n) override;
  // S_OK without rendering when skip != 0 or the object is disabled.
  HRESULT MixStereo(float* outL, float* outR, UINT32* written, UINT32 n, UINT32 skip) override;
  HRESULT MixQuad(float* out0, float* out1, UINT32* writtenFront, float* out2, float* out3, UINT32* writtenRear,
                  UINT32 n, UINT32 skip) override;

  // Stores rate, block length and channel count (1 or 2); 1.
  virtual INT32 Init(UINT32 rate, UINT32 frame, UINT32 channels);
  // Rate, frame, channels, output count, sample size and flags to 0.
  virtual INT32 ResetAll();
  virtual void FilterMono(const float* in, float* out, UINT32 n) = 0;
  virtual void FilterStereo(float* out, const float* in, UINT32 n) = 0;
  virtual void UpdatePan2() = 0;
  virtual void UpdatePan4() = 0;
  virtual void OnUpdate() = 0;
  // Clears bits 0x1 and 0x2, rate and frame.
  virtual INT32 ResetFlags();
  virtual INT32 RenderPan2(float* outL, float* outR, UINT32* written, UINT32 n) { return 1; }
  virtual INT32 RenderPan4(float* out0, float* out1, UINT32* writtenFront, float* out2, float* out3,
                           UINT32* writtenRear, UINT32 n) { return 1; }
  virtual INT32 SetAux3(float) { return 1; }
  virtual INT32 SetAux4(float) { return 1; }
  virtual void SetAux1(float) {}
  virtual void SetAux2(float) {}
  virtual void SetDirectFilter(INT32 lowLevel, INT32 highLevel, float hfReference) = 0;
  virtual void SetRoomFilter(INT32 lowLevel, INT32 highLevel, float hfReference) = 0;
  // 65535 = unity.
  virtual void SetVolumes(UINT32 left, UINT32 right);
  // Gain (at most 1) and the source direction (x right, y up, z front; kept by
  // the caller, read at each change; null stands for the origin).
  virtual void SetGain(float gain, const float* position);
  virtual void SetRoomLevel(float) {}

  void Enable() { m_nFlags |= kFlagEnabled; }
  void Disable() { m_nFlags &= ~kFlagEnabled; }
  // One channel: the signal a filtered into b (the room send); two channels:
  // interleaved b filtered into interleaved a. n at most the block length
  // (longer blocks and an object not initialised: nothing done). 0.
  INT32 Process(float* a, float* b, UINT32 n);

  UINT32 GetFlags() const { return m_nFlags; }
  const float* GetPanGains() const { return m_fPan; }
  float GetGain() const { return m_fGain; }

 protected:
  UINT32 m_nRate = 0;
  UINT32 m_nFrame = 0;
  UINT32 m_nChannels = 0;
  UINT32 m_nMaxOut = 0;
  UINT32 m_nBytesPerSample = 0;
  float m_fGain = 0.0f;
  float m_fPan[4] = {};
  UINT32 m_nVolumeL = 0;
  UINT32 m_nVolumeR = 0;
  UINT32 m_nFlags = 0;
  const float* m_pPosition = nullptr;
  IUnknown* m_pSink = nullptr;
};

class CHSSwReverbSrc : public CReverbSrc {
 public:
  CHSSwReverbSrc() = default;
  ~CHSSwReverbSrc() override;

  // Builds both filters at the rate and the scratch for `frame` samples of 1 or
  // 2 channels. 1, or 0 (the object stays unusable) for a bad argument or a
  // failed allocation. Not for the real-time thread.
  INT32 Init(UINT32 rate, UINT32 frame, UINT32 channels) override;
  // Direct shelf into m_Scratch[0] (kept for the renders), room shelf into out.
  void FilterMono(const float* in, float* out, UINT32 n) override;
  void FilterStereo(float* out, const float* in, UINT32 n) override;
  // g0 = (1 - x)·G·volL, g1 = (1 + x)·G·volR (volumes over 65535).
  void UpdatePan2() override;
  // Front pair (1 ∓ c·x + c·z), rear pair (1 ∓ c·x - c·z), c = 0.707.
  void UpdatePan4() override;
  void OnUpdate() override {}
  INT32 RenderPan2(float* outL, float* outR, UINT32* written, UINT32 n) override;
  INT32 RenderPan4(float* out0, float* out1, UINT32* writtenFront, float* out2, float* out3, UINT32* writtenRear,
                   UINT32 n) override;
  // Shelf with 10^(low/2000) at 0 Hz and 10^(high/2000) at hfReference (the
  // gains limited to 1); clears the filter's state.
  void SetDirectFilter(INT32 lowLevel, INT32 highLevel, float hfReference) override;
  void SetRoomFilter(INT32 lowLevel, INT32 highLevel, float hfReference) override;
  // mode 0 gain·in, 1 a fade from gain to 0, 2 a fade from 0 to gain (weights
  // (n - i)/n and i/n); accumulate adds to out. Other modes do nothing.
  virtual void ApplyGain(UINT32 mode, float* out, const float* in, float gain, UINT32 n, UINT32 accumulate);

  // The direct-path signal of the last block.
  const float* GetDirect() const { return m_Scratch[0]; }

 protected:
  CFirstOrderIIR* m_pDirectFilter = nullptr;
  CFirstOrderIIR* m_pRoomFilter = nullptr;
  float* m_Scratch[8] = {};
  float* m_Out[8] = {};
  WAVEFORMATEXTENSIBLE m_Format{};

 private:
  void FreeAll();
  void DesignInto(CFirstOrderIIR* f, INT32 lowLevel, INT32 highLevel, float hfReference);
  // The ramp of a fade: rate·128/44100, never past the block.
  UINT32 Ramp(UINT32 n) const;
  bool CanRender(UINT32 n) const { return m_Scratch[0] && n >= 1 && n <= m_nFrame; }
};

// Zeroes count elements of elementSize bytes from element start of a ring of
// capacity elements, continuing at element 0 past the end.
void ZeroWrapped(unsigned char* buffer, UINT32 start, UINT32 capacity, UINT32 count, UINT32 elementSize);

// A one-pole damping y = b·x + a·y[-1] with gain g = 10^(level/2000) at 0 Hz
// and g·sqrt(h) at `frequency`, h = 10^(levelHF/2000) (its power falls by h).
// *kind: 0 unity (b = 1), 1 silent (level at or below -10000), 2 a flat gain b
// (levelHF 0), 3 the low-pass (a, b); a levelHF of 0 or above with h >= 1 is
// flat (a = 0). kind may be null.
void DesignHFDamping(INT32 level, INT32 levelHF, float frequency, float rate, UINT32* kind, float* a, float* b);
