// The timer library: the time-stamp counter as performance counter.
#pragma once

#include "Uefi/UefiSpec.h"

UINT64 EFIAPI GetPerformanceCounter(VOID);
UINT64 EFIAPI GetTimeInNanoSecond(UINT64 Ticks);
UINTN EFIAPI MicroSecondDelay(UINTN MicroSeconds);
// The counter's frequency in Hz, as settled at load.
UINT64 EFIAPI GetTscFrequency(VOID);

EFI_STATUS EFIAPI TscTimerLibConstructor(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);

// {DBA6A7E3-BB57-4BE7-8AF8-D578DB7E5687}
#define TSC_FREQUENCY_TABLE_GUID \
  { 0xdba6a7e3, 0xbb57, 0x4be7, { 0x8a, 0xf8, 0xd5, 0x78, 0xdb, 0x7e, 0x56, 0x87 } }
extern EFI_GUID gTscFrequencyGuid;
