/*
 * Formats a failed check into a fixed stack buffer, truncating long text, and sends it to the
 * debugger.
 */
#include "foundation/NvAssert.h"

#include <cstdio>

#include "platform/wincompat.h"

namespace nvfoundation {

void ReportAssertion(const char* expr, const char* file, int line) {
  char text[512];
  std::snprintf(text, sizeof(text), "Assertion failed: %s, file %s, line %d\n", expr, file, line);
  OutputDebugStringA(text);
}

}  // namespace nvfoundation
