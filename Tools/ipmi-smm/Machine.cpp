/*
 * Owns the built platform and takes the readings around its boot. PrepareBoot must run before
 * Boot, since it stores the state that the summary later compares with. Boot keeps the clock and
 * the access counts as they stand at its end, and LocateProtocol then finds what the driver
 * published.
 */
#include "Machine.h"

#include "Library/PostErrorRecord/PostErrorRecord.h"
#include "Library/ServiceTables.h"

namespace host::tool {

Machine::Machine(const PlatformSetup &Setup) : Setup_(Setup) {
  Built_ = std::make_unique<BuiltPlatform>(Setup_.Description);
}

Machine::~Machine() = default;

void Machine::PrepareBoot() {
  BuiltPlatform &P = *Built_;
  Before_.Variable = P.VariableBytes();
  Before_.VariablePresent = P.Platform.Variables.Find("IpmiMultiInterface", gIpmiMultiInterfaceGuid).has_value();
  Before_.Rtc = P.Rtc.DateTime();
  // The first BMC stands for the platform here; without one there is no SEL time to compare.
  Before_.SelTime = P.Bmcs.empty() ? std::nullopt : P.SelTime(0);
  Before_.PostErrorMap = P.Platform.Pcds.Get(gPostErrorTokenSpaceGuid, PCD_ERROR_RECORD_MAP_TOKEN);
  Before_.AcpiBase = P.Pch.AcpiBase();
  Before_.AcpiEnabled = P.Pch.AcpiEnabled();
}

EFI_STATUS Machine::Boot() {
  BuiltPlatform &P = *Built_;
  EntryStatus_ = P.Boot();
  // Read straight after the boot, because later requests move the same clock and counters on.
  BootEndNs_ = P.Platform.Clock.NowNs();
  BootPortAccesses_ = P.Platform.Ports.AccessCount();
  BootSmbusTransactions_ = P.Smbus.Log().size();
  BootPciAccesses_ = P.Platform.Pci.AccessCount();
  return EntryStatus_;
}

IPMI_INTERFACE_PROTOCOL *Machine::LocateProtocol() const {
  // Without an SMM system table there is no database to search; the caller sees the same nullptr
  // as for a protocol that was not published.
  if (gSmst == nullptr) {
    return nullptr;
  }
  VOID *Interface = nullptr;
  if (EFI_ERROR(gSmst->SmmLocateProtocol(&gIpmiInterfaceProtocolGuid, nullptr, &Interface))) {
    return nullptr;
  }
  return static_cast<IPMI_INTERFACE_PROTOCOL *>(Interface);
}

}  // namespace host::tool
