// One place that builds a whole platform from a description: the BMCs and the interface
// models that reach them (with their faults), the hand-over data in the HOB list, the
// "IpmiMultiInterface" variable as an earlier phase left it (or absent), the PCD
// settings, the build-time values, the BMC-ready pad, the RTC with its modes, faults and
// raw CMOS bytes, the controller hub with its ACPI PM timer, the time base and whether
// the clock warps, the firmware services, the HECI and SMBus faults and when the
// protocols arrive. Tests, the command-line tool, the fuzzers and the benchmarks build their
// platforms from it.
//
//   host::PlatformDescription D;
//   D.Interfaces = {host::KcsAt(0xCA2)};
//   D.HandOver.Entries = {host::SmmCandidate(IPMI_INTERFACE_TYPE_KCS, 0xCA2, 1)};
//   host::BuiltPlatform P(D);
//   EFI_STATUS Status = P.Boot();       // constructors, then the driver's entry
//   P.Protocol();                       // the published IPMI_INTERFACE_PROTOCOL or nullptr
//   P.VariableBytes();                  // "IpmiMultiInterface" after the boot
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "IpmiInterface.h"
#include "Platform/HostPlatform.h"
#include "Loader/ImageLoader.h"
#include "Platform/SmbusHostController.h"
#include "Simulator/Bmc.h"
#include "Simulator/BmcFront.h"
#include "Platform/FaultSchedule.h"
#include "Simulator/BtModel.h"
#include "Simulator/ExternalBmc.h"
#include "Simulator/GpioPads.h"
#include "Simulator/HeciModel.h"
#include "Simulator/KcsModel.h"
#include "Simulator/PchAcpi.h"
#include "Simulator/RtcModel.h"
#include "Simulator/SmbusDriverInstance.h"
#include "Simulator/SmicModel.h"
#include "Simulator/SsifModel.h"

namespace host {

enum class InterfaceKind { Kcs, Bt, Smic, Ssif };

// One interface model and the BMC behind it.
struct InterfaceModelDescription {
  InterfaceKind Kind = InterfaceKind::Kcs;
  uint16_t Base = 0xCA2;         // I/O base (KCS, BT, SMIC)
  uint16_t StatusOffset = 1;     // KCS status/command register offset
  uint8_t SmbusAddress = 0x12;   // SSIF: 7-bit SMBus address
  size_t Bmc = 0;                // index into PlatformDescription::Bmcs
  KcsFaults Kcs;
  BtFaults Bt;
  SmicFaults Smic;
  SsifFaults Ssif;
  // Fault sets of the model's kind that apply when their schedule fires.
  std::vector<ScheduledFaults<KcsFaults>> KcsScheduled;
  std::vector<ScheduledFaults<BtFaults>> BtScheduled;
  std::vector<ScheduledFaults<SmicFaults>> SmicScheduled;
  std::vector<ScheduledFaults<SsifFaults>> SsifScheduled;
  // The model's latencies; none: the model's own. TakeNs: a byte taken (KCS), the request
  // taken (BT), a step (SMIC); OfferNs: the next byte offered after an acknowledge (KCS);
  // ResponseNs: the answer's first byte (KCS), the answer (BT, SMIC); ResponseUs: the
  // answer readable (SSIF).
  std::optional<uint64_t> TakeNs, OfferNs, ResponseNs, ResponseUs;
};

InterfaceModelDescription KcsAt(uint16_t Base, uint16_t StatusOffset = 1, size_t Bmc = 0);
InterfaceModelDescription BtAt(uint16_t Base, size_t Bmc = 0);
InterfaceModelDescription SmicAt(uint16_t Base, size_t Bmc = 0);
InterfaceModelDescription SsifAt(uint8_t SmbusAddress = 0x12, size_t Bmc = 0);
// Every latency of the model zero: a BMC that takes, offers and answers at once.
void AnswerAtOnce(InterfaceModelDescription &Model);

// A BMC outside this process, reached over the serial "VM" connection (OpenIPMI's
// ipmi_sim serves one) on a loopback address.
struct ExternalBmcDescription {
  std::string Address = "127.0.0.1";
  uint16_t Port = 0;
  ExternalBmcOptions Options;
};

struct BmcDescription {
  // An external BMC answers for itself: the fields below describe our simulated BMC
  // and are then unused.
  std::optional<ExternalBmcDescription> External;
  std::optional<std::vector<uint8_t>> DeviceId;  // Get Device ID data; the model's default when empty
  uint64_t NotStartedUntilNs = 0;                // boots for this long
  bool NeverStarted = false;
  std::vector<IpmbController> Controllers;       // behind it on IPMB
  std::optional<uint32_t> SelTime;               // SEL clock at power-on (seconds since 1970)
  BmcFaults Faults;                              // merged with the two start fields above
  // In front of the BMC, simulated or external: scripted answers and message-level
  // faults that apply when their schedule fires.
  std::vector<BmcAnswer> Answers;
  std::vector<ScheduledFaults<BmcFaults>> MessageFaults;
  std::vector<std::vector<uint8_t>> ReceiveQueue;  // Get Message data waiting at power-on
  bool SendMessageQueuesNothing = false;
  std::optional<uint8_t> SystemPowerState;       // the ACPI power state it holds at power-on
  std::optional<uint32_t> SelTimeAnswer;         // Get SEL Time answers this instead of its clock
};

// An interface entry; the control bytes say which phases use it.
IPMI_INTERFACE_ENTRY InterfaceEntry(uint8_t Type, uint16_t BaseAddress, uint16_t AddressOffset, uint8_t PeiControl,
                                    uint8_t DxeControl, uint8_t SmmControl, uint8_t InterfaceStatus = 0);
// An SMM candidate (SmmControl 0x01 | Priority << 4) that no other phase uses.
IPMI_INTERFACE_ENTRY SmmCandidate(uint8_t Type, uint16_t BaseAddress, uint16_t AddressOffset = 1,
                                  uint8_t SmmPriority = 0);
// The SMM candidate that names Model: its type, its base (SSIF: 0) and, for KCS, its
// status register's offset (else 0).
IPMI_INTERFACE_ENTRY SmmCandidateFor(const InterfaceModelDescription &Model);
// An SMM backup only (not a candidate) with the given priority.
IPMI_INTERFACE_ENTRY SmmBackup(uint8_t Type, uint16_t BaseAddress, uint16_t AddressOffset, uint8_t SmmPriority);

// The IpmiData HOB as the pre-memory phase leaves it.
struct HandOverDescription {
  bool HobListPresent = true;
  bool IpmiHobPresent = true;
  IPMI_HOB_DATA Data = {};                         // MultiInterfaceNumber is filled from Entries
  std::optional<uint8_t> MultiInterfaceNumber;     // overrides the count of Entries
  std::vector<IPMI_INTERFACE_ENTRY> Entries;
  std::optional<size_t> HobDataSize;               // cut the HOB's data to this size
  // Further GUID HOBs, placed after the IpmiData HOB in this order.
  struct GuidHob {
    EFI_GUID Name;
    std::vector<uint8_t> Data;
  };
  std::vector<GuidHob> ExtraHobs;
  // Further IpmiData HOBs right after the first, in this order: each its Data,
  // MultiInterfaceNumber, Entries and HobDataSize (the other fields are the list's).
  std::vector<HandOverDescription> LaterIpmiHobs;
};

// "IpmiMultiInterface" as the earlier phases leave it.
struct VariableDescription {
  bool Present = true;
  uint8_t Byte0 = 0;
  std::optional<uint8_t> InterfaceCount;           // default: the number of entries
  uint8_t PeiInterface = IPMI_INDEX_NONE;
  uint8_t DxeInterface = IPMI_INDEX_NONE;
  uint8_t SmmInterface = IPMI_INDEX_NONE;
  std::optional<std::vector<IPMI_INTERFACE_ENTRY>> Entries;  // default: the hand-over entries
  std::optional<std::vector<uint8_t>> Raw;         // these exact bytes instead of the above
};

enum class BmcReadyPad { FollowsBmc, StuckReady, StuckNotReady, Absent };

// The platform controller hub the time base calibrates against: device 31 function 0
// (the ACPI I/O base and its enable bit), function 2 (the register naming the ACPI
// block) and the ACPI PM timer at base + 8. The default is a healthy hub whose ACPI
// space firmware has not set up yet.
enum class Function2Contents { FollowsFunction0, Value, AllOnes };
enum class PmTimerState { Running, Frozen, Absent };
struct ControllerHubDescription {
  bool AcpiEnabled = false;    // firmware enabled the ACPI I/O space before the driver loads
  uint16_t AcpiBase = 0;       // function 0 offset 0x40 as firmware left it (bits 15:7 kept)
  Function2Contents Function2 = Function2Contents::FollowsFunction0;
  uint16_t Function2Value = 0;  // what function 2 offset 0x40 holds with Function2Contents::Value
  uint32_t TimerStart = 0;      // the timer's count at power-on (24 bits)
  PmTimerState Timer = PmTimerState::Running;
};
enum class ProtocolPresence { AtLoad, Absent };
// When a protocol the driver waits for appears: already at load; right after the
// driver's entry returned (its notification runs then); at load, then uninstalled and
// installed again after the entry; (the SMBus host controller only) at load, then
// uninstalled after the entry and another driver's controller over the same bus
// installed in its place; or never.
enum class ProtocolArrival { AtLoad, AfterEntry, Reinstalled, Replaced, Absent };

struct PlatformDescription {
  std::vector<BmcDescription> Bmcs = std::vector<BmcDescription>(1);
  std::vector<InterfaceModelDescription> Interfaces;
  HandOverDescription HandOver;
  VariableDescription Variable;

  // Run-time PCD settings in the IPMI token space.
  uint8_t GetDeviceIdEnable = 1;
  uint8_t SelTimeSyncMode = 0;
  uint32_t SelTimeUtcOffset = 0;
  uint8_t SetAcpiPowerState = 0;
  // Tokens of the POST error token space whose sets fail with EFI_WRITE_PROTECTED.
  std::vector<uint64_t> RefusedPostErrorPcdSets;

  IPMI_FIXED_AT_BUILD FixedAtBuild = HostPlatform::DefaultFixedAtBuild();

  BmcReadyPad ReadyPad = BmcReadyPad::FollowsBmc;
  ControllerHubDescription ControllerHub;

  // The RTC: its time at power-on (with none, the host's time when RtcHostTime, else
  // the model's own), its number and hour modes, its faults and the fault sets that
  // apply when their schedule fires, and CMOS bytes (index 0 to 127) stored exactly as
  // given over the time and the modes.
  std::optional<RtcDateTime> RtcTime;
  bool RtcHostTime = false;
  bool RtcBinary = false;
  bool Rtc24Hour = true;
  RtcFaults RtcFault;
  std::vector<ScheduledFaults<RtcFaults>> RtcScheduled;
  std::map<uint8_t, uint8_t> CmosBytes;

  uint64_t TscHz = 2400000000ULL;
  bool TscFrequencyTablePublished = true;          // else the time base calibrates
  std::optional<uint64_t> TscTableFrequency;       // what the table holds (0 included); TscHz when none
  bool TscTableNullPointer = false;                // the table is published with a NULL pointer
  // Virtual cost of a counter read and of a pause; coarse values make long warm-ups
  // cheap in real time while every wait stays a real wait on the clock.
  uint64_t TscReadCostNs = 20;
  uint64_t PauseCostNs = 10;
  uint64_t PortAccessCostNs = 1000;
  // The virtual clock skips ahead through spins that can see no change. None: on when
  // a BMC is external, whose silences would otherwise be spun through at full cost.
  std::optional<bool> Warp;

  // Pool allocations that fail, in the SMM pool or the boot-services pool.
  struct PoolFailure {
    bool Smm = true;
    PoolFailureRule Rule;
  };
  std::vector<PoolFailure> PoolFailures;

  ProtocolPresence SmmVariable = ProtocolPresence::AtLoad;
  ProtocolArrival SmbusController = ProtocolArrival::AtLoad;  // at load only with an SSIF model
  ProtocolArrival Heci = ProtocolArrival::Absent;            // the management engine's HECI protocol
  // A second instance beside the first, installed at load or after the entry (after the
  // first one's arrival), never uninstalled: another HECI protocol over the same BMC, and
  // another SMBus host controller with a bus of its own that nothing answers on.
  ProtocolArrival SecondHeci = ProtocolArrival::Absent;
  ProtocolArrival SecondSmbusController = ProtocolArrival::Absent;
  size_t HeciBmc = 0;                                // the BMC the HECI route reaches
  HeciFaults HeciFault;
  std::vector<ScheduledFaults<HeciFaults>> HeciScheduled;
  // Rules that fail transactions on the SMBus host controller.
  std::vector<SmbusFaultRule> SmbusFaults;
  // "DebugMessageConfig" byte 0 (every level but pool/page); none: no such variable.
  std::optional<uint8_t> DebugMessagePreset = 4;
  // The status-code listener's SMM and runtime protocols, through which debug lines leave.
  ProtocolPresence SmmStatusCode = ProtocolPresence::AtLoad;
  ProtocolPresence RuntimeStatusCode = ProtocolPresence::Absent;
};

// Attaches each model and hands it over as an SMM candidate, in order.
void AddCandidates(PlatformDescription &Description, const std::vector<InterfaceModelDescription> &Models);

// One external BMC behind every interface model, the HECI route and the ready pad, in
// place of all the description's BMCs.
void UseExternalBmc(PlatformDescription &Description, const ExternalBmcDescription &External);

class BuiltPlatform {
 public:
  explicit BuiltPlatform(const PlatformDescription &Description);
  ~BuiltPlatform();
  BuiltPlatform(const BuiltPlatform &) = delete;
  BuiltPlatform &operator=(const BuiltPlatform &) = delete;

  // Loads the driver as the SMM core does, then brings in the protocols that arrive
  // after the entry; returns the entry's status.
  EFI_STATUS Boot();

  HostPlatform Platform;
  // One per BMC description. An external BMC's entry here is never started: it stands
  // in (a BMC that does not answer) when the connection could not be made.
  std::vector<std::unique_ptr<SimulatedBmc>> Bmcs;
  // One per BMC description: the connection of an external BMC, null otherwise.
  std::vector<std::unique_ptr<ExternalBmc>> ExternalBmcs;

 private:
  // Per BMC description: a connected external BMC's face on the platform's clock.
  // Declared before the models, which hold it, so that it outlives them.
  std::vector<std::unique_ptr<BmcBackend>> PeerTime_;

 public:
  // The one scheduler of every fault with a schedule, and the record of what reached
  // each BMC; per BMC description, what stands in front of it (the models hold its ports).
  FaultScheduler Faults{Platform.Clock};
  std::vector<BmcLogEntry> BmcLog;
  std::vector<std::unique_ptr<BmcFront>> Fronts;

  std::vector<std::unique_ptr<KcsModel>> Kcs;
  std::vector<std::unique_ptr<BtModel>> Bt;
  std::vector<std::unique_ptr<SmicModel>> Smic;
  std::vector<std::unique_ptr<SsifModel>> Ssif;
  SmbusHostController Smbus{Platform.Clock};
  // With ProtocolArrival::Replaced: the SMBus driver at load (gone once uninstalled
  // after the entry) and the one installed in its place, both over Smbus.
  std::unique_ptr<SmbusDriverInstance> SmbusAtLoad, SmbusReplacement;
  // Present when the description names a second SMBus host controller.
  std::unique_ptr<SmbusHostController> SecondSmbus;
  GpioPads Gpio;
  RtcModel Rtc{Platform.Clock};
  PchAcpi Pch{Platform.Clock, Platform.Pci, Platform.Ports};
  ImageLoader Loader{Platform};

  // The BMC that the description's BMC Index answers through: the external one when
  // connected (the real time each of its answers takes passes on Platform.Clock
  // too), else our simulated one.
  BmcBackend &Backend(size_t Index);
  // Why connecting to an external BMC failed (the first failure); empty when every
  // connection was made. The interfaces of a BMC that failed meet a silent BMC.
  const std::string &ConnectError() const { return ConnectError_; }
  // Whether any BMC of the description is an external one.
  bool HasExternalBmc() const;
  // The SEL clock of BMC Index (seconds since 1970): our simulated BMC's, or an
  // external BMC's as it answers Get SEL Time; nothing when it does not answer.
  std::optional<uint32_t> SelTime(size_t Index);

  // The published protocol (nullptr when none), its record, the ready marker.
  IPMI_INTERFACE_PROTOCOL *Protocol();
  IPMI_INTERFACE_PRIVATE *Record();
  bool ReadyMarkerInstalled();
  // The variable's bytes now (empty when absent), the HOB's hand-over record.
  std::vector<uint8_t> VariableBytes() const;
  IPMI_HOB_DATA *HobData();
  // Installs the SMBus host controller (the present driver's protocol), or the HECI
  // protocol, in the SMM protocol database now (protocol notifications run).
  EFI_STATUS InstallSmbusController();
  EFI_STATUS InstallHeciProtocol();
  EFI_STATUS UninstallSmbusController();
  EFI_STATUS UninstallHeciProtocol();
  std::unique_ptr<HeciModel> Heci;  // present when the description names a HECI BMC
  // The second instances, installed beside the first (EFI_NOT_FOUND when not described).
  EFI_STATUS InstallSecondSmbusController();
  EFI_STATUS InstallSecondHeciProtocol();
  std::unique_ptr<HeciModel> SecondHeci;  // present when described and a HECI BMC is named
  // Text of every debug line so far.
  std::vector<std::string> DebugLines() const;

 private:
  // One IpmiData HOB: the record and its entries, cut to HobDataSize when given.
  void AddIpmiHob(const HandOverDescription &HandOver);
  std::unique_ptr<GpioAttachment> GpioAttach_;
  uint64_t TscFrequency_ = 0;
  EFI_HANDLE SmbusHandle_ = nullptr;
  SmbusHcProtocolProvider *SmbusDriver_ = &Smbus;  // whose protocol Install/Uninstall handle
  EFI_HANDLE HeciHandle_ = nullptr;
  ProtocolArrival SmbusArrival_ = ProtocolArrival::Absent;
  ProtocolArrival HeciArrival_ = ProtocolArrival::Absent;
  ProtocolArrival SecondSmbusArrival_ = ProtocolArrival::Absent;
  ProtocolArrival SecondHeciArrival_ = ProtocolArrival::Absent;
  std::string ConnectError_;
  std::vector<bool> External_;  // per BMC description: described as external
};

// The variable's bytes for a description (what BuiltPlatform stores).
std::vector<uint8_t> VariableImage(const PlatformDescription &Description);

}  // namespace host
