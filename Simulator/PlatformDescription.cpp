/*
 * Turns a plain description of a simulated platform into wired models, then loads the driver on it
 * and lets a caller inspect the outcome. The constructor builds in order of dependency: clock and
 * services, the BMCs, a front for each BMC, the interface models that answer through those fronts,
 * and then the hub, RTC, PCDs, HOBs and variable. Boot loads the driver and afterwards plays the
 * protocol arrivals set for a later moment, using the arrival modes and handles the constructor
 * kept. The free functions prepare descriptions, pairing interface models with the hand-over
 * entries that announce them.
 */
#include "Simulator/PlatformDescription.h"

#include <cstring>

#include "Guid/DebugMessageConfig.h"
#include "Library/HobLib.h"
#include "Library/TimerLib.h"
#include "Simulator/Calendar.h"

namespace host {
namespace {

// The BMC-ready pad as boards configure it before the driver runs: a host-owned GPIO
// input with inversion, so the driver's own read configuration differs from it.
constexpr GPIO_CONFIG kReadyPadBootConfig = {kGpioPadModeGpio | (kGpioOwnHost << 5) | (kGpioDirInputInverted << 7),
                                             0};

// An external BMC answers in real time, and the time its answer takes passes on the
// platform's clock too, as it would on a board: a slow or silent peer uses up the
// driver's own budget for the request (a silent one its whole response time-out, of
// which only the real wait was spent waiting), and the RTC keeps pace with the peer's
// clock.
class PeerTimeBmc : public BmcBackend {
 public:
  PeerTimeBmc(ExternalBmc &Peer, VirtualClock &Clock) : Peer_(Peer), Clock_(Clock) {}
  IpmiMessage Handle(const IpmiMessage &Request) override {
    IpmiMessage Answer = Peer_.Handle(Request);
    // Charged after the peer has answered and before the caller sees the answer, so a time-out
    // measured on the platform's clock includes this exchange.
    Clock_.Advance(Peer_.PeerTimeNs());
    return Answer;
  }
  bool SmsAttention() const override { return Peer_.SmsAttention(); }
  bool Started() const override { return Peer_.Started(); }
  const BmcBackend &StateSource() const override { return Peer_.StateSource(); }

 private:
  ExternalBmc &Peer_;
  VirtualClock &Clock_;
};

// A record's bytes with the interface entries right behind it, as the hand-over HOB and
// the variable lay them out.
template <typename Record>
std::vector<uint8_t> WithEntries(const Record &Head, const std::vector<IPMI_INTERFACE_ENTRY> &Entries) {
  std::vector<uint8_t> Bytes(sizeof(Head) + Entries.size() * sizeof(IPMI_INTERFACE_ENTRY));
  std::memcpy(Bytes.data(), &Head, sizeof(Head));
  // An empty vector may have a null data pointer, which memcpy must not be given even for zero
  // bytes.
  if (!Entries.empty()) {
    std::memcpy(Bytes.data() + sizeof(Head), Entries.data(), Entries.size() * sizeof(IPMI_INTERFACE_ENTRY));
  }
  return Bytes;
}

// A model of Kind on the I/O ports from Base, answering through BMC number Bmc.
InterfaceModelDescription PortModelAt(InterfaceKind Kind, uint16_t Base, size_t Bmc) {
  InterfaceModelDescription D;
  D.Kind = Kind;
  D.Base = Base;
  D.Bmc = Bmc;
  return D;
}

}  // namespace

InterfaceModelDescription KcsAt(uint16_t Base, uint16_t StatusOffset, size_t Bmc) {
  InterfaceModelDescription D = PortModelAt(InterfaceKind::Kcs, Base, Bmc);
  D.StatusOffset = StatusOffset;
  return D;
}

InterfaceModelDescription BtAt(uint16_t Base, size_t Bmc) { return PortModelAt(InterfaceKind::Bt, Base, Bmc); }

InterfaceModelDescription SmicAt(uint16_t Base, size_t Bmc) { return PortModelAt(InterfaceKind::Smic, Base, Bmc); }

InterfaceModelDescription SsifAt(uint8_t SmbusAddress, size_t Bmc) {
  InterfaceModelDescription D;
  D.Kind = InterfaceKind::Ssif;
  D.SmbusAddress = SmbusAddress;
  D.Bmc = Bmc;
  return D;
}

void UseExternalBmc(PlatformDescription &Description, const ExternalBmcDescription &External) {
  BmcDescription Bmc;
  Bmc.External = External;
  // One BMC replaces the whole list, so each index into it has to become 0; an interface still
  // naming BMC 1 would make the platform's constructor throw at its bounds check.
  Description.Bmcs = {Bmc};
  for (InterfaceModelDescription &I : Description.Interfaces) {
    I.Bmc = 0;
  }
  Description.HeciBmc = 0;
}

IPMI_INTERFACE_ENTRY InterfaceEntry(uint8_t Type, uint16_t BaseAddress, uint16_t AddressOffset, uint8_t PeiControl,
                                    uint8_t DxeControl, uint8_t SmmControl, uint8_t InterfaceStatus) {
  // Value-initialised, so the fields not set below are zero.
  IPMI_INTERFACE_ENTRY Entry{};
  Entry.InterfaceType = Type;
  Entry.BaseAddress = BaseAddress;
  Entry.AddressOffset = AddressOffset;
  Entry.PeiControl = PeiControl;
  Entry.DxeControl = DxeControl;
  Entry.SmmControl = SmmControl;
  Entry.InterfaceStatus = InterfaceStatus;
  return Entry;
}

IPMI_INTERFACE_ENTRY SmmCandidate(uint8_t Type, uint16_t BaseAddress, uint16_t AddressOffset, uint8_t SmmPriority) {
  // Bit 0 marks the candidate and the priority sits from bit 4 up: priority 2 gives 0x21. The cast
  // keeps one byte, so only priorities 0 to 15 survive whole. The PEI and DXE controls stay zero.
  return InterfaceEntry(Type, BaseAddress, AddressOffset, 0, 0, (uint8_t)(0x01 | (SmmPriority << 4)));
}

IPMI_INTERFACE_ENTRY SmmCandidateFor(const InterfaceModelDescription &Model) {
  switch (Model.Kind) {
    case InterfaceKind::Kcs:
      return SmmCandidate(IPMI_INTERFACE_TYPE_KCS, Model.Base, Model.StatusOffset);
    case InterfaceKind::Bt:
      return SmmCandidate(IPMI_INTERFACE_TYPE_BT, Model.Base, 0);
    case InterfaceKind::Smic:
      return SmmCandidate(IPMI_INTERFACE_TYPE_SMIC, Model.Base, 0);
    case InterfaceKind::Ssif:
      // Leaves the switch for the return below. That entry has zero for its base and offset; the
      // model's SMBus address is not carried into it.
      break;
  }
  return SmmCandidate(IPMI_INTERFACE_TYPE_SSIF, 0, 0);
}

void AnswerAtOnce(InterfaceModelDescription &Model) {
  // An explicit zero is not the same as an unset delay: the constructor keeps the model's own
  // default for an unset one.
  Model.TakeNs = Model.OfferNs = Model.ResponseNs = Model.ResponseUs = 0;
}

void AddCandidates(PlatformDescription &Description, const std::vector<InterfaceModelDescription> &Models) {
  for (const InterfaceModelDescription &Model : Models) {
    // Model and entry are appended together, so the driver is told of just the address the model
    // answers at. Earlier entries stay in front.
    Description.Interfaces.push_back(Model);
    Description.HandOver.Entries.push_back(SmmCandidateFor(Model));
  }
}

IPMI_INTERFACE_ENTRY SmmBackup(uint8_t Type, uint16_t BaseAddress, uint16_t AddressOffset, uint8_t SmmPriority) {
  // The same layout as a candidate but with bit 0 clear: priority 2 gives 0x20 here and 0x21
  // there.
  return InterfaceEntry(Type, BaseAddress, AddressOffset, 0, 0, (uint8_t)(SmmPriority << 4));
}

std::vector<uint8_t> VariableImage(const PlatformDescription &Description) {
  const VariableDescription &V = Description.Variable;
  // Raw bytes win over all the other fields, so an image of any length or content can be given.
  if (V.Raw) {
    return *V.Raw;
  }
  // Without entries of its own the variable repeats the hand-over's, so the two agree by default.
  const std::vector<IPMI_INTERFACE_ENTRY> &Entries = V.Entries ? *V.Entries : Description.HandOver.Entries;
  IPMI_MULTI_INTERFACE_HEADER Header{};
  Header.Reserved = V.Byte0;
  // A given count is used even if it differs from the number of entries that follow. The derived
  // one is cut to a byte, so 256 entries would count as 0.
  Header.InterfaceCount = V.InterfaceCount ? *V.InterfaceCount : (uint8_t)Entries.size();
  Header.PeiInterface = V.PeiInterface;
  Header.DxeInterface = V.DxeInterface;
  Header.SmmInterface = V.SmmInterface;
  return WithEntries(Header, Entries);
}

BuiltPlatform::BuiltPlatform(const PlatformDescription &D) {
  Platform.FixedAtBuild = D.FixedAtBuild;
  Platform.Clock.TscHz = D.TscHz;
  Platform.Clock.TscReadCostNs = D.TscReadCostNs;
  Platform.Cpu.PauseCostNs = D.PauseCostNs;
  Platform.Clock.PortAccessCostNs = D.PortAccessCostNs;

  // Debug lines leave through the status-code protocols at the configured level.
  if (D.SmmStatusCode == ProtocolPresence::AtLoad) {
    Platform.StatusCodes.InstallSmmProtocol(Platform.Services);
  }
  if (D.RuntimeStatusCode == ProtocolPresence::AtLoad) {
    Platform.StatusCodes.InstallRuntimeProtocol(Platform.Services);
  }
  if (D.DebugMessagePreset) {
    // A full-size record of zeros in which only the preset byte is filled in.
    std::vector<uint8_t> DebugConfig(DEBUG_MESSAGE_CONFIG_SIZE, 0);
    DebugConfig[DEBUG_MESSAGE_CONFIG_PRESET_OFFSET] = *D.DebugMessagePreset;
    Platform.Variables.Put("DebugMessageConfig", gDebugMessageConfigGuid,
                           EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS,
                           DebugConfig);
  }

  if (D.TscFrequencyTablePublished) {
    // Kept in a member because a UEFI configuration table holds a pointer, not a copy. The table
    // may name a frequency other than the one the clock runs at.
    TscFrequency_ = D.TscTableFrequency.value_or(D.TscHz);
    if (D.TscTableNullPointer) {
      Platform.Services.AddNullConfigurationTable(gTscFrequencyGuid);
    } else {
      Platform.Services.InstallConfigurationTable(gTscFrequencyGuid, &TscFrequency_);
    }
  }
  for (size_t Index = 0; Index < D.PoolFailures.size(); Index++) {
    const PlatformDescription::PoolFailure &F = D.PoolFailures[Index];
    Platform.Services.AddPoolFailure(F.Smm ? Platform.Services.SmmPool : Platform.Services.BootPool, F.Rule, Faults,
                                     "pool.failure[" + std::to_string(Index) + "]");
  }
  if (D.SmmVariable == ProtocolPresence::Absent) {
    Platform.Services.RemoveSmmVariable();
  }

  // Bmcs, ExternalBmcs, PeerTime_ and External_ each grow by one element per description, on both
  // paths through the loop, so one index fits all four.
  for (const BmcDescription &B : D.Bmcs) {
    auto Bmc = std::make_unique<SimulatedBmc>(Platform.Clock);
    ExternalBmcs.emplace_back();
    PeerTime_.emplace_back();
    // Records that an external BMC was asked for, whether or not the connection succeeds; SelTime
    // and HasExternalBmc rely on that.
    External_.push_back(B.External.has_value());
    if (B.External) {
      // The connection is made (or refused) here, within its own bounded wait; without
      // it the interfaces meet our BMC, never started: one that does not answer.
      Bmc->Faults.NeverStarted = true;
      std::string Error;
      ExternalBmcs.back() = ExternalBmc::Connect(B.External->Address, B.External->Port, Error, B.External->Options);
      if (ExternalBmcs.back()) {
        PeerTime_.back() = std::make_unique<PeerTimeBmc>(*ExternalBmcs.back(), Platform.Clock);
      } else if (ConnectError_.empty()) {
        // Only the first failed connection is reported; later ones leave its text in place.
        ConnectError_ = "cannot reach the external BMC: " + Error;
      }
      Bmcs.push_back(std::move(Bmc));
      // The remaining fields of the description shape our own BMC and are not applied for an
      // external one.
      continue;
    }
    if (B.DeviceId) {
      Bmc->DeviceId = *B.DeviceId;
    }
    // The whole fault set is copied first, since it would otherwise overwrite the two start-up
    // fields set next.
    Bmc->Faults = B.Faults;
    Bmc->Faults.NotStartedUntilNs = B.NotStartedUntilNs;
    Bmc->Faults.NeverStarted = B.NeverStarted;
    Bmc->Controllers = B.Controllers;
    Bmc->ReceiveQueue.assign(B.ReceiveQueue.begin(), B.ReceiveQueue.end());
    Bmc->SendMessageQueuesNothing = B.SendMessageQueuesNothing;
    if (B.SystemPowerState) {
      Bmc->SystemPowerState = *B.SystemPowerState;
    }
    Bmc->SelTimeAnswer = B.SelTimeAnswer;
    if (B.SelTime) {
      Bmc->SetSelTime(*B.SelTime);
    }
    Bmcs.push_back(std::move(Bmc));
  }

  // Looks the protocol up anew at each call, so it follows the driver as it publishes. It captures
  // this, so the platform must stay at its address.
  Faults.Published = [this] { return Protocol() != nullptr; };
  for (size_t Index = 0; Index < D.Bmcs.size(); Index++) {
    // Made only after the BMC loop, because Backend chooses between the peer and our own BMC by
    // what that loop stored.
    Fronts.push_back(std::make_unique<BmcFront>(Index, Backend(Index), Platform.Clock, Faults, BmcLog));
    Fronts.back()->Script(D.Bmcs[Index].Answers, D.Bmcs[Index].MessageFaults);
  }

  bool HasSsif = false;
  for (size_t Index = 0; Index < D.Interfaces.size(); Index++) {
    const InterfaceModelDescription &I = D.Interfaces[Index];
    // Indexed by the value of InterfaceKind, so the names must keep the order of that enumeration,
    // and a new kind needs a name here.
    static const char *const kNames[] = {"KCS", "BT", "SMIC", "SSIF"};
    // The checked access throws std::out_of_range when an interface names a BMC that the
    // description does not have.
    BmcBackend &Bmc = Fronts.at(I.Bmc)->Port(kNames[(size_t)I.Kind], Index);
    // Schedules are wired under the interface's place in the description, counted over all kinds:
    // a BT model listed third is interface[2] even if it is the only BT.
    const std::string Name = "interface[" + std::to_string(Index) + "]";
    switch (I.Kind) {
      case InterfaceKind::Kcs:
        Kcs.push_back(std::make_unique<KcsModel>(Platform.Clock, Bmc, I.StatusOffset));
        Kcs.back()->Faults = I.Kcs;
        Kcs.back()->Scheduled.Sets = I.KcsScheduled;
        Kcs.back()->Scheduled.Wire(Faults, Name);
        // Here and in the other cases an unset delay keeps the model's built-in value. OfferNs
        // matters to KCS alone.
        Kcs.back()->IbfDelayNs = I.TakeNs.value_or(Kcs.back()->IbfDelayNs);
        Kcs.back()->ObfDelayNs = I.OfferNs.value_or(Kcs.back()->ObfDelayNs);
        Kcs.back()->ResponseDelayNs = I.ResponseNs.value_or(Kcs.back()->ResponseDelayNs);
        Kcs.back()->AttachTo(Platform.Ports, I.Base);
        break;
      case InterfaceKind::Bt:
        Bt.push_back(std::make_unique<BtModel>(Platform.Clock, Bmc));
        Bt.back()->Faults = I.Bt;
        Bt.back()->Scheduled.Sets = I.BtScheduled;
        Bt.back()->Scheduled.Wire(Faults, Name);
        Bt.back()->TakeNs = I.TakeNs.value_or(Bt.back()->TakeNs);
        Bt.back()->ResponseNs = I.ResponseNs.value_or(Bt.back()->ResponseNs);
        Bt.back()->AttachTo(Platform.Ports, I.Base);
        break;
      case InterfaceKind::Smic:
        Smic.push_back(std::make_unique<SmicModel>(Platform.Clock, Bmc));
        Smic.back()->Faults = I.Smic;
        Smic.back()->Scheduled.Sets = I.SmicScheduled;
        Smic.back()->Scheduled.Wire(Faults, Name);
        // For SMIC the take time is the length of a step.
        Smic.back()->StepNs = I.TakeNs.value_or(Smic.back()->StepNs);
        Smic.back()->ResponseNs = I.ResponseNs.value_or(Smic.back()->ResponseNs);
        Smic.back()->AttachTo(Platform.Ports, I.Base);
        break;
      case InterfaceKind::Ssif:
        Ssif.push_back(std::make_unique<SsifModel>(Platform.Clock, Bmc));
        Ssif.back()->Faults = I.Ssif;
        Ssif.back()->Scheduled.Sets = I.SsifScheduled;
        Ssif.back()->Scheduled.Wire(Faults, Name);
        // SSIF takes its delay from ResponseUs, in microseconds; ResponseNs has no effect on it.
        Ssif.back()->ResponseDelayUs = I.ResponseUs.value_or(Ssif.back()->ResponseDelayUs);
        Ssif.back()->AttachTo(Smbus, I.SmbusAddress);
        HasSsif = true;
        break;
    }
  }
  Smbus.Faults = D.SmbusFaults;
  Smbus.WireSchedules(Faults);
  SmbusArrival_ = D.SmbusController;
  if (D.SmbusController == ProtocolArrival::Replaced) {
    // Two driver instances share the one host controller. The first must be current before the
    // install below, which publishes whatever SmbusDriver_ points to.
    SmbusAtLoad = std::make_unique<SmbusDriverInstance>(Smbus);
    SmbusReplacement = std::make_unique<SmbusDriverInstance>(Smbus);
    SmbusDriver_ = SmbusAtLoad.get();
  }
  // At load the controller is published only if some interface needs the SMBus; AfterEntry is left
  // to Boot.
  if (HasSsif && (D.SmbusController == ProtocolArrival::AtLoad || D.SmbusController == ProtocolArrival::Reinstalled ||
                  D.SmbusController == ProtocolArrival::Replaced)) {
    InstallSmbusController();
  }
  SecondSmbusArrival_ = D.SecondSmbusController;
  if (D.SecondSmbusController != ProtocolArrival::Absent) {
    SecondSmbus = std::make_unique<SmbusHostController>(Platform.Clock);
    if (D.SecondSmbusController == ProtocolArrival::AtLoad) {
      InstallSecondSmbusController();
    }
  }

  // An index past the last BMC means a platform without HECI: neither model is made, and both
  // install calls return EFI_NOT_FOUND.
  if (D.HeciBmc < Bmcs.size()) {
    Heci = std::make_unique<HeciModel>(Fronts[D.HeciBmc]->Port("HECI", 0));
    Heci->Faults = D.HeciFault;
    Heci->Scheduled.Sets = D.HeciScheduled;
    Heci->Scheduled.Wire(Faults, "heci");
    HeciArrival_ = D.Heci;
    if (D.Heci == ProtocolArrival::AtLoad || D.Heci == ProtocolArrival::Reinstalled) {
      InstallHeciProtocol();
    }
    SecondHeciArrival_ = D.SecondHeci;
    if (D.SecondHeci != ProtocolArrival::Absent) {
      // Answers through the same BMC as the first, on a port of its own, but gets neither the
      // faults nor the schedule.
      SecondHeci = std::make_unique<HeciModel>(Fronts[D.HeciBmc]->Port("HECI", 1));
      if (D.SecondHeci == ProtocolArrival::AtLoad) {
        InstallSecondHeciProtocol();
      }
    }
  }

  // The BMC-ready pad, driven by the first BMC (an external one while it is connected).
  if (D.ReadyPad != BmcReadyPad::Absent) {
    const GPIO_PAD Pad = D.FixedAtBuild.BmcReadyGpioPad;
    Gpio.AddPad(Pad, 1, kReadyPadBootConfig);
    // Without a BMC nothing drives the pad, and Backend(0) would throw.
    if (!Bmcs.empty()) {
      Gpio.WireBmcReady(Pad, Backend(0));
    }
    if (D.ReadyPad == BmcReadyPad::StuckReady) {
      // The pad is active low: level 0 means ready and level 1 not ready.
      Gpio.Stick(Pad, 0u);
    } else if (D.ReadyPad == BmcReadyPad::StuckNotReady) {
      Gpio.Stick(Pad, 1u);
    }
  }
  GpioAttach_ = std::make_unique<GpioAttachment>(Gpio);

  const ControllerHubDescription &Hub = D.ControllerHub;
  // Decodes the timer at once if the space is enabled; the steps below then adjust function 2 and
  // the timer. A Function2 setting that matches neither test leaves it following function 0.
  Pch.PresetAcpiSpace(Hub.AcpiBase, Hub.AcpiEnabled);
  if (Hub.Function2 == Function2Contents::Value) {
    Pch.SetFunction2AcpiBase(Hub.Function2Value);
  } else if (Hub.Function2 == Function2Contents::AllOnes) {
    Pch.RemoveFunction2();
  }
  // Set before the freeze, so a frozen timer holds the described start value.
  Pch.SetTimerValue(Hub.TimerStart);
  if (Hub.Timer == PmTimerState::Frozen) {
    Pch.FreezeTimer(true);
  } else if (Hub.Timer == PmTimerState::Absent) {
    Pch.RemoveTimer();
  }

  Rtc.AttachTo(Platform.Ports);
  // The modes go first, because an RTC's time registers are encoded according to them.
  Rtc.SetModes(D.RtcBinary, D.Rtc24Hour);
  if (D.RtcTime || D.RtcHostTime) {
    // A given time wins over the host's; with neither, the model keeps the time it has.
    Rtc.SetDateTime(D.RtcTime ? *D.RtcTime : HostTimeNow());
  }
  Rtc.Faults = D.RtcFault;
  Rtc.Scheduled.Sets = D.RtcScheduled;
  Rtc.Scheduled.Wire(Faults, "rtc");
  // Raw bytes last, so that they stay exactly as given.
  for (const auto &[Index, Value] : D.CmosBytes) {
    Rtc.SetRegister(Index, Value);
  }
  // Unless the description decides, warp follows whether an external BMC was asked for, even if it
  // could not be reached.
  Platform.Clock.WarpEnabled = D.Warp.value_or(HasExternalBmc());

  Platform.Pcds.Define(gIpmiPcdTokenSpaceGuid, PCD_IPMI_GET_DEVICE_ID_ENABLE_TOKEN, PcdWidth::Uint8, D.GetDeviceIdEnable);
  Platform.Pcds.Define(gIpmiPcdTokenSpaceGuid, PCD_SEL_TIME_SYNC_MODE_TOKEN, PcdWidth::Uint8, D.SelTimeSyncMode);
  Platform.Pcds.Define(gIpmiPcdTokenSpaceGuid, PCD_SEL_TIME_UTC_OFFSET_TOKEN, PcdWidth::Uint32, D.SelTimeUtcOffset);
  Platform.Pcds.Define(gIpmiPcdTokenSpaceGuid, PCD_IPMI_SET_ACPI_POWER_STATE_TOKEN, PcdWidth::Uint8, D.SetAcpiPowerState);

  // The POST error maps the platform's PCD database holds, all clear.
  Platform.Pcds.Define(gPostErrorTokenSpaceGuid, 4, PcdWidth::Bool, 0);
  Platform.Pcds.Define(gPostErrorTokenSpaceGuid, 6, PcdWidth::Uint64, 0);
  for (uint64_t Token = 8; Token <= 31; Token++) {
    Platform.Pcds.Define(gPostErrorTokenSpaceGuid, Token, PcdWidth::Uint64, 0);
  }
  for (uint64_t Token : D.RefusedPostErrorPcdSets) {
    Platform.Pcds.FailSetOf(gPostErrorTokenSpaceGuid, Token, EFI_WRITE_PROTECTED);
  }

  // The hand-over record and its entries, as one GUID HOB.
  const HandOverDescription &H = D.HandOver;
  // Without a HOB list the extra HOBs are dropped too. With a list but no IPMI HOB, the later IPMI
  // HOBs are left out while the extra ones are still added.
  if (!H.HobListPresent) {
    Platform.Hobs.Absent = true;
  } else if (H.IpmiHobPresent) {
    AddIpmiHob(H);
    for (const HandOverDescription &Later : H.LaterIpmiHobs) {
      // Only the record, entries, count and size of a later hand-over are used; its presence flags
      // and its own later HOBs are not read.
      AddIpmiHob(Later);
    }
  }
  if (H.HobListPresent) {
    for (const HandOverDescription::GuidHob &Hob : H.ExtraHobs) {
      Platform.Hobs.AddGuidHob(Hob.Name, Hob.Data.data(), Hob.Data.size());
    }
  }

  if (D.Variable.Present) {
    Platform.Variables.Put("IpmiMultiInterface", gIpmiMultiInterfaceGuid,
                           EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS,
                           VariableImage(D));
  }
}

BuiltPlatform::~BuiltPlatform() = default;

void BuiltPlatform::AddIpmiHob(const HandOverDescription &H) {
  IPMI_HOB_DATA Data = H.Data;
  // As in the variable, a given count may disagree with the entries really laid out.
  Data.MultiInterfaceNumber = H.MultiInterfaceNumber ? *H.MultiInterfaceNumber : (uint8_t)H.Entries.size();
  std::vector<uint8_t> Bytes = WithEntries(Data, H.Entries);
  // The size can only cut the record short, even in the middle of an entry; a larger one adds no
  // padding.
  if (H.HobDataSize && *H.HobDataSize < Bytes.size()) {
    Bytes.resize(*H.HobDataSize);
  }
  Platform.Hobs.AddGuidHob(gIpmiHobGuid, Bytes.data(), Bytes.size());
}

EFI_STATUS BuiltPlatform::Boot() {
  // The arrivals below are played whatever this returns, and the load's status is what the caller
  // gets.
  const EFI_STATUS Status = Loader.Load();
  // A null handle means that nothing was published at load, as on a platform without an SSIF
  // interface.
  if (SmbusArrival_ == ProtocolArrival::Reinstalled && SmbusHandle_ != nullptr) {
    UninstallSmbusController();
  }
  if (SmbusArrival_ == ProtocolArrival::Replaced && SmbusHandle_ != nullptr) {
    // The old instance has to be withdrawn while it is still current, because the uninstall passes
    // its protocol pointer. Only then is it marked gone and the replacement made current and
    // published.
    UninstallSmbusController();
    SmbusAtLoad->Gone = true;
    SmbusDriver_ = SmbusReplacement.get();
    InstallSmbusController();
  }
  if (SmbusArrival_ == ProtocolArrival::AfterEntry || SmbusArrival_ == ProtocolArrival::Reinstalled) {
    InstallSmbusController();
  }
  if (HeciArrival_ == ProtocolArrival::Reinstalled) {
    // Needs no handle test here: the call itself returns EFI_NOT_FOUND when nothing is installed.
    UninstallHeciProtocol();
  }
  if (HeciArrival_ == ProtocolArrival::AfterEntry || HeciArrival_ == ProtocolArrival::Reinstalled) {
    InstallHeciProtocol();
  }
  if (SecondSmbusArrival_ == ProtocolArrival::AfterEntry) {
    InstallSecondSmbusController();
  }
  if (SecondHeciArrival_ == ProtocolArrival::AfterEntry) {
    InstallSecondHeciProtocol();
  }
  return Status;
}

BmcBackend &BuiltPlatform::Backend(size_t Index) {
  // The peer is used only while connected. After a failed connection this falls through to our own
  // BMC, which never starts, so the interfaces still have something to talk to.
  if (PeerTime_.at(Index)) {
    return *PeerTime_[Index];
  }
  return *Bmcs.at(Index);
}

bool BuiltPlatform::HasExternalBmc() const {
  for (bool External : External_) {
    if (External) {
      return true;
    }
  }
  return false;
}

std::optional<uint32_t> BuiltPlatform::SelTime(size_t Index) {
  // The checked access here also covers the plain indexing below, as the lists have equal length.
  if (!External_.at(Index)) {
    return Bmcs[Index]->SelTimeNow();
  }
  if (!ExternalBmcs[Index]) {
    return std::nullopt;
  }
  IpmiMessage Request;
  Request.NetFn = ipmi::NetFnStorage;
  Request.Command = ipmi::CmdGetSelTime;
  // Asks the peer directly, not through PeerTimeBmc or a front, so looking at the time neither
  // advances the platform's clock nor passes through the scripted answers.
  IpmiMessage Answer = ExternalBmcs[Index]->Handle(Request);
  // Completion code, then the time least significant byte first.
  if (Answer.Data.size() < 5 || Answer.Data[0] != ipmi::CcSuccess) {
    return std::nullopt;
  }
  // Data bytes 78 56 34 12 after the completion code give 0x12345678; the widening casts keep the
  // top byte's shift out of the sign bit.
  return (uint32_t)Answer.Data[1] | (uint32_t)Answer.Data[2] << 8 | (uint32_t)Answer.Data[3] << 16 |
         (uint32_t)Answer.Data[4] << 24;
}

EFI_STATUS BuiltPlatform::InstallSmbusController() {
  return SmbusDriver_->InstallInto(Platform.Services.SmmProtocols, &SmbusHandle_);
}

EFI_STATUS BuiltPlatform::InstallHeciProtocol() {
  if (!Heci) {
    return EFI_NOT_FOUND;
  }
  // A null handle asks for a new one, as in UEFI's protocol installation, so a reinstalled
  // protocol does not reuse the old handle.
  HeciHandle_ = nullptr;
  return Heci->InstallInto(Platform.Services.SmmProtocols, &HeciHandle_);
}

EFI_STATUS BuiltPlatform::InstallSecondSmbusController() {
  if (!SecondSmbus) {
    return EFI_NOT_FOUND;
  }
  // The handle is not kept, because this protocol is not withdrawn again; the same goes for the
  // second HECI below.
  EFI_HANDLE Handle = nullptr;
  return SecondSmbus->InstallInto(Platform.Services.SmmProtocols, &Handle);
}

EFI_STATUS BuiltPlatform::InstallSecondHeciProtocol() {
  if (!SecondHeci) {
    return EFI_NOT_FOUND;
  }
  EFI_HANDLE Handle = nullptr;
  return SecondHeci->InstallInto(Platform.Services.SmmProtocols, &Handle);
}

EFI_STATUS BuiltPlatform::UninstallSmbusController() {
  const EFI_STATUS Status =
      Platform.Services.SmmProtocols.Uninstall(SmbusHandle_, gEfiSmbusHcProtocolGuid, SmbusDriver_->Protocol());
  // Cleared whatever the status, so the next install starts from a null handle.
  SmbusHandle_ = nullptr;
  return Status;
}

EFI_STATUS BuiltPlatform::UninstallHeciProtocol() {
  if (!Heci || HeciHandle_ == nullptr) {
    return EFI_NOT_FOUND;
  }
  const EFI_STATUS Status =
      Platform.Services.SmmProtocols.Uninstall(HeciHandle_, gIpmiHeciProtocolGuid, Heci->Protocol());
  HeciHandle_ = nullptr;
  return Status;
}

IPMI_INTERFACE_PROTOCOL *BuiltPlatform::Protocol() {
  void *Interface = nullptr;
  if (EFI_ERROR(Platform.Services.SmmProtocols.Locate(gIpmiInterfaceProtocolGuid, &Interface))) {
    return nullptr;
  }
  return static_cast<IPMI_INTERFACE_PROTOCOL *>(Interface);
}

IPMI_INTERFACE_PRIVATE *BuiltPlatform::Record() {
  IPMI_INTERFACE_PROTOCOL *This = Protocol();
  // Steps back from the published protocol to the driver's record around it, so it holds only for
  // a protocol embedded in such a record. The result is null until the driver publishes.
  return This == nullptr ? nullptr : IPMI_INTERFACE_PRIVATE_FROM_THIS(This);
}

bool BuiltPlatform::ReadyMarkerInstalled() {
  IPMI_INTERFACE_PRIVATE *Private = Record();
  // The marker counts only on the driver's own handle; one installed on another handle does not
  // make this true.
  return Private != nullptr && Platform.Services.SmmProtocols.IsInstalled(Private->Handle, gIpmiInterfaceReadyGuid);
}

std::vector<uint8_t> BuiltPlatform::VariableBytes() const {
  auto Found = Platform.Variables.Find("IpmiMultiInterface", gIpmiMultiInterfaceGuid);
  // An absent variable and an empty one both give an empty vector.
  return Found ? Found->Data : std::vector<uint8_t>{};
}

IPMI_HOB_DATA *BuiltPlatform::HobData() {
  void *Start = Platform.Hobs.Start();
  if (Start == nullptr) {
    return nullptr;
  }
  void *Hob = GetNextGuidHob(&gIpmiHobGuid, Start);
  // Points into the HOB list itself and not to a copy, so a write through it changes what the
  // driver would read. Only the first matching HOB is returned.
  return Hob == nullptr ? nullptr : static_cast<IPMI_HOB_DATA *>(GET_GUID_HOB_DATA(Hob));
}

std::vector<std::string> BuiltPlatform::DebugLines() const {
  std::vector<std::string> Lines;
  for (const DebugLine &Line : Platform.StatusCodes.Lines()) {
    Lines.push_back(Line.Text);
  }
  return Lines;
}

}  // namespace host
