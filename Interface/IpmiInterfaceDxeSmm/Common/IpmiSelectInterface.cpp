// Interface selection: the phase's candidates in list order, then the backups of the
// phase by priority. Each try is InitIpmiInterface.
#include "IpmiInterfaceCommon.h"

#include "Library/DebugLib.h"
#include "Library/IpmiMultiInterfaceLib/IpmiMultiInterfaceLib.h"

UINT8 mCurrentInterface = IPMI_INDEX_NONE;
UINT8 mPendingSsifInterface = IPMI_INDEX_NONE;

UINTN IpmiInterfaceEntriesHeld(VOID) { return mInterfaceListSize / sizeof(IPMI_INTERFACE_ENTRY); }

// The number of entries a walk over List may visit: the count the caller names,
// bounded by the entries that the loaded list really holds.
static UINT8 IpmiBoundedEntryCount(IPMI_INTERFACE_ENTRY *List, UINT8 Count) {
  if (List != NULL && List == mInterfaceList && IpmiInterfaceEntriesHeld() < Count) {
    return (UINT8)IpmiInterfaceEntriesHeld();
  }
  return Count;
}

static BOOLEAN IsSelectableInPhase(CONST IPMI_INTERFACE_ENTRY *Entry, UINT8 Phase) {
  UINT8 ShareCode;

  ShareCode = Entry->PeiControl & 0x0F;
  if (Phase == IPMI_PHASE_SMM) {
    return (Entry->SmmControl & 0x0F) != 0 || ShareCode == 3 || ShareCode == 4;
  }
  return (Entry->DxeControl & 0x0F) != 0 || ShareCode == 2 || ShareCode == 4;
}

// Detection, with *LastTry the status of its last InitIpmiInterface: EFI_NOT_FOUND
// when it tried nothing, EFI_NOT_READY when it stopped at an SSIF entry's bus before
// any try. The result differs from *LastTry only at such a stop (the bus status).
static EFI_STATUS IpmiDetectCandidates(IPMI_HOB_DATA *IpmiData, IPMI_INTERFACE_PRIVATE *Private, UINT8 WarmupStep,
                                       UINT8 Phase, IPMI_INTERFACE_ENTRY *List, EFI_STATUS *LastTry) {
  EFI_STATUS Status;
  EFI_STATUS SmbusStatus;
  IPMI_INTERFACE_ENTRY *Entry;
  BOOLEAN Tried;
  UINT8 Count;
  UINTN Index;

  // Only a real try decides the result: an SSIF entry whose bus check passed but that
  // was then skipped must not turn into a success without an interface up.
  Status = EFI_NOT_FOUND;
  *LastTry = EFI_NOT_FOUND;
  Tried = FALSE;
  Count = IpmiBoundedEntryCount(List, IpmiData->MultiInterfaceNumber);
  for (Index = 0; Index < Count; Index++) {
    Entry = GetInterfaceEntry(List, (UINT8)Index);
    if (Entry->InterfaceType == IPMI_INTERFACE_TYPE_END) {
      break;
    }
    if (!IsSelectableInPhase(Entry, Phase)) {
      continue;
    }
    if (Entry->InterfaceType == IPMI_INTERFACE_TYPE_SSIF) {
      SmbusStatus = Private->CheckSmbusReady(Private);
      if (EFI_ERROR(SmbusStatus)) {
        mPendingSsifInterface = (UINT8)Index;
        if (!Tried) {
          *LastTry = EFI_NOT_READY;
        }
        DEBUG((DEBUG_INFO, "[IpmiInterfaceCommon] IpmiDetectInterface Type SSIF and SmbusStatus %r\n",
               SmbusStatus));
        return SmbusStatus;
      }
    }
    if (mPendingSsifInterface != IPMI_INDEX_NONE) {
      if (Index != mPendingSsifInterface) {
        continue;
      }
      mPendingSsifInterface = IPMI_INDEX_NONE;
    }
    if (mCurrentInterface == IPMI_INDEX_NONE) {
      mCurrentInterface = (UINT8)Index;
    }
    Status = InitIpmiInterface(IpmiData, Entry, WarmupStep, Private);
    *LastTry = Status;
    Tried = TRUE;
    DEBUG((DEBUG_INFO, "[IpmiInterfaceCommon] IpmiDetectInterface %r\n", Status));
    if (!EFI_ERROR(Status)) {
      mCurrentInterface = (UINT8)Index;
      break;
    }
  }
  return Status;
}

EFI_STATUS IpmiDetectInterface(IPMI_HOB_DATA *IpmiData, IPMI_INTERFACE_PRIVATE *Private, UINT8 WarmupStep,
                               UINT8 Phase, IPMI_INTERFACE_ENTRY *List) {
  EFI_STATUS LastTry;

  return IpmiDetectCandidates(IpmiData, Private, WarmupStep, Phase, List, &LastTry);
}

EFI_STATUS IpmiSelectInterface(IPMI_HOB_DATA *IpmiData, UINT8 Count, IPMI_INTERFACE_ENTRY *List, UINT8 WarmupStep,
                               UINT8 Phase, IPMI_INTERFACE_PRIVATE *Private) {
  EFI_STATUS Status;
  EFI_STATUS LastTry;
  EFI_STATUS SmbusStatus;
  IPMI_INTERFACE_ENTRY *Entry;
  UINT8 Indices[IPMI_MAX_INTERFACE_INDICES];
  UINT8 Number;
  UINTN Position;

  Status = IpmiDetectCandidates(IpmiData, Private, WarmupStep, Phase, List, &LastTry);
  if (!EFI_ERROR(Status)) {
    return Status;
  }

  if (mPendingSsifInterface != IPMI_INDEX_NONE) {
    SmbusStatus = Private->CheckSmbusReady(Private);
    if (EFI_ERROR(SmbusStatus)) {
      return SmbusStatus;
    }
  }

  // Without backups the result is what detection found: EFI_NOT_FOUND when it tried
  // nothing, else the real failure of its last try (EFI_NOT_READY for a BMC that never
  // became ready), not the empty backup list's EFI_NOT_FOUND. After a stop at an SSIF
  // bus that the re-check now finds ready, it is not that first bus check's failure
  // either: the last real try's status, or EFI_NOT_READY when nothing was tried.
  Number = 0;
  Status = IpmiGetBackupInterfaceList(List, IpmiBoundedEntryCount(List, Count), Phase, &Number, Indices);
  DEBUG((DEBUG_INFO, "[IpmiInterfaceCommon] IpmiGetBackupInterfaceList %r number %d\n", Status, Number));
  if (EFI_ERROR(Status)) {
    return LastTry;
  }

  // A pending SSIF index that is no backup leaves nothing to try: that is detection's
  // failure, not the backup list's success.
  Status = LastTry;
  for (Position = 0; Position < Number; Position++) {
    if (mPendingSsifInterface != IPMI_INDEX_NONE) {
      if (Indices[Position] != mPendingSsifInterface) {
        continue;
      }
      mPendingSsifInterface = IPMI_INDEX_NONE;
    }
    Entry = GetInterfaceEntry(List, Indices[Position]);
    if (Entry->InterfaceType == IPMI_INTERFACE_TYPE_SSIF) {
      SmbusStatus = Private->CheckSmbusReady(Private);
      if (EFI_ERROR(SmbusStatus)) {
        mPendingSsifInterface = Indices[Position];
        return SmbusStatus;
      }
    }
    Status = InitIpmiInterface(IpmiData, Entry, WarmupStep, Private);
    if (!EFI_ERROR(Status)) {
      mCurrentInterface = Indices[Position];
      return Status;
    }
  }
  return Status;
}
