// HOB records of the PI specification (volume 3) used by this driver.
#pragma once

#include "Uefi/UefiBaseType.h"

// Lays out HOB list records: each opens with a generic header whose type selects the layout and
// whose length leads to the next record, until the end-of-list type.
#define EFI_HOB_TYPE_HANDOFF 0x0001
#define EFI_HOB_TYPE_GUID_EXTENSION 0x0004
#define EFI_HOB_TYPE_UNUSED 0xFFFE
#define EFI_HOB_TYPE_END_OF_HOB_LIST 0xFFFF

#pragma pack(push, 1)
typedef struct {
  UINT16 HobType;
  // Counts the whole record, header included: a GUID HOB of length 40 carries 40 - 24 = 16 data
  // bytes.
  UINT16 HobLength;
  UINT32 Reserved;
} EFI_HOB_GENERIC_HEADER;

typedef struct {
  EFI_HOB_GENERIC_HEADER Header;
  EFI_GUID Name;
} EFI_HOB_GUID_TYPE;
#pragma pack(pop)

static_assert(sizeof(EFI_HOB_GENERIC_HEADER) == 8);
static_assert(sizeof(EFI_HOB_GUID_TYPE) == 24);
static_assert(offsetof(EFI_HOB_GUID_TYPE, Name) == 8);
