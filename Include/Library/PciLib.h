// PCI configuration access of the firmware base library, by bus/device/function/offset.
#pragma once

#include "Uefi/UefiBaseType.h"

// Packs a location into one number: bus 0, device 31, function 4, register 0x20 give 0xF8000 +
// 0x4000 + 0x20 = 0xFC020. Nothing is masked, so a device above 31 or a function above 7 spills
// into the next field.
#define PCI_LIB_ADDRESS(Bus, Device, Function, Register) \
  ((((UINTN)(Bus)) << 20) | (((UINTN)(Device)) << 15) | (((UINTN)(Function)) << 12) | ((UINTN)(Register)))

extern "C" {
UINT8 EFIAPI PciRead8(UINTN Address);
UINT8 EFIAPI PciWrite8(UINTN Address, UINT8 Value);
UINT8 EFIAPI PciOr8(UINTN Address, UINT8 OrData);
UINT16 EFIAPI PciRead16(UINTN Address);
UINT16 EFIAPI PciWrite16(UINTN Address, UINT16 Value);
UINT32 EFIAPI PciRead32(UINTN Address);
UINT32 EFIAPI PciWrite32(UINTN Address, UINT32 Value);
}
