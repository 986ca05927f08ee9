// Counting allocation functions for tests of the real-time path: a program that
// links CountingAllocator.cpp replaces the global operator new and delete with
// versions that count the calls of a thread while a CountingScope lives on it
// (sanitizer builds also count its malloc calls). The first few counted calls
// print their stack in sanitizer builds.
#pragma once

namespace nvtest {

// Counts the allocations of the calling thread while it lives.
class CountingScope {
 public:
  CountingScope();
  ~CountingScope();
  CountingScope(const CountingScope&) = delete;
  CountingScope& operator=(const CountingScope&) = delete;
};

// Counted operator new calls (every form) since the program started.
long NewCalls();
// Counted malloc calls (sanitizer builds only; 0 otherwise).
long MallocCalls();
// How many of the next counted allocations print their stack (4 at start).
void SetStackPrints(int n);

}  // namespace nvtest
