// The HECI route against a hostile HECI protocol: its status, the reply length it
// reports and the reply bytes come from the fuzz input.
//
// Input layout: byte 0 request data size, byte 1 the caller's capacity, bytes 2 and 3
// NetFn/LUN and command, byte 4 status index, byte 5 the reported reply length, then
// the reply bytes the protocol writes (no more than the reported length; an 8-bit
// count can name no more than 255, and the reply buffer holds 256).
#include <algorithm>
#include <vector>

#include "IpmiInterfaceCommon.h"
#include "Simulator/HeciModel.h"
#include "Support/FuzzSupport.h"

namespace {

using host::fuzz::ByteSource;

struct HostileHeci {
  IPMI_HECI_PROTOCOL Protocol;  // first: the instance is found from its protocol
  ByteSource *Input;
  std::vector<uint8_t> ExpectedRequest;
  std::vector<uint8_t> Frame;   // the reply buffer as the driver can see it after the call
  EFI_STATUS Returned = EFI_NOT_STARTED;
  bool Called = false;

  static EFI_STATUS EFIAPI Send(IPMI_HECI_PROTOCOL *This, UINT8 *Request, UINT8 RequestLength, UINT8 *Response,
                                UINT8 *ResponseLength, UINT32 Flags) {
    static constexpr EFI_STATUS kStatuses[] = {EFI_SUCCESS,          EFI_DEVICE_ERROR, EFI_TIMEOUT,
                                               EFI_BUFFER_TOO_SMALL, EFI_NOT_READY,    EFI_WARN_BUFFER_TOO_SMALL,
                                               EFI_WARN_STALE_DATA};
    auto *Self = reinterpret_cast<HostileHeci *>(This);
    Self->Called = true;
    // The frame reached the protocol whole: header, data, and its length.
    FUZZ_CHECK(Flags == 0);
    FUZZ_CHECK(std::vector<uint8_t>(Request, Request + RequestLength) == Self->ExpectedRequest);
    Self->Returned = kStatuses[Self->Input->Next() % (sizeof(kStatuses) / sizeof(kStatuses[0]))];
    const uint8_t Reported = Self->Input->Next();
    std::vector<uint8_t> Written = Self->Input->Take(Reported);
    for (size_t Index = 0; Index < Written.size(); Index++) {
      Response[Index] = Written[Index];
    }
    Self->Frame = Written;
    Self->Frame.resize(256, 0x00);  // what the protocol did not write reads as cleared
    *ResponseLength = Reported;
    return Self->Returned;
  }
};

void CheckHealthyRequest(host::fuzz::BootedPlatform &Booted, IPMI_INTERFACE_PRIVATE *Private) {
  host::SimulatedBmc Bmc(Booted.Platform.Clock);
  host::HeciModel Heci(Bmc);
  Private->HeciProtocol = Heci.Protocol();
  host::fuzz::CheckHealthyGetDeviceId(Booted, Private, Private->Protocol.HeciExecuteIpmiCmd);
  Private->HeciProtocol = nullptr;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  ByteSource Input(Data, Size);
  const uint8_t RequestSize = Input.Next(0);
  const uint8_t Capacity = Input.Next(0);
  const uint8_t NetFnLun = Input.Next(0x18);
  const uint8_t Command = Input.Next(0x01);

  host::fuzz::BootedPlatform &Booted = host::fuzz::BootedPlatform::ForInput(host::fuzz::BootedPlatform::AllLevelsFor(Size));
  IPMI_INTERFACE_PRIVATE *Private = Booted.NewRecord();
  BindHeciRoute(Private);
  HostileHeci Heci{{HostileHeci::Send}, &Input, {}, {}};
  Private->HeciProtocol = &Heci.Protocol;

  std::vector<uint8_t> Request = host::fuzz::PatternedRequest(RequestSize);
  Heci.ExpectedRequest = {NetFnLun, Command};
  Heci.ExpectedRequest.insert(Heci.ExpectedRequest.end(), Request.begin(), Request.end());
  host::fuzz::GuardedBuffer Caller(Capacity);
  UINT8 Count = Capacity;
  host::fuzz::RecordWatch Watch(Private, false);

  EFI_STATUS Status = Private->Protocol.HeciExecuteIpmiCmd(&Private->Protocol, (UINT16)(NetFnLun | (Command << 8)),
                                                           Request.empty() ? nullptr : Request.data(), RequestSize,
                                                           Caller.Data(), &Count, nullptr);

  FUZZ_CHECK(Caller.GuardsIntact());
  FUZZ_CHECK(Watch.Unchanged());
  if (!Heci.Called) {
    // Only a request the 8-bit frame length cannot describe is refused before the call.
    FUZZ_CHECK(Status == EFI_INVALID_PARAMETER && RequestSize > 253);
    FUZZ_CHECK(Caller.Untouched());
  } else if (EFI_ERROR(Heci.Returned)) {
    FUZZ_CHECK(Status == Heci.Returned);
    FUZZ_CHECK(Caller.Untouched());
  } else {
    const std::vector<uint8_t> &Frame = Heci.Frame;
    FUZZ_CHECK(host::fuzz::IsOneOf(Status, {Heci.Returned, EFI_DEVICE_ERROR, EFI_BUFFER_TOO_SMALL, EFI_LOAD_ERROR}));
    if (Status == EFI_DEVICE_ERROR) {
      // A reply without its completion code.
      FUZZ_CHECK(Count < 3);
      FUZZ_CHECK(Caller.Untouched());
    } else if (Status == EFI_LOAD_ERROR) {
      FUZZ_CHECK(Count == 1 && Capacity >= 1 && Frame[2] != 0 && Caller.Data()[0] == Frame[2]);
    } else if (Status == EFI_BUFFER_TOO_SMALL) {
      FUZZ_CHECK(Count > Capacity);
      FUZZ_CHECK(Caller.Untouched() || Capacity == 0);
    } else {
      // The body after NetFn/LUN and command, completion code 0, never an older reply.
      FUZZ_CHECK(Count <= Capacity && Count >= 1);
      FUZZ_CHECK(Frame[2] == 0);
      FUZZ_CHECK(std::equal(Caller.Data(), Caller.Data() + Count, Frame.begin() + 2));
    }
  }
  CheckHealthyRequest(Booted, Private);
  Booted.FinishInput();
  return 0;
}
