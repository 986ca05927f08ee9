// The compatibility layer gives both builds the same record layouts.
#include "platform/wincompat.h"

#include <gtest/gtest.h>

TEST(Toolchain, FormatRecordsArePacked) {
  // The fields add up to 18 bytes; natural 4-byte alignment would pad the record to 20.
  EXPECT_EQ(sizeof(WAVEFORMATEX), 18u);
  EXPECT_EQ(sizeof(WAVEFORMATEXTENSIBLE), 40u);
  EXPECT_EQ(sizeof(GUID), 16u);
  EXPECT_EQ(sizeof(PROPERTYKEY), 20u);
}

TEST(Toolchain, InterlockedAndCriticalSection) {
  volatile LONG v = 0;
  // Increment returns the new value, while the two exchanges return the value from before the
  // call.
  EXPECT_EQ(InterlockedIncrement(&v), 1);
  EXPECT_EQ(InterlockedExchange(&v, 5), 1);
  EXPECT_EQ(InterlockedCompareExchange(&v, 7, 5), 5);
  EXPECT_EQ(v, 7);
  CRITICAL_SECTION cs;
  InitializeCriticalSection(&cs);
  EnterCriticalSection(&cs);
  EnterCriticalSection(&cs);  // recursive
  LeaveCriticalSection(&cs);
  LeaveCriticalSection(&cs);
  DeleteCriticalSection(&cs);
}
