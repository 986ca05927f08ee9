/*
 * Convolves loudspeaker channels with binaural head and tail responses in the frequency domain,
 * one 512-sample block per call. The constructor obtains the FFT plan and filter states and makes
 * the first selections; SelectFilter later replaces the spectra through BuildPartitions, and
 * SetCTCAngle replaces the crosstalk pair. Process moves the oldest head-ring spectra into the
 * tail ring, transforms the new input over them, sums the partition products per ear and hands the
 * result to ProcessCTC. Both rings are walked backwards through m_nHeadPos and m_nTailPos, which
 * Process advances and Reset returns to 0.
 */
#include "spatial/HeadphoneFIR.h"

#include <cstring>

#include "foundation/NvAssert.h"
#include "spatial/HeadphoneFIRKernels.h"
#include "spatial/HeadphoneFilters.h"

namespace {

constexpr float kOutputFactor = 2.0f;
constexpr float kPremixMain = 0.95f;
constexpr float kPremixCross = 0.312f;
// 2 to the power 10 is 1024 and has to equal kFft, so a change of HEADPHONEFIR_N needs a change
// here too.
constexpr int kFftOrder = 10;

bool CheckNumOutChans(int n) { return n == 2; }
bool CheckNumInChans(int n) { return n == 2 || n == 6 || n == 8; }
bool CheckDataLen(int n) { return n == HEADPHONEFIR_N; }

}  // namespace

CHeadphoneFIR::CHeadphoneFIR() {
  std::memset(m_fHeadSpectra, 0, sizeof(m_fHeadSpectra));
  std::memset(m_fTailSpectra, 0, sizeof(m_fTailSpectra));
  std::memset(m_fCtcSum, 0, sizeof(m_fCtcSum));
  std::memset(m_fCtcDiff, 0, sizeof(m_fCtcDiff));
  std::memset(m_fFftWork, 0, sizeof(m_fFftWork));
  std::memset(m_fCtc1, 0, sizeof(m_fCtc1));
  std::memset(m_fCtc2, 0, sizeof(m_fCtc2));
  std::memset(m_fScratchA, 0, sizeof(m_fScratchA));
  std::memset(m_fScratchB, 0, sizeof(m_fScratchB));
  Reset();
  m_pBank = nvspatial::HeadphoneFilterBank();
  m_pFft = nvdsp::RfftPlanCreate(kFftOrder, nvdsp::RfftScale::kInverseByN);
  const std::int32_t stateBytes = nvdsp::FirStateSize(kCtcTaps);
  for (void*& mem : m_pCtcStateMem) mem = nvdsp::AllocBytes(stateBytes);
  // The two selections below use the bank, the plan and the state memory, so they run only when
  // all of these exist.
  m_bValid = m_pBank && m_pFft && m_pCtcStateMem[0] && m_pCtcStateMem[1];
  if (!m_bValid) return;
  SelectFilter(1, 29);
  // m_nCtcAngle starts at -1, so 0 counts as a change and the FIR states get built.
  SetCTCAngle(0);
  // SetCTCAngle returns 1 even when BuildCtcFilters fails, so the state pointers themselves are
  // tested.
  m_bValid = m_pCtcState[0] && m_pCtcState[1];
}

CHeadphoneFIR::~CHeadphoneFIR() {
  nvdsp::RfftPlanFree(m_pFft);
  for (void* mem : m_pCtcStateMem) nvdsp::Free(mem);
}

void CHeadphoneFIR::Reset() {
  std::memset(m_fPrev, 0, sizeof(m_fPrev));
  std::memset(m_fHeadRing, 0, sizeof(m_fHeadRing));
  std::memset(m_fTailRing, 0, sizeof(m_fTailRing));
  std::memset(m_fAcc, 0, sizeof(m_fAcc));
  std::memset(m_fSum, 0, sizeof(m_fSum));
  std::memset(m_fDiff, 0, sizeof(m_fDiff));
  m_nHeadPos = 0;
  m_nTailPos = 0;
}

// The first two floats are the purely real bins at zero and half the sample rate, so they are
// multiplied separately; the rest are real and imaginary pairs. For example 1 + 2i times 3 + 4i
// adds 3 - 8 = -5 to the real part and 4 + 6 = 10 to the imaginary part.
void CHeadphoneFIR::MulAddPerm(const float* a, const float* b, float* acc, int n) {
  if (n < 2) return;
  acc[0] += a[0] * b[0];
  acc[1] += a[1] * b[1];
  for (int i = 2; i + 1 < n; i += 2) {
    const float ar = a[i], ai = a[i + 1], br = b[i], bi = b[i + 1];
    acc[i] += ar * br - ai * bi;
    acc[i + 1] += ar * bi + ai * br;
  }
}

// Cuts each response into 512-tap pieces and transforms each piece in its destination slot. A
// failed check returns before the counts are written, so counts the caller preset to -1 keep
// marking the selection as unusable.
void CHeadphoneFIR::BuildPartitions(const float* head, int nhead, int headLen, const float* tail, int ntail,
                                    int tailLen, float* headSpectra, float* tailSpectra, int* pOut, int* tOut) {
  if (!NV_CHECK_TEXT(nhead == 5 || nhead == 10, "nhead==5 || nhead==10")) return;
  if (!NV_CHECK_TEXT(headLen % HEADPHONEFIR_N == 0, "headlen%HEADPHONEFIR_N==0")) return;
  if (!NV_CHECK_TEXT(ntail == 2, "ntail==2")) return;
  if (!NV_CHECK_TEXT(tailLen % HEADPHONEFIR_N == 0, "tailen%HEADPHONEFIR_N==0")) return;
  const int parts = headLen / kBlock;
  const int tailParts = tailLen / kBlock;
  if (!NV_CHECK(parts <= kHeadParts && tailParts <= kMaxTailParts) || !m_pFft) return;
  auto transform = [&](float* slot) {
    // The upper half must be zero: 512 taps against a 1024-sample window leave the second half of
    // the circular result free of wrap-around, and that is the half Process outputs.
    std::memset(slot + kBlock, 0, sizeof(float) * kBlock);
    nvdsp::RfftForwardPerm(m_pFft, slot, m_fFftWork);
  };
  for (int p = 0; p < parts; ++p) {
    for (int f = 0; f < nhead; ++f) {
      float* slot = headSpectra + (static_cast<std::size_t>(f) * kHeadParts + p) * kSpectrumStride;
      const float* taps = head + static_cast<std::size_t>(f) * headLen + p * kBlock;
      if (nhead == 10) {
        std::memcpy(slot, taps, sizeof(float) * kBlock);
      } else {
        // Symmetric form: 0 + 1, 0 - 1, 2, 3 + 4, 3 - 4.
        static constexpr int kFirst[5] = {0, 0, 2, 3, 3};
        static constexpr float kSecond[5] = {1.0f, -1.0f, 0.0f, 1.0f, -1.0f};
        const float* a = head + static_cast<std::size_t>(kFirst[f]) * headLen + p * kBlock;
        const float* b = head + static_cast<std::size_t>(kFirst[f] + 1) * headLen + p * kBlock;
        // A factor of 0 skips b altogether, so the middle filter is taken over unchanged.
        for (int i = 0; i < kBlock; ++i) slot[i] = a[i] + (kSecond[f] != 0.0f ? kSecond[f] * b[i] : 0.0f);
      }
      transform(slot);
    }
  }
  for (int e = 0; e < ntail; ++e) {
    for (int k = 0; k < tailParts; ++k) {
      // The slot distance uses kMaxTailParts rather than tailParts, so the second ear starts at
      // slot 14 even when a 3072-tap tail fills only 6 slots.
      float* slot = tailSpectra + (static_cast<std::size_t>(e) * kMaxTailParts + k) * kSpectrumStride;
      std::memcpy(slot, tail + static_cast<std::size_t>(e) * tailLen + k * kBlock, sizeof(float) * kBlock);
      transform(slot);
    }
  }
  if (pOut) *pOut = parts;
  if (tOut) *tOut = tailParts;
}

int CHeadphoneFIR::SelectFilter(int nRoom, int nAngle) {
  NV_CHECK_TEXT(nRoom != ROOMSIZE_UNDEFINED && nAngle != SPEAKERANGLE_UNDEFINED,
                "nRoom!=ROOMSIZE_UNDEFINED && nAngle!=SPEAKERANGLE_UNDEFINED");
  m_nRoom = nRoom;
  m_nFilterIndex = nAngle;
  // Both counts stay at -1 if the lookup or BuildPartitions fails, and Process then outputs
  // silence instead of mixing in spectra of the former selection.
  m_nHeadParts = -1;
  m_nTailParts = -1;
  if (!m_pBank) return 1;
  int tailLen = 0;
  const float* head = m_pBank->Head(nRoom, nAngle);
  const float* tail = m_pBank->Tail(nRoom, nAngle, &tailLen);
  if (!NV_CHECK_TEXT(head && tail, "0")) return 1;
  BuildPartitions(head, kHeads, nvspatial::kHeadphoneHeadTaps, tail, kTails, tailLen, &m_fHeadSpectra[0][0][0],
                  &m_fTailSpectra[0][0][0], &m_nHeadParts, &m_nTailParts);
  constexpr std::size_t kTapBytes = sizeof(float) * nvspatial::kHeadphoneHeadTaps;
  // Points each filter at the lowest-numbered filter with bit-identical taps, or at itself. The
  // inner loop stops at the first match because same then differs from f.
  for (int f = 0; f < kHeads; ++f) {
    int same = f;
    for (int g = 0; g < f && same == f; ++g)
      if (std::memcmp(head + static_cast<std::size_t>(g) * nvspatial::kHeadphoneHeadTaps,
                      head + static_cast<std::size_t>(f) * nvspatial::kHeadphoneHeadTaps, kTapBytes) == 0)
        same = g;
    for (int p = 0; p < kHeadParts; ++p) m_pHeadSpectra[f][p] = m_fHeadSpectra[same][p];
  }
  return 1;
}

// Room values run opposite to room sizes: 0 is size 3 and 2 is size 1. Bad arguments are replaced
// before SelectFilter, so a selection is still made.
void CHeadphoneFIR::SetRoomAngle(std::uint32_t room, int index) {
  int size = 2;
  switch (room) {
    case 0: size = 3; break;
    case 1: size = 2; break;
    case 2: size = 1; break;
    default: NV_CHECK_TEXT(false, "0"); break;
  }
  if (nvspatial::HeadphoneIndexGroup(index) < 0) {
    NV_CHECK_TEXT(false, "0");
    index = 24;
  }
  SelectFilter(size, index);
}

bool CHeadphoneFIR::BuildCtcFilters() {
  for (int s = 0; s < 2; ++s) {
    // Cleared before the rebuild so that a failure leaves null, which makes ProcessCTC take its
    // delay path.
    m_pCtcState[s] = nullptr;
    if (!m_pCtcStateMem[s]) return false;
    m_pCtcState[s] = nvdsp::FirInit(m_pCtcStateMem[s], s == 0 ? m_fCtcSum : m_fCtcDiff, kCtcTaps, nullptr);
    if (!m_pCtcState[s]) return false;
  }
  return true;
}

int CHeadphoneFIR::SetCTCAngle(int nCTCAngle) {
  NV_CHECK_TEXT(nCTCAngle != CTCANGLE_UNDEFINED, "nCTCAngle!=CTCANGLE_UNDEFINED");
  // Repeating the current angle must not reach the code below, which clears the filter history and
  // would interrupt the sound.
  if (nCTCAngle == m_nCtcAngle) return 1;
  m_nCtcAngle = nCTCAngle;
  const float* a = nullptr;
  const float* b = nullptr;
  std::memset(m_fCtcSum, 0, sizeof(m_fCtcSum));
  std::memset(m_fCtcDiff, 0, sizeof(m_fCtcDiff));
  if (m_pBank && m_pBank->Ctc(nCTCAngle, &a, &b)) {
    m_nCtcTaps = kCtcTaps;
    nvdsp::Add(a, b, m_fCtcSum, kCtcTaps);
    // The operand order must match the Sub call in ProcessCTC. With both in the same order the
    // sign cancels in the product; turning round only one of them would swap the two ears.
    nvdsp::Sub(b, a, m_fCtcDiff, kCtcTaps);
  } else {
    // A count of 1 sends ProcessCTC to the delay line. The unit impulses still give
    // BuildCtcFilters valid taps, so the states exist in this mode as well.
    m_nCtcTaps = 1;
    m_fCtcSum[0] = 1.0f;
    m_fCtcDiff[0] = 1.0f;
  }
  BuildCtcFilters();
  std::memset(m_fSum, 0, sizeof(m_fSum));
  std::memset(m_fDiff, 0, sizeof(m_fDiff));
  // The delay line of pass-through shares these buffers: it restarts from silence too.
  std::memset(m_fCtc1, 0, sizeof(m_fCtc1));
  std::memset(m_fCtc2, 0, sizeof(m_fCtc2));
  return 1;
}

void CHeadphoneFIR::ProcessCTC(float** out, int nOut, float** in, int nIn, int len) {
  if (!NV_CHECK_TEXT(nOut == 2 && nIn == 2 && len == HEADPHONEFIR_N, "nOutCh==2 && nInCh==2 && len==HEADPHONEFIR_N"))
    return;
  if (!m_bValid) return;
  if (m_nCtcTaps == kCtcTaps && m_pCtcState[0] && m_pCtcState[1]) {
    // Sum and difference are both formed before any output is written, which is what permits out
    // to be in.
    nvdsp::Add(in[0], in[1], m_fSum, kBlock);
    nvdsp::Sub(in[1], in[0], m_fDiff, kBlock);
    nvdsp::Fir(m_fSum, m_fCtc1, kBlock, m_pCtcState[0]);
    nvdsp::Fir(m_fDiff, m_fCtc2, kBlock, m_pCtcState[1]);
    // Two filters on sum and difference replace four on the channels. With single taps A = 0.8, B
    // = -0.2 and input left 1, right 0, s is 0.6 and d is 1.0, giving left 0.8 and right -0.2.
    for (int i = 0; i < kBlock; ++i) {
      const float s = m_fCtc1[i], d = m_fCtc2[i];
      out[0][i] = (s + d) * 0.5f;
      out[1][i] = (s - d) * 0.5f;
    }
    return;
  }
  float* line[2] = {m_fCtc1, m_fCtc2};
  for (int c = 0; c < 2; ++c) {
    std::memcpy(line[c] + kCtcTaps, in[c], sizeof(float) * kBlock);
    // The block was stored at position 256 and is read from position 1, so input sample 0 comes
    // out at index 255. The input is copied in first, so in-place use works.
    std::memcpy(out[c], line[c] + 1, sizeof(float) * kBlock);
    std::memcpy(line[c], line[c] + kBlock, sizeof(float) * kCtcTaps);
  }
}

void CHeadphoneFIR::Process(float** out, int nOut, float** in, int nIn, int len) {
  if (!NV_CHECK_TEXT(CheckNumOutChans(nOut), "CheckNumOutChans(nOutCh)")) return;
  if (!NV_CHECK_TEXT(CheckNumInChans(nIn), "CheckNumInChans(nInCh)")) return;
  if (!NV_CHECK_TEXT(CheckDataLen(len), "CheckDataLen(len)")) return;
  if (!m_bValid) return;
  const int nv = nIn == 2 ? 2 : kVirtualInputs;
  const int r = m_nHeadPos;
  const int t = m_nTailPos;

  // 1. The tail's input: the virtual inputs of kHeadParts blocks ago, still in slot r.
  float* tailIn = m_fTailRing[t];
  // This has to precede step 3, which overwrites slot r. Adding spectra rather than samples saves
  // a transform for the tail.
  nvdsp::Add(m_fHeadRing[0][r], m_fHeadRing[1][r], tailIn, kFft);
  for (int v = 2; v < nv; ++v) nvdsp::AddInPlace(m_fHeadRing[v][r], tailIn, kFft);

  // 2. Eight channels: the back pair narrowed, the side pair added.
  const float* src[kVirtualInputs] = {in[0], in[1], nIn > 2 ? in[2] : nullptr, nIn > 4 ? in[4] : nullptr,
                                      nIn > 5 ? in[5] : nullptr};
  if (nIn == 8) {
    for (int i = 0; i < kBlock; ++i) {
      const float c4 = in[4][i], c5 = in[5][i];
      // Each back channel leaks into the other side: c4 = 1 and c5 = 0.5 contribute 0.95 + 0.156 =
      // 1.106 here and 0.312 + 0.475 = 0.787 below. Scratch buffers keep the caller's input
      // unchanged.
      m_fScratchA[i] = kPremixMain * c4 + kPremixCross * c5 + in[6][i];
      m_fScratchB[i] = kPremixCross * c4 + kPremixMain * c5 + in[7][i];
    }
    src[3] = m_fScratchA;
    src[4] = m_fScratchB;
  }

  // 3. New spectra: the previous and the current block of each virtual input; channel 3 (the
  // low-frequency channel, absent with two channels) reaches virtual inputs 0 and 1.
  const float* lfe = nIn > 3 ? in[3] : nullptr;
  for (int v = 0; v < nv; ++v) {
    float* slot = m_fHeadRing[v][r];
    std::memcpy(slot, m_fPrev[v], sizeof(float) * kBlock);
    if (v < 2 && lfe) {
      nvdsp::Add(src[v], lfe, slot + kBlock, kBlock);
    } else {
      std::memcpy(slot + kBlock, src[v], sizeof(float) * kBlock);
    }
    // Saved before the transform overwrites the slot. Channel 3 is already included, so it is not
    // added again when this becomes the previous block.
    std::memcpy(m_fPrev[v], slot + kBlock, sizeof(float) * kBlock);
    nvdsp::RfftForwardPerm(m_pFft, slot, m_fFftWork);
  }

  // 4, 5. Heads of every virtual input, then the shared tail, summed from zero.
  const int P = m_nHeadParts;
  const int T = m_nTailParts;
  // After a failed selection the counts are -1 and the ears get zeros, but the rings above have
  // still advanced, so a later valid selection finds its input history.
  if (P > 0 && T > 0) {
    // All products in one pass over the accumulators, in the order heads (part by part, input
    // by input), then tail parts.
    constexpr int kMaxTerms = kHeadParts * kVirtualInputs + kMaxTailParts;
    const float* xs[kMaxTerms];
    const float* hls[kMaxTerms];
    const float* hrs[kMaxTerms];
    int terms = 0;
    for (int p = 0; p < P && p < kHeadParts; ++p) {
      // Part 0 meets the block just transformed and part 1 the one before it.
      const int q = (r + p) % kHeadParts;
      for (int v = 0; v < nv; ++v) {
        xs[terms] = m_fHeadRing[v][q];
        // Filters come in ear pairs: 2 * v feeds the left ear and 2 * v + 1 the right ear of
        // virtual input v.
        hls[terms] = m_pHeadSpectra[2 * v][p];
        hrs[terms++] = m_pHeadSpectra[2 * v + 1][p];
      }
    }
    // Only the products are skipped. The tail ring keeps filling, so switching the tail on again
    // uses the true recent input.
    if (m_nTailEnable) {
      for (int k = 0; k < T && k < kMaxTailParts; ++k) {
        xs[terms] = m_fTailRing[(t + k) % kMaxTailParts];
        hls[terms] = m_fTailSpectra[0][k];
        hrs[terms++] = m_fTailSpectra[1][k];
      }
    }
    m_pMulSetList(xs, hls, hrs, terms, m_fAcc[0], m_fAcc[1], kFft);
  } else {
    nvdsp::Zero(m_fAcc[0], kFft);
    nvdsp::Zero(m_fAcc[1], kFft);
  }

  // 6. Back to time: the second half of each accumulator is the block's output.
  for (int e = 0; e < 2; ++e) {
    nvdsp::RfftInversePerm(m_pFft, m_fAcc[e], m_fFftWork);
    // The first half is spoiled by circular wrap-around and is dropped.
    nvdsp::MulC(m_fAcc[e] + kBlock, kOutputFactor, out[e], kBlock);
  }

  // 7. Slot (r + p) holds the spectrum of p blocks ago.
  m_nHeadPos = (r - 1 + kHeadParts) % kHeadParts;
  // Adding the length before the modulo keeps the result from going negative: position 0 moves to
  // 13.
  m_nTailPos = (t - 1 + kMaxTailParts) % kMaxTailParts;

  // 8. Crosstalk stage on the ear pair.
  ProcessCTC(out, 2, out, 2, kBlock);
}
