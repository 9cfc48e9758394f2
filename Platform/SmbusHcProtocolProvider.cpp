/*
 * Connects a table of plain function pointers to a virtual C++ method: the static functions fill
 * the table, and the one that carries data finds its object through the This pointer it is called
 * with.
 */
#include "Platform/SmbusHcProtocolProvider.h"

#include "Platform/ProtocolGuids.h"

namespace host {

struct SmbusHcThunks {
  static EFI_STATUS EFIAPI Execute(const EFI_SMBUS_HC_PROTOCOL *This, EFI_SMBUS_DEVICE_ADDRESS SlaveAddress,
                                   EFI_SMBUS_DEVICE_COMMAND Command, EFI_SMBUS_OPERATION Operation, BOOLEAN PecCheck,
                                   UINTN *Length, VOID *Buffer) {
    if (This == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    // The cast holds only for the pointer Protocol() returns: a copied table has no Self behind
    // it.
    return reinterpret_cast<const SmbusHcProtocolProvider::ProtocolInstance *>(This)->Self->Execute(
        SlaveAddress, Command, Operation, PecCheck, Length, Buffer);
  }
  static EFI_STATUS EFIAPI ArpDevice(const EFI_SMBUS_HC_PROTOCOL *, BOOLEAN, VOID *, EFI_SMBUS_DEVICE_ADDRESS *) {
    return EFI_UNSUPPORTED;
  }
  static EFI_STATUS EFIAPI GetArpMap(const EFI_SMBUS_HC_PROTOCOL *, UINTN *, VOID **) { return EFI_UNSUPPORTED; }
  static EFI_STATUS EFIAPI Notify(const EFI_SMBUS_HC_PROTOCOL *, EFI_SMBUS_DEVICE_ADDRESS, UINTN, VOID *) {
    return EFI_UNSUPPORTED;
  }
};

SmbusHcProtocolProvider::SmbusHcProtocolProvider() {
  Instance_.Protocol.Execute = SmbusHcThunks::Execute;
  Instance_.Protocol.ArpDevice = SmbusHcThunks::ArpDevice;
  Instance_.Protocol.GetArpMap = SmbusHcThunks::GetArpMap;
  Instance_.Protocol.Notify = SmbusHcThunks::Notify;
  Instance_.Self = this;
}

EFI_STATUS SmbusHcProtocolProvider::InstallInto(ProtocolDatabase &Database, EFI_HANDLE *Handle) {
  // The interface points into this object, so the provider must outlive every caller that may
  // still use it.
  return Database.Install(Handle, kSmbusHcProtocolGuid, Protocol());
}

}  // namespace host
