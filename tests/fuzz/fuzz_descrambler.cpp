/*
 * Passes each libFuzzer input to FuzzDescrambler and returns its result.
 */
#include "loader_bodies.h"
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) { return FuzzDescrambler(data, size); }
