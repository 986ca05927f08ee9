#include "reverb/EnvCom.h"

HRESULT ComUnknown::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (IsEqualIID(riid, IID_IUnknown)) {
    *ppv = static_cast<INonDelegatingUnknown*>(this);
    NonDelegatingAddRef();
    return S_OK;
  }
  *ppv = nullptr;
  return E_NOINTERFACE;
}

ULONG ComUnknown::NonDelegatingRelease() {
  if (m_nRef == 0) return 0;  // a release too many is the caller's error; nothing is freed twice
  if (--m_nRef == 0) {
    delete this;
    return 0;
  }
  return m_nRef;
}
