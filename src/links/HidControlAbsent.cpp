// The native build has no HID devices: no search finds one, so no reader runs.
#include "links/HidControl.h"

CHidControl g_HidHeadTracker;

CHidControl::CHidControl() { InitializeCriticalSection(&m_csWrite); }
CHidControl::~CHidControl() { DeleteCriticalSection(&m_csWrite); }
BOOL CHidControl::OpenDevice(UINT16, UINT16, UINT32, INT32, UINT32) { return FALSE; }
BOOL CHidControl::Write(const void*, UINT32) { return FALSE; }
BOOL CHidControl::Close() { return TRUE; }

CHidInputReader::CHidInputReader() = default;
CHidInputReader::~CHidInputReader() = default;
bool CHidInputReader::Valid() const { return false; }
CHidInputReader::Result CHidInputReader::Next(HANDLE, BYTE*, DWORD, DWORD, DWORD* got) {
  if (got) *got = 0;
  return Result::Failed;
}
void CHidInputReader::Finish(HANDLE) {}
void CHidInputReader::Wake() {}
