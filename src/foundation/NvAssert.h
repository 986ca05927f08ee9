// Invariant checks for the algorithm code that runs inside the audio engine.
//
// A violated invariant names the expression, the source file and the line in one
// debug line, once per check site, and never terminates the process: the caller
// takes its pass-through branch instead. Safe on the real-time thread after the
// first report (the report itself is a single debug-string call).
#pragma once

#include <atomic>

namespace nvfoundation {

// Writes "Assertion failed: <expr>, file <file>, line <line>" to the debugger output.
void ReportAssertion(const char* expr, const char* file, int line);

}  // namespace nvfoundation

// Evaluates to true when expr holds; otherwise reports once and evaluates to false.
#define NV_CHECK(expr) NV_CHECK_TEXT(expr, #expr)

// The same, reporting `text` (the condition as the algorithm code has always
// spelled it in its reports) in place of the expression.
#define NV_CHECK_TEXT(expr, text)                                              \
  ((expr) ? true : ([]() {                                                     \
    static std::atomic<bool> reported{false};                                  \
    return !reported.exchange(true, std::memory_order_relaxed);                \
  }() ? (::nvfoundation::ReportAssertion(text, __FILE__, __LINE__), false)     \
      : false))
