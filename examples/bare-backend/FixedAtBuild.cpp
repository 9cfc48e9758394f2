// The module's build-time values: the record a firmware build generates for the
// driver from its platform description. These are the values the driver is shipped
// with (cmake/CoreAllowedSymbols.txt names the symbol).
#include "Library/PcdLib.h"

namespace {

constexpr IPMI_FIXED_AT_BUILD kFixedAtBuild = {
    0x07,                      // PcdDebugPropertyMask
    0xFF9FFFCF,                // PcdFixedDebugPrintErrorLevel
    0x07,                      // PcdReportStatusCodePropertyMask
    0,                         // DefaultDebugPrintErrorLevel
    FALSE,                     // HeciRouteSupport
    0x01010015,                // BmcReadyGpioPad
    0x24,                      // SsifAddress
    TRUE,                      // SsifPecCheck
    100000,                    // PcdRtcUpdateTimeout, microseconds
    {2021, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0},  // DefaultCmosTime
    FALSE,                     // PcdSendSelTimeUtcOffset
    0x500,                     // AcpiIoBase
    2400000000ULL,             // DefaultTscFrequency
};

}  // namespace

extern "C" const IPMI_FIXED_AT_BUILD *const gIpmiFixedAtBuild = &kFixedAtBuild;
