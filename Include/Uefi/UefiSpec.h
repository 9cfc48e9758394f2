// The UEFI system table, boot services and runtime services as far as this driver
// calls them. The member names and signatures are those of the UEFI specification;
// the host platform's tables carry only these members, a firmware build uses its own.
#pragma once

#include "Uefi/UefiBaseType.h"

// Declares the tables through which the driver reaches the firmware. The system table leads to the
// boot services, the runtime services and the configuration table array, and each service is
// called through a function pointer in its table. Boot services end at ExitBootServices, while
// runtime services remain.
typedef VOID(EFIAPI *EFI_EVENT_NOTIFY)(EFI_EVENT Event, VOID *Context);

#define EVT_NOTIFY_SIGNAL 0x00000200
#define TPL_CALLBACK 8
#define TPL_NOTIFY 16

typedef EFI_STATUS(EFIAPI *EFI_ALLOCATE_POOL)(EFI_MEMORY_TYPE PoolType, UINTN Size, VOID **Buffer);
typedef EFI_STATUS(EFIAPI *EFI_FREE_POOL)(VOID *Buffer);
// An event created with an EventGroup is signalled together with the rest of its group, which is
// how a callback can run at ExitBootServices.
typedef EFI_STATUS(EFIAPI *EFI_CREATE_EVENT_EX)(UINT32 Type, EFI_TPL NotifyTpl, EFI_EVENT_NOTIFY NotifyFunction,
                                                CONST VOID *NotifyContext, CONST EFI_GUID *EventGroup, EFI_EVENT *Event);
typedef EFI_STATUS(EFIAPI *EFI_CLOSE_EVENT)(EFI_EVENT Event);
typedef EFI_STATUS(EFIAPI *EFI_LOCATE_PROTOCOL)(EFI_GUID *Protocol, VOID *Registration, VOID **Interface);
typedef EFI_STATUS(EFIAPI *EFI_INSTALL_CONFIGURATION_TABLE)(EFI_GUID *Guid, VOID *Table);

// Calls go through member offsets, so caller and table provider must be built with the same
// definition.
typedef struct {
  EFI_ALLOCATE_POOL AllocatePool;
  EFI_FREE_POOL FreePool;
  EFI_CREATE_EVENT_EX CreateEventEx;
  EFI_CLOSE_EVENT CloseEvent;
  EFI_LOCATE_PROTOCOL LocateProtocol;
  EFI_INSTALL_CONFIGURATION_TABLE InstallConfigurationTable;
} EFI_BOOT_SERVICES;

// DataSize is the buffer size on entry and the data size on return. When the buffer is too small,
// the call fails with EFI_BUFFER_TOO_SMALL and DataSize holds the size needed.
typedef EFI_STATUS(EFIAPI *EFI_GET_VARIABLE)(CHAR16 *VariableName, EFI_GUID *VendorGuid, UINT32 *Attributes,
                                             UINTN *DataSize, VOID *Data);
// A DataSize of 0 normally deletes the variable instead of storing an empty one.
typedef EFI_STATUS(EFIAPI *EFI_SET_VARIABLE)(CHAR16 *VariableName, EFI_GUID *VendorGuid, UINT32 Attributes,
                                             UINTN DataSize, VOID *Data);

typedef struct {
  EFI_GET_VARIABLE GetVariable;
  EFI_SET_VARIABLE SetVariable;
} EFI_RUNTIME_SERVICES;

typedef struct {
  EFI_GUID VendorGuid;
  VOID *VendorTable;
} EFI_CONFIGURATION_TABLE;

typedef struct {
  EFI_RUNTIME_SERVICES *RuntimeServices;
  EFI_BOOT_SERVICES *BootServices;
  // Bounds ConfigurationTable, which has no terminating entry.
  UINTN NumberOfTableEntries;
  EFI_CONFIGURATION_TABLE *ConfigurationTable;
} EFI_SYSTEM_TABLE;

typedef EFI_STATUS(EFIAPI *EFI_IMAGE_ENTRY_POINT)(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);

// {27ABF055-B1B8-4C26-8048-748F37BAA2DF}
#define EFI_EVENT_GROUP_EXIT_BOOT_SERVICES \
  { 0x27abf055, 0xb1b8, 0x4c26, { 0x80, 0x48, 0x74, 0x8f, 0x37, 0xba, 0xa2, 0xdf } }
extern EFI_GUID gEfiEventExitBootServicesGuid;
