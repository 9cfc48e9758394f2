// The SSIF transport: IPMI messages framed into SMBus block transactions to the
// BMC's SMBus address, through the platform's SMBus host-controller protocol.
#include "IpmiInterfaceCommon.h"
#include "Library/BaseMemoryLib.h"
#include "Library/DebugLib.h"
#include "Library/PcdLib.h"
#include "Library/TimerLib.h"

// SMBus command codes of the SSIF parts.
#define SSIF_CMD_SINGLE_PART_WRITE 0x02
#define SSIF_CMD_READ_START 0x03
#define SSIF_CMD_MULTI_PART_WRITE_START 0x06
#define SSIF_CMD_MULTI_PART_WRITE_MIDDLE 0x07
#define SSIF_CMD_MULTI_PART_WRITE_END 0x08
#define SSIF_CMD_READ_MIDDLE 0x09

#define SSIF_BLOCK_SIZE EFI_SMBUS_MAX_BLOCK_LENGTH
// Request data bytes that fit the start part after the 2 header bytes.
#define SSIF_START_PART_DATA (SSIF_BLOCK_SIZE - 2)
#define SSIF_END_BLOCK_NUMBER 0xFF
// NetFn/LUN, command and completion code: the least a response block must carry.
#define SSIF_MIN_RESPONSE_LENGTH 3

// Reassembly stops at the buffer's end, so a body (at most 256 - 4 bytes) always
// fits the 8-bit count.
static_assert(IPMI_RESPONSE_BUFFER_SIZE - 4 <= 0xFF);

static CONST CHAR16 mSsifInterfaceName[] = u"SSIF";

static VOID SsifPrintBytes(CONST UINT8 *Bytes, UINTN Length) {
  if (!IpmiDumpsShown()) {
    return;
  }
  for (UINTN Index = 0; Index < Length; Index++) {
    DEBUG((DEBUG_INFO, "%02x ", Bytes[Index]));
  }
  DEBUG((DEBUG_INFO, "\n"));
}

// One timed SMBus transaction: its duration is added to the attempt's elapsed time.
static EFI_STATUS SsifTimedExecute(IPMI_INTERFACE_PRIVATE *Private, EFI_SMBUS_HC_PROTOCOL *Smbus,
                                   EFI_SMBUS_DEVICE_ADDRESS Address, UINT8 Command, EFI_SMBUS_OPERATION Operation,
                                   UINTN *Length, UINT8 *Block) {
  UINT64 Start = GetPerformanceCounter();
  EFI_STATUS Status = Smbus->Execute(Smbus, Address, Command, Operation, FixedPcdGet(SsifPecCheck), Length, Block);
  Private->ElapsedTime += GetTimeInNanoSecond(GetPerformanceCounter() - Start);
  return Status;
}

// A controller that reports more bytes written than it was given (or, for the start
// part, fewer than its header) would make the write skip, repeat or wrap through the
// request data: treat it as a failed transaction.
static EFI_STATUS SsifCheckWrittenLength(EFI_STATUS Status, UINTN Written, UINTN Given, UINTN Least) {
  if (!EFI_ERROR(Status) && ((Written > Given) || (Written < Least))) {
    return EFI_DEVICE_ERROR;
  }
  return Status;
}

static EFI_STATUS SsifWriteMultiPart(IPMI_INTERFACE_PRIVATE *Private, EFI_SMBUS_HC_PROTOCOL *Smbus,
                                     EFI_SMBUS_DEVICE_ADDRESS Address, UINT16 NetFnLunCmd, UINT8 *RemainingSize,
                                     UINT8 *RequestData) {
  UINT8 Block[SSIF_BLOCK_SIZE];
  UINTN Length;
  UINTN Sent;
  UINTN Remaining;
  EFI_STATUS Status;

  // Start part: the header and the first 30 data bytes.
  ZeroMem(Block, sizeof(Block));
  Block[0] = (UINT8)NetFnLunCmd;
  Block[1] = (UINT8)(NetFnLunCmd >> 8);
  CopyMem(&Block[2], RequestData, SSIF_START_PART_DATA);
  Length = SSIF_BLOCK_SIZE;
  DEBUG((DEBUG_INFO, "[IpmiInterfaceSsif]Dxe Write Data!\n"));
  SsifPrintBytes(Block, Length);
  Status = SsifTimedExecute(Private, Smbus, Address, SSIF_CMD_MULTI_PART_WRITE_START, EfiSmbusWriteBlock, &Length,
                            Block);
  Status = SsifCheckWrittenLength(Status, Length, SSIF_BLOCK_SIZE, 2);
  if (EFI_ERROR(Status)) {
    return Status;
  }

  Sent = Length - 2;
  Remaining = *RemainingSize - Sent;
  for (;;) {
    // Middle parts carry 32 bytes; the last part, up to 32, is always an end part.
    UINT8 Command = (Remaining > SSIF_BLOCK_SIZE) ? SSIF_CMD_MULTI_PART_WRITE_MIDDLE : SSIF_CMD_MULTI_PART_WRITE_END;
    UINTN PartLength = (Remaining > SSIF_BLOCK_SIZE) ? SSIF_BLOCK_SIZE : Remaining;

    ZeroMem(Block, sizeof(Block));
    CopyMem(Block, &RequestData[Sent], PartLength);
    Length = PartLength;
    DEBUG((DEBUG_INFO, "[IpmiInterfaceSsif] Dxe Write Data!\n"));
    SsifPrintBytes(Block, PartLength);
    Status = SsifTimedExecute(Private, Smbus, Address, Command, EfiSmbusWriteBlock, &Length, Block);
    Status = SsifCheckWrittenLength(Status, Length, PartLength, 0);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    if (Private->ElapsedTime > Private->Timeout) {
      *RemainingSize = (UINT8)Sent;
      return EFI_TIMEOUT;
    }
    Sent += Length;
    Remaining -= Length;
    if (Remaining == 0) {
      *RemainingSize = (UINT8)Sent;
      return Status;
    }
  }
}

static EFI_STATUS SsifReadResponse(IPMI_INTERFACE_PRIVATE *Private, EFI_SMBUS_HC_PROTOCOL *Smbus,
                                   EFI_SMBUS_DEVICE_ADDRESS Address, UINT8 *ResponseHeader, UINT8 *CompletionCode,
                                   UINT8 *ResponseDataSize, UINT8 *Destination) {
  UINT8 Block[SSIF_BLOCK_SIZE];
  UINTN Length;
  UINTN Total;
  UINTN MessageOffset;
  UINTN BodyLength;
  EFI_STATUS Status;

  // Read start, polled back to back while the BMC is still working on the request.
  // A block too short to carry a completion code is polled again like a failed read,
  // so nothing of an earlier response is ever taken for this one.
  for (;;) {
    ZeroMem(Block, sizeof(Block));
    Length = SSIF_BLOCK_SIZE;
    Status = SsifTimedExecute(Private, Smbus, Address, SSIF_CMD_READ_START, EfiSmbusReadBlock, &Length, Block);
    if (Private->ElapsedTime > Private->Timeout) {
      return EFI_TIMEOUT;
    }
    // More than the 32-byte block could hold: never copied.
    if (Length > SSIF_BLOCK_SIZE) {
      return EFI_BUFFER_TOO_SMALL;
    }
    if (!EFI_ERROR(Status) && (Length >= SSIF_MIN_RESPONSE_LENGTH)) {
      break;
    }
    if (Private->ElapsedTime >= Private->Timeout) {
      return EFI_TIMEOUT;
    }
  }

  Total = Length;
  DEBUG((DEBUG_INFO, "[IpmiInterfaceSsif] Get Response Data Length%x!\n", (UINT32)Length));
  SsifPrintBytes(Block, Length);
  CopyMem(Private->ResponseBuffer, Block, Length);

  MessageOffset = 0;
  if ((Length == SSIF_BLOCK_SIZE) && (Block[0] == 0x00) && (Block[1] == 0x01)) {
    // Multi-part: the start marker precedes the message.
    MessageOffset = 2;
    for (;;) {
      // Cleared before every read: bytes a failed read left must not pass for this block's.
      ZeroMem(Block, sizeof(Block));
      Length = SSIF_BLOCK_SIZE;
      Status = SsifTimedExecute(Private, Smbus, Address, SSIF_CMD_READ_MIDDLE, EfiSmbusReadBlock, &Length, Block);
      if (Private->ElapsedTime > Private->Timeout) {
        return EFI_TIMEOUT;
      }
      if (!EFI_ERROR(Status) && (Length > SSIF_BLOCK_SIZE)) {
        return EFI_BUFFER_TOO_SMALL;
      }
      // A failed read, or a block without even its block number, is read again.
      if (EFI_ERROR(Status) || (Length == 0)) {
        continue;
      }
      DEBUG((DEBUG_INFO, "Get Response Data!\n"));
      SsifPrintBytes(Block, Length);
      UINT8 BlockNumber = Block[0];
      // Reassembly is bounded by the response buffer: a block that does not fit ends the read.
      if (Total + (Length - 1) > IPMI_RESPONSE_BUFFER_SIZE) {
        return EFI_BUFFER_TOO_SMALL;
      }
      CopyMem(&Private->ResponseBuffer[Total], &Block[1], Length - 1);
      Total += Length - 1;
      if (BlockNumber == SSIF_END_BLOCK_NUMBER) {
        break;
      }
    }
  }

  BodyLength = Total - 2 - MessageOffset;
  DEBUG((DEBUG_INFO, "[IpmiInterfaceSsif] DataLength %d TotalLength %d\n", *ResponseDataSize, (UINT32)BodyLength));

  ResponseHeader[0] = Private->ResponseBuffer[MessageOffset];
  ResponseHeader[1] = Private->ResponseBuffer[MessageOffset + 1];
  *CompletionCode = Private->ResponseBuffer[MessageOffset + 2];
  if (BodyLength != 0) {
    // Overlapping move to the start of the same buffer.
    CopyMem(Destination, &Private->ResponseBuffer[MessageOffset + 2], BodyLength);
  }
  *ResponseDataSize = (UINT8)BodyLength;
  return Status;
}

EFI_STATUS EFIAPI SsifExecuteIpmiCmd(IPMI_INTERFACE_PROTOCOL *This, UINT16 NetFnLunCmd, UINT8 *RequestData,
                                     UINT8 RequestDataSize, UINT8 *ResponseData, UINT8 *ResponseDataSize,
                                     UINT16 *ErrorStatus) {
  IPMI_INTERFACE_PRIVATE *Private;
  EFI_SMBUS_HC_PROTOCOL *Smbus;
  EFI_SMBUS_DEVICE_ADDRESS Address;
  UINT8 Block[SSIF_BLOCK_SIZE];
  UINT8 ResponseHeader[2];
  UINT8 CompletionCode;
  UINT8 Capacity;
  UINT8 Sent;
  EFI_STATUS Status;

  DEBUG((DEBUG_VERBOSE, "\n[IpmiInterfacePei] SsifExecuteIpmiCmd Start:\n"));

  if ((This == NULL) || (ResponseData == NULL) || (ResponseDataSize == NULL) ||
      ((RequestData == NULL) && (RequestDataSize != 0))) {
    Status = EFI_INVALID_PARAMETER;
    DEBUG((DEBUG_VERBOSE, "[IpmiInterfacePei] SsifExecuteIpmiCmd End. Status: %r\n", Status));
    return Status;
  }
  if (ErrorStatus != NULL) {
    *ErrorStatus = 0;
  }

  Private = IPMI_INTERFACE_PRIVATE_FROM_THIS(This);
  ZeroMem(&Address, sizeof(Address));
  Address.SmbusDeviceAddress = FixedPcdGet(SsifAddress) >> 1;

  Smbus = Private->SmbusProtocol;
  if (Smbus == NULL) {
    Status = EFI_UNSUPPORTED;
    DEBUG((DEBUG_VERBOSE, "[IpmiInterfacePei] SsifExecuteIpmiCmd End. Status: %r\n", Status));
    return Status;
  }

  ResponseHeader[0] = 0;
  ResponseHeader[1] = 0;
  CompletionCode = 0;
  Status = EFI_DEVICE_ERROR;
  for (UINTN Attempt = 0; Attempt <= Private->RetryCount; Attempt++) {
    Private->ElapsedTime = 0;

    if ((UINTN)RequestDataSize + 2 <= SSIF_BLOCK_SIZE) {
      // Single part: header and data in one untimed transaction.
      UINTN Length = (UINTN)RequestDataSize + 2;
      ZeroMem(Block, sizeof(Block));
      Block[0] = (UINT8)NetFnLunCmd;
      Block[1] = (UINT8)(NetFnLunCmd >> 8);
      if (RequestDataSize != 0) {
        CopyMem(&Block[2], RequestData, RequestDataSize);
      }
      DEBUG((DEBUG_INFO, "[IpmiInterfaceSsif] Write Data!\n"));
      SsifPrintBytes(Block, Length);
      Status = Smbus->Execute(Smbus, Address, SSIF_CMD_SINGLE_PART_WRITE, EfiSmbusWriteBlock,
                              FixedPcdGet(SsifPecCheck), &Length, Block);
    } else {
      Sent = RequestDataSize;
      Status = SsifWriteMultiPart(Private, Smbus, Address, NetFnLunCmd, &Sent, RequestData);
    }
    DEBUG((DEBUG_INFO, "[IpmiInterfaceSsif] Write Data Status %r!\n", Status));

    if (EFI_ERROR(Status)) {
      if ((Status == EFI_DEVICE_ERROR) || (Status == EFI_CRC_ERROR)) {
        continue;
      }
      break;
    }

    Capacity = *ResponseDataSize;
    Status = SsifReadResponse(Private, Smbus, Address, ResponseHeader, &CompletionCode, ResponseDataSize,
                              Private->ResponseBuffer);
    if (DebugCodeEnabled()) {
      IpmiDumpMessage(FALSE, ResponseHeader, Private->ResponseBuffer, *ResponseDataSize, Status);
    }
    if (EFI_ERROR(Status)) {
      // SsifReadResponse writes the count only when it succeeds: the caller's capacity stays.
      break;
    }
    Status = IpmiApplyCapacityRule(Private->ResponseBuffer, *ResponseDataSize, Capacity, ResponseData,
                                   ResponseDataSize);
    break;
  }

  if (!EFI_ERROR(Status)) {
    Status = IpmiApplyCompletionAndNetFnRules((UINT8)NetFnLunCmd, ResponseHeader[0], CompletionCode, ResponseData,
                                              ResponseDataSize);
  }
  DEBUG((DEBUG_VERBOSE, "[IpmiInterfacePei] SsifExecuteIpmiCmd End. Status: %r\n", Status));
  return Status;
}

static UINT32 EFIAPI SsifGetInterfaceType(IPMI_INTERFACE_PROTOCOL *This) {
  (VOID) This;
  return IPMI_INTERFACE_TYPE_SSIF;
}

static EFI_STATUS EFIAPI SsifGetInterfaceName(IPMI_INTERFACE_PROTOCOL *This, UINT16 Size, CHAR16 *Name) {
  (VOID) This;
  return IpmiCopyInterfaceName(mSsifInterfaceName, Size, Name);
}

// SSIF has no attention flag to read: system software always asks.
static BOOLEAN EFIAPI SsifCheckSmsAttention(IPMI_INTERFACE_PRIVATE *Private) {
  (VOID) Private;
  return TRUE;
}

VOID BindSsifTransport(IPMI_INTERFACE_PRIVATE *Private) {
  Private->Protocol.ExecuteIpmiCmd = SsifExecuteIpmiCmd;
  Private->Protocol.GetIpmiInterfaceType = SsifGetInterfaceType;
  Private->Protocol.GetIpmiInterfaceName = SsifGetInterfaceName;
  Private->CheckSmsAttention = SsifCheckSmsAttention;
}
