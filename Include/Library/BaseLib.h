// Processor instructions and small helpers of the firmware base library.
#pragma once

#include "Uefi/UefiBaseType.h"

extern "C" {
UINT64 EFIAPI AsmReadTsc(VOID);
VOID EFIAPI CpuPause(VOID);
VOID EFIAPI EnableInterrupts(VOID);
VOID EFIAPI DisableInterrupts(VOID);
BOOLEAN EFIAPI GetInterruptState(VOID);
BOOLEAN EFIAPI SaveAndDisableInterrupts(VOID);
BOOLEAN EFIAPI SetInterruptState(BOOLEAN InterruptState);
// CPUID: any of the output pointers may be NULL. Returns Index.
UINT32 EFIAPI AsmCpuid(UINT32 Index, UINT32 *Eax, UINT32 *Ebx, UINT32 *Ecx, UINT32 *Edx);
}
