#include "Machine.h"

#include "Calendar.h"
#include "Library/PostErrorRecord/PostErrorRecord.h"
#include "Library/ServiceTables.h"

namespace host::tool {

Machine::Machine(const PlatformSetup &Setup) : Setup_(Setup) {
  Built_ = std::make_unique<BuiltPlatform>(Setup_.Description);
  BuiltPlatform &P = *Built_;
  P.Rtc.SetModes(Setup_.RtcBinary, Setup_.Rtc24Hour);
  P.Rtc.Faults = Setup_.Rtc;
  P.Rtc.Scheduled.Sets = Setup_.RtcScheduled;
  P.Rtc.Scheduled.Wire(P.Faults, "rtc");
  for (size_t Index = 0; Index < P.Bmcs.size() && Index < Setup_.Bmcs.size(); Index++) {
    const PlatformSetup::BmcExtras &Extras = Setup_.Bmcs[Index];
    if (Extras.SystemPowerState) {
      P.Bmcs[Index]->SystemPowerState = *Extras.SystemPowerState;
    }
    P.Bmcs[Index]->SelTimeAnswer = Extras.SelTimeAnswer;
  }
  P.Smbus.Faults = Setup_.SmbusFaults;
  P.Smbus.WireSchedules(P.Faults);
  P.Platform.Clock.WarpEnabled = Setup_.Warp.value_or(P.HasExternalBmc());
  if (P.Heci) {
    P.Heci->Faults = Setup_.HeciFault;
    P.Heci->Scheduled.Sets = Setup_.HeciScheduled;
    P.Heci->Scheduled.Wire(P.Faults, "heci");
  }
}

Machine::~Machine() = default;

void Machine::PrepareBoot(bool ClocksFromState) {
  BuiltPlatform &P = *Built_;
  // An RTC that the file leaves unset holds the host's time, as a running board's would.
  if (!ClocksFromState) {
    if (!Setup_.RtcTimeGiven) {
      P.Rtc.SetDateTime(HostTimeNow());
    }
    // Raw bytes last, so that they stay exactly as given.
    for (const auto &[Index, Value] : Setup_.CmosBytes) {
      P.Rtc.SetRegister(Index, Value);
    }
  }
  Before_.Variable = P.VariableBytes();
  Before_.VariablePresent = P.Platform.Variables.Find("IpmiMultiInterface", gIpmiMultiInterfaceGuid).has_value();
  Before_.Rtc = P.Rtc.DateTime();
  Before_.SelTime = P.Bmcs.empty() ? std::nullopt : P.SelTime(0);
  Before_.PostErrorMap = P.Platform.Pcds.Get(gPostErrorTokenSpaceGuid, PCD_ERROR_RECORD_MAP_TOKEN);
  Before_.AcpiBase = P.Pch.AcpiBase();
  Before_.AcpiEnabled = P.Pch.AcpiEnabled();
}

EFI_STATUS Machine::Boot() {
  BuiltPlatform &P = *Built_;
  EntryStatus_ = P.Boot();
  BootEndNs_ = P.Platform.Clock.NowNs();
  BootPortAccesses_ = P.Platform.Ports.AccessCount();
  BootSmbusTransactions_ = P.Smbus.Log().size();
  BootPciAccesses_ = P.Platform.Pci.AccessCount();
  return EntryStatus_;
}

IPMI_INTERFACE_PROTOCOL *Machine::LocateProtocol() const {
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
