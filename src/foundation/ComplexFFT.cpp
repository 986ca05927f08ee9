/*
 * Runs a forward complex FFT through a plan that is built late: SetSize only records the size and
 * sets dirty bit 0, and Update or the next Forward creates the plan. Forward takes its scratch
 * from the caller, else from an owned block claimed through an atomic flag, else works without
 * any. A rebuild frees the plan and scratch without a lock, so it must not overlap a running
 * transform.
 */
#include "foundation/ComplexFFT.h"

#include "platform/dsp/Fft.h"
#include "platform/dsp/Primitives.h"

CIPPComplexFFT::CIPPComplexFFT() {
  if (!IsValid()) return;
  m_nOrder = 0;
  m_nSize = 0;
  m_pSpec = nullptr;
  m_pWork = nullptr;
}

CIPPComplexFFT::~CIPPComplexFFT() { FreeTransform(); }

void CIPPComplexFFT::FreeTransform() {
  nvdsp::CfftPlanFree(m_pSpec);
  nvdsp::Free(m_pWork);
  // Forward and IsBuilt test these pointers, so they must not keep a freed address when the next
  // build fails.
  m_pSpec = nullptr;
  m_pWork = nullptr;
}

INT32 CIPPComplexFFT::Update() {
  if ((m_nDirty & 1u) == 0) {
    m_nDirty = 0;
    return -1;
  }
  FreeTransform();
  m_nDirty = 0;
  m_pSpec = nvdsp::CfftPlanCreate(m_nOrder);
  if (m_pSpec == nullptr) return -1;
  // Scratch is optional: without it every call runs the scratch-free path.
  m_pWork = nvdsp::AllocFloats(kScratchSlots * 2 * m_nSize);
  return 0;
}

INT32 CIPPComplexFFT::Process(const float* in, float* out, INT32 n) {
  // The "input" is the real array and is transformed in place with the imaginary one.
  float* re = const_cast<float*>(in);
  return Forward(re, out, re, out, n);
}

INT32 CIPPComplexFFT::Forward(const float* reIn, const float* imIn, float* reOut, float* imOut, INT32 n) {
  return Forward(reIn, imIn, reOut, imOut, n, nullptr);
}

INT32 CIPPComplexFFT::Forward(const float* reIn, const float* imIn, float* reOut, float* imOut, INT32 n,
                              float* work) {
  if ((m_nDirty & 1u) != 0) Update();
  if (m_pSpec == nullptr) return n;
  if (work != nullptr) {
    nvdsp::CfftForward(m_pSpec, reIn, imIn, reOut, imOut, work);
    return n;
  }
  if (m_pWork != nullptr) {
    for (INT32 s = 0; s < kScratchSlots; ++s) {
      INT32 expected = 0;
      // The relaxed load passes over a busy slot without attempting a write. The acquire here
      // pairs with the release store below, so one call's scratch writes are finished before the
      // next owner starts.
      if (m_SlotBusy[s].load(std::memory_order_relaxed) == 0 &&
          m_SlotBusy[s].compare_exchange_strong(expected, 1, std::memory_order_acquire)) {
        nvdsp::CfftForward(m_pSpec, reIn, imIn, reOut, imOut, m_pWork + static_cast<size_t>(s) * 2 * m_nSize);
        m_SlotBusy[s].store(0, std::memory_order_release);
        return n;
      }
    }
  }
  nvdsp::CfftForwardNoWork(m_pSpec, reIn, imIn, reOut, imOut);
  return n;
}

void CIPPComplexFFT::SetSize(INT32 n) {
  INT32 order = -1;
  // Counts the bits of n: 1000 has ten, so order becomes 9 and the size 512. Values below 2 give
  // an order under 1 and change nothing.
  for (UINT32 v = static_cast<UINT32>(n > 0 ? n : 0); v != 0; v >>= 1) ++order;
  if (order >= 1 && order != m_nOrder) {
    m_nOrder = order;
    m_nSize = 1 << order;
    m_nDirty |= 1u;
  }
}
