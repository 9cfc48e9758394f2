// The service-table pointers that the firmware's table libraries set at load.
#pragma once

#include "Pi/PiSmmCis.h"

extern "C" {
extern EFI_HANDLE gImageHandle;
extern EFI_SYSTEM_TABLE *gST;
extern EFI_BOOT_SERVICES *gBS;
extern EFI_RUNTIME_SERVICES *gRT;
// NULL when the code runs outside SMM.
extern EFI_SMM_SYSTEM_TABLE2 *gSmst;
}
