// Finding the platform's SMBus host-controller protocol for the SSIF transport.
#pragma once

#include "IpmiInterface.h"

// Stores the first SMBus host-controller protocol of the SMM protocol database in
// Private->SmbusProtocol. When there is none yet, registers a notification that
// stores it once it is installed. The entry calls this before interface
// initialisation. Returns EFI_SUCCESS when the protocol was stored, EFI_NOT_FOUND
// when the notification now waits for it, EFI_UNSUPPORTED outside SMM, or the
// registration's failure.
EFI_STATUS IpmiLocateSmbusProtocol(IPMI_INTERFACE_PRIVATE *Private);

// The bus check of a board that sets the build value SsifBusCheck: EFI_NOT_READY
// without an SMBus host controller in the record, else the status of a quick read at
// the SSIF address (EFI_SUCCESS when the BMC acknowledges it).
EFI_STATUS EFIAPI IpmiCheckSmbusReadyOnTheBus(IPMI_INTERFACE_PRIVATE *Private);

// Cancels the notification that IpmiLocateSmbusProtocol registered, if any: an image
// that fails to start is unloaded, and no callback may lead into it afterwards.
VOID IpmiCancelSmbusNotify(VOID);

// The notification: finds the record through the published IPMI interface protocol
// (so a record freed after a failed start-up is never touched) and stores there the
// first SMBus host-controller protocol the database holds now: the bound one stays
// while it is installed, and replaces nothing when another arrives; a bound one that
// was uninstalled is replaced. Always EFI_SUCCESS.
EFI_STATUS EFIAPI IpmiSmbusProtocolNotify(CONST EFI_GUID *Protocol, VOID *Interface, EFI_HANDLE Handle);
