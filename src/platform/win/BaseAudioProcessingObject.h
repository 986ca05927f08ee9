// The base of every APO class: registration record, default format rules,
// locking checks and the frame calculations.
//
// Default APO format: IEEE float sub-format, 4-byte containers with 32 valid
// bits, 1..4096 channels, 10..384000 frames per second, any channel mask (0 too).
// The registration flags decide what must match between the two sides:
// FRAMESPERSECOND (rate), BITSPERSAMPLE (container and valid bits),
// SAMPLESPERFRAME (channels).
//
// Format questions (IsInputFormatSupported / IsOutputFormatSupported):
//   null requested format or out pointer -> E_POINTER;
//   an opposite format that is not a default APO format (or is compressed)
//     -> APOERR_FORMAT_NOT_SUPPORTED; so is a compressed requested format;
//   the requested format already fits -> S_OK, *out = requested with one more reference;
//   else -> S_FALSE, *out = a new media type with the nearest fitting format.
//   A failure leaves *out as it was.
//
// LockForProcess checks, in this order, under the base's critical section:
//   already locked -> APOERR_APO_LOCKED; missing connection arrays or
//   descriptors -> E_POINTER; counts outside the record's limits ->
//   APOERR_NUM_CONNECTIONS_INVALID; for every input/output pair the object's
//   own (virtual) IsInputFormatSupported and IsOutputFormatSupported must both
//   answer S_OK -> else APOERR_FORMAT_NOT_SUPPORTED; each descriptor's
//   signature -> E_INVALIDARG; the values the flags require to match ->
//   APOERR_INVALID_CONNECTION_FORMAT; with FRAMESPERSECOND_MUST_MATCH an input
//   maximum frame count above the output's -> APOERR_INVALID_OUTPUT_MAXFRAMECOUNT;
//   without APO_FLAG_INPLACE, overlapping input and output buffers ->
//   APOERR_BUFFERS_OVERLAP; then ValidateAndCacheConnectionInfo, whose success
//   code (S_OK or S_FALSE) marks the object locked and is returned.
//
// Threads: the configuration calls come on the engine's non-real-time threads;
// locking and unlocking are serialised by m_csLock. APOProcess, CalcInputFrames
// and CalcOutputFrames are real-time.
#pragma once

#include "platform/win/ApoAbi.h"

class CBaseAudioProcessingObject : public IAudioProcessingObjectRT,
                                   public IAudioProcessingObject,
                                   public IAudioProcessingObjectConfiguration {
 public:
  // The record must outlive the object (a static registration record).
  explicit CBaseAudioProcessingObject(const APO_REG_PROPERTIES* pRegProperties);
  virtual ~CBaseAudioProcessingObject();
  CBaseAudioProcessingObject(const CBaseAudioProcessingObject&) = delete;
  CBaseAudioProcessingObject& operator=(const CBaseAudioProcessingObject&) = delete;

  // IAudioProcessingObject
  // Does nothing: S_OK.
  HRESULT STDMETHODCALLTYPE Reset() override;
  // 0; E_POINTER for a null pointer.
  HRESULT STDMETHODCALLTYPE GetLatency(HNSTIME* pTime) override;
  // A CoTaskMemAlloc copy of the record (its interface ids included); E_POINTER, E_OUTOFMEMORY.
  HRESULT STDMETHODCALLTYPE GetRegistrationProperties(APO_REG_PROPERTIES** ppRegProps) override;
  // Marks the object initialised (APOERR_ALREADY_INITIALIZED the second time). Derived classes override it.
  HRESULT STDMETHODCALLTYPE Initialize(UINT32 cbDataSize, BYTE* pbyData) override;
  HRESULT STDMETHODCALLTYPE IsInputFormatSupported(IAudioMediaType* pOppositeFormat, IAudioMediaType* pRequestedInputFormat,
                                                   IAudioMediaType** ppSupportedInputFormat) override;
  HRESULT STDMETHODCALLTYPE IsOutputFormatSupported(IAudioMediaType* pOppositeFormat, IAudioMediaType* pRequestedOutputFormat,
                                                    IAudioMediaType** ppSupportedOutputFormat) override;
  // S_OK with the cached samples per frame once initialised, else APOERR_NOT_INITIALIZED; E_POINTER.
  HRESULT STDMETHODCALLTYPE GetInputChannelCount(UINT32* pu32ChannelCount) override;

  // IAudioProcessingObjectRT (APOProcess stays pure).
  // Real-time thread. Both return the count they are given.
  UINT32 STDMETHODCALLTYPE CalcInputFrames(UINT32 u32OutputFrameCount) override;
  UINT32 STDMETHODCALLTYPE CalcOutputFrames(UINT32 u32InputFrameCount) override;

  // IAudioProcessingObjectConfiguration
  HRESULT STDMETHODCALLTYPE LockForProcess(UINT32 u32NumInputConnections, APO_CONNECTION_DESCRIPTOR** ppInputConnections,
                                           UINT32 u32NumOutputConnections,
                                           APO_CONNECTION_DESCRIPTOR** ppOutputConnections) override;
  // Clears the locked state; APOERR_ALREADY_UNLOCKED when not locked.
  HRESULT STDMETHODCALLTYPE UnlockForProcess() override;

  // Called by LockForProcess after its checks, under m_csLock. The default accepts (S_OK).
  virtual HRESULT ValidateAndCacheConnectionInfo(UINT32 u32NumInputConnections,
                                                 APO_CONNECTION_DESCRIPTOR** ppInputConnections,
                                                 UINT32 u32NumOutputConnections,
                                                 APO_CONNECTION_DESCRIPTOR** ppOutputConnections);

  // True for a default APO format (see above); the flags-driven matching is separate.
  static bool IsDefaultApoFormat(const UNCOMPRESSEDAUDIOFORMAT& format);
  // The base's format decision for either side (input or output: the rules are the same).
  HRESULT IsFormatSupportedByBase(IAudioMediaType* pOppositeFormat, IAudioMediaType* pRequestedFormat,
                                  IAudioMediaType** ppSupportedFormat) const;

  const APO_REG_PROPERTIES* GetRegProperties() const { return m_pRegProperties; }
  bool IsLocked() const { return m_bIsLocked; }
  bool IsInitialized() const { return m_bIsInitialized; }

 protected:
  // Set by derived classes whose Initialize counts as the base's initialisation.
  void SetInitialized(bool initialized) { m_bIsInitialized = initialized; }

  const APO_REG_PROPERTIES* const m_pRegProperties;
  CRITICAL_SECTION m_csLock;
  volatile bool m_bIsLocked = false;
  bool m_bIsInitialized = false;
  // Samples per frame that GetInputChannelCount reports (0 unless set).
  UINT32 m_u32SamplesPerFrame = 0;
  // Maximum frame counts of the first input and output connection of the current lock.
  UINT32 m_u32InputMaxFrames = 0;
  UINT32 m_u32OutputMaxFrames = 0;
};
