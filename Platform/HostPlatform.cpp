/*
 * Keeps a list of live platforms and a cached pointer to the newest, through which the driver's
 * calls find their platform. Construction makes a platform current, but the global firmware tables
 * point at it only after BindServiceTables. Destruction makes the newest remaining platform
 * current and clears table pointers into the old one; it does not bind the other platform's
 * tables.
 */
#include "Platform/HostPlatform.h"

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "Library/ServiceTables.h"

namespace host {

// The record behind gIpmiFixedAtBuild (LibraryFunctions.cpp).
extern IPMI_FIXED_AT_BUILD gCurrentFixedAtBuild;

namespace {
// Live platforms, most recent last; the last one is current.
std::vector<HostPlatform *> &Platforms() {
  // Created inside the first platform's constructor, so it outlives even a platform with static
  // storage.
  static std::vector<HostPlatform *> List;
  return List;
}
}  // namespace

HostPlatform::HostPlatform() : FixedAtBuild(gCurrentFixedAtBuild) {
  // Writes through the reference into the one shared record, replacing values set for an older
  // platform.
  FixedAtBuild = DefaultFixedAtBuild();
  Services.Variables = &Variables;
  Services.InstallSmmVariable();
  Platforms().push_back(this);
  Current_ = this;
}

HostPlatform::~HostPlatform() {
  // Erased by value, so platforms may be destroyed in any order.
  std::erase(Platforms(), this);
  Current_ = Platforms().empty() ? nullptr : Platforms().back();
  // Table pointers into this platform must not outlive it.
  if (gST == &Services.SystemTable) {
    gImageHandle = nullptr;
    gST = nullptr;
    gBS = nullptr;
    gRT = nullptr;
  }
  // Tested apart from gST because it is null when the platform is bound outside SMM.
  if (gSmst == &Services.Smst) {
    gSmst = nullptr;
  }
}

IPMI_FIXED_AT_BUILD HostPlatform::DefaultFixedAtBuild() {
  IPMI_FIXED_AT_BUILD Values{};
  Values.PcdDebugPropertyMask = 0x07;
  Values.PcdFixedDebugPrintErrorLevel = 0xFF9FFFCF;
  Values.PcdReportStatusCodePropertyMask = 0x07;
  Values.DefaultDebugPrintErrorLevel = 0;
  Values.HeciRouteSupport = FALSE;
  Values.BmcReadyGpioPad = 0x01010015;
  Values.SsifAddress = 0x24;
  Values.SsifPecCheck = TRUE;
  Values.PcdRtcUpdateTimeout = 100000;
  Values.DefaultCmosTime = {};
  Values.DefaultCmosTime.Year = 2021;
  Values.DefaultCmosTime.Month = 1;
  Values.DefaultCmosTime.Day = 1;
  Values.PcdSendSelTimeUtcOffset = FALSE;
  Values.AcpiIoBase = 0x500;
  Values.DefaultTscFrequency = 2400000000ULL;
  Values.SsifBusCheck = FALSE;
  return Values;
}

void HostPlatform::BindServiceTables() {
  gImageHandle = Services.ImageHandle;
  gST = &Services.SystemTable;
  gBS = &Services.BootServices;
  gRT = &Services.RuntimeServices;
  gSmst = Services.InSmm ? &Services.Smst : nullptr;
}

void HostPlatform::NoPlatform() {
  std::fprintf(stderr, "HostPlatform: the driver reached the platform with no platform alive\n");
  std::abort();
}

}  // namespace host
