// The chipset GPIO library with one pad: the BMC-ready pad the build-time values name,
// reading 0 (the BMC says it is ready). Any other pad is not found.
#include "Library/GpioLib.h"
#include "Library/PcdLib.h"

#include "Backend.h"

namespace {
// Whatever the firmware left; the driver saves it, sets its own and puts it back.
GPIO_CONFIG gReadyPadConfig = {0, 0};

EFI_STATUS CheckAccess(GPIO_PAD Pad, const VOID *Data) {
  if (Data == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  return Pad == FixedPcdGet(BmcReadyGpioPad) ? EFI_SUCCESS : EFI_NOT_FOUND;
}
}  // namespace

extern "C" {

EFI_STATUS EFIAPI GpioGetPadConfig(GPIO_PAD GpioPad, GPIO_CONFIG *GpioData) {
  EFI_STATUS Status = CheckAccess(GpioPad, GpioData);
  if (Status == EFI_SUCCESS) {
    *GpioData = gReadyPadConfig;
  }
  return Status;
}

EFI_STATUS EFIAPI GpioSetPadConfig(GPIO_PAD GpioPad, GPIO_CONFIG *GpioData) {
  EFI_STATUS Status = CheckAccess(GpioPad, GpioData);
  if (Status == EFI_SUCCESS) {
    gReadyPadConfig = *GpioData;
  }
  return Status;
}

EFI_STATUS EFIAPI GpioGetInputValue(GPIO_PAD GpioPad, UINT32 *InputVal) {
  EFI_STATUS Status = CheckAccess(GpioPad, InputVal);
  if (Status == EFI_SUCCESS) {
    *InputVal = 0;
  }
  return Status;
}

}  // extern "C"
