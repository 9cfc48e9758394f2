// The constructor that settles the TSC frequency: taken from the TSC-frequency
// configuration table when another driver published one, else calibrated and
// published for the drivers that follow.
#include "Library/BaseMemoryLib.h"
#include "Library/DebugLib.h"
#include "Library/ServiceTables.h"
#include "TscTimerLibInternal.h"

// The table pointer published under Guid, or NULL; Found tells whether an entry exists.
static VOID *FindConfigurationTable(EFI_SYSTEM_TABLE *SystemTable, CONST EFI_GUID *Guid, BOOLEAN *Found) {
  UINTN Index;

  *Found = FALSE;
  if (SystemTable == NULL || SystemTable->ConfigurationTable == NULL) {
    return NULL;
  }
  for (Index = 0; Index < SystemTable->NumberOfTableEntries; Index++) {
    if (CompareGuid(&SystemTable->ConfigurationTable[Index].VendorGuid, Guid)) {
      *Found = TRUE;
      return SystemTable->ConfigurationTable[Index].VendorTable;
    }
  }
  return NULL;
}

EFI_STATUS EFIAPI TscTimerLibConstructor(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  UINT64 *TscFrequency;
  BOOLEAN Found;
  EFI_STATUS Status;

  (VOID)ImageHandle;
  if (SystemTable == NULL) {
    SystemTable = gST;
  }

  TscFrequency = (UINT64 *)FindConfigurationTable(SystemTable, &gTscFrequencyGuid, &Found);
  if (Found) {
    ASSERT(TscFrequency != ((void *) 0));
    if (TscFrequency != NULL && *TscFrequency != 0) {
      mTscFrequency = *TscFrequency;
      return EFI_SUCCESS;
    }
    // The other driver's table names no frequency: measure one for this driver and
    // leave that table as it is.
    DEBUG((DEBUG_ERROR, "[%a] TSC frequency table holds no frequency, calibrating\n", __FUNCTION__));
    mTscFrequency = CalibrateTscFrequency();
    return EFI_SUCCESS;
  }

  TscFrequency = NULL;
  Status = EFI_UNSUPPORTED;
  if (gBS != NULL && gBS->AllocatePool != NULL) {
    Status = gBS->AllocatePool(EfiBootServicesData, sizeof(UINT64), (VOID **)&TscFrequency);
    if (!EFI_ERROR(Status) && TscFrequency == NULL) {
      Status = EFI_OUT_OF_RESOURCES;
    }
  }
  if (EFI_ERROR(Status)) {
    ASSERT_EFI_ERROR(Status);
    // Nowhere to publish it: this driver alone uses the measurement.
    mTscFrequency = CalibrateTscFrequency();
    return EFI_SUCCESS;
  }

  *TscFrequency = CalibrateTscFrequency();
  mTscFrequency = *TscFrequency;
  if (mTscFrequency == 0) {
    // No source named a frequency (a build without a default): publishing 0 would
    // hand other drivers a divisor of zero.
    gBS->FreePool(TscFrequency);
    return EFI_SUCCESS;
  }
  // A failed installation leaves the measurement to this driver alone.
  gBS->InstallConfigurationTable(&gTscFrequencyGuid, TscFrequency);
  return EFI_SUCCESS;
}
