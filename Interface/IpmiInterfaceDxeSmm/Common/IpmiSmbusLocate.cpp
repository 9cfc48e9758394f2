// The SMBus host-controller protocol that SSIF traffic needs, located at start-up or
// stored by a notification when the SMBus driver arrives later.
#include "IpmiSmbusLocate.h"
#include "Library/BaseMemoryLib.h"
#include "Library/DebugLib.h"
#include "Library/PcdLib.h"
#include "Library/ServiceTables.h"

// The pending notification, kept so that a failed start-up can cancel it.
static VOID *mSmbusRegistration = NULL;

EFI_STATUS IpmiLocateSmbusProtocol(IPMI_INTERFACE_PRIVATE *Private) {
  EFI_STATUS Status;

  mSmbusRegistration = NULL;
  if (gSmst == NULL) {
    return EFI_UNSUPPORTED;
  }
  Status = gSmst->SmmLocateProtocol(&gEfiSmbusHcProtocolGuid, NULL, (VOID **)&Private->SmbusProtocol);
  DEBUG((DEBUG_INFO, "[IpmiInterfaceSsif] Locate SMBus host controller %r\n", Status));
  if (!EFI_ERROR(Status)) {
    return EFI_SUCCESS;
  }
  Private->SmbusProtocol = NULL;

  Status = gSmst->SmmRegisterProtocolNotify(&gEfiSmbusHcProtocolGuid, IpmiSmbusProtocolNotify, &mSmbusRegistration);
  DEBUG((DEBUG_INFO, "[IpmiInterfaceSsif] Register SMBus host controller notification %r\n", Status));
  if (EFI_ERROR(Status)) {
    mSmbusRegistration = NULL;
    return Status;
  }
  return EFI_NOT_FOUND;
}

EFI_STATUS EFIAPI IpmiCheckSmbusReadyOnTheBus(IPMI_INTERFACE_PRIVATE *Private) {
  EFI_SMBUS_DEVICE_ADDRESS Address;

  if (Private->SmbusProtocol == NULL) {
    return EFI_NOT_READY;
  }
  ZeroMem(&Address, sizeof(Address));
  Address.SmbusDeviceAddress = FixedPcdGet(SsifAddress) >> 1;
  // A quick read carries no data: only the address phase, which the BMC acknowledges.
  return Private->SmbusProtocol->Execute(Private->SmbusProtocol, Address, 0, EfiSmbusQuickRead, FALSE, NULL, NULL);
}

VOID IpmiCancelSmbusNotify(VOID) {
  if (mSmbusRegistration == NULL || gSmst == NULL) {
    return;
  }
  // A NULL function cancels the registration.
  gSmst->SmmRegisterProtocolNotify(&gEfiSmbusHcProtocolGuid, NULL, &mSmbusRegistration);
  mSmbusRegistration = NULL;
}

EFI_STATUS EFIAPI IpmiSmbusProtocolNotify(CONST EFI_GUID *Protocol, VOID *Interface, EFI_HANDLE Handle) {
  IPMI_INTERFACE_PROTOCOL *This;
  IPMI_INTERFACE_PRIVATE *Private;
  EFI_SMBUS_HC_PROTOCOL *Smbus;
  EFI_STATUS Status;

  (VOID) Protocol;
  (VOID) Interface;
  (VOID) Handle;

  Status = gSmst->SmmLocateProtocol(&gIpmiInterfaceProtocolGuid, NULL, (VOID **)&This);
  if (EFI_ERROR(Status)) {
    return EFI_SUCCESS;
  }
  Private = IPMI_INTERFACE_PRIVATE_FROM_THIS(This);
  // The database's first instance now: the bound controller while it is still
  // installed, another one once it was uninstalled (keeping it would leave the record
  // pointing at a protocol that is gone).
  Status = gSmst->SmmLocateProtocol(&gEfiSmbusHcProtocolGuid, NULL, (VOID **)&Smbus);
  DEBUG((DEBUG_INFO, "[IpmiInterfaceSsif] SMBus host controller installed %r\n", Status));
  Private->SmbusProtocol = EFI_ERROR(Status) ? NULL : Smbus;
  return EFI_SUCCESS;
}
