// The constant registration record of one APO class.
//
// CRegAPOProperties<N> holds an APO_REG_PROPERTIES with N interface ids laid out
// contiguously (the first in iidAPOInterfaceList, the others right after it), so
// Get() may be handed to RegisterAPO and to CBaseAudioProcessingObject. The
// constructor is constexpr: a namespace-scope constexpr/constinit record needs no
// code at load time. Strings are copied up to their terminating zero and cut at
// 255 characters; the rest of each field is zero.
#pragma once

#include "platform/win/ApoAbi.h"

template <UINT32 N>
class CRegAPOProperties {
  static_assert(N >= 1, "an APO registers at least one interface");

 public:
  constexpr CRegAPOProperties(REFCLSID clsid, LPCWSTR friendlyName, LPCWSTR copyrightInfo, UINT32 majorVersion,
                              UINT32 minorVersion, const IID (&interfaces)[N], APO_FLAG flags = APO_FLAG_DEFAULT,
                              UINT32 minInputConnections = 1, UINT32 maxInputConnections = 1,
                              UINT32 minOutputConnections = 1, UINT32 maxOutputConnections = 1,
                              UINT32 maxInstances = 0xFFFFFFFFu)
      : m_Data{} {
    Fill(clsid, friendlyName, copyrightInfo, majorVersion, minorVersion, interfaces, flags, minInputConnections,
         maxInputConnections, minOutputConnections, maxOutputConnections, maxInstances);
  }

  // One interface id, the common case.
  constexpr CRegAPOProperties(REFCLSID clsid, LPCWSTR friendlyName, LPCWSTR copyrightInfo, UINT32 majorVersion,
                              UINT32 minorVersion, REFIID iid, APO_FLAG flags = APO_FLAG_DEFAULT,
                              UINT32 minInputConnections = 1, UINT32 maxInputConnections = 1,
                              UINT32 minOutputConnections = 1, UINT32 maxOutputConnections = 1,
                              UINT32 maxInstances = 0xFFFFFFFFu)
    requires(N == 1)
      : m_Data{} {
    Fill(clsid, friendlyName, copyrightInfo, majorVersion, minorVersion, &iid, flags, minInputConnections,
         maxInputConnections, minOutputConnections, maxOutputConnections, maxInstances);
  }

  constexpr const APO_REG_PROPERTIES* Get() const { return &m_Data.props; }
  constexpr operator const APO_REG_PROPERTIES*() const { return &m_Data.props; }
  // Bytes of the whole record, the interface ids after the first included.
  static constexpr size_t Size() { return sizeof(APO_REG_PROPERTIES) + (N - 1) * sizeof(IID); }

 private:
  constexpr void Fill(REFCLSID clsid, LPCWSTR friendlyName, LPCWSTR copyrightInfo, UINT32 majorVersion,
                      UINT32 minorVersion, const IID* interfaces, APO_FLAG flags, UINT32 minIn, UINT32 maxIn,
                      UINT32 minOut, UINT32 maxOut, UINT32 maxInstances) {
    APO_REG_PROPERTIES& p = m_Data.props;
    p.clsid = clsid;
    p.Flags = flags;
    CopyCut(p.szFriendlyName, friendlyName);
    CopyCut(p.szCopyrightInfo, copyrightInfo);
    p.u32MajorVersion = majorVersion;
    p.u32MinorVersion = minorVersion;
    p.u32MinInputConnections = minIn;
    p.u32MaxInputConnections = maxIn;
    p.u32MinOutputConnections = minOut;
    p.u32MaxOutputConnections = maxOut;
    p.u32MaxInstances = maxInstances;
    p.u32NumAPOInterfaces = N;
    p.iidAPOInterfaceList[0] = interfaces[0];
    for (UINT32 i = 1; i < N; ++i) m_Data.more[i - 1] = interfaces[i];
  }

  template <size_t M>
  static constexpr void CopyCut(WCHAR (&dst)[M], LPCWSTR src) {
    size_t i = 0;
    if (src)
      for (; i < M - 1 && src[i] != 0; ++i) dst[i] = src[i];
    for (; i < M; ++i) dst[i] = 0;
  }

  struct Data {
    APO_REG_PROPERTIES props;
    IID more[N > 1 ? N - 1 : 1];
  } m_Data;
  static_assert(offsetof(Data, more) == sizeof(APO_REG_PROPERTIES), "interface ids follow the record directly");
};

// Bytes of a registration record with its interface ids (at least one).
inline size_t NvRegPropertiesSize(const APO_REG_PROPERTIES* p) {
  UINT32 n = p->u32NumAPOInterfaces ? p->u32NumAPOInterfaces : 1;
  return sizeof(APO_REG_PROPERTIES) + (n - 1) * sizeof(IID);
}
