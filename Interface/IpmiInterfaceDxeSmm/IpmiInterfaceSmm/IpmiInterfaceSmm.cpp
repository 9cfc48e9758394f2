// The driver's entry: find the hand-over data, create the context record, bring the
// interface up and only then publish the protocol; with the HECI route built in, bind
// the HECI slots (now or from a notification) and install the ready marker.
#include "IpmiInterfaceSmm.h"

#include "IpmiInterfaceCommon.h"
#include "IpmiSmbusLocate.h"
#include "Library/DebugLib.h"
#include "Library/HobLib.h"
#include "Library/MemoryAllocationLib.h"
#include "Library/PcdLib.h"
#include "Library/ServiceTables.h"

EFI_STATUS GetIpmiHobData(IPMI_HOB_DATA **IpmiData) {
  VOID *HobList;
  VOID *GuidHob;

  HobList = GetHobList();
  if (HobList == NULL) {
    return EFI_UNSUPPORTED;
  }
  GuidHob = GetNextGuidHob(&gIpmiHobGuid, HobList);
  if (GuidHob == NULL) {
    return EFI_NOT_FOUND;
  }
  // The record is read in full below; a HOB that cannot hold it is not used.
  if (((EFI_HOB_GENERIC_HEADER *)GuidHob)->HobLength < sizeof(EFI_HOB_GUID_TYPE) + sizeof(IPMI_HOB_DATA)) {
    DEBUG((DEBUG_ERROR, "[IpmiInterfaceSmm] IpmiData HOB length %d too short %r\n",
           ((EFI_HOB_GENERIC_HEADER *)GuidHob)->HobLength, EFI_BAD_BUFFER_SIZE));
    return EFI_BAD_BUFFER_SIZE;
  }
  *IpmiData = (IPMI_HOB_DATA *)GET_GUID_HOB_DATA(GuidHob);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI IpmiHeciProtocolNotify(CONST EFI_GUID *, VOID *, EFI_HANDLE) {
  IPMI_INTERFACE_PROTOCOL *This;
  IPMI_INTERFACE_PRIVATE *Private;
  EFI_STATUS Status;

  // The record is found through the published protocol, not kept from registration.
  Status = gSmst->SmmLocateProtocol(&gIpmiInterfaceProtocolGuid, NULL, (VOID **)&This);
  if (EFI_ERROR(Status)) {
    return EFI_SUCCESS;
  }
  Private = IPMI_INTERFACE_PRIVATE_FROM_THIS(This);
  Status = gSmst->SmmLocateProtocol(&gIpmiHeciProtocolGuid, NULL, (VOID **)&Private->HeciProtocol);
  if (!EFI_ERROR(Status)) {
    BindHeciRoute(Private);
  }
  gSmst->SmmInstallProtocolInterface(&Private->Handle, &gIpmiInterfaceReadyGuid, EFI_NATIVE_INTERFACE, NULL);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI IpmiInterfaceSmmEntryPoint(EFI_HANDLE, EFI_SYSTEM_TABLE *) {
  EFI_STATUS Status;
  IPMI_HOB_DATA *IpmiData;
  IPMI_INTERFACE_PRIVATE *Private;
  VOID *Registration;

  Status = GetIpmiHobData(&IpmiData);
  if (EFI_ERROR(Status)) {
    return Status;
  }

  Private = (IPMI_INTERFACE_PRIVATE *)AllocateZeroPool(sizeof(IPMI_INTERFACE_PRIVATE));
  if (Private == NULL) {
    return EFI_UNSUPPORTED;
  }
  Private->RetryCount = IPMI_DEFAULT_RETRY_COUNT;
  Private->Timeout = IPMI_DEFAULT_TIMEOUT_NS;
  // A board that wants SSIF tried only once its BMC answers on the bus says so at build.
  Private->CheckSmbusReady = FixedPcdGet(SsifBusCheck) ? IpmiCheckSmbusReadyOnTheBus : IpmiCheckSmbusReadyDefault;

  // SSIF traffic needs the SMBus host controller in the record before bring-up; when it
  // is not there yet, its notification fills it in later.
  IpmiLocateSmbusProtocol(Private);

  Status = InitialIpmiInterfaceContent(IpmiData, TRUE, IPMI_SMM_WARMUP_STEP, Private);
  DEBUG((DEBUG_INFO, "[IpmiInterfaceSmm] InitialIpmiInterfaceContent %r\n", Status));
  if (EFI_ERROR(Status)) {
    IpmiCancelSmbusNotify();
    FreePool(Private);
    return EFI_UNSUPPORTED;
  }

  Status = gSmst->SmmInstallProtocolInterface(&Private->Handle, &gIpmiInterfaceProtocolGuid, EFI_NATIVE_INTERFACE,
                                              &Private->Protocol);
  if (!EFI_ERROR(Status)) {
    OemIpmiInterfaceInstalled(&Private->Protocol);
  }

  if (!FixedPcdGet(HeciRouteSupport)) {
    return EFI_SUCCESS;
  }

  if (Private->HeciRoute != 0) {
    Status = gSmst->SmmLocateProtocol(&gIpmiHeciProtocolGuid, NULL, (VOID **)&Private->HeciProtocol);
    if (!EFI_ERROR(Status)) {
      BindHeciRoute(Private);
    } else {
      // The marker follows from the notification once the HECI protocol arrives.
      Private->HeciProtocol = NULL;
      Registration = NULL;
      Status = gSmst->SmmRegisterProtocolNotify(&gIpmiHeciProtocolGuid, IpmiHeciProtocolNotify, &Registration);
      if (EFI_ERROR(Status)) {
        // The protocol is published: an error would make the SMM core unload the code
        // behind it. The interface stays, without the HECI route and its marker.
        DEBUG((DEBUG_ERROR, "[IpmiInterfaceSmm] HECI protocol notification %r\n", Status));
      }
      return EFI_SUCCESS;
    }
  }

  gSmst->SmmInstallProtocolInterface(&Private->Handle, &gIpmiInterfaceReadyGuid, EFI_NATIVE_INTERFACE, NULL);
  return EFI_SUCCESS;
}
