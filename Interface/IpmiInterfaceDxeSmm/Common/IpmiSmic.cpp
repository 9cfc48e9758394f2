// The SMIC transport: the request and the response move one byte at a time, each
// step announced by a control code, handed over with the BUSY flag and answered by
// a status code. Aborted and buffer-full transfers are retried.
#include "IpmiInterfaceCommon.h"
#include "Library/DebugLib.h"
#include "Library/IoLib.h"

#define SMIC_DATA_PORT(Private) ((UINT16)((Private)->BaseAddress))
#define SMIC_CONTROL_PORT(Private) ((UINT16)((Private)->BaseAddress + 1))
#define SMIC_FLAGS_PORT(Private) ((UINT16)((Private)->BaseAddress + 2))

#define SMIC_FLAG_BUSY 0x01
#define SMIC_FLAG_SMS_ATN 0x04
#define SMIC_FLAG_TX_DATA_RDY 0x40
#define SMIC_FLAG_RX_DATA_RDY 0x80

#define SMIC_CC_WR_START 0x41
#define SMIC_CC_WR_NEXT 0x42
#define SMIC_CC_WR_END 0x43
#define SMIC_CC_RD_START 0x44
#define SMIC_CC_RD_NEXT 0x45

#define SMIC_SC_READY 0xC0
#define SMIC_SC_WR_END 0xC3
#define SMIC_SC_RD_END 0xC6

#define SMIC_ERROR_STATUS_VALID 0x8000
// Completion code and data that the response buffer keeps of one response.
#define SMIC_MAX_RESPONSE_BODY 255

static EFI_STATUS SmicErrorToStatus(UINT8 ErrorCode) {
  switch (ErrorCode) {
    case 0x01:
      return EFI_ABORTED;
    case 0x02:
    case 0x04:
      return EFI_INVALID_PARAMETER;
    case 0x03:
      return EFI_NO_RESPONSE;
    case 0x05:
      return EFI_DEVICE_ERROR;
    default:
      return EFI_SUCCESS;
  }
}

static EFI_STATUS SmicWaitNotBusy(IPMI_INTERFACE_PRIVATE *Private) {
  return IpmiWaitForRegister(Private, SMIC_FLAGS_PORT(Private), SMIC_FLAG_BUSY, 0);
}

static EFI_STATUS SmicWaitTxDataReady(IPMI_INTERFACE_PRIVATE *Private) {
  return IpmiWaitForRegister(Private, SMIC_FLAGS_PORT(Private), SMIC_FLAG_TX_DATA_RDY, SMIC_FLAG_TX_DATA_RDY);
}

static EFI_STATUS SmicWaitRxDataReady(IPMI_INTERFACE_PRIVATE *Private) {
  return IpmiWaitForRegister(Private, SMIC_FLAGS_PORT(Private), SMIC_FLAG_RX_DATA_RDY, SMIC_FLAG_RX_DATA_RDY);
}

// The phase ends with the BMC's error code: keep it for the caller and map it.
static EFI_STATUS SmicTakeErrorCode(IPMI_INTERFACE_PRIVATE *Private, UINT16 *ErrorStatus) {
  UINT8 ErrorCode = IoRead8(SMIC_DATA_PORT(Private));

  if (ErrorStatus != NULL) {
    *ErrorStatus = (UINT16)(SMIC_ERROR_STATUS_VALID | ErrorCode);
  }
  return SmicErrorToStatus(ErrorCode);
}

// Byte positions are counted wider than 8 bits so that 254 and 255 data bytes
// (256 and 257 bytes with the header) are sent whole.
static EFI_STATUS SmicWriteRequest(IPMI_INTERFACE_PRIVATE *Private, CONST UINT8 *RequestHeader,
                                   CONST UINT8 *RequestData, UINT8 RequestDataSize, UINT16 *ErrorStatus) {
  UINTN Total = (UINTN)RequestDataSize + 2;

  for (UINTN Index = 0; Index < Total; Index++) {
    UINT8 ControlCode = SMIC_CC_WR_NEXT;
    if (Index == 0) {
      ControlCode = SMIC_CC_WR_START;
    } else if (Index == Total - 1) {
      ControlCode = SMIC_CC_WR_END;
    }
    UINT8 Byte = (Index < 2) ? RequestHeader[Index] : RequestData[Index - 2];

    EFI_STATUS Status = SmicWaitNotBusy(Private);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    IoWrite8(SMIC_CONTROL_PORT(Private), ControlCode);
    if (Index != 0) {
      Status = SmicWaitTxDataReady(Private);
      if (EFI_ERROR(Status)) {
        return Status;
      }
    }
    IoWrite8(SMIC_DATA_PORT(Private), Byte);
    IoWrite8(SMIC_FLAGS_PORT(Private), SMIC_FLAG_BUSY);
    Status = SmicWaitNotBusy(Private);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    UINT8 StatusCode = IoRead8(SMIC_CONTROL_PORT(Private));
    if ((StatusCode == SMIC_SC_READY) || (StatusCode == SMIC_SC_WR_END)) {
      return SmicTakeErrorCode(Private, ErrorStatus);
    }
  }
  return EFI_SUCCESS;
}

// Reads the response: NetFn/LUN and command into ResponseHeader, the completion
// code and data into the context's response buffer. *BodySize is set to the bytes
// stored in this attempt, so nothing left from an earlier response counts as data.
// A response with more than 255 body bytes is stopped when the buffer is full:
// EFI_BUFFER_TOO_SMALL with 255 in *BodySize, and a BMC that never ends is not
// followed any further.
static EFI_STATUS SmicReadResponse(IPMI_INTERFACE_PRIVATE *Private, UINT8 *ResponseHeader, UINT8 *CompletionCode,
                                   UINT8 *BodySize, UINT16 *ErrorStatus) {
  UINTN Index = 0;
  UINTN Stored = 0;

  *BodySize = 0;
  for (;;) {
    EFI_STATUS Status = SmicWaitNotBusy(Private);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    IoWrite8(SMIC_CONTROL_PORT(Private), (Index == 0) ? SMIC_CC_RD_START : SMIC_CC_RD_NEXT);
    Status = SmicWaitRxDataReady(Private);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    IoWrite8(SMIC_FLAGS_PORT(Private), SMIC_FLAG_BUSY);
    Status = SmicWaitNotBusy(Private);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    UINT8 StatusCode = IoRead8(SMIC_CONTROL_PORT(Private));
    if (StatusCode == SMIC_SC_READY) {
      return SmicTakeErrorCode(Private, ErrorStatus);
    }

    UINT8 Byte = IoRead8(SMIC_DATA_PORT(Private));
    if (Index < 2) {
      ResponseHeader[Index] = Byte;
    } else {
      if (Index == 2) {
        *CompletionCode = Byte;
      }
      Private->ResponseBuffer[Stored++] = Byte;
      *BodySize = (UINT8)Stored;
    }
    Index++;

    if (StatusCode == SMIC_SC_RD_END) {
      return EFI_SUCCESS;
    }
    if (Stored == SMIC_MAX_RESPONSE_BODY) {
      return EFI_BUFFER_TOO_SMALL;
    }
  }
}

EFI_STATUS EFIAPI SmicExecuteIpmiCmd(IPMI_INTERFACE_PROTOCOL *This, UINT16 NetFnLunCmd, UINT8 *RequestData,
                                     UINT8 RequestDataSize, UINT8 *ResponseData, UINT8 *ResponseDataSize,
                                     UINT16 *ErrorStatus) {
  DEBUG((DEBUG_VERBOSE, "\n[IpmiInterfaceDxeSmm] SmicExecuteIpmiCmd Start:\n"));

  EFI_STATUS Status;
  if ((This == NULL) || (ResponseData == NULL) || (ResponseDataSize == NULL)) {
    Status = EFI_INVALID_PARAMETER;
    DEBUG((DEBUG_VERBOSE, "[IpmiInterfaceDxeSmm] SmicExecuteIpmiCmd End. Status: %r\n", Status));
    return Status;
  }
  if ((RequestDataSize != 0) && (RequestData == NULL)) {
    return EFI_INVALID_PARAMETER;
  }
  if (ErrorStatus != NULL) {
    *ErrorStatus = 0;
  }

  IPMI_INTERFACE_PRIVATE *Private = IPMI_INTERFACE_PRIVATE_FROM_THIS(This);
  UINT8 RequestHeader[2];
  RequestHeader[0] = (UINT8)(NetFnLunCmd & 0xFF);
  RequestHeader[1] = (UINT8)(NetFnLunCmd >> 8);
  UINT8 ResponseHeader[2];
  UINT8 CompletionCode;
  UINT8 BodySize = 0;
  UINTN Attempt = 0;

  for (;;) {
    // Cleared for every attempt, so a header or completion code of an attempt that
    // failed cannot pass for this one's; the NetFn bits at 0 fail the NetFn check.
    ResponseHeader[0] = 0;
    ResponseHeader[1] = 0;
    CompletionCode = 0;
    Private->ElapsedTime = 0;
    UINT8 Capacity = *ResponseDataSize;

    Status = SmicWriteRequest(Private, RequestHeader, RequestData, RequestDataSize, ErrorStatus);
    if (DebugCodeEnabled()) {
      IpmiDumpMessage(TRUE, RequestHeader, RequestData, RequestDataSize, Status);
    }
    if (!EFI_ERROR(Status)) {
      Status = SmicReadResponse(Private, ResponseHeader, &CompletionCode, &BodySize, ErrorStatus);
      if (DebugCodeEnabled()) {
        IpmiDumpMessage(FALSE, ResponseHeader, Private->ResponseBuffer, BodySize, Status);
      }
    }
    if (!EFI_ERROR(Status)) {
      Status = IpmiApplyCapacityRule(Private->ResponseBuffer, BodySize, Capacity, ResponseData, ResponseDataSize);
      if (EFI_ERROR(Status)) {
        return Status;
      }
      break;
    }

    if ((Status == EFI_ABORTED) || (Status == EFI_DEVICE_ERROR)) {
      Attempt++;
      if (Attempt <= Private->RetryCount) {
        continue;
      }
      return Status;
    }
    if (Status == EFI_BUFFER_TOO_SMALL) {
      // The response was too long for the response buffer: the count says how much was kept.
      *ResponseDataSize = BodySize;
    }
    DEBUG((DEBUG_VERBOSE, "[IpmiInterfaceDxeSmm] SmicExecuteIpmiCmd End. Status: %r\n", Status));
    return Status;
  }

  Status = IpmiApplyCompletionAndNetFnRules(RequestHeader[0], ResponseHeader[0], CompletionCode, ResponseData,
                                            ResponseDataSize);
  DEBUG((DEBUG_VERBOSE, "[IpmiInterfaceDxeSmm] SmicExecuteIpmiCmd End. Status: %r\n", Status));
  return Status;
}

static UINT32 EFIAPI SmicGetIpmiInterfaceType(IPMI_INTERFACE_PROTOCOL *This) {
  (VOID)This;
  return IPMI_INTERFACE_TYPE_SMIC;
}

static EFI_STATUS EFIAPI SmicGetIpmiInterfaceName(IPMI_INTERFACE_PROTOCOL *This, UINT16 Size, CHAR16 *Name) {
  (VOID)This;
  return IpmiCopyInterfaceName(u"SMIC", Size, Name);
}

// One read of the flags register, no waiting.
static BOOLEAN EFIAPI SmicCheckSmsAttention(IPMI_INTERFACE_PRIVATE *Private) {
  return (IoRead8(SMIC_FLAGS_PORT(Private)) & SMIC_FLAG_SMS_ATN) != 0;
}

VOID BindSmicTransport(IPMI_INTERFACE_PRIVATE *Private) {
  Private->Protocol.ExecuteIpmiCmd = SmicExecuteIpmiCmd;
  Private->Protocol.GetIpmiInterfaceType = SmicGetIpmiInterfaceType;
  Private->Protocol.GetIpmiInterfaceName = SmicGetIpmiInterfaceName;
  Private->CheckSmsAttention = SmicCheckSmsAttention;
}
