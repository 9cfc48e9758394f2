// Bridged requests over KCS, with the faithful KCS model in front of a hostile BMC:
// the answers to Clear Message Flags, Send Message and Get Message, and the SMS
// attention flag, come from the fuzz input.
//
// Input layout: byte 0 request data size, byte 1 channel, byte 2 slave address,
// bytes 3 and 4 the bridged NetFn/LUN and command; then, interleaved in the order
// the BMC is asked: for each status read, one byte whose bit 0 is SMS attention
// (set once the input is used up); for each request, a control byte (bit 0: answer
// with a wrong NetFn), a length and that many answer bytes (completion code first;
// none is no answer at all).
#include <algorithm>
#include <memory>
#include <vector>

#include "IpmiInterfaceCommon.h"
#include "Simulator/Bmc.h"
#include "Simulator/KcsModel.h"
#include "Support/FuzzSupport.h"

namespace {

using host::fuzz::ByteSource;

constexpr uint16_t kBase = 0xCA2;
// A silent BMC is waited for until the budget runs out, one poll per bus cycle.
constexpr uint64_t kBudgetNs = 2000000;
constexpr size_t kAnswerRoom = 248;  // what a bridged answer can fill
constexpr uint8_t kGetMessage = 0x33;
constexpr uint8_t kSendMessage = 0x34;

class HostileBmc : public host::BmcBackend {
 public:
  explicit HostileBmc(ByteSource &Input) : Input_(Input) {}
  host::IpmiMessage Handle(const host::IpmiMessage &Request) override {
    Requests.push_back(Request);
    host::IpmiMessage Answer;
    const uint8_t Control = Input_.Next();
    Answer.NetFn = (Control & 0x01) ? (uint8_t)(Request.NetFn + 2) : (uint8_t)(Request.NetFn | 1);
    Answer.Lun = Request.Lun;
    Answer.Command = Request.Command;
    Answer.Data = Input_.Take(Input_.Next());
    Answers.push_back(Answer);
    return Answer;
  }
  bool SmsAttention() const override { return (Input_.Next() & 0x01) != 0; }
  bool Started() const override { return true; }

  std::vector<host::IpmiMessage> Requests;
  std::vector<host::IpmiMessage> Answers;

 private:
  ByteSource &Input_;
};

bool ChecksumHolds(const std::vector<uint8_t> &Bytes, size_t From, size_t To) {
  uint8_t Sum = 0;
  for (size_t Index = From; Index < To; Index++) {
    Sum = (uint8_t)(Sum + Bytes[Index]);
  }
  return Sum == 0;
}

// A bridged Get Device ID to a controller behind a faithful BMC.
void CheckHealthyRequest(host::fuzz::BootedPlatform &Booted, IPMI_INTERFACE_PRIVATE *Private) {
  host::SimulatedBmc Bmc(Booted.Platform.Clock);
  Bmc.Controllers.push_back({0x2C, host::SimulatedBmc::DefaultDeviceId()});
  host::KcsModel Kcs(Booted.Platform.Clock, Bmc);
  Kcs.IbfDelayNs = Kcs.ObfDelayNs = Kcs.ResponseDelayNs = 0;  // no latency: only what the transport kept shows
  FUZZ_CHECK(Kcs.AttachTo(Booted.Platform.Ports, kBase));
  Private->Timeout = IPMI_DEFAULT_TIMEOUT_NS;
  UINT8 Response[kAnswerRoom];
  UINT8 Count = 0;
  EFI_STATUS Status = Private->Protocol.SendBridgedIpmiCmd(&Private->Protocol, 0, 0x2C,
                                                           IPMI_NETFN_LUN_CMD(0x06, 0, 0x01), nullptr, 0, Response,
                                                           &Count);
  FUZZ_CHECK(Status == EFI_SUCCESS);
  const std::vector<uint8_t> DeviceId = host::SimulatedBmc::DefaultDeviceId();
  // Completion code, the device's answer, the closing checksum.
  FUZZ_CHECK(Count == DeviceId.size() + 2 && Response[0] == 0);
  FUZZ_CHECK(std::equal(DeviceId.begin(), DeviceId.end(), Response + 1));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  ByteSource Input(Data, Size);
  const uint8_t RequestSize = Input.Next(0);
  const uint8_t Channel = Input.Next(0);
  const uint8_t SlaveAddress = Input.Next(0x2C);
  const uint8_t NetFnLun = Input.Next(0x18);
  const uint8_t Command = Input.Next(0x01);

  host::fuzz::BootedPlatform &Booted = host::fuzz::BootedPlatform::ForInput(host::fuzz::BootedPlatform::AllLevelsFor(Size));
  host::HostPlatform &Platform = Booted.Platform;
  HostileBmc Bmc(Input);
  auto Kcs = std::make_unique<host::KcsModel>(Platform.Clock, Bmc);
  FUZZ_CHECK(Kcs->AttachTo(Platform.Ports, kBase));
  IPMI_INTERFACE_PRIVATE *Private = Booted.NewRecord();
  Private->BaseAddress = kBase;
  Private->AddressOffset = 1;
  Private->Timeout = kBudgetNs;
  BindKcsTransport(Private);
  IpmiInstallGetterSlots(Private);

  std::vector<uint8_t> Request = host::fuzz::PatternedRequest(RequestSize);
  host::fuzz::GuardedBuffer Caller(kAnswerRoom);
  UINT8 Count = 0x5A;
  host::fuzz::RecordWatch Watch(Private, false);

  const uint64_t Start = Platform.Clock.NowNs();
  EFI_STATUS Status = Private->Protocol.SendBridgedIpmiCmd(&Private->Protocol, Channel, SlaveAddress,
                                                           (UINT16)(NetFnLun | (Command << 8)),
                                                           Request.empty() ? nullptr : Request.data(), RequestSize,
                                                           Caller.Data(), &Count);
  const uint64_t Spent = Platform.Clock.NowNs() - Start;

  // At most three requests of four attempts each, and the one-second attention wait.
  const uint64_t AttemptNs = Private->Timeout + 8192 * (Platform.Clock.PortAccessCostNs + 2 * Platform.Clock.TscReadCostNs);
  FUZZ_CHECK(Spent <= AttemptNs * 3 * 4 + 1000000000ULL + AttemptNs);
  FUZZ_CHECK(Caller.GuardsIntact());
  FUZZ_CHECK(Watch.Unchanged());
  FUZZ_CHECK(host::fuzz::IsOneOf(Status, {EFI_SUCCESS, EFI_LOAD_ERROR, EFI_TIMEOUT, EFI_NO_MAPPING, EFI_BUFFER_TOO_SMALL,
                              EFI_ABORTED, EFI_DEVICE_ERROR, EFI_INVALID_PARAMETER}));

  if (RequestSize >= 0x80) {
    FUZZ_CHECK(Status == EFI_INVALID_PARAMETER && Bmc.Requests.empty() && Caller.Untouched());
  }
  // The Send Message the BMC saw carries the request with both checksums right.
  for (const host::IpmiMessage &Seen : Bmc.Requests) {
    if (Seen.Command == kSendMessage) {
      FUZZ_CHECK(Seen.Data.size() == (size_t)RequestSize + 8);
      FUZZ_CHECK(Seen.Data[0] == (Channel & 0x0F) && Seen.Data[1] == SlaveAddress && Seen.Data[6] == Command);
      FUZZ_CHECK(ChecksumHolds(Seen.Data, 1, 4) && ChecksumHolds(Seen.Data, 4, Seen.Data.size()));
      FUZZ_CHECK(std::equal(Request.begin(), Request.end(), Seen.Data.begin() + 7));
    }
  }
  const bool AskedForMessage = !Bmc.Requests.empty() && Bmc.Requests.back().Command == kGetMessage;
  if (Status == EFI_SUCCESS) {
    // The answer is the Get Message answer from its byte 7 on.
    FUZZ_CHECK(AskedForMessage);
    const std::vector<uint8_t> &Answer = Bmc.Answers.back().Data;
    FUZZ_CHECK(Answer.size() >= 8 && Answer[0] == 0);
    FUZZ_CHECK(Count == Answer.size() - 7);
    FUZZ_CHECK(std::equal(Answer.begin() + 7, Answer.end(), Caller.Data()));
  } else if (Status == EFI_LOAD_ERROR && AskedForMessage) {
    // Get Message's own completion code, or 0 for a message too short to hold one.
    const std::vector<uint8_t> &Answer = Bmc.Answers.back().Data;
    FUZZ_CHECK(Count == 1 && !Answer.empty() && Caller.Data()[0] == Answer[0]);
    FUZZ_CHECK(Answer[0] != 0 || Answer.size() < 8);
  } else {
    // Send Message failed or no message came: nothing reaches the caller.
    FUZZ_CHECK(Caller.Untouched());
  }

  Kcs.reset();
  CheckHealthyRequest(Booted, Private);
  Booted.FinishInput();
  return 0;
}
