#include "foundation/RateBridge.h"

UINT32 NvBridgeFactor(UINT32 streamRate, UINT32 workRate) {
  // Derived from the resampler's plan table: a down-by-L stage needs multiples of
  // L, 160:147 multiples of 147 at 44100 Hz, 147:160 multiples of 160 at 48000 Hz.
  struct Entry {
    UINT32 stream, work, factor;
  };
  static constexpr Entry kTable[] = {
      {8000, 48000, 1},     {11025, 48000, 147},  {14700, 48000, 49},  {16000, 48000, 1},
      {22050, 48000, 147},  {24000, 48000, 1},    {44100, 48000, 147}, {88200, 48000, 294},
      {96000, 48000, 2},    {176400, 48000, 588}, {192000, 48000, 4},  {8000, 44100, 80},
      {11025, 44100, 1},    {14700, 44100, 1},    {16000, 44100, 160}, {22050, 44100, 1},
      {24000, 44100, 80},   {48000, 44100, 160},  {88200, 44100, 2},   {96000, 44100, 320},
      {176400, 44100, 4},   {192000, 44100, 640},
      // The capture modules' working rates: one down-by-L stage each.
      {32000, 16000, 2},    {44100, 14700, 3},    {48000, 16000, 3},   {96000, 16000, 6},
      {192000, 16000, 12},
      // The headset module: 44100 -> 48000 -> 16000 Hz (147:160, then down 3).
      {44100, 16000, 441},
  };
  for (const Entry& e : kTable)
    if (e.stream == streamRate && e.work == workRate) return e.factor;
  return 1;
}

CNvRateBridge::~CNvRateBridge() { Release(); }

void CNvRateBridge::Release() {
  delete[] m_pPending;
  delete[] m_pQueue;
  m_pPending = m_pQueue = nullptr;
  m_bActive = false;
}
