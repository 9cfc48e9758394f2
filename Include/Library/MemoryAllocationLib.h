// Pool allocation of the firmware base library. In this driver's SMM build it
// allocates from SMRAM through the SMM services table (EfiRuntimeServicesData).
#pragma once

#include "Uefi/UefiBaseType.h"

extern "C" {
VOID *EFIAPI AllocatePool(UINTN AllocationSize);
VOID *EFIAPI AllocateZeroPool(UINTN AllocationSize);
VOID *EFIAPI AllocateCopyPool(UINTN AllocationSize, CONST VOID *Buffer);
VOID EFIAPI FreePool(VOID *Buffer);
}
