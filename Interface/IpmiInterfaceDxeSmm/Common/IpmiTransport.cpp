// The rules every transport applies: the wait under the attempt's time budget, the
// capacity rule, the completion-code rule, the NetFn check, the name getter and the
// traffic dump.
#include "IpmiInterfaceCommon.h"
#include "Library/BaseMemoryLib.h"
#include "Library/DebugLib.h"
#include "Library/IoLib.h"
#include "Library/TimerLib.h"

EFI_STATUS IpmiWaitForRegister(IPMI_INTERFACE_PRIVATE *Private, UINT16 Port, UINT8 Mask, UINT8 Value) {
  UINT64 Previous = GetPerformanceCounter();

  for (;;) {
    // Once the budget is spent, every later wait of the attempt fails untouched.
    if (Private->ElapsedTime >= Private->Timeout) {
      return EFI_TIMEOUT;
    }
    if ((IoRead8(Port) & Mask) == Value) {
      return EFI_SUCCESS;
    }
    UINT64 Now = GetPerformanceCounter();
    Private->ElapsedTime += GetTimeInNanoSecond(Now - Previous);
    Previous = Now;
  }
}

EFI_STATUS IpmiApplyCapacityRule(CONST UINT8 *Body, UINT8 ReceivedLength, UINT8 Capacity, UINT8 *ResponseData,
                                 UINT8 *ResponseDataSize) {
  *ResponseDataSize = ReceivedLength;
  if (Capacity < ReceivedLength) {
    return EFI_BUFFER_TOO_SMALL;
  }
  CopyMem(ResponseData, Body, ReceivedLength);
  return EFI_SUCCESS;
}

EFI_STATUS IpmiApplyCompletionAndNetFnRules(UINT8 RequestNetFnLun, UINT8 ResponseNetFnLun, UINT8 CompletionCode,
                                            UINT8 *ResponseData, UINT8 *ResponseDataSize) {
  if (CompletionCode != 0) {
    ResponseData[0] = CompletionCode;
    *ResponseDataSize = 1;
    return EFI_LOAD_ERROR;
  }
  // The response NetFn is the request NetFn with bit 0 set; LUN and command are not compared.
  if ((ResponseNetFnLun & 0xFC) != ((RequestNetFnLun & 0xFC) | 0x04)) {
    return EFI_NO_MAPPING;
  }
  return EFI_SUCCESS;
}

EFI_STATUS IpmiCopyInterfaceName(CONST CHAR16 *InterfaceName, UINT16 Size, CHAR16 *Name) {
  UINT16 Length = 0;

  while (InterfaceName[Length] != 0) {
    Length++;
  }
  if ((Name == NULL) || (Size < Length + 1)) {
    return EFI_INVALID_PARAMETER;
  }
  for (UINT16 Index = 0; Index <= Length; Index++) {
    Name[Index] = InterfaceName[Index];
  }
  return EFI_SUCCESS;
}

BOOLEAN IpmiDumpsShown(VOID) {
  // The same tests DEBUG and DebugPrint make, in their order, once.
  return DebugPrintEnabled() && DebugPrintLevelEnabled(DEBUG_INFO) && (GetDebugPrintErrorLevel() & DEBUG_INFO) != 0;
}

VOID IpmiDumpMessage(BOOLEAN IsRequest, CONST UINT8 *Header, CONST UINT8 *Data, UINT8 DataSize, EFI_STATUS Status) {
  if (!IpmiDumpsShown()) {
    return;
  }
  if (IsRequest) {
    DEBUG((DEBUG_INFO, "  Request (%02x, %02x)\n", Header[0], Header[1]));
  } else {
    DEBUG((DEBUG_INFO, "  Response (%02x, %02x)\n", Header[0], Header[1]));
  }
  DEBUG((DEBUG_INFO, "    Status          : %r\n", Status));
  DEBUG((DEBUG_INFO, "    Network Function: %02x\n", Header[0] >> 2));
  DEBUG((DEBUG_INFO, "    LUN             : %02x\n", Header[0] & 3));
  DEBUG((DEBUG_INFO, "    Command         : %02x\n", Header[1]));
  DEBUG((DEBUG_INFO, "    Data Size       : %02x\n", DataSize));
  DEBUG((DEBUG_INFO, "    Data            : "));
  if (Data != NULL) {
    for (UINTN Index = 0; Index < DataSize; Index++) {
      // Continuation lines align under the first byte.
      if ((Index != 0) && ((Index % 16) == 0)) {
        DEBUG((DEBUG_INFO, "\n                      "));
      }
      DEBUG((DEBUG_INFO, "%02x ", Data[Index]));
    }
  }
  DEBUG((DEBUG_INFO, "\n"));
}
