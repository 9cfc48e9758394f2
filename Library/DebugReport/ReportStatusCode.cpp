// ReportStatusCodeEx: wraps the extended data in the standard status-code data
// header and routes the code to the SMM status code protocol (kept once found) or,
// while there is none, to the runtime status code protocol.
#include "IpmiInterface.h"
#include "Library/BaseMemoryLib.h"
#include "Library/DebugLib.h"
#include "Library/MemoryAllocationLib.h"
#include "Library/ReportStatusCodeLib.h"
#include "Library/ServiceTables.h"
#include "Protocol/StatusCode.h"
#include "DebugReportInternal.h"

#define STATUS_CODE_DATA_MAX_SIZE 0xFFFF

static EFI_SMM_STATUS_CODE_PROTOCOL *mSmmStatusCode = NULL;
static EFI_SMM_REPORT_STATUS_CODE mSmmReportStatusCode = NULL;

static BOOLEAN StatusCodeTypeEnabled(EFI_STATUS_CODE_TYPE Type) {
  switch (Type & EFI_STATUS_CODE_TYPE_MASK) {
    case EFI_PROGRESS_CODE:
      return ReportProgressCodeEnabled();
    case EFI_ERROR_CODE:
      return ReportErrorCodeEnabled();
    case EFI_DEBUG_CODE:
      return ReportDebugCodeEnabled();
    default:
      return FALSE;
  }
}

static EFI_STATUS RouteStatusCode(EFI_STATUS_CODE_TYPE Type, EFI_STATUS_CODE_VALUE Value, UINT32 Instance,
                                  CONST EFI_GUID *CallerId, EFI_STATUS_CODE_DATA *Data) {
  EFI_SMM_STATUS_CODE_PROTOCOL *SmmStatusCode;
  EFI_STATUS_CODE_PROTOCOL *RuntimeStatusCode;
  EFI_STATUS Status;

  if (!StatusCodeTypeEnabled(Type)) {
    return EFI_UNSUPPORTED;
  }

  if (mSmmReportStatusCode == NULL && gSmst != NULL && gSmst->SmmLocateProtocol != NULL) {
    SmmStatusCode = NULL;
    Status = gSmst->SmmLocateProtocol(&gEfiSmmStatusCodeProtocolGuid, NULL, (VOID **)&SmmStatusCode);
    if (!EFI_ERROR(Status) && SmmStatusCode != NULL && SmmStatusCode->ReportStatusCode != NULL) {
      mSmmStatusCode = SmmStatusCode;
      mSmmReportStatusCode = SmmStatusCode->ReportStatusCode;
    }
  }
  if (mSmmReportStatusCode != NULL) {
    return mSmmReportStatusCode(mSmmStatusCode, Type, Value, Instance, CallerId, Data);
  }

  // The runtime protocol is looked up for each code and never kept.
  if (gBS != NULL && gBS->LocateProtocol != NULL) {
    RuntimeStatusCode = NULL;
    Status = gBS->LocateProtocol(&gEfiStatusCodeRuntimeProtocolGuid, NULL, (VOID **)&RuntimeStatusCode);
    if (!EFI_ERROR(Status) && RuntimeStatusCode != NULL && RuntimeStatusCode->ReportStatusCode != NULL) {
      return RuntimeStatusCode->ReportStatusCode(Type, Value, Instance, (EFI_GUID *)CallerId, Data);
    }
  }
  return EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI ReportStatusCodeEx(EFI_STATUS_CODE_TYPE Type, EFI_STATUS_CODE_VALUE Value, UINT32 Instance,
                                     CONST EFI_GUID *CallerId, CONST EFI_GUID *ExtendedDataGuid,
                                     CONST VOID *ExtendedData, UINTN ExtendedDataSize) {
  EFI_STATUS_CODE_DATA *StatusCodeData;
  EFI_STATUS Status;

  ASSERT(!((ExtendedData == ((void *) 0)) && (ExtendedDataSize != 0)));
  ASSERT(!((ExtendedData != ((void *) 0)) && (ExtendedDataSize == 0)));

  // A size without data carries nothing; copying from NULL is never done.
  if (ExtendedData == NULL) {
    ExtendedDataSize = 0;
  }
  // The header's Size field is 16 bits wide; a larger block cannot be described.
  if (ExtendedDataSize > STATUS_CODE_DATA_MAX_SIZE) {
    return EFI_INVALID_PARAMETER;
  }

  StatusCodeData = (EFI_STATUS_CODE_DATA *)AllocatePool(sizeof(EFI_STATUS_CODE_DATA) + ExtendedDataSize);
  if (StatusCodeData == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }

  StatusCodeData->HeaderSize = (UINT16)sizeof(EFI_STATUS_CODE_DATA);
  StatusCodeData->Size = (UINT16)ExtendedDataSize;
  if (ExtendedDataGuid == NULL) {
    ExtendedDataGuid = &gEfiStatusCodeSpecificDataGuid;
  }
  CopyMem(&StatusCodeData->Type, ExtendedDataGuid, sizeof(EFI_GUID));
  if (ExtendedDataSize != 0) {
    CopyMem(StatusCodeData + 1, ExtendedData, ExtendedDataSize);
  }

  if (CallerId == NULL) {
    CallerId = &gIpmiInterfaceSmmFileGuid;
  }

  Status = RouteStatusCode(Type, Value, Instance, CallerId, StatusCodeData);
  FreePool(StatusCodeData);
  return Status;
}
