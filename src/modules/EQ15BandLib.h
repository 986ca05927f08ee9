// The equaliser modules: the ten-band parametric equaliser of the playback mode
// stage (CEQ15BandLib_Playback), its per-channel graphic equaliser
// (CEQ15BandLib_ChannelEQ) and the microphone equaliser of the capture endpoint
// stage (CEQ15BandLib_Recording).
//
// Each band is one second-order section; all channels run at once through an
// 8-lane section cascade (one lane per channel). A change is designed on the
// notification thread into pending sections and swapped in by Process, which
// cross-fades over that one block from the old sections' output to the new
// ones'. After a pause (scratch given) the block fades in from the dry input.
// A section whose state turns non-finite is cleared at the end of the block. No
// latency; work buffers are sized at Init and Process allocates nothing.
// Threads: SetParameter designs under m_cs; Process holds m_cs for its filtering.
#pragma once

#include <memory>

#include "modules/ModuleUtil.h"
#include "modules/NVDSP.h"
#include "platform/dsp/BiquadBank.h"

// Work state shared by the three equalisers: formats, the block buffer for the
// cross-fade, the resume rule and the fades. Not a module by itself.
class CEQ15BandCore {
 public:
  static constexpr UINT32 kBands = 10;
  static constexpr UINT32 kMaxChannels = 8;

  // Records the format and sizes the cross-fade buffer; E_OUTOFMEMORY on failure.
  HRESULT Init(UINT32 channels, UINT32 rate, UINT32 maxFrames);
  bool Ready() const { return m_nChannels != 0; }

  // Real-time thread. The steps around a module's filtering: Begin checks the
  // block and the resume rule (dry copy into scratch) and fills ch with the
  // output channels holding the input; End fades in after a pause.
  HRESULT Begin(float** in, float** out, UINT32 frames, UINT32 timeMs, float** scratch, float** ch);
  void End(float** out, UINT32 frames, float** scratch);
  // Copies the current output into the cross-fade buffer (the input of the new sections).
  void SaveInput(float* const* ch, UINT32 frames, float** saved);
  // ch[i] = ((N - i)·ch[i] + i·alt[i]) / N on every channel.
  void CrossFade(float* const* ch, float* const* alt, UINT32 frames) const;
  // Runs a cascade and clears any section whose state turned non-finite.
  static void Run(nvdsp::BiquadBank8& bank, float* const* ch, UINT32 frames);
  // Real-time thread, under the module's m_cs. Runs the cascade over ch; after a
  // change it also calls swapIn() to put the pending sections in, runs them over
  // the saved input and cross-fades ch to their output within this block.
  template <class SwapIn>
  void RunCrossFaded(nvdsp::BiquadBank8& bank, float* const* ch, UINT32 frames, SwapIn&& swapIn) {
    float* alt[kMaxChannels];
    const bool changed = m_bChanged;
    if (changed) SaveInput(ch, frames, alt);
    Run(bank, ch, frames);
    if (!changed) return;
    swapIn();
    Run(bank, alt, frames);
    CrossFade(ch, alt, frames);
    m_bChanged = false;
  }

  UINT32 m_nChannels = 0;
  UINT32 m_nFs = 44100;
  UINT32 m_nCapacity = 0;
  bool m_bResume = false;
  bool m_bChanged = false;  // guarded by the module's m_cs

 private:
  std::unique_ptr<float[]> m_pAlt;
  nvmod::CResumeClock m_clock;
};

class CEQ15BandLib_Playback : public CNVDSP {
 public:
  CEQ15BandLib_Playback();

  // Equal formats, 1..8 channels, any rate. Restores the default bands.
  HRESULT STDMETHODCALLTYPE Init(const WAVEFORMATEX* in, const WAVEFORMATEX* out, UINT32 maxFrames,
                                 UINT32 option) override;
  // Ids 33..36 (the extra shelves, stored only) and 37 (ten 20-byte band records).
  HRESULT STDMETHODCALLTYPE SetParameter(BYTE id, BYTE size, const void* value) override;
  // Real-time thread.
  HRESULT STDMETHODCALLTYPE Process(float** in, float** out, UINT32 frames, UINT32 timeMs,
                                    float** scratch) override;

  struct Band {
    bool enabled = false;
    UINT32 kind = 0;
    UINT32 freq = 0;
    INT32 gain = 0;
    float q = 0.0f;
  };
  struct Shelf {
    bool enabled = false;
    UINT32 freq = 0;
    INT32 gain = 0;
    nvdsp::BiquadCoefs coefs;
  };
  // The section of a band as the processing path applies it (pass-through when inactive).
  static nvdsp::BiquadCoefs DesignBand(const Band& b, double fs);
  static bool Active(const Band& b);

 private:
  void DesignPending();

  CEQ15BandCore m_core;
  Band m_band[CEQ15BandCore::kBands];
  nvdsp::BiquadCoefs m_pending[CEQ15BandCore::kBands];
  Shelf m_lowShelf, m_highShelf;
  nvdsp::BiquadBank8 m_bank{CEQ15BandCore::kBands};
};

class CEQ15BandLib_ChannelEQ : public CNVDSP {
 public:
  CEQ15BandLib_ChannelEQ();

  HRESULT STDMETHODCALLTYPE Init(const WAVEFORMATEX* in, const WAVEFORMATEX* out, UINT32 maxFrames,
                                 UINT32 option) override;
  // Id 38 with any size byte: seven records of ten signed dB gains (280 bytes).
  HRESULT STDMETHODCALLTYPE SetParameter(BYTE id, BYTE size, const void* value) override;
  // Real-time thread.
  HRESULT STDMETHODCALLTYPE Process(float** in, float** out, UINT32 frames, UINT32 timeMs,
                                    float** scratch) override;

  // The gain record of each stream channel (-1: the low-frequency channel, never filtered).
  static INT32 RecordOfChannel(UINT32 channel);

 private:
  CEQ15BandCore m_core;
  UINT32 m_nFreq[CEQ15BandCore::kBands] = {};
  float m_fQ = 1.4f;
  INT32 m_nGain[CEQ15BandCore::kBands][CEQ15BandCore::kMaxChannels] = {};
  nvdsp::BiquadCoefs m_pending[CEQ15BandCore::kBands][CEQ15BandCore::kMaxChannels];
  nvdsp::BiquadBank8 m_bank{CEQ15BandCore::kBands};
};

class CEQ15BandLib_Recording : public CNVDSP {
 public:
  CEQ15BandLib_Recording();

  HRESULT STDMETHODCALLTYPE Init(const WAVEFORMATEX* in, const WAVEFORMATEX* out, UINT32 maxFrames,
                                 UINT32 option) override;
  // Ids 28 (pre-gain dB), 29/31 (low-/high-pass switch), 30/32 (corners), 37 (bands).
  HRESULT STDMETHODCALLTYPE SetParameter(BYTE id, BYTE size, const void* value) override;
  // Real-time thread.
  HRESULT STDMETHODCALLTYPE Process(float** in, float** out, UINT32 frames, UINT32 timeMs,
                                    float** scratch) override;

  // Highest frequency any section is designed for: 0.45 of the rate.
  static double DesignLimit(double fs) { return 0.45 * fs; }

 private:
  struct Band {
    bool enabled = false;
    UINT32 freq = 0;
    INT32 gain = 0;
    float q = 3.0f;
  };
  struct Filter {
    bool enabled = false;
    UINT32 freq = 0;
    bool designed = false;
    nvdsp::BiquadBank8 bank{1};
  };
  bool Active(const Band& b) const { return b.enabled && b.freq != 0 && b.gain != 0; }
  nvdsp::BiquadCoefs DesignBand(const Band& b) const;
  void DesignCurrent();
  HRESULT Apply(BYTE id, BYTE size, const void* value);

  CEQ15BandCore m_core;
  Band m_band[CEQ15BandCore::kBands];
  nvdsp::BiquadCoefs m_pending[CEQ15BandCore::kBands];
  bool m_bHasPending[CEQ15BandCore::kBands] = {};
  Filter m_hp, m_lp;
  INT32 m_nPreGain = 0;
  nvdsp::BiquadBank8 m_bank{CEQ15BandCore::kBands};
};
