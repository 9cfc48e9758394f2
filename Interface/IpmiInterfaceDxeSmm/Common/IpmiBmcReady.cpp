// Trying one interface entry: SIO programming and transport binding, the warm-up wait
// on the BMC-ready pad and on Get Device ID, the BMC's identity, the POST error when
// the BMC never answers.
#include "IpmiInterfaceCommon.h"

#include "IpmiBmcReady.h"
#include "Library/BaseMemoryLib.h"
#include "Library/DebugLib.h"
#include "Library/GpioLib.h"
#include "Library/PcdLib.h"
#include "Library/PostErrorRecord/PostErrorRecord.h"
#include "Library/TimerLib.h"

// Pad configuration for the read: pad mode GPIO, host-owned, input without inversion;
// every other field 0 (unchanged by the library).
#define IPMI_GPIO_READ_CONFIG_DW0 0x2F1

// Generic fallback that programs nothing. It is reached when OemIpmiProgramSio returns
// EFI_UNSUPPORTED, and its own status is only logged.
EFI_STATUS EFIAPI IpmiProgramSio(UINT16, UINT16) { return EFI_UNSUPPORTED; }

// Prepares Private for one interface entry. The SIO status never stops it: a transport is bound
// even when programming failed, and InitIpmiInterface then learns from the request whether the
// interface works.
VOID IpmiInitDetectInterfaceAddress(IPMI_INTERFACE_ENTRY *Entry, IPMI_INTERFACE_PRIVATE *Private) {
  EFI_STATUS Status;

  Status = OemIpmiProgramSio(Entry->BaseAddress, Entry->AddressOffset);
  DEBUG((DEBUG_INFO, "[IpmiInterfaceCommon] OemIpmiProgramSio %r.\n", Status));
  // Only EFI_UNSUPPORTED means that the OEM hook left the work undone; after any other status,
  // even an error, the fallback stays out.
  if (Status == EFI_UNSUPPORTED) {
    Status = IpmiProgramSio(Entry->BaseAddress, Entry->AddressOffset);
    DEBUG((DEBUG_INFO, "[IpmiInterfaceCommon] IPMI Program SIO %r.\n", Status));
  }

  // The bind functions receive nothing but Private, so the address, offset and attribute are
  // stored before the switch.
  Private->BaseAddress = Entry->BaseAddress;
  Private->AddressOffset = Entry->AddressOffset;
  Private->InterfaceAttribute = Entry->InterfaceAttribute;
  DEBUG((DEBUG_INFO, "[IpmiInterfaceCommon] IpmiInitDetectInterfaceAddress Type %d BaseAddress %x AddressOffset %d\n",
         Entry->InterfaceType, Entry->BaseAddress, Entry->AddressOffset));

  switch (Entry->InterfaceType) {
    case IPMI_INTERFACE_TYPE_SMIC:
      BindSmicTransport(Private);
      break;
    case IPMI_INTERFACE_TYPE_BT:
      BindBtTransport(Private);
      break;
    case IPMI_INTERFACE_TYPE_SSIF:
      BindSsifTransport(Private);
      break;
    // KCS is also the choice for any type value not listed above.
    default:
      BindKcsTransport(Private);
      break;
  }
}

// Borrows the pad for one read: saves its configuration, switches it to input, samples it and
// writes the saved words back. The library's statuses are dropped, so the caller must preset
// *Value to what a failed read should mean.
VOID IpmiReadGpio(UINT32 Pad, UINT32 *Value) {
  GPIO_CONFIG ReadConfig;
  GPIO_CONFIG SavedConfig;

  ZeroMem(&ReadConfig, sizeof(ReadConfig));
  ZeroMem(&SavedConfig, sizeof(SavedConfig));
  // 0x2F1 splits into pad mode 0x11 (bits 4..0), ownership 3 (bits 6..5) and direction 5 (bits
  // 12..7).
  ReadConfig.Dw0 = IPMI_GPIO_READ_CONFIG_DW0;
  ReadConfig.Dw1 = 0;

  GpioGetPadConfig(Pad, &SavedConfig);
  GpioSetPadConfig(Pad, &ReadConfig);
  GpioGetInputValue(Pad, Value);
  // The pad ends as it was.
  GpioSetPadConfig(Pad, &SavedConfig);
  DEBUG((DEBUG_INFO, "[IpmiInterfaceCommon] Ipmi read GPIO %x data %x\n", Pad, *Value));
}

// The pad is active low: 0 means the BMC is ready, and any other value means it is not.
BOOLEAN IsBmcGpioReady(VOID) {
  UINT32 Value;

  // A pad that cannot be read keeps the not-ready value.
  Value = 1;
  IpmiReadGpio(FixedPcdGet(BmcReadyGpioPad), &Value);
  return Value == 0;
}

// Waits until the failed request's time budget is used up, so that every failed try
// lasts about one budget.
static VOID IpmiWaitOutTimeBudget(IPMI_INTERFACE_PRIVATE *Private) {
  UINT64 Previous;
  UINT64 Now;

  Previous = GetPerformanceCounter();
  // Both fields are in nanoseconds. With a Timeout of 5 s and 2 s already spent by the request,
  // this spins for about 3 s more; if the budget is already gone, it returns at once.
  while (Private->Timeout > Private->ElapsedTime) {
    Now = GetPerformanceCounter();
    // Adds only the time since the last pass; moving Previous forward keeps an interval from being
    // counted twice.
    Private->ElapsedTime += GetTimeInNanoSecond(Now - Previous);
    Previous = Now;
  }
}

// Sends Get Device ID once and sorts the outcome for the retry loop in InitIpmiInterface.
// EFI_TIMEOUT and EFI_NOT_FOUND mean "try again", and other errors end the bring-up. Reply must
// have room for IPMI_GET_DEVICE_ID_REPLY_SIZE bytes.
EFI_STATUS IpmiGetBmcDeviceId(IPMI_INTERFACE_PROTOCOL *This, UINT8 *Valid, UINT8 *Reply, UINT8 *ReplySize) {
  IPMI_INTERFACE_PRIVATE *Private;
  EFI_STATUS Status;
  UINT8 Size;

  *ReplySize = 0;
  // With the request disabled by the PCD, neither *Valid nor Reply is written, so callers must
  // have set them beforehand.
  if (LibPcdGetEx8(&gIpmiPcdTokenSpaceGuid, PCD_IPMI_GET_DEVICE_ID_ENABLE_TOKEN) == 0) {
    return EFI_UNSUPPORTED;
  }
  Private = IPMI_INTERFACE_PRIVATE_FROM_THIS(This);

  *Valid = 0;
  Size = IPMI_GET_DEVICE_ID_REPLY_SIZE;
  // The command word 0x0118 carries NetFn/LUN 0x18 in its low byte and command 0x01 in its high
  // byte. Size is the buffer's capacity going in and the reply's length coming out.
  Status = This->ExecuteIpmiCmd(This, IPMI_GET_DEVICE_ID_NETFN_LUN_CMD, NULL, 0, Reply, &Size, NULL);
  if (!EFI_ERROR(Status)) {
    *ReplySize = (Size <= IPMI_GET_DEVICE_ID_REPLY_SIZE) ? Size : IPMI_GET_DEVICE_ID_REPLY_SIZE;
  }
  // A short reply still counts as success but isn't marked valid: 12 bytes give *ReplySize 12,
  // *Valid 0 and, through the last return, EFI_SUCCESS.
  if (!EFI_ERROR(Status) && Size == IPMI_GET_DEVICE_ID_REPLY_SIZE) {
    *Valid = 1;
    DEBUG((DEBUG_INFO, "[IpmiInterfaceCommon] GetBmcInfoDxeSmm %r\n", Status));
    return Status;
  }

  if (Status == EFI_TIMEOUT || Status == EFI_NOT_FOUND) {
    return Status;
  }
  if (Status == EFI_LOAD_ERROR) {
    // On EFI_LOAD_ERROR the completion code is looked up in byte 0. Node busy is a passing state,
    // so it becomes EFI_TIMEOUT and is retried; other codes are final.
    if (Reply[0] == IPMI_COMPLETION_NODE_BUSY) {
      DEBUG((DEBUG_INFO, "[IpmiInterfaceCommon] BMC Node Busy ... Wait ...\n"));
      IpmiWaitOutTimeBudget(Private);
      return EFI_TIMEOUT;
    }
    DEBUG((DEBUG_INFO, "[IpmiInterfaceCommon] GetBmcInfoDxeSmm %r\n", EFI_LOAD_ERROR));
    return EFI_LOAD_ERROR;
  }
  // Transport failures are turned into EFI_TIMEOUT so that the caller retries. Waiting first keeps
  // quick failures from using up the warm-up count in a moment.
  if (Status == EFI_ABORTED || Status == EFI_DEVICE_ERROR) {
    DEBUG((DEBUG_INFO, "[IpmiInterfaceCommon] BMC Status fail ... Wait ...\n"));
    IpmiWaitOutTimeBudget(Private);
    return EFI_TIMEOUT;
  }
  DEBUG((DEBUG_INFO, "[IpmiInterfaceCommon] GetBmcInfoDxeSmm %r\n", Status));
  return Status;
}

// Drops the reply length, so *Valid is the caller's only sign that all 16 bytes arrived.
EFI_STATUS GetBmcInfoDxeSmm(IPMI_INTERFACE_PROTOCOL *This, UINT8 *Valid, UINT8 *Reply) {
  UINT8 ReplySize;

  return IpmiGetBmcDeviceId(This, Valid, Reply, &ReplySize);
}

VOID IpmiUpdateBmcDeviceInfoFromReply(CONST UINT8 *Reply, UINT8 ReplySize, IPMI_INTERFACE_PRIVATE *Private) {
  UINT8 SpecificationVersion;

  if (ReplySize > 3) {
    // Bit 7 of this byte is the device-available flag, not part of the revision: 0x81 yields major
    // revision 1.
    Private->BmcInfo.FirmwareMajorRevision = Reply[3] & 0x7F;
  }
  if (ReplySize > 4) {
    Private->BmcInfo.FirmwareMinorRevision = Reply[4];
  }
  // The auxiliary revision starts at byte 12 and is taken only from a full reply that
  // IpmiGetBmcDeviceId marked valid.
  if (Private->BmcInfo.Valid != 0 && ReplySize >= IPMI_GET_DEVICE_ID_REPLY_SIZE) {
    CopyMem(Private->BmcInfo.AuxFirmwareRevision, &Reply[12], sizeof(Private->BmcInfo.AuxFirmwareRevision));
  }
  if (ReplySize > 5) {
    SpecificationVersion = Reply[5];
    // The reply holds the version in BCD with the major digit in the low nibble. Swapping the
    // nibbles turns 0x02 into 0x20 for IPMI 2.0 and 0x51 into 0x15 for 1.5.
    Private->IpmiVersion = (UINT8)((SpecificationVersion << 4) | (SpecificationVersion >> 4));
    DEBUG((DEBUG_INFO, "[IpmiInterfaceCommon] IpmiVersion %02x SpecificationVersion %02x\n", Private->IpmiVersion,
           SpecificationVersion));
  }
  Private->BmcIdentified = 1;
}

// Assumes a full 16-byte Reply; when the length is uncertain, IpmiUpdateBmcDeviceInfoFromReply has
// to be called with the real count.
VOID UpdateBmcDeviceInfo(CONST UINT8 *Reply, IPMI_INTERFACE_PRIVATE *Private) {
  IpmiUpdateBmcDeviceInfoFromReply(Reply, IPMI_GET_DEVICE_ID_REPLY_SIZE, Private);
}

// Binds the entry's transport, then repeats pad check and Get Device ID until the BMC answers, a
// final error occurs or the warm-up count runs out. The outcome is kept in Entry->InterfaceStatus,
// and an exhausted warm-up is also noted in IpmiData->BmcStatus.
EFI_STATUS InitIpmiInterface(IPMI_HOB_DATA *IpmiData, IPMI_INTERFACE_ENTRY *Entry, UINT8 WarmupStep,
                             IPMI_INTERFACE_PRIVATE *Private) {
  EFI_STATUS Status;
  UINT8 Reply[IPMI_GET_DEVICE_ID_REPLY_SIZE];
  UINT8 ReplySize;
  UINT32 WarmupTime;
  UINT32 WaitedSeconds;

  // The long wait is for an interface not tried before or one that forces it. An entry that
  // already has a result gets the short one, as does skipped BMC access.
  if (IpmiData->SkipBmcAccess == 0 &&
      (Entry->InterfaceStatus == IPMI_INTERFACE_STATUS_NOT_TRIED || Entry->ForceLongWarmup != 0)) {
    WarmupTime = IPMI_LONG_WARMUP_SECONDS;
    DEBUG((DEBUG_INFO, "[IpmiInterfaceCommon] InitIpmiInterface InterfaceStatus %d InterfaceWarmupTime %d\n",
           Entry->InterfaceStatus, WarmupTime));
  } else {
    WarmupTime = IPMI_SHORT_WARMUP_SECONDS;
  }
  DEBUG((DEBUG_INFO, "[IpmiInterfaceCommon] InterfaceWarmupTime %d .\n", WarmupTime));

  IpmiInitDetectInterfaceAddress(Entry, Private);

  ZeroMem(Reply, sizeof(Reply));
  WaitedSeconds = 0;
  for (;;) {
    // Cleared on every pass so that a valid mark from an earlier try can't vouch for this reply.
    Private->BmcInfo.Valid = 0;
    ReplySize = 0;
    // Skipping touches neither pad nor BMC. The passes run without delay until the count is used
    // up, and the entry ends as failed.
    if (IpmiData->SkipBmcAccess != 0) {
      Status = EFI_NOT_FOUND;
    } else if (IsBmcGpioReady()) {
      Status = IpmiGetBmcDeviceId(&Private->Protocol, &Private->BmcInfo.Valid, Reply, &ReplySize);
    } else {
      DEBUG((DEBUG_INFO,
             "[IpmiInterfaceCommon] BMC GPIO not ready Waiting time %d sec, IPMI warm up time %d sec\n",
             WaitedSeconds, WarmupTime));
      MicroSecondDelay(IPMI_GPIO_WAIT_MICROSECONDS);
      WaitedSeconds++;
      // A pad that isn't ready costs one second per pass, and the continue bypasses the WarmupStep
      // charge below. Once the limit is reached, the status becomes EFI_TIMEOUT and the loop ends
      // further down.
      if (WaitedSeconds < WarmupTime) {
        continue;
      }
      Status = EFI_TIMEOUT;
    }

    if (Status == EFI_SUCCESS) {
      IpmiUpdateBmcDeviceInfoFromReply(Reply, ReplySize, Private);
      Entry->InterfaceStatus = IPMI_INTERFACE_STATUS_USABLE;
      return EFI_SUCCESS;
    }
    // Any other status is returned at once, with no POST error recorded and the entry's status
    // unchanged.
    if (Status != EFI_NOT_FOUND && Status != EFI_TIMEOUT) {
      return Status;
    }

    // A zero step would never exhaust the warm-up: a failed try counts at least a second.
    WaitedSeconds += (WarmupStep != 0) ? WarmupStep : 1;
    DEBUG((DEBUG_INFO, "[IpmiInterfacePei] Waiting time %d sec, IPMI warm up time %d sec\n", WaitedSeconds,
           WarmupTime));
    // WaitedSeconds is a charge per try, not measured time: with a step of 6 and a limit of 30,
    // the fifth failed request ends the loop.
    if (WaitedSeconds < WarmupTime) {
      continue;
    }
    break;
  }

  RecordBiosPostError(POST_ERROR_LSB_BMC_NO_RESPONSE, POST_ERROR_MSB_BMC_NO_RESPONSE);
  // The last try decides: a timeout leaves the interface "not ready", while EFI_NOT_FOUND marks it
  // failed.
  if (Status == EFI_TIMEOUT) {
    IpmiData->BmcStatus = IPMI_INTERFACE_STATUS_NOT_READY;
    Entry->InterfaceStatus = IPMI_INTERFACE_STATUS_NOT_READY;
    return EFI_NOT_READY;
  }
  IpmiData->BmcStatus = IPMI_INTERFACE_STATUS_FAILED;
  Entry->InterfaceStatus = IPMI_INTERFACE_STATUS_FAILED;
  return EFI_NOT_FOUND;
}
