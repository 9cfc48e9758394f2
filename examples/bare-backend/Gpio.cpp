// The chipset GPIO library with one pad: the BMC-ready pad the build-time values name,
// reading 0 (the BMC says it is ready). Any other pad is not found.
#include "Library/GpioLib.h"
#include "Library/PcdLib.h"

#include "Backend.h"

namespace {
// Whatever the firmware left; the driver saves it, sets its own and puts it back.
GPIO_CONFIG gReadyPadConfig = {0, 0};
}  // namespace

extern "C" {

EFI_STATUS EFIAPI GpioGetPadConfig(GPIO_PAD GpioPad, GPIO_CONFIG *GpioData) {
  if (GpioData == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  if (GpioPad != FixedPcdGet(BmcReadyGpioPad)) {
    return EFI_NOT_FOUND;
  }
  *GpioData = gReadyPadConfig;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI GpioSetPadConfig(GPIO_PAD GpioPad, GPIO_CONFIG *GpioData) {
  if (GpioData == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  if (GpioPad != FixedPcdGet(BmcReadyGpioPad)) {
    return EFI_NOT_FOUND;
  }
  gReadyPadConfig = *GpioData;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI GpioGetInputValue(GPIO_PAD GpioPad, UINT32 *InputVal) {
  if (InputVal == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  if (GpioPad != FixedPcdGet(BmcReadyGpioPad)) {
    return EFI_NOT_FOUND;
  }
  *InputVal = 0;
  return EFI_SUCCESS;
}

}  // extern "C"
