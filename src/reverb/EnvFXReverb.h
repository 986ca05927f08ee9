// CEnvFXReverb: the environment reverb's COM-style reverb object. It owns the
// link to an engine (CSwReverb, not owned until its destructor frees the
// engine's units), keeps copies of the caller's front pair and adds the
// engine's four-channel reverb of that pair to all four channels.
//
// Faces: I2dControl (Start/Stop the input), ISource (SetSink, MixQuad =
// Process) and the non-delegating unknown; a stand-alone object is its own
// outer unknown and lives by reference counting (plain counts, one thread).
// Calls of any length are processed in pieces of the engine's block.
// Process is real-time safe; Init allocates.
#pragma once

#include "reverb/EnvCom.h"
#include "reverb/SwReverb.h"

class CHSSwReverbSrc;

// The reverb object's own interface id.
inline constexpr IID IID_IEnvFXReverb = {0x6f0c2b1e, 0x8d4a, 0x4c57, {0x9e, 0x21, 0x3b, 0x7a, 0x5d, 0x9c, 0x4e, 0x10}};

class CEnvFXReverb : public C2dControl, public CSource, public ComUnknown {
 public:
  explicit CEnvFXReverb(IUnknown* outer = nullptr) : ComUnknown(outer) {}
  ~CEnvFXReverb() override;

  // IUnknown on both faces: forwarded to the outer unknown.
  HRESULT QueryInterface(REFIID riid, void** ppv) override { return OuterQueryInterface(riid, ppv); }
  ULONG AddRef() override { return OuterAddRef(); }
  ULONG Release() override { return OuterRelease(); }
  // IUnknown and IID_IEnvFXReverb: the I2dControl face with one reference taken.
  HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  // Block length rate·128/44100, the copies and engine->Init(rate, 1, block).
  // S_OK; E_POINTER for a null engine, E_OUTOFMEMORY when the copies cannot be
  // allocated, E_FAIL when the block is 0 or the engine fails.
  HRESULT Init(CSwReverb* engine, CHSSwReverbSrc* source, UINT32 rate);

  // Adds the reverb of ch0/ch1 to ch0..ch3 over `frames` samples. *haveFront:
  // ch0/ch1 hold valid samples (the reverb is added, else stored); *haveRear
  // likewise for ch2/ch3 (zeroed first when only the front pair is valid). Both
  // become 1 while the reverb runs. skip != 0 or an object not initialised:
  // nothing done. S_OK; E_POINTER for a null pointer. Real-time safe.
  HRESULT Process(float* ch0, float* ch1, UINT32* haveFront, float* ch2, float* ch3, UINT32* haveRear, UINT32 frames,
                  UINT32 skip);

  HRESULT Start() override { m_bStarted = 1; return S_OK; }
  HRESULT Stop() override { m_bStarted = 0; return S_OK; }
  HRESULT ClearFlag() override { m_bFlag = 0; return 0; }
  HRESULT SetFlag() override { m_bFlag = 1; return 1; }
  HRESULT GetStatus(UINT32* out) override;
  HRESULT Refresh() override { return S_OK; }
  HRESULT SetSink(IUnknown* sink) override { ReplaceSink(&m_pSink, sink); return S_OK; }
  HRESULT MixQuad(float* out0, float* out1, UINT32* writtenFront, float* out2, float* out3, UINT32* writtenRear,
                  UINT32 n, UINT32 skip) override {
    return Process(out0, out1, writtenFront, out2, out3, writtenRear, n, skip);
  }

  UINT32 IsActive() const { return m_bActive; }
  UINT32 IsStarted() const { return m_bStarted; }
  UINT32 GetFrame() const { return m_nFrame; }

 private:
  CHSSwReverbSrc* m_pSourceObj = nullptr;
  IUnknown* m_pSink = nullptr;
  UINT32 m_nFrame = 0;
  float* m_pBuf = nullptr;
  float* m_pInCopyL = nullptr;
  float* m_pInCopyR = nullptr;
  UINT32 m_bStarted = 0;
  UINT32 m_bFlag = 0;
  UINT32 m_bActive = 0;
  CSwReverb* m_pEngine = nullptr;
  bool m_bReady = false;
};
