// The platform controller hub's GPIO library, as far as this driver uses it.
#pragma once

#include "Uefi/UefiBaseType.h"

typedef UINT32 GPIO_PAD;

// Pad configuration record, two 32-bit words in the library's encoding. In word 0,
// bits 4..0 pad mode, 6..5 ownership, 12..7 direction; a field of 0 is left unchanged.
typedef struct {
  UINT32 Dw0;
  UINT32 Dw1;
} GPIO_CONFIG;
static_assert(sizeof(GPIO_CONFIG) == 8);

extern "C" {
EFI_STATUS EFIAPI GpioGetPadConfig(GPIO_PAD GpioPad, GPIO_CONFIG *GpioData);
EFI_STATUS EFIAPI GpioSetPadConfig(GPIO_PAD GpioPad, GPIO_CONFIG *GpioData);
EFI_STATUS EFIAPI GpioGetInputValue(GPIO_PAD GpioPad, UINT32 *InputVal);
}
