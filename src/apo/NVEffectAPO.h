// The shared implementation of the five APO classes (CNVEffectPlaybackEFX,
// CNVEffectPlaybackMFX, CNVEffectPlaybackSFX, CNVEffectRecordingEFX,
// CNVEffectRecordingMFX). A small per-class table (NvApoClassTraits) holds what
// differs: names, switches, chain interface, store context, dump prefix, and
// whether the class is a render or a capture stage.
//
// The object keeps the endpoint's property stores, follows the processing mode
// (RAW bypasses the chain), forwards every setting change to its chain and passes
// audio through (with channel conversion) when there is no chain, the mode is RAW
// or the chain does not process a block.
//
// Threads: Initialize, the format questions, locking and the effect-list queries
// come on the engine's configuration threads; OnPropertyValueChanged on the
// endpoint-notification thread; HandleNotification on an engine thread; APOProcess
// on the real-time thread. The chain pointer is published atomically and read
// once per call; the RAW flag is an atomic beside the mode GUID.
#pragma once

#include <atomic>
#include <cstdio>

#include "chains/IAPOCommon.h"
#include "platform/win/ApoAbi.h"
#include "platform/win/BaseAudioProcessingObject.h"
#include "platform/win/ComObject.h"

enum class NvApoKind { PlaybackEFX, PlaybackMFX, PlaybackSFX, RecordingEFX, RecordingMFX };

struct NvApoClassTraits {
  NvApoKind kind;
  const char* className;          // "CNVEffectPlaybackEFX"
  const wchar_t* switchLog;       // L"OutputDebugString_PlaybackEFX"
  const wchar_t* switchDumpIn;    // L"DumpInput_PlaybackEFX"
  const wchar_t* switchDumpOut;   // L"DumpOutput_PlaybackEFX"
  const IID* chainIid;            // &IID_IPlaybackEFXLib
  const GUID* context;            // effects property-store context
  const char* dumpPrefix;         // "C:\\Temp\\EFXDump"
  const wchar_t* loggingText;     // text given to the APO logging service
  bool render;
};

class CNVEffectAPO : public CBaseAudioProcessingObject,
                     public CNvComObjectRoot,
                     public IAudioSystemEffects3,
                     public IAudioProcessingObjectNotifications,
                     public IMMNotificationClient,
                     public IAudioSystemEffectsCustomFormats {
 public:
  CNVEffectAPO(const APO_REG_PROPERTIES* reg, const NvApoClassTraits& traits);
  ~CNVEffectAPO() override;

  // IAudioProcessingObject
  HRESULT STDMETHODCALLTYPE Initialize(UINT32 cbDataSize, BYTE* pbyData) override;
  HRESULT STDMETHODCALLTYPE IsInputFormatSupported(IAudioMediaType* pOppositeFormat, IAudioMediaType* pRequestedInputFormat,
                                                   IAudioMediaType** ppSupportedInputFormat) override;
  HRESULT STDMETHODCALLTYPE IsOutputFormatSupported(IAudioMediaType* pOppositeFormat, IAudioMediaType* pRequestedOutputFormat,
                                                    IAudioMediaType** ppSupportedOutputFormat) override;

  // IAudioProcessingObjectRT. Real-time thread: no allocation, lock, log or wait.
  void STDMETHODCALLTYPE APOProcess(UINT32 u32NumInputConnections, APO_CONNECTION_PROPERTY** ppInputConnections,
                                    UINT32 u32NumOutputConnections, APO_CONNECTION_PROPERTY** ppOutputConnections) override;

  // Called by the base's LockForProcess after its checks.
  HRESULT ValidateAndCacheConnectionInfo(UINT32 u32NumInputConnections, APO_CONNECTION_DESCRIPTOR** ppInputConnections,
                                         UINT32 u32NumOutputConnections,
                                         APO_CONNECTION_DESCRIPTOR** ppOutputConnections) override;

  // IAudioSystemEffects2 / 3
  HRESULT STDMETHODCALLTYPE GetEffectsList(LPGUID* ppEffectsIds, UINT* pcEffects, HANDLE Event) override;
  HRESULT STDMETHODCALLTYPE GetControllableSystemEffectsList(AUDIO_SYSTEMEFFECT** effects, UINT* numEffects,
                                                             HANDLE event) override;
  HRESULT STDMETHODCALLTYPE SetAudioSystemEffectState(GUID effectId, AUDIO_SYSTEMEFFECT_STATE state) override;

  // IAudioProcessingObjectNotifications
  HRESULT STDMETHODCALLTYPE GetApoNotificationRegistrationInfo(APO_NOTIFICATION_DESCRIPTOR** apoNotifications,
                                                                DWORD* count) override;
  void STDMETHODCALLTYPE HandleNotification(APO_NOTIFICATION* apoNotification) override;

  // IMMNotificationClient
  HRESULT STDMETHODCALLTYPE OnDeviceStateChanged(LPCWSTR, DWORD) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE OnDeviceAdded(LPCWSTR) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE OnDeviceRemoved(LPCWSTR) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE OnDefaultDeviceChanged(EDataFlow, ERole, LPCWSTR) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE OnPropertyValueChanged(LPCWSTR pwstrDeviceId, const PROPERTYKEY key) override;

  // IAudioSystemEffectsCustomFormats (answered by the render classes only)
  HRESULT STDMETHODCALLTYPE GetFormatCount(UINT* pcFormats) override;
  HRESULT STDMETHODCALLTYPE GetFormat(UINT nFormat, IAudioMediaType** ppFormat) override;
  HRESULT STDMETHODCALLTYPE GetFormatRepresentation(UINT nFormat, LPWSTR* ppwstrFormatRep) override;

  const NvApoClassTraits& Traits() const { return m_traits; }

 private:
  void CloseDumpFiles();
  void OpenDumpFile(FILE** fp, const char* side, const UNCOMPRESSEDAUDIOFORMAT& format);
  void ReleaseStores();
  void UnregisterNotification();
  void SetMode(const GUID& mode);
  HRESULT ChainIsOutputFormatSupported(IAPOCommon* chain, const WAVEFORMATEX* requested);
  // Real-time thread: completes the output without the chain.
  void PassThrough(const float* in, float* out, UINT32 frames);

  const NvApoClassTraits& m_traits;

  IPropertyStore* m_pAPOSystemEffectsProperties = nullptr;
  IPropertyStore* m_pAPOEndpointProperties = nullptr;
  IMMDeviceEnumerator* m_pEnumerator = nullptr;
  UNCOMPRESSEDAUDIOFORMAT m_InputFormat = {};
  UNCOMPRESSEDAUDIOFORMAT m_OutputFormat = {};
  ULONG m_ulPhysicalSpeakers = 3;  // render: front left and right until the endpoint says more
  void* m_pCustomFormats = nullptr;  // render: nothing fills the list
  GUID m_CurrentAPOMode = {};
  std::atomic<bool> m_bRawMode{false};  // m_CurrentAPOMode is RAW; what APOProcess reads
  bool m_bOutputDebugString = false;
  bool m_bDownmix = true;
  // The chain (m_pEFX, m_pMFX or m_pSFX of the class). Published atomically, read once per call.
  std::atomic<IAPOCommon*> m_pChain{nullptr};
  // The chain was told the formats of the current lock (and, on a capture object,
  // accepted them); APOProcess bypasses it otherwise.
  std::atomic<bool> m_bChainReady{false};
  UINT32 m_u32LockedFrames = 0;  // frames the engine's buffers hold at the current lock
  bool m_bDumpInput = false;
  bool m_bDumpOutput = false;
  FILE* m_fpDumpInput = nullptr;
  FILE* m_fpDumpOutput = nullptr;
  LONG m_bRegisteredNotification = 0;
  IMMDevice* m_pAudioEndpoint = nullptr;
  IAudioProcessingObjectLoggingService* m_pLoggingService = nullptr;
};
