// The dynamic PCDs the driver reads, in a table: the IPMI token space (Get Device ID
// at bring-up on, SEL time synchronised from the RTC, no UTC offset, no ACPI power
// state sent) and the POST error token space (no error recorded, every map clear).
// A token that is not in the table reads as 0 and refuses writes.
#include "IpmiInterface.h"
#include "Library/PcdLib.h"
#include "Library/PostErrorRecord/PostErrorRecord.h"

#include "Backend.h"

namespace {

struct Pcd {
  EFI_GUID TokenSpace;
  UINTN Token;
  UINT64 Value;
};

constexpr EFI_GUID kIpmiSpace = IPMI_PCD_TOKEN_SPACE_GUID;
constexpr EFI_GUID kPostErrorSpace = POST_ERROR_TOKEN_SPACE_GUID;

Pcd gPcds[] = {
    {kIpmiSpace, PCD_IPMI_GET_DEVICE_ID_ENABLE_TOKEN, 1},
    {kIpmiSpace, PCD_SEL_TIME_SYNC_MODE_TOKEN, 1},
    {kIpmiSpace, PCD_SEL_TIME_UTC_OFFSET_TOKEN, 0},
    {kIpmiSpace, PCD_IPMI_SET_ACPI_POWER_STATE_TOKEN, 0},
    {kPostErrorSpace, PCD_ERROR_RECORD_UPDATED_TOKEN, 0},
    {kPostErrorSpace, PCD_ERROR_RECORD_MAP_TOKEN, 0},
    // The three groups of eight DIMM maps, tokens 8 to 31.
    {kPostErrorSpace, 8, 0},  {kPostErrorSpace, 9, 0},  {kPostErrorSpace, 10, 0}, {kPostErrorSpace, 11, 0},
    {kPostErrorSpace, 12, 0}, {kPostErrorSpace, 13, 0}, {kPostErrorSpace, 14, 0}, {kPostErrorSpace, 15, 0},
    {kPostErrorSpace, 16, 0}, {kPostErrorSpace, 17, 0}, {kPostErrorSpace, 18, 0}, {kPostErrorSpace, 19, 0},
    {kPostErrorSpace, 20, 0}, {kPostErrorSpace, 21, 0}, {kPostErrorSpace, 22, 0}, {kPostErrorSpace, 23, 0},
    {kPostErrorSpace, 24, 0}, {kPostErrorSpace, 25, 0}, {kPostErrorSpace, 26, 0}, {kPostErrorSpace, 27, 0},
    {kPostErrorSpace, 28, 0}, {kPostErrorSpace, 29, 0}, {kPostErrorSpace, 30, 0}, {kPostErrorSpace, 31, 0},
};

Pcd *Find(CONST GUID *Space, UINTN Token) {
  if (Space == NULL) {
    return NULL;
  }
  for (Pcd &Entry : gPcds) {
    if (Entry.Token == Token && GuidEquals(&Entry.TokenSpace, Space)) {
      return &Entry;
    }
  }
  return NULL;
}

UINT64 Read(CONST GUID *Space, UINTN Token) {
  const Pcd *Entry = Find(Space, Token);
  return Entry == NULL ? 0 : Entry->Value;
}

RETURN_STATUS Write(CONST GUID *Space, UINTN Token, UINT64 Value) {
  Pcd *Entry = Find(Space, Token);
  if (Entry == NULL) {
    return EFI_NOT_FOUND;
  }
  Entry->Value = Value;
  return EFI_SUCCESS;
}

}  // namespace

extern "C" {

UINT8 EFIAPI LibPcdGetEx8(CONST GUID *Guid, UINTN TokenNumber) { return (UINT8)Read(Guid, TokenNumber); }
UINT16 EFIAPI LibPcdGetEx16(CONST GUID *Guid, UINTN TokenNumber) { return (UINT16)Read(Guid, TokenNumber); }
UINT32 EFIAPI LibPcdGetEx32(CONST GUID *Guid, UINTN TokenNumber) { return (UINT32)Read(Guid, TokenNumber); }
UINT64 EFIAPI LibPcdGetEx64(CONST GUID *Guid, UINTN TokenNumber) { return Read(Guid, TokenNumber); }
BOOLEAN EFIAPI LibPcdGetExBool(CONST GUID *Guid, UINTN TokenNumber) {
  return Read(Guid, TokenNumber) != 0 ? TRUE : FALSE;
}
RETURN_STATUS EFIAPI LibPcdSetEx64S(CONST GUID *Guid, UINTN TokenNumber, UINT64 Value) {
  return Write(Guid, TokenNumber, Value);
}
RETURN_STATUS EFIAPI LibPcdSetExBool(CONST GUID *Guid, UINTN TokenNumber, BOOLEAN Value) {
  return Write(Guid, TokenNumber, Value != 0 ? 1 : 0);
}

}  // extern "C"
