// SSIF multi-part reassembly through a hostile SMBus host controller: any status and
// any claimed length for every block (layout in Support/SsifFuzz.h).
#include "Support/SsifFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  return host::fuzz::RunSsif(host::fuzz::SsifHostility::Controller, Data, Size);
}
