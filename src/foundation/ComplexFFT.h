// CIPPComplexFFT: an unscaled forward complex FFT of one power-of-two size on
// split arrays (real parts, imaginary parts), as a processing unit.
//
// Threads: once built, the transform tables never change, so any number of
// threads may call Forward at once. Scratch comes from the caller (the
// overload with `work`), else from a few scratch slots the object owns, each
// claimed by one call at a time without waiting; when every slot is busy the
// call computes in its output arrays alone. Forward allocates only when the
// object was never built (SetSize without Update), which the FFT cache avoids
// by building its objects when they are prepared.
#pragma once

#include <atomic>

#include "foundation/ProUnitBase.h"

namespace nvdsp {
struct CfftPlan;
}

class CIPPComplexFFT : public CProUnitBase {
 public:
  static constexpr INT32 kScratchSlots = 4;

  CIPPComplexFFT();
  ~CIPPComplexFFT() override;
  CIPPComplexFFT(const CIPPComplexFFT&) = delete;
  CIPPComplexFFT& operator=(const CIPPComplexFFT&) = delete;

  // With dirty bit 0 set: (re)builds the transform and its scratch, clears
  // the dirty word, returns 0 (-1 when memory runs out). Otherwise clears the
  // dirty word and returns -1. Not real-time.
  INT32 Update() override;
  // Forward(re, im, re, im, n): the transform in place; `in` is the real array
  // and `out` the imaginary array (both are overwritten). Returns n.
  INT32 Process(const float* in, float* out, INT32 n) override;
  INT32 ProcessInPlace(float* io, INT32 n) override { return 0; }
  INT32 ProcessMulti(float** in, float** out, INT32 n) override { return 0; }
  INT32 ProcessMultiInPlace(float** io, INT32 n) override { return 0; }
  // Transforms N points of (reIn, imIn) into (reOut, imOut); the outputs may
  // be the inputs. Builds the transform first when it is dirty. Returns n.
  // Real-time once built.
  virtual INT32 Forward(const float* reIn, const float* imIn, float* reOut, float* imOut, INT32 n);
  // The same with the caller's scratch of WorkSize() floats (nullptr: as above).
  INT32 Forward(const float* reIn, const float* imIn, float* reOut, float* imOut, INT32 n,
                float* work);

  // order = floor(log2 n); when that is at least 1 and differs from the
  // current order, stores it, sets N = 2^order and marks the unit dirty.
  void SetSize(INT32 n);
  INT32 GetOrder() const { return m_nOrder; }
  INT32 GetSize() const { return m_nSize; }
  // Floats of caller scratch the work overload takes (2 N).
  INT32 WorkSize() const { return 2 * m_nSize; }
  bool IsBuilt() const { return m_pSpec != nullptr; }

 private:
  void FreeTransform();

  INT32 m_nOrder = 0;
  INT32 m_nSize = 0;
  nvdsp::CfftPlan* m_pSpec = nullptr;
  float* m_pWork = nullptr;  // kScratchSlots blocks of 2 N floats
  std::atomic<INT32> m_SlotBusy[kScratchSlots] = {};
};
