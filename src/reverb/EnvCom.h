// The COM-style frame of the environment reverb's objects: the non-delegating
// unknown with its reference count, and the two interfaces the reverb object
// and the source object expose (`I2dControl`, `ISource`) with default
// implementations that answer E_NOTIMPL.
//
// The objects follow IUnknown's conventions without registration: each face's
// QueryInterface, AddRef and Release forward to the outer unknown, which is the
// object's own ComUnknown when it is not aggregated. Reference counts are plain
// increments: one thread owns an object.
#pragma once

#include "platform/wincompat.h"

struct INonDelegatingUnknown {
  virtual HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) = 0;
  virtual ULONG NonDelegatingAddRef() = 0;
  virtual ULONG NonDelegatingRelease() = 0;
};

// The reference count and the outer unknown.
class ComUnknown : public INonDelegatingUnknown {
 public:
  // outer null: the object is its own outer unknown.
  explicit ComUnknown(IUnknown* outer = nullptr) : m_pOuter(outer) {}
  virtual ~ComUnknown() = default;
  ComUnknown(const ComUnknown&) = delete;
  ComUnknown& operator=(const ComUnknown&) = delete;

  // IUnknown only (this ComUnknown, one reference taken); else null and E_NOINTERFACE.
  HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
  // The new count.
  ULONG NonDelegatingAddRef() override { return ++m_nRef; }
  // The new count; at 0 the object is destroyed (through the virtual destructor).
  ULONG NonDelegatingRelease() override;

  ULONG GetRefCount() const { return m_nRef; }

 protected:
  // What the faces' IUnknown operations forward to.
  HRESULT OuterQueryInterface(REFIID riid, void** ppv) {
    return m_pOuter ? m_pOuter->QueryInterface(riid, ppv) : NonDelegatingQueryInterface(riid, ppv);
  }
  ULONG OuterAddRef() { return m_pOuter ? m_pOuter->AddRef() : NonDelegatingAddRef(); }
  ULONG OuterRelease() { return m_pOuter ? m_pOuter->Release() : NonDelegatingRelease(); }

  ULONG m_nRef = 0;
  IUnknown* m_pOuter;  // null stands for this ComUnknown
};

// Transport control of the reverb object.
struct I2dControl : IUnknown {
  virtual HRESULT Start() = 0;
  virtual HRESULT Stop() = 0;
  virtual HRESULT ClearFlag() = 0;
  virtual HRESULT Reserved6() = 0;
  virtual HRESULT GetStatus(UINT32* out) = 0;
  virtual HRESULT Refresh() = 0;
  virtual HRESULT Reserved9() = 0;
  virtual HRESULT Reserved10() = 0;
  virtual HRESULT SetFlag() = 0;
};

// A block source: a sink to feed and mixing into two or four channels.
struct ISource : IUnknown {
  virtual HRESULT Reserved3() = 0;
  // Non-null: stored with one reference taken; null: the stored one released.
  virtual HRESULT SetSink(IUnknown* sink) = 0;
  virtual HRESULT Reserved5() = 0;
  virtual HRESULT MixTo(float* outL, float* outR, UINT32 n) = 0;
  virtual HRESULT Reserved7() = 0;
  virtual HRESULT Reserved8() = 0;
  virtual HRESULT MixStereo(float* outL, float* outR, UINT32* written, UINT32 n, UINT32 skip) = 0;
  // Four channels; *writtenFront / *writtenRear say whether the pairs already
  // hold valid samples (then the source adds to them).
  virtual HRESULT MixQuad(float* out0, float* out1, UINT32* writtenFront, float* out2, float* out3,
                          UINT32* writtenRear, UINT32 n, UINT32 skip) = 0;
};

// I2dControl with every operation not implemented (SetFlag answers 0).
class C2dControl : public I2dControl {
 public:
  HRESULT Start() override { return E_NOTIMPL; }
  HRESULT Stop() override { return E_NOTIMPL; }
  HRESULT ClearFlag() override { return E_NOTIMPL; }
  HRESULT Reserved6() override { return E_NOTIMPL; }
  HRESULT GetStatus(UINT32*) override { return E_NOTIMPL; }
  HRESULT Refresh() override { return E_NOTIMPL; }
  HRESULT Reserved9() override { return E_NOTIMPL; }
  HRESULT Reserved10() override { return E_NOTIMPL; }
  HRESULT SetFlag() override { return 0; }

 protected:
  ~C2dControl() = default;
};

// ISource with every operation not implemented.
class CSource : public ISource {
 public:
  HRESULT Reserved3() override { return E_NOTIMPL; }
  HRESULT SetSink(IUnknown*) override { return E_NOTIMPL; }
  HRESULT Reserved5() override { return E_NOTIMPL; }
  HRESULT MixTo(float*, float*, UINT32) override { return E_NOTIMPL; }
  HRESULT Reserved7() override { return E_NOTIMPL; }
  HRESULT Reserved8() override { return E_NOTIMPL; }
  HRESULT MixStereo(float*, float*, UINT32*, UINT32, UINT32) override { return E_NOTIMPL; }
  HRESULT MixQuad(float*, float*, UINT32*, float*, float*, UINT32*, UINT32, UINT32) override { return E_NOTIMPL; }

 protected:
  ~CSource() = default;
};

// Stores sink in *slot with one reference taken, or (sink null) releases the
// stored one and clears the slot.
inline void ReplaceSink(IUnknown** slot, IUnknown* sink) {
  if (sink) {
    sink->AddRef();
    if (*slot) (*slot)->Release();
    *slot = sink;
  } else if (*slot) {
    (*slot)->Release();
    *slot = nullptr;
  }
}
