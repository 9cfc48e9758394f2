// EFI_SMBUS_HC_PROTOCOL in front of a host-side SMBus controller: the protocol's
// Execute reaches the controller's Execute; address resolution and host notification
// are not offered (EFI_UNSUPPORTED). Both the simulated controller and the Linux
// adapter stand behind it.
#pragma once

#include "Platform/ProtocolDatabase.h"
#include "Protocol/SmbusHc.h"

namespace host {

class SmbusHcProtocolProvider {
 public:
  SmbusHcProtocolProvider(const SmbusHcProtocolProvider &) = delete;
  SmbusHcProtocolProvider &operator=(const SmbusHcProtocolProvider &) = delete;
  virtual ~SmbusHcProtocolProvider() = default;

  // The protocol instance the driver calls, and its installation in a protocol database.
  EFI_SMBUS_HC_PROTOCOL *Protocol() { return &Instance_.Protocol; }
  EFI_STATUS InstallInto(ProtocolDatabase &Database, EFI_HANDLE *Handle);

  virtual EFI_STATUS Execute(EFI_SMBUS_DEVICE_ADDRESS SlaveAddress, EFI_SMBUS_DEVICE_COMMAND Command,
                             EFI_SMBUS_OPERATION Operation, BOOLEAN PecCheck, UINTN *Length, void *Buffer) = 0;

 protected:
  SmbusHcProtocolProvider();

 private:
  // The protocol comes first, so the driver's This pointer leads back to the provider.
  struct ProtocolInstance {
    EFI_SMBUS_HC_PROTOCOL Protocol;
    SmbusHcProtocolProvider *Self;
  };
  ProtocolInstance Instance_;
  friend struct SmbusHcThunks;
};

}  // namespace host
