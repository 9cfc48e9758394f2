// Port I/O of the firmware base library.
#pragma once

#include "Uefi/UefiBaseType.h"

extern "C" {
UINT8 EFIAPI IoRead8(UINTN Port);
UINT8 EFIAPI IoWrite8(UINTN Port, UINT8 Value);
UINT16 EFIAPI IoRead16(UINTN Port);
UINT16 EFIAPI IoWrite16(UINTN Port, UINT16 Value);
UINT32 EFIAPI IoRead32(UINTN Port);
UINT32 EFIAPI IoWrite32(UINTN Port, UINT32 Value);
}
