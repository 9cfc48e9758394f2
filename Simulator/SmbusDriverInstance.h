// Another SMBus driver's EFI_SMBUS_HC_PROTOCOL over the platform's bus: its transactions
// are the host controller's (its log, its fault rules). A driver instance that has
// been uninstalled is gone: a call through its old protocol pointer reaches nothing
// and fails with EFI_DEVICE_ERROR.
#pragma once

#include "Platform/SmbusHcProtocolProvider.h"
#include "Platform/SmbusHostController.h"

namespace host {

class SmbusDriverInstance : public SmbusHcProtocolProvider {
 public:
  explicit SmbusDriverInstance(SmbusHostController &Bus) : Bus_(Bus) {}

  EFI_STATUS Execute(EFI_SMBUS_DEVICE_ADDRESS SlaveAddress, EFI_SMBUS_DEVICE_COMMAND Command,
                     EFI_SMBUS_OPERATION Operation, BOOLEAN PecCheck, UINTN *Length, void *Buffer) override {
    if (Gone) {
      return EFI_DEVICE_ERROR;
    }
    return Bus_.Execute(SlaveAddress, Command, Operation, PecCheck, Length, Buffer);
  }

  bool Gone = false;

 private:
  SmbusHostController &Bus_;
};

}  // namespace host
