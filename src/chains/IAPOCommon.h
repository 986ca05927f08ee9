// The interface between an APO object and its effect chain, the five chain
// interfaces and the chain factory.
//
// Threads: Init, ValidateFormat and the format questions come from the engine's
// configuration threads, Process from its real-time thread, PropertyValueChanged
// from notification threads; each chain serialises the last two itself.
#pragma once

#include "platform/wincompat.h"

// {058F1DA2-34C3-445B-80DB-C5497D83D726}
inline constexpr IID IID_IAPOCommon = {0x058f1da2, 0x34c3, 0x445b, {0x80, 0xdb, 0xc5, 0x49, 0x7d, 0x83, 0xd7, 0x26}};
// {E5FE5470-3F97-47DF-B642-D929AFE8A981}
inline constexpr IID IID_IPlaybackEFXLib = {0xe5fe5470, 0x3f97, 0x47df, {0xb6, 0x42, 0xd9, 0x29, 0xaf, 0xe8, 0xa9, 0x81}};
// {908DECFE-C68C-4C29-BA65-694DCBD66B63}
inline constexpr IID IID_IPlaybackMFXLib = {0x908decfe, 0xc68c, 0x4c29, {0xba, 0x65, 0x69, 0x4d, 0xcb, 0xd6, 0x6b, 0x63}};
// {7D9B99F9-5624-4D6B-9DE7-5EBECC3BB51D}
inline constexpr IID IID_IPlaybackSFXLib = {0x7d9b99f9, 0x5624, 0x4d6b, {0x9d, 0xe7, 0x5e, 0xbe, 0xcc, 0x3b, 0xb5, 0x1d}};
// {E30CD0A8-3E26-4B03-9D88-A1EF3181EB52}
inline constexpr IID IID_IRecordingEFXLib = {0xe30cd0a8, 0x3e26, 0x4b03, {0x9d, 0x88, 0xa1, 0xef, 0x31, 0x81, 0xeb, 0x52}};
// {04C5FB70-0A15-4A17-9358-332056934889}
inline constexpr IID IID_IRecordingMFXLib = {0x04c5fb70, 0x0a15, 0x4a17, {0x93, 0x58, 0x33, 0x20, 0x56, 0x93, 0x48, 0x89}};

// Slot order after IUnknown: Init, IsInputFormatSupported, ValidateFormat, Process,
// PropertyValueChanged, GetEffectList (and IsOutputFormatSupported on the render
// chain interfaces). No virtual destructor: Release deletes through the class.
struct IAPOCommon : IUnknown {
  // Keeps nothing but checks the endpoint store (E_POINTER when null) and creates the modules.
  virtual HRESULT STDMETHODCALLTYPE Init(IUnknown* endpointStore, IUnknown* fxStore) = 0;
  // Every chain answers E_PENDING: no opinion, the base APO class decides.
  virtual HRESULT STDMETHODCALLTYPE IsInputFormatSupported(const WAVEFORMATEX* requested, const WAVEFORMATEX* opposite,
                                                           WAVEFORMATEXTENSIBLE* suggestion) = 0;
  // Called at every lock: reads the chain's keys, initialises the modules, sizes the buffers.
  virtual HRESULT STDMETHODCALLTYPE ValidateFormat(const WAVEFORMATEX* in, const WAVEFORMATEX* out, UINT32 maxFrames,
                                                   IUnknown* fxStore) = 0;
  // Real-time thread. S_OK: out holds frames x output channels processed samples;
  // anything else: the APO object passes the block through itself.
  virtual HRESULT STDMETHODCALLTYPE Process(const float* in, float* out, UINT32 frames) = 0;
  // Re-reads one key from the store and applies it.
  virtual HRESULT STDMETHODCALLTYPE PropertyValueChanged(const PROPERTYKEY* key, IUnknown* fxStore) = 0;
  // Always the empty list.
  virtual HRESULT STDMETHODCALLTYPE GetEffectList(GUID** effects, UINT* count, HANDLE event) = 0;
};

struct IPlaybackEFXLib : IAPOCommon {
  virtual HRESULT STDMETHODCALLTYPE IsOutputFormatSupported(const WAVEFORMATEX* requested) = 0;
};
struct IPlaybackMFXLib : IAPOCommon {
  virtual HRESULT STDMETHODCALLTYPE IsOutputFormatSupported(const WAVEFORMATEX* requested) = 0;
};
struct IPlaybackSFXLib : IAPOCommon {
  virtual HRESULT STDMETHODCALLTYPE IsOutputFormatSupported(const WAVEFORMATEX* requested) = 0;
};
struct IRecordingEFXLib : IAPOCommon {};
struct IRecordingMFXLib : IAPOCommon {};

// Creates the chain whose interface id is given, with one reference for the caller.
// E_POINTER for a null out pointer, E_INVALIDARG for any other id, E_OUTOFMEMORY.
HRESULT CreateEffectLib(REFIID iid, IAPOCommon** chain);
