// The HECI route: IPMI requests carried through the management engine by another
// driver's HECI protocol, in protocol slots 10 and 11.
#include "IpmiInterfaceCommon.h"
#include "Library/BaseMemoryLib.h"
#include "Library/DebugLib.h"

// NetFn/LUN and command in front of the request data.
#define HECI_REQUEST_HEADER_SIZE 2
// NetFn/LUN, command and completion code: the least a reply frame must carry.
#define HECI_MIN_REPLY_LENGTH 3
#define HECI_REQUEST_FRAME_SIZE 256

// The reply length is an 8-bit count: the frame it describes always lies inside
// ResponseBuffer.
static_assert(IPMI_RESPONSE_BUFFER_SIZE > 0xFF);

static CONST CHAR16 mHeciInterfaceName[] = u"HECI";

EFI_STATUS EFIAPI HeciExecuteIpmiCmd(IPMI_INTERFACE_PROTOCOL *This, UINT16 NetFnLunCmd, UINT8 *RequestData,
                                     UINT8 RequestDataSize, UINT8 *ResponseData, UINT8 *ResponseDataSize,
                                     UINT16 *ErrorStatus) {
  IPMI_INTERFACE_PRIVATE *Private;
  UINT8 Request[HECI_REQUEST_FRAME_SIZE];
  UINT8 Capacity;
  UINT8 CompletionCode;
  EFI_STATUS Status;
  EFI_STATUS CapacityStatus;
  BOOLEAN ArgumentsValid;

  (VOID) ErrorStatus;

  // The frame length travels as an 8-bit count, so data of 254 or 255 bytes cannot
  // be described and is refused.
  ArgumentsValid = (This != NULL) && (ResponseData != NULL) && (ResponseDataSize != NULL) &&
                   ((RequestData != NULL) || (RequestDataSize == 0)) &&
                   ((UINTN)RequestDataSize + HECI_REQUEST_HEADER_SIZE <= 0xFF);
  if (!ArgumentsValid) {
    return EFI_INVALID_PARAMETER;
  }

  Private = IPMI_INTERFACE_PRIVATE_FROM_THIS(This);
  ZeroMem(Request, sizeof(Request));
  Request[0] = (UINT8)NetFnLunCmd;
  Request[1] = (UINT8)(NetFnLunCmd >> 8);
  if (RequestDataSize != 0) {
    CopyMem(&Request[HECI_REQUEST_HEADER_SIZE], RequestData, RequestDataSize);
  }
  Capacity = *ResponseDataSize;

  if (Private->HeciProtocol == NULL) {
    return EFI_UNSUPPORTED;
  }

  // A reply that claims more than the protocol wrote shows zeros, never an earlier reply.
  ZeroMem(Private->ResponseBuffer, sizeof(Private->ResponseBuffer));
  Status = Private->HeciProtocol->SendIpmiRequest(Private->HeciProtocol, Request,
                                                  (UINT8)(RequestDataSize + HECI_REQUEST_HEADER_SIZE),
                                                  Private->ResponseBuffer, ResponseDataSize, 0);
  DEBUG((DEBUG_ERROR, "[IpmiInterfaceDxeSmm] Get Heci response %r\n", Status));
  if (EFI_ERROR(Status)) {
    return Status;
  }

  DEBUG((DEBUG_INFO, "[IpmiInterfaceDxeSmm] OrgSize %d, RecvLength %d\n", Capacity, *ResponseDataSize));
  // Without its completion code the reply says nothing about the request.
  if (*ResponseDataSize < HECI_MIN_REPLY_LENGTH) {
    return EFI_DEVICE_ERROR;
  }
  CompletionCode = Private->ResponseBuffer[2];

  // On success the status stays the HECI protocol's own.
  CapacityStatus = IpmiApplyCapacityRule(&Private->ResponseBuffer[HECI_REQUEST_HEADER_SIZE],
                                         (UINT8)(*ResponseDataSize - HECI_REQUEST_HEADER_SIZE), Capacity,
                                         ResponseData, ResponseDataSize);
  if (EFI_ERROR(CapacityStatus)) {
    Status = CapacityStatus;
  }

  // A completion code is reported even when the body did not fit, as long as the
  // caller's buffer has room for that one byte.
  if ((CompletionCode != 0) && (Capacity != 0)) {
    ResponseData[0] = CompletionCode;
    *ResponseDataSize = 1;
    Status = EFI_LOAD_ERROR;
  }
  return Status;
}

EFI_STATUS EFIAPI GetHeciInterfaceName(IPMI_INTERFACE_PROTOCOL *This, UINT16 Size, CHAR16 *Name) {
  (VOID) This;
  return IpmiCopyInterfaceName(mHeciInterfaceName, Size, Name);
}

VOID BindHeciRoute(IPMI_INTERFACE_PRIVATE *Private) {
  Private->Protocol.HeciExecuteIpmiCmd = HeciExecuteIpmiCmd;
  Private->Protocol.GetHeciInterfaceName = GetHeciInterfaceName;
}
