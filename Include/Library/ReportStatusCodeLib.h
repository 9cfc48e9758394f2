// Status-code reporting with extended data.
#pragma once

#include "Pi/PiStatusCode.h"

// This declaration stands outside any extern "C" block, so the definition must be C++ with exactly
// these parameter types to link.
EFI_STATUS EFIAPI ReportStatusCodeEx(EFI_STATUS_CODE_TYPE Type, EFI_STATUS_CODE_VALUE Value, UINT32 Instance,
                                     CONST EFI_GUID *CallerId, CONST EFI_GUID *ExtendedDataGuid,
                                     CONST VOID *ExtendedData, UINTN ExtendedDataSize);
