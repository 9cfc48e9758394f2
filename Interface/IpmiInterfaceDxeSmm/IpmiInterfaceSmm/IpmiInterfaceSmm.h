// The SMM driver's entry, its hand-over lookup, the HECI notification and the OEM
// hook called once the protocol is published.
#pragma once

#include "IpmiInterface.h"

// Seconds that one failed identification try counts for during the warm-up.
#define IPMI_SMM_WARMUP_STEP 5

EFI_STATUS EFIAPI IpmiInterfaceSmmEntryPoint(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
// The data of the first gIpmiHobGuid HOB. EFI_UNSUPPORTED without a HOB list,
// EFI_NOT_FOUND without the HOB, EFI_BAD_BUFFER_SIZE when the HOB is too short to
// hold the hand-over record.
EFI_STATUS GetIpmiHobData(IPMI_HOB_DATA **IpmiData);
EFI_STATUS EFIAPI IpmiHeciProtocolNotify(CONST EFI_GUID *Protocol, VOID *Interface, EFI_HANDLE Handle);
// OEM hook; its result is ignored. The default does nothing and returns EFI_UNSUPPORTED.
EFI_STATUS EFIAPI OemIpmiInterfaceInstalled(IPMI_INTERFACE_PROTOCOL *This);
