/*
 * Sends one IPMI request through a transport whose register reads are scripted by the fuzz input,
 * then checks the result. The first five bytes choose the request and its limits, and the rest
 * answer the reads. Status, time spent, caller's buffer and context record are checked before the
 * same record is used against a faithful model, which exposes damaging state left behind.
 */
#include "PortTransportFuzz.h"

#include <vector>

#include "FuzzSupport.h"
#include "IpmiInterfaceCommon.h"
#include "Simulator/Bmc.h"

namespace host::fuzz {

namespace {

constexpr uint16_t kBase = 0xCA2;
constexpr uint64_t kDelayNs[4] = {0, 100, 1000, 10000};
// The high byte is neither 0x00 nor 0x80, so an untouched value fails the check made for targets
// that report an error status.
constexpr UINT16 kErrorStatusSentinel = 0x1234;

// Get Device ID through the faithful model: the transport kept nothing that spoils it.
void CheckHealthyRequest(const PortTransportTarget &Target, BootedPlatform &Booted, IPMI_INTERFACE_PRIVATE *Private) {
  SimulatedBmc Bmc(Booted.Platform.Clock);
  std::unique_ptr<PortDevice> Model = Target.AttachModel(Booted.Platform, Bmc, kBase);
  FUZZ_CHECK(Model != nullptr);
  CheckHealthyGetDeviceId(Booted, Private, Private->Protocol.ExecuteIpmiCmd);
  // Detached before Model and Bmc go out of scope, so the bus keeps no pointer to a destroyed
  // device.
  Booted.Platform.Ports.Detach(Model.get());
}

}  // namespace

int RunPortTransport(const PortTransportTarget &Target, const uint8_t *Data, size_t Size) {
  ByteSource Input(Data, Size);
  const uint8_t RequestSize = Input.Next(0);
  const uint8_t Capacity = Input.Next(0);
  const uint8_t Budget = Input.Next(0);
  // With no input left, this and the next default form the word 0x0118, Get Device ID.
  const uint8_t NetFnLun = Input.Next(0x18);
  const uint8_t Command = Input.Next(0x01);

  BootedPlatform &Booted = BootedPlatform::ForInput(BootedPlatform::AllLevelsFor(Size));
  HostPlatform &Platform = Booted.Platform;
  // Bits 7 and 6 select the delay, bits 5 and 4 the retries: 0x90 gives 1000 ns and one retry.
  const uint64_t DelayNs = kDelayNs[Budget >> 6];
  // One hostile device for the process, restarted for each input.
  static ScriptedPortDevice Hostile(Platform.Clock, Input, DelayNs);
  // The static's constructor arguments count only on the first call; without this, later inputs
  // would read through a pointer to a dead ByteSource.
  Hostile.Restart(Input, DelayNs);
  ScriptedPortDevice *Device = &Hostile;
  FUZZ_CHECK(Platform.Ports.Attach(kBase, Target.RegisterCount, Device, "hostile BMC"));

  IPMI_INTERFACE_PRIVATE *Private = Booted.NewRecord();
  Private->BaseAddress = kBase;
  Private->AddressOffset = Target.AddressOffset;
  Private->Timeout = BudgetNs(Budget);
  Private->RetryCount = (Budget >> 4) & 3;
  Target.Bind(Private);

  std::vector<uint8_t> Request = PatternedRequest(RequestSize);
  GuardedBuffer Caller(Capacity);
  UINT8 Count = Capacity;
  UINT16 ErrorStatus = kErrorStatusSentinel;
  // Built after Bind, so the fields Bind sets are part of the snapshot.
  RecordWatch Watch(Private, Target.SequenceMayChange);

  const uint64_t Start = Platform.Clock.NowNs();
  EFI_STATUS Status = Private->Protocol.ExecuteIpmiCmd(&Private->Protocol, (UINT16)(NetFnLun | (Command << 8)),
                                                       Request.empty() ? nullptr : Request.data(), RequestSize,
                                                       Caller.Data(), &Count, &ErrorStatus);
  const uint64_t Spent = Platform.Clock.NowNs() - Start;

  // Bounded in virtual time: each attempt by its budget plus the accesses it makes
  // without waiting.
  const uint64_t Attempts = Target.Retries ? (uint64_t)Private->RetryCount + 1 : 1;
  const uint64_t AccessNs = Platform.Clock.PortAccessCostNs + DelayNs + 2 * Platform.Clock.TscReadCostNs;
  // A retrying target with RetryCount 2 gets three times the allowance, any other target one.
  FUZZ_CHECK(Spent <= Attempts * (Private->Timeout + kUnchargedAccessesPerAttempt * AccessNs));

  FUZZ_CHECK(IsOneOf(Status, Target.Statuses));
  FUZZ_CHECK(Caller.GuardsIntact());
  FUZZ_CHECK(Watch.Unchanged());

  // Only data register reads count as the BMC's answer; status and flag bytes cannot justify a
  // delivered byte.
  const std::vector<uint8_t> &DataReads = Device->ReadsAt(Target.DataOffset);
  CheckDeliveredBody(Status, Count, Capacity, Caller, DataReads);
  if (Status == EFI_BUFFER_TOO_SMALL) {
    // A body too long says how long it was (or what was kept).
    FUZZ_CHECK(Count > Capacity || Count == 255);
  }
  if (Target.UsesErrorStatus) {
    // A status of 0x80C1 passes only if 0xC1 was read from the data register; the cast takes the
    // low byte on a little-endian host.
    FUZZ_CHECK(ErrorStatus == 0 ||
               ((ErrorStatus & 0xFF00) == 0x8000 && ContainsRun(DataReads, (const uint8_t *)&ErrorStatus, 1)));
  } else {
    FUZZ_CHECK(ErrorStatus == kErrorStatusSentinel);
  }

  // Frees kBase for the model that CheckHealthyRequest attaches there.
  Platform.Ports.Detach(Device);
  CheckHealthyRequest(Target, Booted, Private);
  Booted.FinishInput();
  return 0;
}

}  // namespace host::fuzz
