// Variable access that works inside SMM (the SMM variable protocol) and outside it
// (the runtime variable services).
#pragma once

#include "Uefi/UefiSpec.h"

// Reads a whole variable into a newly allocated zero-filled pool buffer that the caller
// owns (SMM pool in SMM, boot-services pool outside) and releases with CommonFreeVariable.
EFI_STATUS CommonReadVariable(CONST CHAR16 *VariableName, CONST EFI_GUID *VendorGuid, UINTN *VariableSize,
                              VOID **VariableData);
// Gives a buffer of CommonReadVariable back to the pool it came from; FreePool alone
// would hand a boot-services buffer to the SMM pool. NULL is ignored.
VOID CommonFreeVariable(VOID *VariableData);
EFI_STATUS CommonSetVariable(CONST CHAR16 *VariableName, CONST EFI_GUID *VendorGuid, UINT32 Attributes,
                             UINTN DataSize, VOID *Data);

// Library constructor and destructor, run by the image's standard entry point.
EFI_STATUS EFIAPI DxeVariableLibConstructor(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
EFI_STATUS EFIAPI DxeVariableLibDestructor(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
