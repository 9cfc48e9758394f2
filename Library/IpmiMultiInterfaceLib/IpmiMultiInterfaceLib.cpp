// The multi-interface list library: entry lookup, priorities and the backup order.
#include "Library/IpmiMultiInterfaceLib/IpmiMultiInterfaceLib.h"

#include "Library/DebugLib.h"

IPMI_INTERFACE_ENTRY *GetInterfaceEntry(IPMI_INTERFACE_ENTRY *List, UINT8 Index) {
  IPMI_INTERFACE_ENTRY *Entry;

  if (Index == IPMI_INDEX_NONE || List == NULL) {
    return NULL;
  }
  Entry = &List[Index];
  DEBUG((DEBUG_INFO, "[IpmiMultiInterfaceLib] BaseAddress %x BaseAddressoffset %x InterfaceType %x\n",
         Entry->BaseAddress, Entry->AddressOffset, Entry->InterfaceType));
  return Entry;
}

UINT8 GetInterfacePriority(CONST IPMI_INTERFACE_ENTRY *Entry, UINT8 Phase) {
  switch (Phase) {
    case IPMI_PHASE_PEI:
      return (UINT8)(Entry->PeiControl >> 4);
    case IPMI_PHASE_DXE:
      return (UINT8)(Entry->DxeControl >> 4);
    case IPMI_PHASE_SMM:
      return (UINT8)(Entry->SmmControl >> 4);
    default:
      return 0;
  }
}

EFI_STATUS IpmiGetBackupInterfaceList(IPMI_INTERFACE_ENTRY *List, UINT8 Count, UINT8 Phase, UINT8 *Number,
                                      UINT8 *Indices) {
  UINT8 Candidates[IPMI_MAX_INTERFACE_INDICES];
  UINTN CandidateCount;
  UINTN Index;
  UINTN Chosen;
  UINT8 ChosenPriority;
  UINT8 Priority;

  if (Count == 0 || List == NULL || Number == NULL || Indices == NULL) {
    return EFI_NOT_FOUND;
  }

  // Backups of the phase, in list order, up to the end marker.
  CandidateCount = 0;
  for (Index = 0; Index < Count; Index++) {
    if (List[Index].InterfaceType == IPMI_INTERFACE_TYPE_END) {
      break;
    }
    if (GetInterfacePriority(&List[Index], Phase) != 0) {
      Candidates[CandidateCount++] = (UINT8)Index;
    }
  }
  if (CandidateCount == 0) {
    return EFI_NOT_FOUND;
  }

  // Selection by lowest priority; a later slot wins only with a strictly lower one, so
  // equal priorities keep list order. A taken slot is marked 0xFF.
  while (*Number < CandidateCount) {
    Chosen = CandidateCount;
    ChosenPriority = 0xFF;
    for (Index = 0; Index < CandidateCount; Index++) {
      if (Candidates[Index] == IPMI_INDEX_NONE) {
        continue;
      }
      Priority = GetInterfacePriority(&List[Candidates[Index]], Phase);
      if (Chosen == CandidateCount || Priority < ChosenPriority) {
        Chosen = Index;
        ChosenPriority = Priority;
      }
    }
    Indices[*Number] = Candidates[Chosen];
    (*Number)++;
    Candidates[Chosen] = IPMI_INDEX_NONE;
  }
  return EFI_SUCCESS;
}
