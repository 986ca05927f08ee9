// Audio media-type objects (IAudioMediaType) built from a format record.
//
// The object keeps its own copy of the format; GetAudioFormat points into it.
// Uncompressed formats are PCM and IEEE float, plain or extensible. IsEqual
// compares the kind of format (TYPES), the base WAVEFORMATEX (DATA) and the
// bytes after it (USER_DATA; equal also when neither has any): S_OK when all
// three agree, S_FALSE otherwise. Objects are immutable: any thread may use them.
#pragma once

#include "platform/win/ApoAbi.h"

// cbFormatSize: bytes readable at pWfx, at least sizeof(WAVEFORMATEX) and at least
// sizeof(WAVEFORMATEX) + cbSize (except for WAVE_FORMAT_PCM, whose cbSize is
// ignored). E_POINTER for null pointers, E_INVALIDARG for a bad size, E_OUTOFMEMORY.
HRESULT CreateAudioMediaType(const WAVEFORMATEX* pWfx, UINT32 cbFormatSize, IAudioMediaType** ppIAudioMediaType);

// Builds a WAVEFORMATEXTENSIBLE from the record (the sub-format is its format
// type; the rate is rounded to whole frames per second). E_INVALIDARG when the
// channels, container or rate cannot be represented.
HRESULT CreateAudioMediaTypeFromUncompressedAudioFormat(const UNCOMPRESSEDAUDIOFORMAT* pUncompressedAudioFormat,
                                                        IAudioMediaType** ppIAudioMediaType);

// Fills the uncompressed description of a WAVEFORMATEX (PCM/float, plain or
// extensible; cbFormatSize as above). False for compressed or malformed formats.
bool NvGetUncompressedFormat(const WAVEFORMATEX* pWfx, UINT32 cbFormatSize, UNCOMPRESSEDAUDIOFORMAT* pOut);
