// POST error codes into the PCD-held error maps: one bit per kind of error in
// PcdErrorRecordMap and, for the DIMM kinds, one bit per DIMM in the per-DIMM maps.
#include "Library/PostErrorRecord/PostErrorRecord.h"
#include "IpmiInterface.h"
#include "Library/DebugLib.h"
#include "Library/PcdLib.h"

// RecordBiosPostError scans the rows from the top and takes the first match. A row covers
// LsbPostCodeCount codes from FirstLsbPostCode on, so the three DIMM rows with a count of 256 take
// every LSB. The bits do not follow the code order: 0xA1/0x0F has bit 18, after the DIMM kinds. A
// row left out of the initializer would be zero-filled, and its count of 0 matches nothing.
CONST POST_ERROR_ENTRY gPostErrorTable[POST_ERROR_TABLE_ROWS] = {
    {0x00, 0xD5, 1, 1ULL << 0, u"Legacy OPROM no space"},
    {0xA1, 0x03, 1, 1ULL << 1, u"Password cleared by jumper"},
    {0xA1, 0x04, 1, 1ULL << 2, u"CMOS/NVRAM configuration cleared"},
    {0xA1, 0x05, 1, 1ULL << 3, u"BMC Failed (No Response)"},
    {0xA1, 0x06, 1, 1ULL << 4, u"BMC Failed (Self Test Fail)"},
    {0xA1, 0x07, 1, 1ULL << 5, u"MB-Board-CONFIG not implement"},
    {0xA1, 0x08, 1, 1ULL << 6, u"BAD Date Time detected"},
    {0xA1, 0x09, 1, 1ULL << 7, u"FP FRU - PD Custom Field 1 not implement"},
    {0xA1, 0x0A, 1, 1ULL << 8, u"BIOS image corruption"},
    {0xA1, 0x0B, 1, 1ULL << 9, u"TPM Selftest Fail"},
    {0xA1, 0x0C, 1, 1ULL << 10, u"DMI speed configuration problem"},
    {0xA1, 0x0D, 1, 1ULL << 11, u"Redfish Host Interface connection failed"},
    {0xA1, 0x0E, 1, 1ULL << 12, u"Redfish HTTP transportation failed"},
    {POST_ERROR_MSB_DIMM_DISABLED, 0x00, 256, 1ULL << 13, u"DIMM disabled"},
    {POST_ERROR_MSB_DIMM_INIT_WARNING, 0x00, 256, 1ULL << 14, u"DIMM initialization warning"},
    {POST_ERROR_MSB_DIMM_CONFIG_PROBLEM, 0x00, 256, 1ULL << 15, u"DIMM configuration got problem"},
    {0xA4, 0x00, 1, 1ULL << 16, u"MCDRAM initialization fail"},
    {0xA8, 0xFF, 1, 1ULL << 17, u"Invalid DIMM Population"},
    {0xA1, 0x0F, 1, 1ULL << 18, u"Chassis SKU ID not implement"},
};

// Adds one bit to map Map of the family whose first token is Token0.
static VOID UpdateDimmMap(CONST CHAR8 *Name, UINTN Token0, UINT8 Map, UINT8 Bit) {
  // The families lie eight tokens apart, so Map 8 of the disable family would be token 8 + 8 = 16,
  // the first map of the init-fail family.
  if ((Map >= POST_ERROR_DIMM_MAP_COUNT) || (Bit >= POST_ERROR_DIMMS_PER_MAP)) {
    return;
  }
  UINT64 Mask = 1ULL << Bit;
  // The old value is read and merged so that DIMMs recorded earlier keep their bits.
  UINT64 Value = LibPcdGetEx64(&gPostErrorTokenSpaceGuid, Token0 + Map);
  RETURN_STATUS Status = LibPcdSetEx64S(&gPostErrorTokenSpaceGuid, Token0 + Map, Value | Mask);
  // A failed write is only logged; the caller is not told and goes on to record the kind of error.
  if (EFI_ERROR(Status)) {
    DEBUG((DEBUG_ERROR, "[%a] Fail to add 0x%lx to map record, Status : %r\n", Name, Mask, Status));
  }
}

VOID UpdateDimmDisableMap(UINT8 Map, UINT8 Bit) {
  UpdateDimmMap("UpdateDimmDisableMap", PCD_DIMM_DISABLE_MAP0_TOKEN, Map, Bit);
}

VOID UpdateDimmInitFailMap(UINT8 Map, UINT8 Bit) {
  UpdateDimmMap("UpdateDimmInitFailMap", PCD_DIMM_INIT_FAIL_MAP0_TOKEN, Map, Bit);
}

VOID UpdateDimmConfigProblemMap(UINT8 Map, UINT8 Bit) {
  UpdateDimmMap("UpdateDimmConfigProblemMap", PCD_DIMM_CONFIG_PROBLEM_MAP0_TOKEN, Map, Bit);
}

// Looks the code up first, so an unknown one changes no map, then sets the DIMM's bit where the
// kind has one, and last the bit of the kind.
VOID RecordBiosPostError(UINT8 LsbPostCode, UINT8 MsbPostCode) {
  CONST POST_ERROR_ENTRY *Entry = NULL;

  for (UINTN Row = 0; Row < POST_ERROR_TABLE_ROWS; Row++) {
    CONST POST_ERROR_ENTRY *Candidate = &gPostErrorTable[Row];
    // The end of the range is exclusive: 0x00 with 256 codes ends at 256 and so still takes LSB
    // 0xFF.
    if ((Candidate->MsbPostCode == MsbPostCode) && (LsbPostCode >= Candidate->FirstLsbPostCode) &&
        ((UINT32)LsbPostCode < (UINT32)Candidate->FirstLsbPostCode + Candidate->LsbPostCodeCount)) {
      Entry = Candidate;
      break;
    }
  }
  if (Entry == NULL) {
    DEBUG((DEBUG_ERROR, "[%a] This error code doesn't be handled , MsbPostCode: 0x%x, LsbPostCode: 0x%x\n",
           "RecordBiosPostError", MsbPostCode, LsbPostCode));
    return;
  }

  // A DIMM gets its own bit even when its kind of error is already recorded.
  UINT8 Map = LsbPostCode / POST_ERROR_DIMMS_PER_MAP;
  // LSB 0x45 is 69, which gives Map 2 and Bit 5. The largest LSB, 255, gives Map 7 and Bit 31, so
  // the bounds of UpdateDimmMap hold for every code.
  UINT8 Bit = LsbPostCode % POST_ERROR_DIMMS_PER_MAP;
  switch (MsbPostCode) {
    case POST_ERROR_MSB_DIMM_DISABLED:
      UpdateDimmDisableMap(Map, Bit);
      break;
    case POST_ERROR_MSB_DIMM_INIT_WARNING:
      UpdateDimmInitFailMap(Map, Bit);
      break;
    case POST_ERROR_MSB_DIMM_CONFIG_PROBLEM:
      UpdateDimmConfigProblemMap(Map, Bit);
      break;
    default:
      break;
  }

  UINT64 ErrorMap = LibPcdGetEx64(&gPostErrorTokenSpaceGuid, PCD_ERROR_RECORD_MAP_TOKEN);
  // A kind already recorded ends here, without another write of the map or the updated flag.
  if ((ErrorMap & Entry->ErrorBit) != 0) {
    return;
  }
  // The map is written before the flag, and a failed write returns early, so the flag is not
  // raised for a bit that was not stored.
  RETURN_STATUS Status = LibPcdSetEx64S(&gPostErrorTokenSpaceGuid, PCD_ERROR_RECORD_MAP_TOKEN,
                                        ErrorMap | Entry->ErrorBit);
  if (EFI_ERROR(Status)) {
    DEBUG((DEBUG_ERROR, "[%a] Fail to add 0x%lx to PcdErrorRecordMap, Status : %r\n", "RecordBiosPostError",
           Entry->ErrorBit, Status));
    return;
  }
  if (!LibPcdGetExBool(&gPostErrorTokenSpaceGuid, PCD_ERROR_RECORD_UPDATED_TOKEN)) {
    LibPcdSetExBool(&gPostErrorTokenSpaceGuid, PCD_ERROR_RECORD_UPDATED_TOKEN, TRUE);
  }
}
