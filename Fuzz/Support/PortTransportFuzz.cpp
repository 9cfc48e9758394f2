#include "PortTransportFuzz.h"

#include <vector>

#include "FuzzSupport.h"
#include "IpmiInterfaceCommon.h"
#include "Simulator/Bmc.h"

namespace host::fuzz {

namespace {

constexpr uint16_t kBase = 0xCA2;
constexpr uint64_t kDelayNs[4] = {0, 100, 1000, 10000};
constexpr UINT16 kErrorStatusSentinel = 0x1234;

// Get Device ID through the faithful model: the transport kept nothing that spoils it.
void CheckHealthyRequest(const PortTransportTarget &Target, BootedPlatform &Booted, IPMI_INTERFACE_PRIVATE *Private) {
  SimulatedBmc Bmc(Booted.Platform.Clock);
  std::unique_ptr<PortDevice> Model = Target.AttachModel(Booted.Platform, Bmc, kBase);
  FUZZ_CHECK(Model != nullptr);
  Private->Timeout = IPMI_DEFAULT_TIMEOUT_NS;
  Private->RetryCount = IPMI_DEFAULT_RETRY_COUNT;
  UINT8 Response[255];
  UINT8 Count = sizeof(Response);
  EFI_STATUS Status = Private->Protocol.ExecuteIpmiCmd(&Private->Protocol, IPMI_NETFN_LUN_CMD(0x06, 0, 0x01), nullptr,
                                                       0, Response, &Count, nullptr);
  FUZZ_CHECK(Status == EFI_SUCCESS);
  std::vector<uint8_t> Expected = {0x00};
  std::vector<uint8_t> DeviceId = SimulatedBmc::DefaultDeviceId();
  Expected.insert(Expected.end(), DeviceId.begin(), DeviceId.end());
  FUZZ_CHECK(std::vector<uint8_t>(Response, Response + Count) == Expected);
}

}  // namespace

int RunPortTransport(const PortTransportTarget &Target, const uint8_t *Data, size_t Size) {
  ByteSource Input(Data, Size);
  const uint8_t RequestSize = Input.Next(0);
  const uint8_t Capacity = Input.Next(0);
  const uint8_t Budget = Input.Next(0);
  const uint8_t NetFnLun = Input.Next(0x18);
  const uint8_t Command = Input.Next(0x01);

  BootedPlatform Booted;
  HostPlatform &Platform = Booted.Platform;
  const uint64_t DelayNs = kDelayNs[Budget >> 6];
  auto Device = std::make_unique<ScriptedPortDevice>(Platform.Clock, Input, DelayNs);
  FUZZ_CHECK(Platform.Ports.Attach(kBase, Target.RegisterCount, Device.get(), "hostile BMC"));

  IPMI_INTERFACE_PRIVATE *Private = Booted.NewRecord();
  Private->BaseAddress = kBase;
  Private->AddressOffset = Target.AddressOffset;
  Private->Timeout = BudgetNs(Budget);
  Private->RetryCount = (Budget >> 4) & 3;
  Target.Bind(Private);

  // The request data in a block of exactly its size, so a read past it is caught.
  std::vector<uint8_t> Request(RequestSize);
  for (size_t Index = 0; Index < Request.size(); Index++) {
    Request[Index] = static_cast<uint8_t>(Index * 7 + 1);
  }
  GuardedBuffer Caller(Capacity);
  UINT8 Count = Capacity;
  UINT16 ErrorStatus = kErrorStatusSentinel;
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
  FUZZ_CHECK(Spent <= Attempts * (Private->Timeout + kUnchargedAccessesPerAttempt * AccessNs));

  FUZZ_CHECK(IsOneOf(Status, Target.Statuses));
  FUZZ_CHECK(Caller.GuardsIntact());
  FUZZ_CHECK(Watch.Unchanged());

  const std::vector<uint8_t> &DataReads = Device->ReadsAt(Target.DataOffset);
  if (Status == EFI_SUCCESS || Status == EFI_NO_MAPPING) {
    // The body came whole from the device's answer; the completion code was 0.
    FUZZ_CHECK(Count <= Capacity);
    FUZZ_CHECK(ContainsRun(DataReads, Caller.Data(), Count));
    FUZZ_CHECK(Count == 0 || Caller.Data()[0] == 0);
  } else if (Status == EFI_LOAD_ERROR) {
    FUZZ_CHECK(Count == 1 && Capacity >= 1);
    FUZZ_CHECK(Caller.Data()[0] != 0);
    FUZZ_CHECK(ContainsRun(DataReads, Caller.Data(), 1));
  } else {
    // A failure copies nothing; a body too long says how long it was (or what was kept).
    FUZZ_CHECK(Caller.Untouched());
    if (Status == EFI_BUFFER_TOO_SMALL) {
      FUZZ_CHECK(Count > Capacity || Count == 255);
    }
  }
  if (Target.UsesErrorStatus) {
    FUZZ_CHECK(ErrorStatus == 0 ||
               ((ErrorStatus & 0xFF00) == 0x8000 && ContainsRun(DataReads, (const uint8_t *)&ErrorStatus, 1)));
  } else {
    FUZZ_CHECK(ErrorStatus == kErrorStatusSentinel);
  }

  Platform.Ports.Detach(Device.get());
  CheckHealthyRequest(Target, Booted, Private);
  return 0;
}

}  // namespace host::fuzz
