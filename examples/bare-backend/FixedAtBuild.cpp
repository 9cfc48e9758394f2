// The module's build-time values: the record a firmware build generates for the
// driver from its platform description. These are the values the driver is shipped
// with (cmake/CoreAllowedSymbols.txt names the symbol); a field not named here is 0.
#include "Library/PcdLib.h"

namespace {

constexpr IPMI_FIXED_AT_BUILD MakeFixedAtBuild() {
  IPMI_FIXED_AT_BUILD Values{};
  Values.PcdDebugPropertyMask = 0x07;
  Values.PcdFixedDebugPrintErrorLevel = 0xFF9FFFCF;
  Values.PcdReportStatusCodePropertyMask = 0x07;
  Values.DefaultDebugPrintErrorLevel = 0;
  Values.HeciRouteSupport = FALSE;
  Values.BmcReadyGpioPad = 0x01010015;
  Values.SsifAddress = 0x24;
  Values.SsifPecCheck = TRUE;
  Values.PcdRtcUpdateTimeout = 100000;  // microseconds
  Values.DefaultCmosTime.Year = 2021;
  Values.DefaultCmosTime.Month = 1;
  Values.DefaultCmosTime.Day = 1;
  Values.PcdSendSelTimeUtcOffset = FALSE;
  Values.AcpiIoBase = 0x500;
  Values.DefaultTscFrequency = 2400000000ULL;
  return Values;
}

constexpr IPMI_FIXED_AT_BUILD kFixedAtBuild = MakeFixedAtBuild();

}  // namespace

extern "C" const IPMI_FIXED_AT_BUILD *const gIpmiFixedAtBuild = &kFixedAtBuild;
