#include "links/ServicePipes.h"

#include <atomic>
#include <cwchar>

namespace {

constexpr const wchar_t* kNames[] = {
    L"//./pipe/NorvaleRVCServerPipe",
    L"//./pipe/NorvaleTSRServerPipe",
    L"//./pipe/NorvaleTSRServerPipeStr",
};
constexpr int kCount = sizeof(kNames) / sizeof(kNames[0]);
wchar_t g_paths[kCount][96];
wchar_t g_suffix[32];
std::atomic<DWORD> g_deadlineFloor{0};

void Build() {
  for (int i = 0; i < kCount; ++i) std::swprintf(g_paths[i], 96, L"%ls%ls", kNames[i], g_suffix);
}

}  // namespace

const wchar_t* NvServicePipePath(NvServicePipe which) {
  const int i = static_cast<int>(which);
  if (i < 0 || i >= kCount) return nullptr;
  return g_suffix[0] ? g_paths[i] : kNames[i];
}

void NvSetServicePipeSuffix(const wchar_t* suffix) {
  g_suffix[0] = 0;
  if (suffix) std::swprintf(g_suffix, 32, L"%ls", suffix);
  Build();
}

DWORD NvServiceDeadline(DWORD ms) {
  const DWORD floor = g_deadlineFloor.load(std::memory_order_relaxed);
  return ms > floor ? ms : floor;
}

void NvSetServiceDeadlineFloor(DWORD floorMs) { g_deadlineFloor.store(floorMs, std::memory_order_relaxed); }
