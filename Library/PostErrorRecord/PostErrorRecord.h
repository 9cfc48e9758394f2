// The POST error record: error codes become bits of the PCD-held error maps that
// other firmware components show or log.
#pragma once

#include "Uefi/UefiBaseType.h"

// Tokens in gPostErrorTokenSpaceGuid.
#define PCD_ERROR_RECORD_UPDATED_TOKEN 4
#define PCD_ERROR_RECORD_MAP_TOKEN 6
#define PCD_DIMM_DISABLE_MAP0_TOKEN 8
#define PCD_DIMM_INIT_FAIL_MAP0_TOKEN 16
#define PCD_DIMM_CONFIG_PROBLEM_MAP0_TOKEN 24

#define POST_ERROR_DIMM_MAP_COUNT 8
#define POST_ERROR_DIMMS_PER_MAP 32

// MSB codes of the error kinds that also carry a per-DIMM bit.
#define POST_ERROR_MSB_DIMM_DISABLED 0xA0
#define POST_ERROR_MSB_DIMM_INIT_WARNING 0xA2
#define POST_ERROR_MSB_DIMM_CONFIG_PROBLEM 0xA3

// "BMC Failed (No Response)"
#define POST_ERROR_MSB_BMC_NO_RESPONSE 0xA1
#define POST_ERROR_LSB_BMC_NO_RESPONSE 0x05

typedef struct {
  UINT8 MsbPostCode;
  UINT8 FirstLsbPostCode;
  UINT16 LsbPostCodeCount;
  UINT64 ErrorBit;  // its bit of PcdErrorRecordMap
  CONST CHAR16 *Message;
} POST_ERROR_ENTRY;

#define POST_ERROR_TABLE_ROWS 19
extern CONST POST_ERROR_ENTRY gPostErrorTable[POST_ERROR_TABLE_ROWS];

// Note the order: the LSB code comes first.
VOID RecordBiosPostError(UINT8 LsbPostCode, UINT8 MsbPostCode);
// Map 0 to 7 of the family, Bit 0 to 31; a Map above 7 does nothing.
VOID UpdateDimmDisableMap(UINT8 Map, UINT8 Bit);
VOID UpdateDimmInitFailMap(UINT8 Map, UINT8 Bit);
VOID UpdateDimmConfigProblemMap(UINT8 Map, UINT8 Bit);
