// The shared chain plumbing: reference counting and the guard against a
// Release from inside the destructor, on both the render and capture shapes.
#include <gtest/gtest.h>

#include "chains/ChainUnknown.h"

namespace {

// The render shape with stub audio methods; what matters is the destructor, which counts itself
// and then calls Release on the dying object.
class CRenderProbe final : public RenderChainUnknown<CRenderProbe, IPlaybackSFXLib, IID_IPlaybackSFXLib> {
 public:
  explicit CRenderProbe(int* destroyed) : m_pDestroyed(destroyed) {}
  HRESULT STDMETHODCALLTYPE Init(IUnknown*, IUnknown*) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE ValidateFormat(const WAVEFORMATEX*, const WAVEFORMATEX*, UINT32, IUnknown*) override {
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Process(const float*, float*, UINT32) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE PropertyValueChanged(const PROPERTYKEY*, IUnknown*) override { return S_OK; }

 private:
  // The destructor is private, so the base needs friendship to delete the probe when the count
  // reaches zero.
  friend class ChainUnknown<CRenderProbe, IPlaybackSFXLib, IID_IPlaybackSFXLib>;
  ~CRenderProbe() {
    // Counted before the Release, so a second entry into the destructor would be visible as 2.
    ++*m_pDestroyed;
    Release();  // e.g. a module that held the chain lets it go
  }
  int* m_pDestroyed;
};

// The capture shape takes the session events interface as an extra base, which is why it must also
// implement OnSessionDisconnected.
class CCaptureProbe final
    : public ChainUnknown<CCaptureProbe, IRecordingEFXLib, IID_IRecordingEFXLib, CaptureSessionEvents> {
 public:
  explicit CCaptureProbe(int* destroyed) : m_pDestroyed(destroyed) {}
  HRESULT STDMETHODCALLTYPE Init(IUnknown*, IUnknown*) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE ValidateFormat(const WAVEFORMATEX*, const WAVEFORMATEX*, UINT32, IUnknown*) override {
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Process(const float*, float*, UINT32) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE PropertyValueChanged(const PROPERTYKEY*, IUnknown*) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE OnSessionDisconnected(AudioSessionDisconnectReason) override { return S_OK; }

 private:
  friend class ChainUnknown<CCaptureProbe, IRecordingEFXLib, IID_IRecordingEFXLib, CaptureSessionEvents>;
  ~CCaptureProbe() {
    ++*m_pDestroyed;
    Release();
  }
  int* m_pDestroyed;
};

template <class Probe>
void ExpectSingleDestruction() {
  // Lives outside the probe, so it can still be read after the probe has been freed.
  int destroyed = 0;
  Probe* p = new Probe(&destroyed);
  IUnknown* unk = nullptr;
  // A new probe starts with no reference: QueryInterface takes the first, AddRef makes it 2, and
  // the two releases bring it to 1 and 0.
  ASSERT_EQ(p->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&unk)), S_OK);
  EXPECT_EQ(p->AddRef(), 2u);
  EXPECT_EQ(unk->Release(), 1u);
  EXPECT_EQ(destroyed, 0);
  // The probe is deleted inside this call, so neither p nor unk may be used afterwards.
  EXPECT_EQ(p->Release(), 0u);
  EXPECT_EQ(destroyed, 1);  // the Release inside the destructor neither frees again nor recurses
}

TEST(ChainUnknown, ReleaseFromInsideTheDestructorFreesOnce) {
  ExpectSingleDestruction<CRenderProbe>();
  ExpectSingleDestruction<CCaptureProbe>();
}

}  // namespace
