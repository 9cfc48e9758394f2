// Status-code types and values of the PI specification (volume 3) used by this driver.
#pragma once

#include "Uefi/UefiBaseType.h"

typedef UINT32 EFI_STATUS_CODE_TYPE;
typedef UINT32 EFI_STATUS_CODE_VALUE;

#define EFI_STATUS_CODE_TYPE_MASK 0x000000FF
#define EFI_PROGRESS_CODE 0x00000001
#define EFI_ERROR_CODE 0x00000002
#define EFI_DEBUG_CODE 0x00000003
#define EFI_ERROR_UNRECOVERED 0x90000000

#define EFI_SOFTWARE_DXE_BS_DRIVER 0x03050000
#define EFI_DC_UNSPECIFIED 0x00000000
#define EFI_SW_EC_ILLEGAL_SOFTWARE_STATE 0x00000007

#pragma pack(push, 1)
typedef struct {
  UINT16 HeaderSize;
  UINT16 Size;
  EFI_GUID Type;
} EFI_STATUS_CODE_DATA;
#pragma pack(pop)
static_assert(sizeof(EFI_STATUS_CODE_DATA) == 20);

// {335984BD-E805-409A-B8F8-D27ECE5FF7A6}
#define EFI_STATUS_CODE_SPECIFIC_DATA_GUID \
  { 0x335984bd, 0xe805, 0x409a, { 0xb8, 0xf8, 0xd2, 0x7e, 0xce, 0x5f, 0xf7, 0xa6 } }
// {4210019B-9F17-468C-BFE3-530473EEE43C}: extended data of a debug status code
#define EFI_STATUS_CODE_DATA_TYPE_DEBUG_GUID \
  { 0x4210019b, 0x9f17, 0x468c, { 0xbf, 0xe3, 0x53, 0x04, 0x73, 0xee, 0xe4, 0x3c } }

extern EFI_GUID gEfiStatusCodeSpecificDataGuid;
extern EFI_GUID gEfiStatusCodeDataTypeDebugGuid;

// The debug-line record carried as extended data of an EFI_DEBUG_CODE.
typedef struct {
  UINT32 ErrorLevel;
  UINT32 Reserved;
  UINT64 FormatAddress;
  UINT64 VaListAddress;
  UINT64 BaseListAddress;
} EFI_DEBUG_LINE_RECORD;
static_assert(sizeof(EFI_DEBUG_LINE_RECORD) == 32);
static_assert(offsetof(EFI_DEBUG_LINE_RECORD, FormatAddress) == 8);
static_assert(offsetof(EFI_DEBUG_LINE_RECORD, VaListAddress) == 16);
static_assert(offsetof(EFI_DEBUG_LINE_RECORD, BaseListAddress) == 24);

// The record of a failed assertion; the file name and description follow it.
typedef struct {
  UINT8 Reserved0[20];
  UINT32 LineNumber;
  UINT8 Reserved1[16];
} EFI_DEBUG_ASSERT_RECORD;
static_assert(sizeof(EFI_DEBUG_ASSERT_RECORD) == 40);
static_assert(offsetof(EFI_DEBUG_ASSERT_RECORD, LineNumber) == 20);
