// The reference count of the DLL's own COM objects (modules and effect chains).
//
// Release tells the caller to delete the object exactly once: when the count
// reaches zero outside the object's destructor. A Release from inside the
// destructor (a part the object owns letting it go) frees nothing.
#pragma once

#include "platform/wincompat.h"

class CNvRefCount {
 public:
  ULONG AddRef() { return static_cast<ULONG>(InterlockedIncrement(&m_cRef)); }

  // Returns the new count; *destroy is true when the caller is to delete the object.
  ULONG Release(bool* destroy) {
    *destroy = false;
    LONG n = InterlockedDecrement(&m_cRef);
    if (n != 0) return static_cast<ULONG>(n);
    if (m_bDestroying) return 0;
    m_bDestroying = true;
    m_cRef = 1;  // the destructor may take and drop references of its own
    *destroy = true;
    return 0;
  }

 private:
  volatile LONG m_cRef = 0;
  bool m_bDestroying = false;
};
