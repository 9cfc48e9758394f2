// The platform controller hub's GPIO library on the host: the C functions the driver
// calls (Include/Library/GpioLib.h) dispatch to the pad controller attached here.
//
//   host::GpioPads Pads(Clock);            // a model (Simulator/GpioPads.h)
//   host::GpioAttachment Attach(Pads);     // the library reaches it while in scope
//
// With nothing attached every call answers EFI_UNSUPPORTED and writes nothing.
#pragma once

#include "Library/GpioLib.h"

namespace host {

class GpioController {
 public:
  virtual ~GpioController() = default;
  virtual EFI_STATUS GetPadConfig(GPIO_PAD Pad, GPIO_CONFIG *Config) = 0;
  virtual EFI_STATUS SetPadConfig(GPIO_PAD Pad, const GPIO_CONFIG &Config) = 0;
  virtual EFI_STATUS GetInputValue(GPIO_PAD Pad, uint32_t *Value) = 0;
};

// The controller the library reaches; nullptr detaches.
void AttachGpioController(GpioController *Controller);
GpioController *CurrentGpioController();

// Attaches a controller for the lifetime of this object, then restores the previous.
class GpioAttachment {
 public:
  explicit GpioAttachment(GpioController &Controller) : Previous_(CurrentGpioController()) {
    AttachGpioController(&Controller);
  }
  ~GpioAttachment() { AttachGpioController(Previous_); }
  GpioAttachment(const GpioAttachment &) = delete;
  GpioAttachment &operator=(const GpioAttachment &) = delete;

 private:
  GpioController *Previous_;
};

}  // namespace host
