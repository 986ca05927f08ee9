// CVirtualBassCore: harmonic-bass generator of the multirate virtual-bass app.
//
// One block at the app's internal rate: anti-alias low-pass, decimation by 8,
// nonlinear feedback generators at one eighth of the rate (the input times its
// own high-passed, gain-weighted past gives products of the bass with itself:
// harmonics), interpolation by 8, output filters, a clip to +-1, the fixed factor
// 1.6 and the intensity. It returns the bass only; the owner adds it to the dry
// programme delayed by GetDelay() samples.
//
// Five configurations (100, 150, 200, 300, 400 Hz; any other cutoff is ignored).
// Below 200 Hz one generator path; from 200 Hz a second, band-limited path is
// mixed in, delayed by the band delay. Internal rate 32000 Hz has its own table.
// The generators' modulation term is bounded to [-1, 1]; a non-finite result
// clears every history, so loud or broken input never leaves Inf or NaN behind.
//
// Every buffer and filter is built by the constructor; SetCutoff only swaps
// coefficients and clears the histories; processing allocates nothing. Blocks
// are multiples of 8 samples, at most 1024. No lock: the owner serialises calls.
#pragma once

#include <cstdint>

namespace nvdsp {
struct IirState;
struct FirState;
}  // namespace nvdsp

class CVirtualBassCore {
 public:
  static constexpr std::int32_t kMaxBlock = 1024;
  static constexpr std::int32_t kMaxBandDelay = 90;

  // nIn and nOut are not used. scale is the normaliser (0 means 1.0); intensity 0.5.
  CVirtualBassCore(std::uint32_t fs, std::uint32_t nIn, std::uint32_t nOut, float scale);
  ~CVirtualBassCore();
  CVirtualBassCore(const CVirtualBassCore&) = delete;
  CVirtualBassCore& operator=(const CVirtualBassCore&) = delete;

  // False when an allocation of the constructor failed (then the process
  // operations return silence).
  bool IsValid() const { return m_bValid; }
  static bool IsSupportedCutoff(std::uint32_t hz);

  // Selects the configuration of hz (delays, generator and output filters) and
  // clears every history; an unsupported value changes nothing. Allocates nothing.
  void SetCutoff(std::uint32_t hz);
  // intensity = level x 0.1.
  void SetIntensity(float level);
  // Sets the internal rate and re-applies the current cutoff. Returns 1.
  std::int32_t SetSampleRate(std::uint32_t fs);
  // Real-time: clears filter histories, generators, band tail and resampling
  // phase in place (the state of a fresh SetCutoff).
  void Reset();

  // Real-time. The bass of one block (n a multiple of 8, at most 1024) of one
  // channel, or of the sum of two; returns the core's work buffer, valid until
  // the next call. Another n gives n (at most 1024) zeros.
  float* ProcessMono(const float* in, std::int32_t n);
  float* ProcessStereo(const float* left, const float* right, std::int32_t n);

  // Samples at the internal rate by which the owner delays the dry signal.
  std::int32_t GetDelay() const { return m_nDelay; }
  std::int32_t GetBandDelay() const { return m_nBandDelay; }
  float GetIntensity() const { return m_fIntensity; }
  float GetCutoff() const { return m_fCutoff; }

 private:
  // One generator path: second-order high-pass of the modulated input for the
  // feedback, fourth-order high-pass for the output.
  struct Generator {
    const float* b2 = nullptr;  // 3 values
    const float* a2 = nullptr;  // a1, a2
    const float* b4 = nullptr;  // 5 values
    const float* a4 = nullptr;  // a1..a4
    float m = 0.0f;
    float x[5] = {};
    float y = 0.0f, y1 = 0.0f, y2 = 0.0f;
    float z[5] = {};
    float k = 1.0f, k1 = 1.0f;
    void Clear();
  };
  enum class GainLaw { Fixed, Agc, Band };

  // Rows b0..b2, a0..a2 and b0..b4, a0..a4 of one path.
  static void Bind(Generator* g, const float* hp2, const float* hp4);
  static void RunGenerator(Generator* g, const float* in, float* out, std::int32_t n, float alpha, GainLaw law);
  float* Finish(std::int32_t n, float preGain);
  void ProcessBlock(float* x, std::int32_t n);
  bool ApplyConfiguration(std::uint32_t hz);

  bool m_bValid = false;
  float m_fIntensity = 0.5f;
  std::int32_t m_nDelay = 0;
  std::int32_t m_nBandDelay = 0;
  Generator m_main;
  Generator m_band;
  float* m_pBlock = nullptr;  // one allocation holding every buffer below
  float* m_pH1 = nullptr;
  float* m_pH2 = nullptr;
  float* m_pC = nullptr;
  float* m_pD = nullptr;
  float* m_pA = nullptr;
  float* m_pB = nullptr;
  float* m_pWork = nullptr;
  float* m_pBandLine = nullptr;  // band tail followed by the block being delayed
  float m_fNormaliser = 1.0f;
  float m_fCutoff = 0.0f;
  float m_fRate = 0.0f;
  std::int32_t m_nBlockLen = 0;
  std::int32_t m_nLowLen = 0;
  nvdsp::IirState* m_pAntiAlias = nullptr;           // F1
  nvdsp::IirState* m_pMainLowPass = nullptr;         // F2 (100, 150 Hz)
  nvdsp::FirState* m_pMainFir[3] = {};               // F3 for 200, 300, 400 Hz
  nvdsp::IirState* m_pBandLowPass = nullptr;         // F4
  nvdsp::IirState* m_pBandHighPass = nullptr;        // F5
  nvdsp::FirState* m_pInterpMain[2] = {};            // F6, F7
  nvdsp::FirState* m_pInterpBand[2] = {};            // F8, F9
  nvdsp::IirState* m_pOutHighPass = nullptr;         // F10
  nvdsp::IirState* m_pOutLowPass[2] = {};            // F11, F12
  std::int32_t m_nPhase = 0;
};
