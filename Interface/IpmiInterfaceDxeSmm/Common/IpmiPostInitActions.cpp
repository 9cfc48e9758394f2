// The actions after a bring-up that this driver did itself: the SEL clock and RTC
// synchronisation and, when the platform asks for it, Set ACPI Power State; and the
// command routine through which library code reaches the BMC.
#include "IpmiPostInitActions.h"
#include "Library/IpmiSyncSelTimeLib/IpmiSyncSelTimeLib.h"
#include "Library/PcdLib.h"
#include "Library/ServiceTables.h"

IPMI_INTERFACE_PROTOCOL *mIpmiInterface = NULL;

VOID IpmiLibUseInterface(IPMI_INTERFACE_PROTOCOL *Protocol) { mIpmiInterface = Protocol; }

VOID IpmiPostInitActions(VOID) {
  UINT8 CompletionCode = 0;

  // Neither result matters to start-up; one failing does not stop the other.
  IpmiSyncSelTimeLib(0);
  if ((LibPcdGetEx8(&gIpmiPcdTokenSpaceGuid, PCD_IPMI_SET_ACPI_POWER_STATE_TOKEN) & ACPI_POWER_STATE_PCD_SEND) !=
      0) {
    IpmiLibSetAcpiPowerState(0, FALSE, &CompletionCode);
  }
}

EFI_STATUS IpmiLibSetAcpiPowerState(UINT8, BOOLEAN UseHeci, UINT8 *CompletionCode) {
  UINT8 Request[2];
  UINT8 Response[1];
  UINT8 ResponseSize = sizeof(Response);

  if (CompletionCode == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  Request[0] = ACPI_POWER_STATE_SYSTEM_S0;
  Request[1] = ACPI_POWER_STATE_DEVICE_NO_CHANGE;
  // A request that never reached the BMC leaves no stale byte behind.
  Response[0] = 0;
  EFI_STATUS Status = IpmiLibSendCommand(ACPI_POWER_STATE_NETFN, ACPI_POWER_STATE_COMMAND, Request, sizeof(Request),
                                         Response, &ResponseSize, UseHeci);
  *CompletionCode = Response[0];
  return Status;
}

EFI_STATUS IpmiLibSendCommand(UINT8 NetFn, UINT8 Command, UINT8 *RequestData, UINT8 RequestDataSize,
                              UINT8 *ResponseData, UINT8 *ResponseDataSize, BOOLEAN UseHeci) {
  if (mIpmiInterface == NULL) {
    IPMI_INTERFACE_PROTOCOL *Found = NULL;
    if (gSmst == NULL) {
      return EFI_NOT_FOUND;
    }
    EFI_STATUS Status = gSmst->SmmLocateProtocol(&gIpmiInterfaceProtocolGuid, NULL, (VOID **)&Found);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    if (Found == NULL) {
      return EFI_NOT_FOUND;
    }
    mIpmiInterface = Found;
  }

  // The LUN is always 0.
  UINT16 NetFnLunCmd = (UINT16)(Command * 256 + ((NetFn * 4) & 0xFC));
  IPMI_EXECUTE_IPMI_CMD Execute = UseHeci ? mIpmiInterface->HeciExecuteIpmiCmd : mIpmiInterface->ExecuteIpmiCmd;
  if (Execute == NULL) {
    return EFI_UNSUPPORTED;
  }
  return Execute(mIpmiInterface, NetFnLunCmd, RequestData, RequestDataSize, ResponseData, ResponseDataSize, NULL);
}
