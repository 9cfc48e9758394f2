#include "SsifFuzz.h"

#include <memory>
#include <vector>

#include "FuzzSupport.h"
#include "IpmiInterfaceCommon.h"
#include "Platform/SmbusHostController.h"
#include "Simulator/SsifModel.h"

namespace host::fuzz {

namespace {

constexpr UINT16 kErrorStatusSentinel = 0x1234;
constexpr uint8_t kSsifAddress = ssif::DefaultAddress;

// Every byte that the BMC's read blocks delivered, block numbers of middle parts
// left out: a reassembled body is a run of this stream.
struct Delivered {
  std::vector<uint8_t> Stream;
  void Add(uint8_t Command, const uint8_t *Bytes, size_t Count) {
    const size_t Skip = (Command == 0x09 && Count != 0) ? 1 : 0;  // READ_MIDDLE: its block number
    Stream.insert(Stream.end(), Bytes + Skip, Bytes + Count);
  }
};

class HostileTarget : public SmbusTarget {
 public:
  HostileTarget(ByteSource &Input, Delivered &Out) : Input_(Input), Out_(Out) {}
  SmbusResponse Transact(const SmbusRequest &Request) override {
    SmbusResponse Response;
    const uint8_t Control = Input_.Next();
    Response.Acknowledge = (Control & 0x01) == 0;
    Response.CorruptPec = (Control & 0x02) != 0;
    if ((Control & 0x04) != 0) {
      Response.ByteCount = Input_.Next();
    }
    if (Request.Operation == EfiSmbusReadBlock && Response.Acknowledge) {
      Response.Data = Input_.Take(Input_.Next());
      const size_t Count = Response.ByteCount.value_or(Response.Data.size());
      // What reaches the caller: the data, padded with the idle bus's FFh up to the count.
      std::vector<uint8_t> OnWire(Response.Data);
      OnWire.resize(Count, 0xFF);
      if (Count <= EFI_SMBUS_MAX_BLOCK_LENGTH && !Response.CorruptPec) {
        Out_.Add(Request.Command, OnWire.data(), OnWire.size());
      }
    }
    return Response;
  }

 private:
  ByteSource &Input_;
  Delivered &Out_;
};

// A host-controller protocol that answers from the input: any status, any length.
struct HostileController {
  EFI_SMBUS_HC_PROTOCOL Protocol;  // first: the instance is found from its protocol
  VirtualClock *Clock;
  ByteSource *Input;
  Delivered *Out;

  static EFI_STATUS EFIAPI Execute(CONST EFI_SMBUS_HC_PROTOCOL *This, EFI_SMBUS_DEVICE_ADDRESS, EFI_SMBUS_DEVICE_COMMAND Command,
                                   EFI_SMBUS_OPERATION Operation, BOOLEAN, UINTN *Length, VOID *Buffer) {
    static constexpr EFI_STATUS kStatuses[] = {EFI_SUCCESS,      EFI_DEVICE_ERROR,     EFI_CRC_ERROR,
                                               EFI_TIMEOUT,      EFI_BUFFER_TOO_SMALL, EFI_INVALID_PARAMETER,
                                               EFI_UNSUPPORTED,  EFI_NOT_READY};
    auto *Self = reinterpret_cast<HostileController *>(const_cast<EFI_SMBUS_HC_PROTOCOL *>(This));
    // A transaction is activity, as on the faithful controller: a warping clock starts
    // a new spin after it.
    Self->Clock->Advance(Self->Clock->SmbusTransactionCostNs);
    Self->Clock->NoteActivity();
    const EFI_STATUS Status = kStatuses[Self->Input->Next() % (sizeof(kStatuses) / sizeof(kStatuses[0]))];
    const uint8_t ClaimCode = Self->Input->Next();
    // Claims past any block, even past what the caller's count could name, now and then.
    const UINTN Claimed = (ClaimCode == 0xFF) ? ~(UINTN)0 : ClaimCode;
    if (Operation == EfiSmbusReadBlock) {
      const size_t Room = *Length;
      const size_t Claim = (Claimed < Room) ? Claimed : Room;
      std::vector<uint8_t> Bytes = Self->Input->Take(Claim);
      for (size_t Index = 0; Index < Bytes.size(); Index++) {
        static_cast<uint8_t *>(Buffer)[Index] = Bytes[Index];
      }
      // Claimed bytes that were never written must read as the caller's cleared block,
      // never as what an earlier block left there; a failed read delivers nothing.
      Bytes.resize(Claim, 0x00);
      if (!EFI_ERROR(Status)) {
        Self->Out->Add((uint8_t)Command, Bytes.data(), Bytes.size());
      }
    }
    *Length = Claimed;
    return Status;
  }
};

void CheckHealthyRequest(BootedPlatform &Booted, SmbusHostController &Controller, IPMI_INTERFACE_PRIVATE *Private) {
  SimulatedBmc Bmc(Booted.Platform.Clock);
  SsifModel Model(Booted.Platform.Clock, Bmc);
  Model.ResponseDelayUs = 0;  // a BMC without latency: the request only shows what the transport kept
  FUZZ_CHECK(Model.AttachTo(Controller, kSsifAddress));
  Private->SmbusProtocol = Controller.Protocol();
  CheckHealthyGetDeviceId(Booted, Private, Private->Protocol.ExecuteIpmiCmd);
  Controller.Detach(kSsifAddress);
}

}  // namespace

int RunSsif(SsifHostility Hostility, const uint8_t *Data, size_t Size) {
  ByteSource Input(Data, Size);
  const uint8_t RequestSize = Input.Next(0);
  const uint8_t Capacity = Input.Next(0);
  const uint8_t Budget = Input.Next(0);
  const uint8_t NetFnLun = Input.Next(0x18);
  const uint8_t Command = Input.Next(0x01);

  BootedPlatform &Booted = BootedPlatform::ForInput(BootedPlatform::AllLevelsFor(Size));
  HostPlatform &Platform = Booted.Platform;
  SmbusHostController Controller(Platform.Clock);
  Controller.KeepLog = false;  // nothing reads it: what the BMC delivered is kept in Out
  Delivered Out;
  HostileTarget Target(Input, Out);
  HostileController Hostile{{HostileController::Execute, nullptr, nullptr, nullptr}, &Platform.Clock, &Input, &Out};

  IPMI_INTERFACE_PRIVATE *Private = Booted.NewRecord();
  Private->Timeout = SsifBudgetNs(Budget);
  Private->RetryCount = (Budget >> 4) & 3;
  if (Hostility == SsifHostility::Target) {
    FUZZ_CHECK(Controller.Attach(kSsifAddress, &Target));
    Private->SmbusProtocol = Controller.Protocol();
  } else {
    Private->SmbusProtocol = &Hostile.Protocol;
  }
  BindSsifTransport(Private);

  std::vector<uint8_t> Request = PatternedRequest(RequestSize);
  GuardedBuffer Caller(Capacity);
  UINT8 Count = Capacity;
  UINT16 ErrorStatus = kErrorStatusSentinel;
  RecordWatch Watch(Private, false);

  const uint64_t Start = Platform.Clock.NowNs();
  EFI_STATUS Status = Private->Protocol.ExecuteIpmiCmd(&Private->Protocol, (UINT16)(NetFnLun | (Command << 8)),
                                                       Request.empty() ? nullptr : Request.data(), RequestSize,
                                                       Caller.Data(), &Count, &ErrorStatus);
  const uint64_t Spent = Platform.Clock.NowNs() - Start;

  // Each attempt: its budget, one transaction past the last check, and the untimed
  // single-part write.
  const uint64_t Attempts = (uint64_t)Private->RetryCount + 1;
  const uint64_t TransactionNs = Platform.Clock.SmbusTransactionCostNs + 8 * Platform.Clock.TscReadCostNs;
  FUZZ_CHECK(Spent <= Attempts * (Private->Timeout + 4 * TransactionNs));

  if (Hostility == SsifHostility::Target) {
    FUZZ_CHECK(IsOneOf(Status, {EFI_SUCCESS, EFI_LOAD_ERROR, EFI_NO_MAPPING, EFI_BUFFER_TOO_SMALL, EFI_TIMEOUT,
                                EFI_DEVICE_ERROR, EFI_CRC_ERROR}));
  } else {
    // A write's failure status is passed on, whatever the controller said.
    FUZZ_CHECK(IsOneOf(Status, {EFI_SUCCESS, EFI_LOAD_ERROR, EFI_NO_MAPPING, EFI_BUFFER_TOO_SMALL, EFI_TIMEOUT,
                                EFI_DEVICE_ERROR, EFI_CRC_ERROR, EFI_INVALID_PARAMETER, EFI_UNSUPPORTED,
                                EFI_NOT_READY}));
  }
  FUZZ_CHECK(Caller.GuardsIntact());
  FUZZ_CHECK(Watch.Unchanged());
  FUZZ_CHECK(ErrorStatus == 0);

  CheckDeliveredBody(Status, Count, Capacity, Caller, Out.Stream);

  if (Hostility == SsifHostility::Target) {
    Controller.Detach(kSsifAddress);
  }
  CheckHealthyRequest(Booted, Controller, Private);
  Booted.FinishInput();
  return 0;
}

}  // namespace host::fuzz
