#include "foundation/ComplexFFTMan.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>

#include "foundation/IPPFuncs.h"
#include "foundation/VectorHelpers.h"
#include "platform/dsp/Primitives.h"

namespace {

// One transform per size, in a fixed slot per size (slot = log2 n - 3): a
// published object never moves, so readers need no lock.
std::atomic<CIPPComplexFFT*> s_Objects[CIPPComplexFFTMan::kSizes] = {};

// The sizes in most-recently-used order, changed only by a lookup that wins the
// flag; read without it (relaxed) to see whether a size is already near the front.
std::atomic<UINT32> s_SizeOrder[CIPPComplexFFTMan::kSizes] = {8, 16, 32, 64, 128, 256, 512, 1024, 2048, 4096, 8192, 16384, 32768};
std::atomic_flag s_OrderBusy = ATOMIC_FLAG_INIT;

INT32 SlotOf(INT32 n) {
  if (n < 8 || n > 32768 || (n & (n - 1)) != 0) return -1;
  INT32 slot = -3;
  for (INT32 v = n; v > 1; v >>= 1) ++slot;
  return slot;
}

// Makes and publishes the transform of a slot; a thread that loses the race
// to publish deletes its own copy and uses the winner's.
CIPPComplexFFT* Create(INT32 slot) {
  CIPPComplexFFT* fft = new (std::nothrow) CIPPComplexFFT();
  if (fft == nullptr) return nullptr;
  fft->SetSize(8 << slot);
  if (fft->Update() != 0) {
    delete fft;
    return nullptr;
  }
  CIPPComplexFFT* expected = nullptr;
  if (!s_Objects[slot].compare_exchange_strong(expected, fft, std::memory_order_acq_rel)) {
    delete fft;
    return expected;
  }
  return fft;
}

// Move-to-front of the size table: the whole table is walked; a size found at
// position 5 or later moves to position 0, the entries before it shift up.
// A size already in the first five positions stays where it is, so that case
// (every call of a size in steady use) is settled without taking the flag.
void NoteUse(INT32 n) {
  const UINT32 size = static_cast<UINT32>(n);
  for (INT32 k = 0; k < 5; ++k)
    if (s_SizeOrder[k].load(std::memory_order_relaxed) == size) return;
  if (s_OrderBusy.test_and_set(std::memory_order_acquire)) return;
  for (INT32 k = 0; k < CIPPComplexFFTMan::kSizes; ++k) {
    if (s_SizeOrder[k].load(std::memory_order_relaxed) == size) {
      if (k >= 5) {
        for (INT32 j = k; j > 0; --j)
          s_SizeOrder[j].store(s_SizeOrder[j - 1].load(std::memory_order_relaxed), std::memory_order_relaxed);
        s_SizeOrder[0].store(size, std::memory_order_relaxed);
      }
      break;
    }
  }
  s_OrderBusy.clear(std::memory_order_release);
}

}  // namespace

CIPPComplexFFTMan g_ComplexFFTMan;

CIPPComplexFFTMan::~CIPPComplexFFTMan() { ReleaseAll(); }

void CIPPComplexFFTMan::ReleaseAll() {
  for (auto& slot : s_Objects) delete slot.exchange(nullptr);
}

INT32 CIPPComplexFFTMan::Process(const float* in, float* out, INT32 n) {
  float* re = const_cast<float*>(in);
  return Forward(re, out, re, out, n);
}

INT32 CIPPComplexFFTMan::Forward(const float* reIn, const float* imIn, float* reOut, float* imOut, INT32 n) {
  return Forward(reIn, imIn, reOut, imOut, n, nullptr);
}

INT32 CIPPComplexFFTMan::Forward(const float* reIn, const float* imIn, float* reOut, float* imOut, INT32 n,
                                 float* work) {
  const INT32 slot = SlotOf(n);
  if (slot < 0) return 0;
  NoteUse(n);
  CIPPComplexFFT* fft = s_Objects[slot].load(std::memory_order_acquire);
  if (fft == nullptr) fft = Create(slot);  // not prepared: built here, on this thread
  if (fft == nullptr) return 0;
  return fft->Forward(reIn, imIn, reOut, imOut, n, work);
}

INT32 CIPPComplexFFTMan::Prepare(INT32 n) {
  const INT32 slot = SlotOf(n);
  if (slot < 0) return -1;
  if (s_Objects[slot].load(std::memory_order_acquire) != nullptr) return 0;
  return Create(slot) != nullptr ? 0 : -1;
}

void CIPPComplexFFTMan::GetSizeOrder(UINT32* out) const {
  while (s_OrderBusy.test_and_set(std::memory_order_acquire)) {
  }
  for (INT32 k = 0; k < kSizes; ++k) out[k] = s_SizeOrder[k].load(std::memory_order_relaxed);
  s_OrderBusy.clear(std::memory_order_release);
}

CIPPComplexFFT* CIPPComplexFFTMan::Find(INT32 n) const {
  const INT32 slot = SlotOf(n);
  return slot < 0 ? nullptr : s_Objects[slot].load(std::memory_order_acquire);
}

INT32 FftPrepare(INT32 n) { return g_ComplexFFTMan.Prepare(n); }

void FftForward(float* re, float* im, INT32 n, float* work) {
  nvdsp::Zero(im, n);
  g_ComplexFFTMan.Forward(re, im, re, im, n, work);
  for (INT32 i = 0; i < n; ++i) im[i] = -im[i];
}

void FftInverse(float* re, float* im, INT32 n, float* work) {
  const float s = 1.0f / static_cast<float>(n);
  // The forward transform with the arrays exchanged is the inverse transform.
  g_ComplexFFTMan.Forward(im, re, im, re, n, work);
  nvdsp::MulCInPlace(s, re, n);
  nvdsp::MulCInPlace(-s, im, n);
  for (INT32 k = 1; k < n / 2; ++k) {
    const float t = re[k];
    re[k] = re[n - k];
    re[n - k] = t;
  }
}

void PowerSpectrumFft(float* x, INT32 n) {
  if (n < 1) {
    g_ComplexFFTMan.Process(x, x, n);  // the lookup fails; nothing is done
    return;
  }
  float* im = x + n;
  nvdsp::Zero(im, n);
  g_ComplexFFTMan.Process(x, im, n);
  const float n2 = static_cast<float>(static_cast<INT64>(n) * n);
  for (INT32 k = 0; k < n; ++k) x[k] = (x[k] * x[k] + im[k] * im[k]) / n2;
}

void AveragePowerSpectrum(float* out, const float* x, const float* win, float* tmpRe, float* tmpIm,
                          INT32 n, INT32 nSeg) {
  if (n < 2 || nSeg < 1) return;
  const INT32 segs = 2 * nSeg - 1;
  nvdsp::Zero(out, n / 2 + 1);
  for (INT32 s = 0; s < segs; ++s) {
    VecMul(x + static_cast<INT64>(s) * (n / 2), win, tmpRe, n);
    FftForward(tmpRe, tmpIm, n);
    for (INT32 k = 0; k <= n / 2; ++k) out[k] += tmpRe[k] * tmpRe[k] + tmpIm[k] * tmpIm[k];
  }
  nvdsp::MulCInPlace(1.0f / static_cast<float>(segs), out, n / 2 + 1);
}

void AverageMagnitudeSpectrum(float* out, const float* x, const float* win, float* tmp, INT32 n,
                              INT32 nSeg) {
  if (n < 2 || nSeg < 1) return;
  const INT32 segs = 2 * nSeg - 1;
  nvdsp::Zero(out, n);
  for (INT32 s = 0; s < segs; ++s) {
    VecMul(x + static_cast<INT64>(s) * (n / 2), win, tmp, n);
    PowerSpectrumFft(tmp, n);
    for (INT32 k = 0; k <= n / 2; ++k) out[k] += CIPPFuncs::Sqrt(tmp[k]);
  }
  nvdsp::MulCInPlace(CIPPFuncs::Sqrt(static_cast<float>(n)) / static_cast<float>(segs), out, n / 2 + 1);
}

void AnalyzePaddedFrame(float* re, float* im, float* hist, const float* in, const float* win, INT32 frm, INT32 ov,
                        INT32 n, float* work) {
  std::memcpy(re, hist, sizeof(float) * static_cast<std::size_t>(ov));
  std::memcpy(re + ov, in, sizeof(float) * static_cast<std::size_t>(frm - ov));
  std::memcpy(hist, re + frm - ov, sizeof(float) * static_cast<std::size_t>(ov));
  VecMul(re, win, re, frm);
  std::fill(re + frm, re + n, 0.0f);
  FftForward(re, im, n, work);
}

void SynthesizePaddedFrame(float* out, float* re, float* im, float* hist, const float* win, INT32 frm, INT32 ov,
                           INT32 hop, INT32 n, float* work) {
  for (INT32 k = n / 2 + 1; k < n; ++k) {
    re[k] = re[n - k];
    im[k] = -im[n - k];
  }
  FftInverse(re, im, n, work);
  VecMul(re, win, re, frm);
  for (INT32 i = 0; i < ov; ++i) out[i] = re[i] + hist[i];
  for (INT32 i = ov; i < hop; ++i) out[i] = re[i];
  std::memcpy(hist, re + hop, sizeof(float) * static_cast<std::size_t>(ov));
}

void AnalyzeOverlapFrame(float* re, float* im, float* hist, const float* in, const float* win, INT32 n, INT32 ov,
                         float* work) {
  AnalyzePaddedFrame(re, im, hist, in, win, n, ov, n, work);
}

void SynthesizeOverlapFrame(float* out, float* re, float* im, float* hist, const float* win, INT32 n, INT32 ov,
                            INT32 hop, float* work) {
  SynthesizePaddedFrame(out, re, im, hist, win, n, ov, hop, n, work);
}
