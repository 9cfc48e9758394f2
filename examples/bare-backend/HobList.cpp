// The HOB list the pre-memory phase would hand over, in a static buffer: the IPMI
// hand-over record with one SMM candidate (KCS at BARE_KCS_BASE), then the end HOB.
#include "IpmiInterface.h"
#include "Library/BaseMemoryLib.h"
#include "Library/HobLib.h"

#include "Backend.h"

namespace {

struct IpmiHob {
  EFI_HOB_GUID_TYPE Header;
  IPMI_HOB_DATA Data;
  IPMI_INTERFACE_ENTRY Entries[1];
};

#pragma pack(push, 1)
struct HobListImage {
  IpmiHob Ipmi;
  EFI_HOB_GENERIC_HEADER End;
};
#pragma pack(pop)

constexpr IpmiHob MakeIpmiHob() {
  IpmiHob Hob{};
  Hob.Header.Header.HobType = EFI_HOB_TYPE_GUID_EXTENSION;
  Hob.Header.Header.HobLength = (UINT16)sizeof(IpmiHob);
  Hob.Header.Name = IPMI_HOB_GUID;
  Hob.Data.MultiInterfaceNumber = 1;
  Hob.Data.PeiInterfaceIndex = IPMI_INDEX_NONE;
  Hob.Entries[0].InterfaceType = IPMI_INTERFACE_TYPE_KCS;
  Hob.Entries[0].BaseAddress = BARE_KCS_BASE;
  Hob.Entries[0].AddressOffset = 1;
  Hob.Entries[0].SmmControl = 0x01;  // an SMM candidate, priority 0
  return Hob;
}

HobListImage gHobList = {MakeIpmiHob(), {EFI_HOB_TYPE_END_OF_HOB_LIST, sizeof(EFI_HOB_GENERIC_HEADER), 0}};

BOOLEAN InList(const UINT8 *At, UINTN Length) {
  const UINT8 *Start = (const UINT8 *)&gHobList;
  return At >= Start && Length <= sizeof(gHobList) && (UINTN)(At - Start) <= sizeof(gHobList) - Length;
}

}  // namespace

extern "C" {

VOID *EFIAPI GetHobList(VOID) { return &gHobList; }

// The walk stays inside the list and stops at the end HOB or a HOB too short to step over.
VOID *EFIAPI GetNextGuidHob(CONST EFI_GUID *Guid, CONST VOID *HobStart) {
  if (Guid == NULL || HobStart == NULL) {
    return NULL;
  }
  const UINT8 *At = (const UINT8 *)HobStart;
  while (InList(At, sizeof(EFI_HOB_GENERIC_HEADER))) {
    EFI_HOB_GENERIC_HEADER Header;
    CopyMem(&Header, At, sizeof(Header));
    if (Header.HobType == EFI_HOB_TYPE_END_OF_HOB_LIST || Header.HobLength < sizeof(Header) ||
        !InList(At, Header.HobLength)) {
      return NULL;
    }
    if (Header.HobType == EFI_HOB_TYPE_GUID_EXTENSION && Header.HobLength >= sizeof(EFI_HOB_GUID_TYPE) &&
        GuidEquals(&((const EFI_HOB_GUID_TYPE *)At)->Name, Guid)) {
      return (VOID *)At;
    }
    At += Header.HobLength;
  }
  return NULL;
}

VOID *EFIAPI GetFirstGuidHob(CONST EFI_GUID *Guid) { return GetNextGuidHob(Guid, GetHobList()); }

}  // extern "C"
