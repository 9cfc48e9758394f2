// The SSIF transport against a hostile BMC behind the faithful SMBus host controller
// (layout in Support/SsifFuzz.h).
#include "Support/SsifFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  return host::fuzz::RunSsif(host::fuzz::SsifHostility::Target, Data, Size);
}
