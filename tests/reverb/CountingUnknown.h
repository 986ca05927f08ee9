// An IUnknown that only counts its references, for the objects that hold a sink.
#pragma once

#include "platform/wincompat.h"

namespace nvrev {

struct CountingUnknown : IUnknown {
  ULONG refs = 0;
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
  ULONG STDMETHODCALLTYPE Release() override { return --refs; }
};

// An interface id no reverb object answers.
inline constexpr IID kOtherIid = {0x12345678, 0x1234, 0x5678, {1, 2, 3, 4, 5, 6, 7, 8}};

}  // namespace nvrev
