// Global allocation functions that count what the calling thread asks for
// while a CountingScope lives (and, in sanitizer builds, its malloc calls).
#include "CountingAllocator.h"

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#if defined(__SANITIZE_ADDRESS__)
#define NV_RT_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define NV_RT_SANITIZER 1
#endif
#endif
#if defined(NV_RT_SANITIZER)
// From the sanitizer runtime (its interface headers are not always installed).
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*)(const volatile void*, std::size_t),
                                                         void (*)(const volatile void*));
extern "C" void __sanitizer_print_stack_trace();
#endif

namespace {

// Per thread, so allocations made by other threads while a scope is open are not counted. The
// totals below are shared by all threads, hence atomic.
thread_local bool t_counting = false;
std::atomic<long> g_newCalls{0};
std::atomic<long> g_mallocCalls{0};
std::atomic<int> g_stacksLeft{4};

// Prints where the first few counted allocations come from (sanitizer builds).
void NoteAllocation() {
#if defined(NV_RT_SANITIZER)
  // fetch_sub returns the value before the decrement: starting at 4, the calls that see 4, 3, 2
  // and 1 print, and later ones see 0 or less and stay quiet.
  if (g_stacksLeft.fetch_sub(1) > 0) {
    // Printing may itself allocate. With the flag down, those allocations are neither counted nor
    // able to re-enter this function.
    t_counting = false;
    std::fprintf(stderr, "allocation inside Process:\n");
    __sanitizer_print_stack_trace();
    t_counting = true;
  }
#endif
}

[[gnu::noinline]] void* CountedAlloc(std::size_t n) {
  if (t_counting) {
    g_newCalls.fetch_add(1, std::memory_order_relaxed);
    NoteAllocation();
  }
  // malloc(0) may return null, which the throwing operator new would take for a failure, so an
  // empty request asks for one byte.
  return std::malloc(n ? n : 1);
}

// Over-allocates and keeps the raw pointer just below the aligned block.
void* CountedAlignedAlloc(std::size_t n, std::align_val_t al) {
  std::size_t a = static_cast<std::size_t>(al);
  // The slot below the block holds a pointer, so the block needs at least pointer alignment.
  if (a < alignof(void*)) a = alignof(void*);
  void* raw = CountedAlloc(n + a + sizeof(void*));
  if (!raw) return nullptr;
  // Skips room for the pointer, then rounds up to a multiple of a, a power of two. With 8-byte
  // pointers, a = 64 and raw = 0x1010: 0x1010 + 8 + 63 = 0x1057, masked to 0x1040. The slot is at
  // 0x1038, still inside the allocation.
  std::uintptr_t p = (reinterpret_cast<std::uintptr_t>(raw) + sizeof(void*) + a - 1) & ~(std::uintptr_t(a) - 1);
  reinterpret_cast<void**>(p)[-1] = raw;
  return reinterpret_cast<void*>(p);
}
[[gnu::noinline]] void PlainFree(void* p) { std::free(p); }
// Takes only pointers from CountedAlignedAlloc, as it reads the malloc pointer stored just below
// the block. Null has no such slot and returns early.
[[gnu::noinline]] void CountedAlignedFree(void* p) {
  if (!p) return;
  void* raw;
  std::memcpy(&raw, reinterpret_cast<char*>(reinterpret_cast<std::uintptr_t>(p) - sizeof(void*)), sizeof(raw));
  std::free(raw);
}

#if defined(NV_RT_SANITIZER)
// Also sees the malloc inside CountedAlloc, so a counted operator new raises both totals.
void MallocHook(const volatile void*, std::size_t) {
  if (t_counting) g_mallocCalls.fetch_add(1, std::memory_order_relaxed);
}
void FreeHook(const volatile void*) {}
// Initialised at program start for its side effect, which registers the hooks; the value is not
// read.
[[maybe_unused]] const int g_hooks = __sanitizer_install_malloc_and_free_hooks(MallocHook, FreeHook);
#endif

}  // namespace

void* operator new(std::size_t n) {
  void* p = CountedAlloc(n);
  if (!p) throw std::bad_alloc();
  return p;
}
// Forwards to the single-object form, so an array allocation counts once.
void* operator new[](std::size_t n) { return operator new(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return CountedAlloc(n); }
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept { return CountedAlloc(n); }
void* operator new(std::size_t n, std::align_val_t al) {
  void* p = CountedAlignedAlloc(n, al);
  if (!p) throw std::bad_alloc();
  return p;
}
void* operator new[](std::size_t n, std::align_val_t al) { return operator new(n, al); }
void* operator new(std::size_t n, std::align_val_t al, const std::nothrow_t&) noexcept {
  return CountedAlignedAlloc(n, al);
}
void* operator new[](std::size_t n, std::align_val_t al, const std::nothrow_t&) noexcept {
  return CountedAlignedAlloc(n, al);
}
void operator delete(void* p) noexcept { PlainFree(p); }
void operator delete[](void* p) noexcept { PlainFree(p); }
void operator delete(void* p, std::size_t) noexcept { PlainFree(p); }
void operator delete[](void* p, std::size_t) noexcept { PlainFree(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { PlainFree(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { PlainFree(p); }
// The aligned forms must not reach PlainFree: the block's address is not the one malloc returned.
void operator delete(void* p, std::align_val_t) noexcept { CountedAlignedFree(p); }
void operator delete[](void* p, std::align_val_t) noexcept { CountedAlignedFree(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { CountedAlignedFree(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { CountedAlignedFree(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { CountedAlignedFree(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { CountedAlignedFree(p); }

namespace nvtest {

CountingScope::CountingScope() { t_counting = true; }
// Clears a flag rather than a depth, so the end of an inner scope also stops counting for the
// outer one.
CountingScope::~CountingScope() { t_counting = false; }
// A running total that is never reset; callers compare readings taken before and after.
long NewCalls() { return g_newCalls.load(); }
long MallocCalls() { return g_mallocCalls.load(); }
void SetStackPrints(int n) { g_stacksLeft = n; }

}  // namespace nvtest
