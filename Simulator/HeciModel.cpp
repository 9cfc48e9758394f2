/*
 * Carries IPMI request frames from a protocol function pointer to the BMC backend and writes the
 * reply into the caller's buffer. Thunk finds the model behind the protocol pointer, and
 * SendIpmiRequest logs the call, picks the faults that apply and only then asks the backend.
 */
#include "Simulator/HeciModel.h"

#include <algorithm>
#include <cstring>

namespace host {

HeciModel::HeciModel(BmcBackend &Bmc) : Bmc_(Bmc) {
  Instance_.Protocol.SendIpmiRequest = Thunk;
  Instance_.Self = this;
}

EFI_STATUS EFIAPI HeciModel::Thunk(IPMI_HECI_PROTOCOL *This, UINT8 *Request, UINT8 RequestLength, UINT8 *Response,
                                   UINT8 *ResponseLength, UINT32 Flags) {
  if (This == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // The cast holds because Protocol is the first member of ProtocolInstance, so both share one
  // address.
  return reinterpret_cast<ProtocolInstance *>(This)->Self->SendIpmiRequest(Request, RequestLength, Response,
                                                                            ResponseLength, Flags);
}

EFI_STATUS HeciModel::InstallInto(ProtocolDatabase &Database, EFI_HANDLE *Handle) {
  return Database.Install(Handle, gIpmiHeciProtocolGuid, Protocol());
}

EFI_STATUS HeciModel::SendIpmiRequest(const uint8_t *Request, uint8_t RequestLength, uint8_t *Response,
                                      uint8_t *ResponseLength, uint32_t Flags) {
  if ((Request == nullptr) || (Response == nullptr) || (ResponseLength == nullptr)) {
    return EFI_INVALID_PARAMETER;
  }
  HeciCall Call;
  Call.Request.assign(Request, Request + RequestLength);
  Call.RequestLength = RequestLength;
  Call.LengthOnEntry = *ResponseLength;
  Call.Flags = Flags;
  // Logged before the length check, so a frame that is too short still counts in the Serial that
  // schedules faults; the first call has Serial 1.
  Calls.push_back(std::move(Call));

  // A frame without its NetFn/LUN and command is not a request.
  if (RequestLength < 2) {
    return EFI_INVALID_PARAMETER;
  }
  FaultAccess Access;
  Access.Serial = Calls.size();
  Access.NetFn = static_cast<uint8_t>(Request[0] >> 2);
  Access.Command = Request[1];
  const HeciFaults &Active = Scheduled.For(Faults, Access);
  // An error status returns before the backend sees the request; a non-error one lets the exchange
  // run and is returned at the end.
  if (Active.Status && EFI_ERROR(*Active.Status)) {
    return *Active.Status;
  }

  PutMessageBytes(Bmc_.Handle(MessageFromBytes(Request, RequestLength)), Frame_);
  // The reply length is an 8-bit count.
  Frame_.resize(std::min<size_t>(Frame_.size(), 0xFF));

  uint8_t Reported = Active.ReportedLength ? *Active.ReportedLength : static_cast<uint8_t>(Frame_.size());
  // For an 8-byte frame, a reported length of 3 writes 3 bytes, and one of 20 writes 8 but claims
  // 20.
  size_t Written = std::min<size_t>(Reported, Frame_.size());
  std::memcpy(Response, Frame_.data(), Written);
  *ResponseLength = Reported;
  return Active.Status ? *Active.Status : EFI_SUCCESS;
}

}  // namespace host
