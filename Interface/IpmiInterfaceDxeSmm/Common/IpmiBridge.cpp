// Bridged requests: a request to a controller behind the BMC, wrapped in Send Message,
// its answer collected with Get Message once the BMC signals a message for system
// software. The first message in the receive queue is taken as the answer.
#include "IpmiInterfaceCommon.h"

#include "Library/BaseMemoryLib.h"
#include "Library/TimerLib.h"

#define IPMI_CLEAR_MESSAGE_FLAGS 0x3018
#define IPMI_SEND_MESSAGE 0x3418
#define IPMI_GET_MESSAGE 0x3318
#define IPMI_CLEAR_RECEIVE_QUEUE 0x01
#define IPMI_BRIDGE_BUFFER_SIZE 255
#define IPMI_BRIDGE_MAX_REQUEST_DATA 0x80
#define IPMI_BRIDGE_REQUESTER_ADDRESS 0x20
// Requester sequence 1 in bits 7..2, requester LUN 2 (system software's message LUN).
#define IPMI_BRIDGE_REQUESTER_SEQ_LUN 0x06
// Get Message: completion code, channel, then the stored message whose byte 7 of the
// answer is the bridged completion code.
#define IPMI_BRIDGE_ANSWER_OFFSET 7
#define IPMI_SMS_ATTENTION_WAIT_NS 1000000000ULL

static UINT8 IpmiTwosComplementSum(CONST UINT8 *Bytes, UINTN Count) {
  UINT8 Sum;
  UINTN Index;

  Sum = 0;
  for (Index = 0; Index < Count; Index++) {
    Sum = (UINT8)(Sum + Bytes[Index]);
  }
  return (UINT8)(0x100 - Sum);
}

EFI_STATUS WaitForSmsAttention(IPMI_INTERFACE_PRIVATE *Private) {
  UINT64 Waited;
  UINT64 Previous;
  UINT64 Now;

  Waited = 0;
  Previous = GetPerformanceCounter();
  do {
    if (Private->CheckSmsAttention(Private) == TRUE) {
      return EFI_SUCCESS;
    }
    Now = GetPerformanceCounter();
    Waited += GetTimeInNanoSecond(Now - Previous);
    Previous = Now;
  } while (Waited < IPMI_SMS_ATTENTION_WAIT_NS);
  return EFI_TIMEOUT;
}

EFI_STATUS EFIAPI SendBridgedIpmiCmd(IPMI_INTERFACE_PROTOCOL *This, UINT8 Channel, UINT8 SlaveAddress,
                                     UINT16 NetFnLunCmd, UINT8 *RequestData, UINT8 RequestDataSize,
                                     UINT8 *ResponseData, UINT8 *ResponseDataSize) {
  IPMI_INTERFACE_PRIVATE *Private;
  EFI_STATUS Status;
  UINT8 Request[IPMI_BRIDGE_BUFFER_SIZE];
  UINT8 Response[IPMI_BRIDGE_BUFFER_SIZE];
  UINT8 ResponseSize;
  UINT8 ClearData;

  if (This == NULL || ResponseData == NULL || ResponseDataSize == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  if (RequestDataSize != 0 && RequestData == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  if (RequestDataSize >= IPMI_BRIDGE_MAX_REQUEST_DATA) {
    return EFI_INVALID_PARAMETER;
  }
  Private = IPMI_INTERFACE_PRIVATE_FROM_THIS(This);
  // No transport was ever bound (a bring-up that found no interface).
  if (Private->CheckSmsAttention == NULL || This->ExecuteIpmiCmd == NULL) {
    return EFI_UNSUPPORTED;
  }

  // A message already waiting would be taken for the answer: clear the queue first.
  if (Private->CheckSmsAttention(Private)) {
    ClearData = IPMI_CLEAR_RECEIVE_QUEUE;
    ResponseSize = IPMI_BRIDGE_BUFFER_SIZE;
    This->ExecuteIpmiCmd(This, IPMI_CLEAR_MESSAGE_FLAGS, &ClearData, 1, Response, &ResponseSize, NULL);
  }

  ZeroMem(Request, sizeof(Request));
  Request[0] = Channel & 0x0F;
  Request[1] = SlaveAddress;
  Request[2] = (UINT8)(NetFnLunCmd & 0xFF);
  Request[3] = IpmiTwosComplementSum(&Request[1], 2);
  Request[4] = IPMI_BRIDGE_REQUESTER_ADDRESS;
  Request[5] = IPMI_BRIDGE_REQUESTER_SEQ_LUN;
  Request[6] = (UINT8)(NetFnLunCmd >> 8);
  if (RequestDataSize != 0) {
    CopyMem(&Request[7], RequestData, RequestDataSize);
  }
  Request[7 + RequestDataSize] = IpmiTwosComplementSum(&Request[4], 3 + (UINTN)RequestDataSize);

  ResponseSize = IPMI_BRIDGE_BUFFER_SIZE;
  Status = This->ExecuteIpmiCmd(This, IPMI_SEND_MESSAGE, Request, (UINT8)(RequestDataSize + 8), Response,
                                &ResponseSize, NULL);
  if (EFI_ERROR(Status)) {
    return Status;
  }

  Status = WaitForSmsAttention(Private);
  if (Status == EFI_TIMEOUT) {
    return Status;
  }

  ZeroMem(Response, sizeof(Response));
  ResponseSize = IPMI_BRIDGE_BUFFER_SIZE;
  Status = This->ExecuteIpmiCmd(This, IPMI_GET_MESSAGE, NULL, 0, Response, &ResponseSize, NULL);
  // A non-zero completion code (queue empty, ...) reaches the caller in byte 0.
  if (EFI_ERROR(Status) && Status != EFI_LOAD_ERROR) {
    return Status;
  }

  ResponseData[0] = Response[0];
  *ResponseDataSize = 1;
  if (Response[0] != 0) {
    return EFI_LOAD_ERROR;
  }
  if (ResponseSize <= IPMI_BRIDGE_ANSWER_OFFSET) {
    return EFI_LOAD_ERROR;
  }
  CopyMem(ResponseData, &Response[IPMI_BRIDGE_ANSWER_OFFSET], (UINTN)ResponseSize - IPMI_BRIDGE_ANSWER_OFFSET);
  *ResponseDataSize = (UINT8)(ResponseSize - IPMI_BRIDGE_ANSWER_OFFSET);
  return EFI_SUCCESS;
}
