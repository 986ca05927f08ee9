// The environment reverb's engine: `CHSSwReverb` renders an I3DL2-style room
// (room filter, early reflections, four-line late network) from a property
// block onto two or four channels, one block at a time.
//
// Signal path: the stereo input passes the two-channel room filter (Room,
// RoomHF at HFReference) and is kept in two tap lines; the early reflections
// (CERFilter) of the filtered input go through a stereo line read
// ReflectionsDelay later (level Reflections); the same line, read at the
// late-network delay, feeds the late network (CReverbNet) with four taps of the
// tap lines at ReflectionsDelay + ReverbDelay (level Reverb). The output is the
// reverb alone (no dry signal).
//
// Blocks: Init fixes the longest block; every block of 1 .. that length gives
// the same signal as any other split (no latency beyond the room's delays).
// The engine renders while input is present and for a tail of DecayTime·1.25
// (times DecayHFRatio when it is 1 or more) after the input stops, then falls
// silent and costs nothing.
//
// Threads: one caller at a time. Init and Free allocate and free; SetProperties,
// SetInput, the renders and the Process routines are real-time safe.
#pragma once

#include "foundation/DelayBuffer.h"
#include "foundation/FirstOrderIIR.h"
#include "reverb/ERFilter.h"
#include "reverb/ReverbNet.h"

// The engine property block: 17 fields of 4 bytes; field i is flagged by bit i
// of the engine dirty word.
struct EnvReverbProps {
  INT32 Room;               // mB, -10000 .. 0
  INT32 RoomHF;             // mB, -10000 .. 0, relative to Room
  float RoomRolloffFactor;  // 0 .. 10 (carried)
  float DecayTime;          // s, 0.1 .. 20
  float DecayHFRatio;       // 0.1 .. 2
  float DecayHFLimit;       // carried
  INT32 Reflections;        // mB, -10000 .. 1000
  float ReflectionsDelay;   // s, 0 .. 0.3
  INT32 Reverb;             // mB, -10000 .. 2000
  float ReverbDelay;        // s, 0 .. 0.1 after the reflections
  float EnvironmentSize;    // 1 .. 100
  float Diffusion;          // 0 .. 1
  float AirAbsorptionHF;    // mB per metre, -100 .. 0 (carried)
  float HFReference;        // Hz, 20 .. 20000
  float Column14;           // carried
  float Column15;           // carried
  UINT32 Flags;             // carried
};
static_assert(sizeof(EnvReverbProps) == 68);

// Engine dirty word: bits 0 .. 16 flag the fields; bit 20 asks for the room
// filter (as bit 0); bit 21 is cleared without effect.
constexpr UINT32 kEnvDirtyRoomFilter = 1u << 20;
constexpr UINT32 kEnvDirtyReset = 0x31FFFFu;

// The engine base: rate, block length and the tail count, and the block routines.
class CSwReverb {
 public:
  virtual ~CSwReverb() = default;

  // rate, arg (0: two-channel working format) and the longest block. 0, or 5 on failure.
  virtual UINT32 Init(UINT32 rate, UINT32 arg, UINT32 frame);
  // Deletes what Init built, then Reset. 0.
  virtual INT32 Free() { return Reset(); }
  // Applies the fields whose bits are set in *dirty and clears those bits.
  virtual void SetProperties(const EnvReverbProps* props, UINT32* dirty) {}
  // Zeroes the settings and forgets (without freeing) what Init built. 0.
  virtual INT32 Reset();
  // One block of n samples; present 0: no input (the tail runs on).
  virtual void SetInput(const float* left, const float* right, UINT32 present, UINT32 n) = 0;
  virtual void BeginRender() = 0;
  virtual void PrepareRender() = 0;
  virtual void EndRender() = 0;
  virtual void RenderStereo(float* outL, float* outR, UINT32 n) = 0;
  // accumulate: add to the outputs instead of storing.
  virtual void RenderQuad(float* out0, float* out1, float* out2, float* out3, UINT32 accumulate, UINT32 n) = 0;

  // One block in, one rendered out: 1 while the reverb (input or tail) runs, else 0.
  // n from 1 to the Init block length (other n render nothing and answer 0).
  // Real-time safe.
  INT32 ProcessStereo(const float* left, const float* right, UINT32 present, float* outL, float* outR, UINT32 n);
  INT32 ProcessQuad(const float* left, const float* right, UINT32 present, float* out0, float* out1, float* out2,
                    float* out3, UINT32 accumulate, UINT32 n);
  // Takes a block of input and renders nothing.
  void FeedInput(const float* left, const float* right, UINT32 present, UINT32 n);

  UINT32 GetLastDirty() const { return m_nLastDirty; }
  UINT32 GetTailFrames() const { return m_nTailFrames; }
  UINT32 GetTailLeft() const { return m_nTailLeft; }
  UINT32 GetFrame() const { return m_nFrame; }

 protected:
  bool Accepts(UINT32 n) const { return n >= 1 && n <= m_nFrame; }

  UINT32 m_nLastDirty = 0;
  UINT32 m_nRate = 0;
  UINT32 m_nInitArg = 0;
  UINT32 m_nFrame = 0;
  UINT32 m_nTailFrames = 0;
  UINT32 m_nTailLeft = 0;   // blocks still to render; 0 = silent
  UINT32 m_nTailPhase = 0;  // samples into the current tail block
};

class CHSSwReverb : public CSwReverb {
 public:
  CHSSwReverb();
  ~CHSSwReverb() override { Free(); }
  CHSSwReverb(const CHSSwReverb&) = delete;
  CHSSwReverb& operator=(const CHSSwReverb&) = delete;

  UINT32 Init(UINT32 rate, UINT32 arg, UINT32 frame) override;
  INT32 Free() override;
  void SetProperties(const EnvReverbProps* props, UINT32* dirty) override;
  INT32 Reset() override;
  // Non-finite samples enter as 0, so they never reach the lines.
  void SetInput(const float* left, const float* right, UINT32 present, UINT32 n) override;
  void BeginRender() override {}
  void PrepareRender() override {}
  void EndRender() override {}
  // Left: reflections + (net0 - net1); right: reflections + (net2 + net3).
  void RenderStereo(float* outL, float* outR, UINT32 n) override;
  // Channel k: the reflections of side k % 2 + network output k.
  void RenderQuad(float* out0, float* out1, float* out2, float* out3, UINT32 accumulate, UINT32 n) override;

  INT32 GetERDelay() const { return m_nERDelay; }
  INT32 GetLateDelay() const { return m_nLateDelay; }
  const INT32* GetLateTaps() const { return m_LateTap; }
  float GetReflGain() const { return m_fReflGain; }
  float GetLateGain() const { return m_fLateGain; }
  const CReverbNet* GetNet() const { return m_pNet; }

 protected:
  float* m_In[8] = {};
  float* m_Work[8] = {};
  CReverbNet* m_pNet = nullptr;
  CERFilter* m_pER = nullptr;
  float m_fReflGain = 1.0f;
  float m_fLateGain = 0.0f;
  WAVEFORMATEXTENSIBLE m_Format{};
  CDelayBuffer* m_pERLine = nullptr;
  CDelayBuffer* m_pTapLineL = nullptr;
  CDelayBuffer* m_pTapLineR = nullptr;
  INT32 m_LateTap[4] = {};
  CFirstOrderIIR* m_pRoomFilter = nullptr;
  INT32 m_nERDelay = 0;
  INT32 m_nLateDelay = 0;

 private:
  // Steps shared by both renders: reflections into B0/B1 (delayed), then the
  // network's four outputs into B0..B3 after the reflections were taken by emit.
  template <class Emit>
  void Render(UINT32 n, Emit emit);
  bool m_bReady = false;
};
