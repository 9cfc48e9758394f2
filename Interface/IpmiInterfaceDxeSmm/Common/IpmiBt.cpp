// The BT transport: one length-prefixed message to the BMC through the HOST2BMC
// buffer, one back through BMC2HOST, each with a sequence number. One attempt per
// request, no retries.
#include "IpmiInterfaceCommon.h"
#include "Library/DebugLib.h"
#include "Library/IoLib.h"

#define BT_CONTROL_PORT(Private) ((UINT16)((Private)->BaseAddress))
#define BT_BUFFER_PORT(Private) ((UINT16)((Private)->BaseAddress + 1))

#define BT_CLR_WR_PTR 0x01
#define BT_CLR_RD_PTR 0x02
#define BT_H2B_ATN 0x04
#define BT_B2H_ATN 0x08
#define BT_SMS_ATN 0x10
#define BT_H_BUSY 0x40
#define BT_B_BUSY 0x80

// NetFn/LUN, sequence number and command follow the length byte.
#define BT_MESSAGE_HEADER_SIZE 3
// The most request data that the 8-bit length byte can describe.
#define BT_MAX_REQUEST_DATA_SIZE (0xFF - BT_MESSAGE_HEADER_SIZE)

// Every bit of BT_CTRL acts when written as 1 (CLR_WR_PTR, CLR_RD_PTR and H2B_ATN
// act, B2H_ATN and SMS_ATN clear, H_BUSY toggles), so only the bit being acted on
// is written: writing back what was read would clear a pending SMS_ATN.
static VOID BtWriteControlBit(IPMI_INTERFACE_PRIVATE *Private, UINT8 Bit) {
  IoRead8(BT_CONTROL_PORT(Private));
  IoWrite8(BT_CONTROL_PORT(Private), Bit);
}

// H_BUSY toggles on a write of 1: write it only when it is not yet in the wanted state.
static VOID BtSetHostBusy(IPMI_INTERFACE_PRIVATE *Private, BOOLEAN Busy) {
  BOOLEAN IsBusy = (IoRead8(BT_CONTROL_PORT(Private)) & BT_H_BUSY) != 0;

  if (IsBusy != Busy) {
    IoWrite8(BT_CONTROL_PORT(Private), BT_H_BUSY);
  }
}

static EFI_STATUS BtWaitBmcIdle(IPMI_INTERFACE_PRIVATE *Private) {
  return IpmiWaitForRegister(Private, BT_CONTROL_PORT(Private), BT_B_BUSY | BT_H2B_ATN, 0);
}

static EFI_STATUS BtWaitB2hAtn(IPMI_INTERFACE_PRIVATE *Private) {
  return IpmiWaitForRegister(Private, BT_CONTROL_PORT(Private), BT_B2H_ATN, BT_B2H_ATN);
}

static EFI_STATUS BtWriteRequest(IPMI_INTERFACE_PRIVATE *Private, CONST UINT8 *RequestHeader, UINT8 Sequence,
                                 CONST UINT8 *RequestData, UINT8 RequestDataSize) {
  EFI_STATUS Status = BtWaitBmcIdle(Private);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  BtWriteControlBit(Private, BT_CLR_WR_PTR);
  IoWrite8(BT_BUFFER_PORT(Private), (UINT8)(RequestDataSize + BT_MESSAGE_HEADER_SIZE));
  IoWrite8(BT_BUFFER_PORT(Private), RequestHeader[0]);
  IoWrite8(BT_BUFFER_PORT(Private), Sequence);
  IoWrite8(BT_BUFFER_PORT(Private), RequestHeader[1]);
  for (UINTN Index = 0; Index < RequestDataSize; Index++) {
    IoWrite8(BT_BUFFER_PORT(Private), RequestData[Index]);
  }
  BtWriteControlBit(Private, BT_H2B_ATN);
  return EFI_SUCCESS;
}

// Reads the response into ResponseHeader, CompletionCode and the context's response
// buffer. The length byte is at most 255, so the body (from the completion code on)
// is at most 252 bytes and always fits the buffer.
static EFI_STATUS BtReadResponse(IPMI_INTERFACE_PRIVATE *Private, UINT8 *ResponseHeader, UINT8 *CompletionCode,
                                 UINT8 *BodySize) {
  EFI_STATUS Status = BtWaitB2hAtn(Private);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  BtSetHostBusy(Private, TRUE);
  BtWriteControlBit(Private, BT_B2H_ATN);
  BtWriteControlBit(Private, BT_CLR_RD_PTR);

  UINT8 Length = IoRead8(BT_BUFFER_PORT(Private));
  UINT8 Count = 0;
  for (UINTN Index = 0; Index < Length; Index++) {
    UINT8 Byte = IoRead8(BT_BUFFER_PORT(Private));
    if (Index == 0) {
      ResponseHeader[0] = Byte;
    } else if (Index == 1) {
      // The sequence number is read but not compared.
    } else if (Index == 2) {
      ResponseHeader[1] = Byte;
    } else {
      if (Index == BT_MESSAGE_HEADER_SIZE) {
        *CompletionCode = Byte;
      }
      Private->ResponseBuffer[Count++] = Byte;
    }
  }
  BtSetHostBusy(Private, FALSE);

  *BodySize = Count;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI BtExecuteIpmiCmd(IPMI_INTERFACE_PROTOCOL *This, UINT16 NetFnLunCmd, UINT8 *RequestData,
                                   UINT8 RequestDataSize, UINT8 *ResponseData, UINT8 *ResponseDataSize,
                                   UINT16 *ErrorStatus) {
  (VOID)ErrorStatus;  // BT reads no error code from the BMC.
  DEBUG((DEBUG_VERBOSE, "\n[IpmiInterfaceDxeSmm] BtExecuteIpmiCmd Start:\n"));

  EFI_STATUS Status = EFI_SUCCESS;
  if ((This == NULL) || (ResponseData == NULL) || (ResponseDataSize == NULL) ||
      ((RequestDataSize != 0) && (RequestData == NULL))) {
    Status = EFI_INVALID_PARAMETER;
  } else if (RequestDataSize > BT_MAX_REQUEST_DATA_SIZE) {
    // The length byte could not describe the message.
    DEBUG((DEBUG_ERROR, "[IpmiInterfaceDxeSmm] BtExecuteIpmiCmd: %d data bytes do not fit a BT message\n",
           RequestDataSize));
    Status = EFI_INVALID_PARAMETER;
  }
  if (EFI_ERROR(Status)) {
    DEBUG((DEBUG_VERBOSE, "[IpmiInterfaceDxeSmm] BtExecuteIpmiCmd End. Status: %r\n", Status));
    return Status;
  }

  IPMI_INTERFACE_PRIVATE *Private = IPMI_INTERFACE_PRIVATE_FROM_THIS(This);
  UINT8 RequestHeader[2];
  RequestHeader[0] = (UINT8)(NetFnLunCmd & 0xFF);
  RequestHeader[1] = (UINT8)(NetFnLunCmd >> 8);

  // The sequence number is consumed even when the write fails.
  UINT8 Sequence = Private->BtSequence;
  Private->BtSequence = (UINT8)(Sequence + 1);
  Private->ElapsedTime = 0;

  Status = BtWriteRequest(Private, RequestHeader, Sequence, RequestData, RequestDataSize);
  if (DebugCodeEnabled()) {
    IpmiDumpMessage(TRUE, RequestHeader, RequestData, RequestDataSize, Status);
  }
  if (EFI_ERROR(Status)) {
    return Status;
  }

  UINT8 Capacity = *ResponseDataSize;
  UINT8 CompletionCode = 0;
  UINT8 BodySize = 0;
  // The NetFn bits start at 0, so a reply too short to carry a header fails the NetFn check.
  UINT8 ResponseHeader[2];
  ResponseHeader[0] = 0;
  ResponseHeader[1] = 0;

  Status = BtReadResponse(Private, ResponseHeader, &CompletionCode, &BodySize);
  if (DebugCodeEnabled()) {
    IpmiDumpMessage(FALSE, ResponseHeader, Private->ResponseBuffer, BodySize, Status);
  }
  if (EFI_ERROR(Status)) {
    return Status;
  }

  Status = IpmiApplyCapacityRule(Private->ResponseBuffer, BodySize, Capacity, ResponseData, ResponseDataSize);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Status = IpmiApplyCompletionAndNetFnRules(RequestHeader[0], ResponseHeader[0], CompletionCode, ResponseData,
                                            ResponseDataSize);
  DEBUG((DEBUG_VERBOSE, "[IpmiInterfaceDxeSmm] BtExecuteIpmiCmd End. Status: %r\n", Status));
  return Status;
}

static UINT32 EFIAPI BtGetIpmiInterfaceType(IPMI_INTERFACE_PROTOCOL *This) {
  (VOID)This;
  return IPMI_INTERFACE_TYPE_BT;
}

static EFI_STATUS EFIAPI BtGetIpmiInterfaceName(IPMI_INTERFACE_PROTOCOL *This, UINT16 Size, CHAR16 *Name) {
  (VOID)This;
  return IpmiCopyInterfaceName(u"BT", Size, Name);
}

// One read of BT_CTRL, no waiting.
static BOOLEAN EFIAPI BtCheckSmsAttention(IPMI_INTERFACE_PRIVATE *Private) {
  return (IoRead8(BT_CONTROL_PORT(Private)) & BT_SMS_ATN) != 0;
}

VOID BindBtTransport(IPMI_INTERFACE_PRIVATE *Private) {
  Private->Protocol.ExecuteIpmiCmd = BtExecuteIpmiCmd;
  Private->Protocol.GetIpmiInterfaceType = BtGetIpmiInterfaceType;
  Private->Protocol.GetIpmiInterfaceName = BtGetIpmiInterfaceName;
  Private->CheckSmsAttention = BtCheckSmsAttention;
}
