// HOB list access of the firmware base library.
#pragma once

#include "Pi/PiHob.h"

extern "C" {
// NULL when the platform handed over no HOB list.
VOID *EFIAPI GetHobList(VOID);
// The first GUID HOB named Guid at or after HobStart, or NULL.
VOID *EFIAPI GetNextGuidHob(CONST EFI_GUID *Guid, CONST VOID *HobStart);
VOID *EFIAPI GetFirstGuidHob(CONST EFI_GUID *Guid);
}

#define GET_GUID_HOB_DATA(GuidHob) ((VOID *)(((UINT8 *)(GuidHob)) + sizeof(EFI_HOB_GUID_TYPE)))
#define GET_GUID_HOB_DATA_SIZE(GuidHob) \
  ((UINT16)(((EFI_HOB_GENERIC_HEADER *)(GuidHob))->HobLength - sizeof(EFI_HOB_GUID_TYPE)))
