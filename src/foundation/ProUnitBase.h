// Processing units: small signal-processing objects (filters, delay lines,
// frame adapters, FFTs) that keep their own format and frame length and process
// blocks of 32-bit float samples, one array per channel.
//
// CAudUnitBase   format, frame length, mode and dirty flags
// CProUnitBase   adds the processing operations (pure)
// CProUnitBase2  adds fixed-frame hooks, Prepare, stereo downmixes, channel copy
// CProWrap       holds one unit and forwards to it
//
// Units report by plain integers: setters 0 or -1, processing the frames
// processed (0 when nothing was done). Construction never fails outright: a
// failed allocation clears the valid flag, which the owner tests. Units hold no
// locks; one thread uses a unit at a time. At most 8 channels per side.
#pragma once

#include "platform/wincompat.h"

#include <cstdint>

class CAudUnitBase {
 public:
  static constexpr int kMaxChannels = 8;

  CAudUnitBase();
  virtual ~CAudUnitBase() = default;

  // Sets both frame lengths.
  virtual void SetFrameSize(UINT32 n);
  virtual UINT32 GetFrameSize();
  // Copies the record into the input and the output format: the 18-byte header
  // and at most cbSize bytes after it, the rest zeroed. Returns 0 (-1 for null).
  virtual INT32 SetFormat(const WAVEFORMATEXTENSIBLE* format);
  virtual WAVEFORMATEXTENSIBLE* GetOutputFormat();
  virtual WAVEFORMATEXTENSIBLE* GetInputFormat();
  virtual void SetMode(UINT32 mode);
  virtual UINT32 GetMode();
  // Clears the dirty flags; returns 0.
  virtual INT32 Update();

  // Multiplies x[i] by i/n (a rise from 0 stopping one step short of 1); -1 when n < 1.
  INT32 FadeIn(float* x, INT32 n);
  INT32 FadeInMulti(float** x, INT32 n);

  bool IsValid() const { return m_bValid != 0; }

  // Channel counts of the formats, limited to the 8 channel slots.
  INT32 InChannels() const;
  INT32 OutChannels() const;

 protected:
  UINT32 m_nFrameSizeA = 128;
  UINT32 m_nFrameSize = 128;
  WAVEFORMATEXTENSIBLE m_InFormat;
  WAVEFORMATEXTENSIBLE m_OutFormat;
  UINT32 m_nDirty = 0;
  UINT32 m_nMode = 2;
  INT32 m_nFormatState = -1;
  INT32 m_bValid = 1;
};

class CProUnitBase : public CAudUnitBase {
 public:
  void SetFrameSize(UINT32 n) override { CAudUnitBase::SetFrameSize(n); }
  UINT32 GetFrameSize() override { return CAudUnitBase::GetFrameSize(); }
  INT32 SetFormat(const WAVEFORMATEXTENSIBLE* format) override { return CAudUnitBase::SetFormat(format); }

  INT32 Update() override = 0;
  // One channel.
  virtual INT32 Process(const float* in, float* out, INT32 n) = 0;
  virtual INT32 ProcessInPlace(float* io, INT32 n) = 0;
  // One pointer per channel; counts come from the unit's formats.
  virtual INT32 ProcessMulti(float** in, float** out, INT32 n) = 0;
  virtual INT32 ProcessMultiInPlace(float** io, INT32 n) = 0;
};

class CProUnitBase2 : public CProUnitBase {
 public:
  // Fixed-frame hooks: a frame adapter calls them once per complete frame.
  virtual INT32 ProcessFrame(const float* in, float* out) { return 0; }
  virtual INT32 ProcessFrameInPlace(float* io) { return 0; }
  virtual INT32 ProcessFrameMulti(float** in, float** out) { return 0; }
  virtual INT32 ProcessFrameMultiInPlace(float** io) { return 0; }
  // Applies pending settings before processing.
  virtual INT32 Prepare() = 0;

  // 5.1 / 7.1 to stereo with weights 0.707 (centre, LFE), then x1.414 / 2.707.
  // out may be the same arrays as in. Returns n.
  virtual INT32 Downmix5_1ToStereo(float** in, float** out, INT32 n);
  virtual INT32 Downmix5_1ToStereoInPlace(float** io, INT32 n) { return Downmix5_1ToStereo(io, io, n); }
  virtual INT32 Downmix7_1ToStereo(float** in, float** out, INT32 n);
  virtual INT32 Downmix7_1ToStereoInPlace(float** io, INT32 n) { return Downmix7_1ToStereo(io, io, n); }
  // Copies the channels both formats have and zeroes the output's further channels. Returns n.
  virtual INT32 CopyChannels(float** in, float** out, INT32 n);

  INT32 GetError() const { return m_nError; }

 protected:
  INT32 m_nError = 0;
};

// Forwards to one unit owned by the derived wrapper.
class CProWrap {
 public:
  virtual ~CProWrap() = default;
  virtual INT32 Process(const float* in, float* out, INT32 n);
  virtual INT32 ProcessInPlace(float* io, INT32 n);
  virtual INT32 ProcessMulti(float** in, float** out, INT32 n);
  virtual INT32 ProcessMultiInPlace(float** io, INT32 n);
  // 0 when the unit accepted the format, -1 otherwise (or without a unit).
  virtual INT32 SetFormat(const WAVEFORMATEXTENSIBLE* format);
  virtual INT32 Prepare();
  virtual WAVEFORMATEXTENSIBLE* GetOutputFormat();
  virtual WAVEFORMATEXTENSIBLE* GetInputFormat();

 protected:
  CProUnitBase2* m_pUnit = nullptr;
};
