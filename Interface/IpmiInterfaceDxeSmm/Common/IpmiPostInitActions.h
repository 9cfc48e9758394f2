// The one-time actions after a bring-up that this driver did itself, and the command
// routine by network function and command number that library code uses.
#pragma once

#include "IpmiInterface.h"

// Set ACPI Power State (NetFn application, command 06h) and PcdIpmiSetAcpiPowerState bit 0.
#define ACPI_POWER_STATE_NETFN 0x06
#define ACPI_POWER_STATE_COMMAND 0x06
#define ACPI_POWER_STATE_PCD_SEND 0x01
#define ACPI_POWER_STATE_SYSTEM_S0 0x80          // set the system state: S0/G0 working
#define ACPI_POWER_STATE_DEVICE_NO_CHANGE 0x7F

// The protocol instance the command routine sends through: NULL until handed over
// or found in the SMM protocol database.
extern IPMI_INTERFACE_PROTOCOL *mIpmiInterface;

// Hands the protocol of the record being brought up to the command routine, so the
// after-initialisation actions reach the BMC before the protocol is published. The
// bring-up calls it before IpmiPostInitActions; NULL forgets the instance again.
VOID IpmiLibUseInterface(IPMI_INTERFACE_PROTOCOL *Protocol);

VOID IpmiPostInitActions(VOID);
EFI_STATUS IpmiLibSetAcpiPowerState(UINT8 Ignored, BOOLEAN UseHeci, UINT8 *CompletionCode);
// ResponseDataSize: in the capacity, out the length received. UseHeci selects slot 10.
EFI_STATUS IpmiLibSendCommand(UINT8 NetFn, UINT8 Command, UINT8 *RequestData, UINT8 RequestDataSize,
                              UINT8 *ResponseData, UINT8 *ResponseDataSize, BOOLEAN UseHeci);
