// The C GPIO library functions, dispatched to the attached pad controller.
#include "Platform/GpioLibrary.h"

#include "Platform/HostPlatform.h"

namespace host {
namespace {
GpioController *gController = nullptr;

// A pad access is something the driver looked at: it ends a spin of a warping clock.
void NotePadAccess() {
  if (HostPlatform *Platform = HostPlatform::CurrentOrNull()) {
    Platform->Clock.NoteActivity();
  }
}
}  // namespace

void AttachGpioController(GpioController *Controller) { gController = Controller; }
GpioController *CurrentGpioController() { return gController; }

}  // namespace host

extern "C" {

EFI_STATUS EFIAPI GpioGetPadConfig(GPIO_PAD GpioPad, GPIO_CONFIG *GpioData) {
  if (GpioData == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  host::NotePadAccess();
  if (host::gController == nullptr) {
    return EFI_UNSUPPORTED;
  }
  return host::gController->GetPadConfig(GpioPad, GpioData);
}

EFI_STATUS EFIAPI GpioSetPadConfig(GPIO_PAD GpioPad, GPIO_CONFIG *GpioData) {
  if (GpioData == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  host::NotePadAccess();
  if (host::gController == nullptr) {
    return EFI_UNSUPPORTED;
  }
  return host::gController->SetPadConfig(GpioPad, *GpioData);
}

EFI_STATUS EFIAPI GpioGetInputValue(GPIO_PAD GpioPad, UINT32 *InputVal) {
  if (InputVal == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  host::NotePadAccess();
  if (host::gController == nullptr) {
    return EFI_UNSUPPORTED;
  }
  return host::gController->GetInputValue(GpioPad, InputVal);
}

}  // extern "C"
