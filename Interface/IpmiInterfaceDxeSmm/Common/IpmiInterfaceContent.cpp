// Interface content initialisation: load the interface list, reuse the interface an
// earlier phase recorded or detect one, fill the record, write the choice back and,
// after a detection of its own, run the after-initialisation actions.
#include "IpmiInterfaceCommon.h"

#include "IpmiBmcReady.h"
#include "IpmiPostInitActions.h"
#include "Library/BaseMemoryLib.h"
#include "Library/DebugLib.h"
#include "Library/DxeVariableLib/DxeVariableLib.h"
#include "Library/IpmiMultiInterfaceLib/IpmiMultiInterfaceLib.h"
#include "Library/MemoryAllocationLib.h"

IPMI_INTERFACE_ENTRY *mInterfaceList = NULL;
UINTN mInterfaceListSize = 0;

#define IPMI_MULTI_INTERFACE_VARIABLE_NAME u"IpmiMultiInterface"
#define IPMI_MULTI_INTERFACE_VARIABLE_ATTRIBUTES \
  (EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS)

// Share codes of the pre-memory control byte and the reuse code of the phase-1 byte.
#define IPMI_PEI_SHARE_SMM 3
#define IPMI_PEI_SHARE_DXE_SMM 4
#define IPMI_PEI_SHARE_DXE 2
#define IPMI_DXE_SHARE_SMM 2

// Steps of the SMM mode: the persisted list and the choices of the earlier phases.
// Returns the entry to reuse (or NULL) and clears *RunPostInit when an earlier phase
// recorded an index that names an entry.
static IPMI_INTERFACE_ENTRY *IpmiFindPersistedReuse(UINT8 *VariableBuffer, BOOLEAN *RunPostInit) {
  IPMI_MULTI_INTERFACE_HEADER *Header;
  IPMI_INTERFACE_ENTRY *Entry;
  UINTN Held;

  Header = (IPMI_MULTI_INTERFACE_HEADER *)VariableBuffer;
  Held = IpmiInterfaceEntriesHeld();

  // An index is usable when InterfaceCount admits it and the variable holds the entry.
  if (Header->PeiInterface < Header->InterfaceCount && Header->PeiInterface < Held) {
    *RunPostInit = FALSE;
    Entry = GetInterfaceEntry(mInterfaceList, Header->PeiInterface);
    if ((Entry->PeiControl & 0x0F) == IPMI_PEI_SHARE_SMM || (Entry->PeiControl & 0x0F) == IPMI_PEI_SHARE_DXE_SMM) {
      mCurrentInterface = Header->PeiInterface;
      return Entry;
    }
  }
  if (Header->DxeInterface < Header->InterfaceCount && Header->DxeInterface < Held) {
    *RunPostInit = FALSE;
    Entry = GetInterfaceEntry(mInterfaceList, Header->DxeInterface);
    if ((Entry->DxeControl & 0x0F) == IPMI_DXE_SHARE_SMM) {
      mCurrentInterface = Header->DxeInterface;
      return Entry;
    }
  }
  return NULL;
}

// Steps of the boot-services mode: a pool copy of the hand-over list and the entry
// that the pre-memory phase brought up.
static EFI_STATUS IpmiLoadHandOverList(IPMI_HOB_DATA *IpmiData, BOOLEAN *RunPostInit,
                                       IPMI_INTERFACE_ENTRY **ReuseEntry) {
  IPMI_INTERFACE_ENTRY *Entry;
  UINTN Size;

  Size = (UINTN)IpmiData->MultiInterfaceNumber * sizeof(IPMI_INTERFACE_ENTRY);
  // An empty list still gets a buffer: a set mInterfaceList means "loaded".
  mInterfaceList = (IPMI_INTERFACE_ENTRY *)AllocateZeroPool((Size != 0) ? Size : sizeof(IPMI_INTERFACE_ENTRY));
  if (mInterfaceList == NULL) {
    DEBUG((DEBUG_ERROR, "[IpmiInterfaceCommon] Ipmi Interface list copy %r\n", EFI_OUT_OF_RESOURCES));
    return EFI_OUT_OF_RESOURCES;
  }
  CopyMem(mInterfaceList, IPMI_HOB_INTERFACE_LIST(IpmiData), Size);
  mInterfaceListSize = Size;

  // A recorded index that names no entry reuses nothing: as if nothing was recorded.
  if (IpmiData->BmcStatus == 1 && IpmiData->PeiInterfaceIndex < IpmiData->MultiInterfaceNumber) {
    *RunPostInit = FALSE;
    Entry = GetInterfaceEntry(mInterfaceList, IpmiData->PeiInterfaceIndex);
    if ((Entry->PeiControl & 0x0F) == IPMI_PEI_SHARE_DXE || (Entry->PeiControl & 0x0F) == IPMI_PEI_SHARE_DXE_SMM) {
      mCurrentInterface = IpmiData->PeiInterfaceIndex;
      *ReuseEntry = Entry;
    }
  }
  return EFI_SUCCESS;
}

static VOID IpmiFillRecord(IPMI_HOB_DATA *IpmiData, IPMI_INTERFACE_PRIVATE *Private) {
  Private->Signature = IPMI_INTERFACE_PRIVATE_SIGNATURE;
  CopyMem(&Private->BmcInfo, &IpmiData->BmcInfo, sizeof(Private->BmcInfo));
  Private->IpmiVersion = 0;
  CopyMem(&Private->HandOffBlock, &IpmiData->HandOffBlock, sizeof(Private->HandOffBlock));
  Private->HeciRoute = IpmiData->HeciRoute;
  Private->HandOffValue = IpmiData->HandOffValue;
  IpmiInstallGetterSlots(Private);
  Private->Protocol.HeciExecuteIpmiCmd = IpmiUnsupported;
  Private->Handle = NULL;
  Private->BtSequence = 0;
}

// Brings up the entry an earlier phase recorded. *Reused is FALSE when the entry
// cannot be used now (its bus is not ready), so that selection takes over.
static EFI_STATUS IpmiKeepInterface(IPMI_INTERFACE_ENTRY *Entry, IPMI_INTERFACE_PRIVATE *Private, BOOLEAN *Reused) {
  EFI_STATUS Status;
  UINT8 Reply[IPMI_GET_DEVICE_ID_REPLY_SIZE];
  UINT8 ReplySize;

  *Reused = TRUE;
  DEBUG((DEBUG_INFO, "[IpmiInterfaceCommon] Ipmi Interface keep setting \n"));
  IpmiInitDetectInterfaceAddress(Entry, Private);

  if (Entry->InterfaceType == IPMI_INTERFACE_TYPE_SSIF) {
    Status = Private->CheckSmbusReady(Private);
    if (EFI_ERROR(Status)) {
      DEBUG((DEBUG_INFO, "[IpmiInterfaceCommon] KeepInterface but need wait Smbus protocol%r\n", Status));
      *Reused = FALSE;
      return Status;
    }
  }

  ZeroMem(Reply, sizeof(Reply));
  Status = IpmiGetBmcDeviceId(&Private->Protocol, &Private->BmcInfo.Valid, Reply, &ReplySize);
  if (Entry->InterfaceType != IPMI_INTERFACE_TYPE_SSIF) {
    DEBUG((DEBUG_INFO, "[IpmiInterfaceCommon] KeepInterface GetBmcInfoDxeSmm %r\n", Status));
  }
  if (Status == EFI_SUCCESS) {
    IpmiUpdateBmcDeviceInfoFromReply(Reply, ReplySize, Private);
    Entry->InterfaceStatus = IPMI_INTERFACE_STATUS_USABLE;
    return EFI_SUCCESS;
  }
  DEBUG((DEBUG_ERROR, "[IpmiInterfaceCommon] Keep Interface but get device info fail %r\n", Status));
  return Status;
}

EFI_STATUS InitialIpmiInterfaceContent(IPMI_HOB_DATA *IpmiData, BOOLEAN InSmm, UINT8 WarmupStep,
                                       IPMI_INTERFACE_PRIVATE *Private) {
  EFI_STATUS Status;
  IPMI_INTERFACE_ENTRY *ReuseEntry;
  BOOLEAN RunPostInit;
  BOOLEAN Reused;
  UINT8 *VariableBuffer;
  UINTN VariableSize;

  DEBUG((DEBUG_INFO, "[IpmiInterfaceCommon] MultiInterfaceNumber %d InSmm %d\n", IpmiData->MultiInterfaceNumber,
         InSmm));

  ReuseEntry = NULL;
  RunPostInit = TRUE;
  VariableBuffer = NULL;
  VariableSize = 0;

  // Load the list and look for an interface to reuse; a list loaded by an earlier run
  // of this driver instance is used as it is.
  if (mInterfaceList == NULL) {
    if (InSmm) {
      Status = CommonReadVariable(IPMI_MULTI_INTERFACE_VARIABLE_NAME, &gIpmiMultiInterfaceGuid, &VariableSize,
                                  (VOID **)&VariableBuffer);
      if (EFI_ERROR(Status)) {
        DEBUG((DEBUG_ERROR, "[IpmiInterfaceCommon] Ipmi Interface Smm get Variable %r\n", Status));
        return Status;
      }
      // Without its whole head the variable is corrupt; it is left as it is.
      if (VariableSize < sizeof(IPMI_MULTI_INTERFACE_HEADER)) {
        DEBUG((DEBUG_ERROR, "[IpmiInterfaceCommon] Ipmi Interface Smm Variable size %d shorter than its header %r\n",
               (UINT32)VariableSize, EFI_VOLUME_CORRUPTED));
        CommonFreeVariable(VariableBuffer);
        return EFI_VOLUME_CORRUPTED;
      }
      mInterfaceList = (IPMI_INTERFACE_ENTRY *)(VariableBuffer + sizeof(IPMI_MULTI_INTERFACE_HEADER));
      mInterfaceListSize = VariableSize - sizeof(IPMI_MULTI_INTERFACE_HEADER);
      ReuseEntry = IpmiFindPersistedReuse(VariableBuffer, &RunPostInit);
    } else {
      Status = IpmiLoadHandOverList(IpmiData, &RunPostInit, &ReuseEntry);
      if (EFI_ERROR(Status)) {
        return Status;
      }
    }
  }

  IpmiFillRecord(IpmiData, Private);

  Reused = FALSE;
  Status = EFI_NOT_FOUND;
  if (ReuseEntry != NULL) {
    Status = IpmiKeepInterface(ReuseEntry, Private, &Reused);
    if (!Reused) {
      // The recorded interface cannot be used now: go on as if none was recorded.
      mCurrentInterface = IPMI_INDEX_NONE;
      RunPostInit = TRUE;
    }
  }
  if (!Reused) {
    // The selection bounds its walks by the entries the list holds.
    Status = IpmiSelectInterface(IpmiData, IpmiData->MultiInterfaceNumber, mInterfaceList, WarmupStep,
                                 InSmm ? IPMI_PHASE_SMM : IPMI_PHASE_DXE, Private);
  }

  // Record the choice: only SmmInterface and the entries' status bytes change.
  if (InSmm && VariableBuffer != NULL) {
    ((IPMI_MULTI_INTERFACE_HEADER *)VariableBuffer)->SmmInterface = mCurrentInterface;
    CommonSetVariable(IPMI_MULTI_INTERFACE_VARIABLE_NAME, &gIpmiMultiInterfaceGuid,
                      IPMI_MULTI_INTERFACE_VARIABLE_ATTRIBUTES, VariableSize, VariableBuffer);
    DEBUG((DEBUG_INFO, "[IpmiInterfaceCommon] CommonSetVariable\n"));
  } else if (!InSmm && Private->IpmiVersion == 0) {
    DEBUG((DEBUG_INFO, "[IpmiInterfaceCommon] IpmiData->IpmiVersion %x\n", Private->IpmiVersion));
    Private->Protocol.ExecuteIpmiCmd = IpmiUnsupported;
  }

  // The actions reach the BMC through this record: the protocol is not published yet.
  if (RunPostInit && !EFI_ERROR(Status)) {
    IpmiLibUseInterface(&Private->Protocol);
    IpmiPostInitActions();
  }

  // Slot 11 names the HECI route; slot 10 waits for the entry's HECI step.
  BindHeciRoute(Private);
  Private->Protocol.HeciExecuteIpmiCmd = IpmiUnsupported;
  return Status;
}
