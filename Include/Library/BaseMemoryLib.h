// Memory copy, fill and compare of the firmware base library.
#pragma once

#include "Uefi/UefiBaseType.h"

extern "C" {
VOID *EFIAPI CopyMem(VOID *DestinationBuffer, CONST VOID *SourceBuffer, UINTN Length);
VOID *EFIAPI SetMem(VOID *Buffer, UINTN Length, UINT8 Value);
VOID *EFIAPI ZeroMem(VOID *Buffer, UINTN Length);
INTN EFIAPI CompareMem(CONST VOID *DestinationBuffer, CONST VOID *SourceBuffer, UINTN Length);
BOOLEAN EFIAPI CompareGuid(CONST GUID *Guid1, CONST GUID *Guid2);
}
