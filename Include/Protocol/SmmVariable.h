// EFI_SMM_VARIABLE_PROTOCOL (PI volume 4): the variable services inside SMM.
#pragma once

#include "Uefi/UefiSpec.h"

// {ED32D533-99E6-4209-9CC0-2D72CDD998A7}
#define EFI_SMM_VARIABLE_PROTOCOL_GUID \
  { 0xed32d533, 0x99e6, 0x4209, { 0x9c, 0xc0, 0x2d, 0x72, 0xcd, 0xd9, 0x98, 0xa7 } }

// VariableNameSize is in bytes, not characters, and goes in and out. Enumeration starts with an
// empty name, and each call needs the previous name and GUID unchanged.
typedef EFI_STATUS(EFIAPI *EFI_GET_NEXT_VARIABLE_NAME)(UINTN *VariableNameSize, CHAR16 *VariableName,
                                                       EFI_GUID *VendorGuid);
typedef EFI_STATUS(EFIAPI *EFI_QUERY_VARIABLE_INFO)(UINT32 Attributes, UINT64 *MaximumVariableStorageSize,
                                                    UINT64 *RemainingVariableStorageSize,
                                                    UINT64 *MaximumVariableSize);

// The get and set members share the signatures of the runtime services. Their order is binary
// interface: SmmGetNextVariableName stands between them, unlike in EFI_RUNTIME_SERVICES here.
typedef struct {
  EFI_GET_VARIABLE SmmGetVariable;
  EFI_GET_NEXT_VARIABLE_NAME SmmGetNextVariableName;
  EFI_SET_VARIABLE SmmSetVariable;
  EFI_QUERY_VARIABLE_INFO SmmQueryVariableInfo;
} EFI_SMM_VARIABLE_PROTOCOL;

extern EFI_GUID gEfiSmmVariableProtocolGuid;
