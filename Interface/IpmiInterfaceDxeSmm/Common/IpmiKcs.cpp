// The KCS transport: a request written byte by byte and a response read byte by byte
// through the data and status/command registers, with the abort sequence as the way
// out of any unexpected BMC state.
#include "IpmiInterfaceCommon.h"
#include "Library/BaseMemoryLib.h"
#include "Library/DebugLib.h"
#include "Library/IoLib.h"
#include "Library/TimerLib.h"

#define KCS_STATUS_OBF 0x01
#define KCS_STATUS_IBF 0x02
#define KCS_STATUS_SMS_ATN 0x04
#define KCS_STATE_MASK 0xC0
#define KCS_STATE_IDLE 0x00
#define KCS_STATE_READ 0x40
#define KCS_STATE_WRITE 0x80

#define KCS_CONTROL_GET_STATUS_ABORT 0x60
#define KCS_CONTROL_WRITE_START 0x61
#define KCS_CONTROL_WRITE_END 0x62
#define KCS_CONTROL_READ 0x68

#define KCS_ERROR_EXIT_PASSES 10
#define KCS_MAX_BODY_BYTES 255
#define KCS_ERROR_STATUS_VALID 0x8000

static CONST CHAR16 mKcsInterfaceName[] = u"KCS";

static UINT16 KcsDataPort(IPMI_INTERFACE_PRIVATE *Private) { return Private->BaseAddress; }

static UINT16 KcsStatusPort(IPMI_INTERFACE_PRIVATE *Private) {
  return (UINT16)(Private->BaseAddress + Private->AddressOffset);
}

static UINT8 KcsState(IPMI_INTERFACE_PRIVATE *Private) {
  return (UINT8)(IoRead8(KcsStatusPort(Private)) & KCS_STATE_MASK);
}

static EFI_STATUS KcsWaitIbfClear(IPMI_INTERFACE_PRIVATE *Private) {
  return IpmiWaitForRegister(Private, KcsStatusPort(Private), KCS_STATUS_IBF, 0);
}

static EFI_STATUS KcsWaitObfSet(IPMI_INTERFACE_PRIVATE *Private) {
  return IpmiWaitForRegister(Private, KcsStatusPort(Private), KCS_STATUS_OBF, KCS_STATUS_OBF);
}

// Takes a byte the BMC left in data_out, so the next OBF belongs to the next byte.
static VOID KcsClearObf(IPMI_INTERFACE_PRIVATE *Private) {
  if ((IoRead8(KcsStatusPort(Private)) & KCS_STATUS_OBF) != 0) {
    IoRead8(KcsDataPort(Private));
  }
}

// Aborts whatever the BMC is doing and reads its error status code, until the BMC is
// back in IDLE or the passes are used up. Every wait draws on the attempt's budget.
static EFI_STATUS KcsErrorExit(IPMI_INTERFACE_PRIVATE *Private, UINT16 *ErrorStatus) {
  EFI_STATUS Status;
  BOOLEAN Idle = FALSE;

  for (UINTN Pass = 0; (Pass < KCS_ERROR_EXIT_PASSES) && !Idle; Pass++) {
    Status = KcsWaitIbfClear(Private);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    IoWrite8(KcsStatusPort(Private), KCS_CONTROL_GET_STATUS_ABORT);
    Status = KcsWaitIbfClear(Private);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    KcsClearObf(Private);
    IoWrite8(KcsDataPort(Private), 0x00);
    Status = KcsWaitIbfClear(Private);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    if (KcsState(Private) != KCS_STATE_READ) {
      continue;
    }
    Status = KcsWaitObfSet(Private);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    UINT8 ErrorCode = IoRead8(KcsDataPort(Private));
    if (ErrorStatus != NULL) {
      *ErrorStatus = (UINT16)(KCS_ERROR_STATUS_VALID | ErrorCode);
    }
    IoWrite8(KcsDataPort(Private), KCS_CONTROL_READ);
    Status = KcsWaitIbfClear(Private);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    Idle = (BOOLEAN)(KcsState(Private) == KCS_STATE_IDLE);
  }
  if (!Idle) {
    return EFI_DEVICE_ERROR;
  }
  Status = KcsWaitObfSet(Private);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  KcsClearObf(Private);
  return EFI_ABORTED;
}

// Write phase. Positions are counted wider than 8 bits so that requests of 254 and
// 255 data bytes reach their WRITE_END; up to 253 bytes the traffic is the same.
static EFI_STATUS KcsWriteRequest(IPMI_INTERFACE_PRIVATE *Private, CONST UINT8 *Header, CONST UINT8 *RequestData,
                                  UINT8 RequestDataSize, UINT16 *ErrorStatus) {
  EFI_STATUS Status;
  CONST UINT16 EndPosition = (UINT16)(RequestDataSize + 2);

  Status = KcsWaitIbfClear(Private);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  KcsClearObf(Private);

  // Bytes after the NetFn/LUN byte: the command, then the data.
  UINT16 NextByte = 0;
  for (UINT16 Position = 0; Position <= EndPosition; Position++) {
    if (Position == 0) {
      IoWrite8(KcsStatusPort(Private), KCS_CONTROL_WRITE_START);
    } else if (Position == 1) {
      IoWrite8(KcsDataPort(Private), Header[0]);
    } else if (Position == EndPosition) {
      IoWrite8(KcsStatusPort(Private), KCS_CONTROL_WRITE_END);
    } else {
      IoWrite8(KcsDataPort(Private), (NextByte == 0) ? Header[1] : RequestData[NextByte - 1]);
      NextByte++;
    }
    Status = KcsWaitIbfClear(Private);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    if (KcsState(Private) != KCS_STATE_WRITE) {
      return KcsErrorExit(Private, ErrorStatus);
    }
    KcsClearObf(Private);
  }

  // The last byte goes after WRITE_END; the read phase waits for the BMC to take it.
  IoWrite8(KcsDataPort(Private), (RequestDataSize == 0) ? Header[1] : RequestData[RequestDataSize - 1]);
  return EFI_SUCCESS;
}

// Read phase: header bytes into Header, the body into the context's response buffer
// (at most 255 bytes; the rest is acknowledged and dropped). A BMC that keeps offering
// bytes past that is stopped once the attempt's budget is spent on them.
static EFI_STATUS KcsReadResponse(IPMI_INTERFACE_PRIVATE *Private, UINT8 *Header, UINT8 *CompletionCode,
                                  UINT8 *ResponseDataSize, UINT16 *ErrorStatus) {
  EFI_STATUS Status;
  UINTN Position = 0;
  UINT64 Previous = 0;
  BOOLEAN InSurplus = FALSE;

  *ResponseDataSize = 0;
  for (;;) {
    Status = KcsWaitIbfClear(Private);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    if (KcsState(Private) != KCS_STATE_READ) {
      break;
    }
    Status = KcsWaitObfSet(Private);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    UINT8 Byte = IoRead8(KcsDataPort(Private));
    if (Position < 2) {
      Header[Position] = Byte;
    } else if (*ResponseDataSize < KCS_MAX_BODY_BYTES) {
      if (Position == 2) {
        *CompletionCode = Byte;
      }
      Private->ResponseBuffer[*ResponseDataSize] = Byte;
      (*ResponseDataSize)++;
    } else {
      // Surplus bytes: charge their passes to the budget, since the waits that
      // succeed at once add no time and a BMC may never stop offering.
      UINT64 Now = GetPerformanceCounter();
      if (InSurplus) {
        Private->ElapsedTime += GetTimeInNanoSecond(Now - Previous);
      }
      InSurplus = TRUE;
      Previous = Now;
      if (Private->ElapsedTime >= Private->Timeout) {
        DEBUG((DEBUG_ERROR, "[IpmiInterfaceDxeSmm] KCS response does not end\n"));
        return EFI_BUFFER_TOO_SMALL;
      }
    }
    IoWrite8(KcsDataPort(Private), KCS_CONTROL_READ);
    Position++;
  }

  if (KcsState(Private) != KCS_STATE_IDLE) {
    return KcsErrorExit(Private, ErrorStatus);
  }
  Status = KcsWaitObfSet(Private);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  IoRead8(KcsDataPort(Private));  // the dummy byte that ends the read
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI KcsExecuteIpmiCmd(IPMI_INTERFACE_PROTOCOL *This, UINT16 NetFnLunCmd, UINT8 *RequestData,
                                    UINT8 RequestDataSize, UINT8 *ResponseData, UINT8 *ResponseDataSize,
                                    UINT16 *ErrorStatus) {
  EFI_STATUS Status;
  IPMI_INTERFACE_PRIVATE *Private;
  UINT8 RequestHeader[2];
  UINT8 ResponseHeader[2];
  UINT8 CompletionCode;
  UINT8 Capacity;
  UINTN Attempt;

  DEBUG((DEBUG_INFO, "\n[IpmiInterfaceDxeSmm] KcsExecuteIpmiCmd Start:\n"));

  if ((This == NULL) || (ResponseData == NULL) || (ResponseDataSize == NULL)) {
    Status = EFI_INVALID_PARAMETER;
    DEBUG((DEBUG_INFO, "[IpmiInterfaceDxeSmm] KcsExecuteIpmiCmd End. Status: %r\n", Status));
    return Status;
  }
  if (ErrorStatus != NULL) {
    *ErrorStatus = 0;
  }
  if ((RequestDataSize != 0) && (RequestData == NULL)) {
    Status = EFI_INVALID_PARAMETER;
    DEBUG((DEBUG_INFO, "[IpmiInterfaceDxeSmm] KcsExecuteIpmiCmd End. Status: %r\n", Status));
    return Status;
  }

  Private = IPMI_INTERFACE_PRIVATE_FROM_THIS(This);
  RequestHeader[0] = (UINT8)(NetFnLunCmd & 0xFF);
  RequestHeader[1] = (UINT8)(NetFnLunCmd >> 8);
  ResponseHeader[0] = 0;
  ResponseHeader[1] = 0;
  Capacity = *ResponseDataSize;

  for (Attempt = 0;; Attempt++) {
    // Each attempt starts clean, so a failed one leaves no header or code behind.
    ResponseHeader[0] = 0;
    CompletionCode = 0;
    Private->ElapsedTime = 0;

    Status = KcsWriteRequest(Private, RequestHeader, RequestData, RequestDataSize, ErrorStatus);
    if (DebugCodeEnabled()) {
      IpmiDumpMessage(TRUE, RequestHeader, RequestData, RequestDataSize, Status);
    }
    if (!EFI_ERROR(Status)) {
      Status = KcsReadResponse(Private, ResponseHeader, &CompletionCode, ResponseDataSize, ErrorStatus);
      if (DebugCodeEnabled()) {
        IpmiDumpMessage(FALSE, ResponseHeader, Private->ResponseBuffer, *ResponseDataSize, Status);
      }
      if (!EFI_ERROR(Status)) {
        Status = IpmiApplyCapacityRule(Private->ResponseBuffer, *ResponseDataSize, Capacity, ResponseData,
                                       ResponseDataSize);
        break;
      }
    }
    // Only an aborted transfer is worth sending again.
    if ((Status != EFI_ABORTED) || (Attempt >= Private->RetryCount)) {
      break;
    }
  }

  if (!EFI_ERROR(Status)) {
    Status = IpmiApplyCompletionAndNetFnRules(RequestHeader[0], ResponseHeader[0], CompletionCode, ResponseData,
                                              ResponseDataSize);
  }
  DEBUG((DEBUG_INFO, "[IpmiInterfaceDxeSmm] KcsExecuteIpmiCmd End. Status: %r\n", Status));
  return Status;
}

static UINT32 EFIAPI KcsGetIpmiInterfaceType(IPMI_INTERFACE_PROTOCOL *This) {
  (VOID) This;
  return IPMI_INTERFACE_TYPE_KCS;
}

static EFI_STATUS EFIAPI KcsGetIpmiInterfaceName(IPMI_INTERFACE_PROTOCOL *This, UINT16 Size, CHAR16 *Name) {
  (VOID) This;
  return IpmiCopyInterfaceName(mKcsInterfaceName, Size, Name);
}

static BOOLEAN EFIAPI KcsCheckSmsAttention(IPMI_INTERFACE_PRIVATE *Private) {
  return (BOOLEAN)((IoRead8(KcsStatusPort(Private)) & KCS_STATUS_SMS_ATN) != 0);
}

VOID BindKcsTransport(IPMI_INTERFACE_PRIVATE *Private) {
  Private->Protocol.ExecuteIpmiCmd = KcsExecuteIpmiCmd;
  Private->Protocol.GetIpmiInterfaceType = KcsGetIpmiInterfaceType;
  Private->Protocol.GetIpmiInterfaceName = KcsGetIpmiInterfaceName;
  Private->CheckSmsAttention = KcsCheckSmsAttention;
}
