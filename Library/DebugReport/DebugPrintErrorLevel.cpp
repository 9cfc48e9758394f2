// The run-time debug level: from "DebugMessageConfig" and "EFIDebug" inside SMM, from
// the debug-level GUID HOB outside it, kept once a configuration has been read.
#include "Guid/DebugMessageConfig.h"
#include "Library/BaseMemoryLib.h"
#include "Library/DebugLib.h"
#include "Library/HobLib.h"
#include "Library/ServiceTables.h"
#include "Protocol/SmmVariable.h"

// Supplies the mask that decides which debug lines are let through. GetDebugPrintErrorLevel
// answers from the cached mask once the configured flag is set; until then each call goes back to
// the variables or the HOB, chosen by whether gSmst is set. The constructor seeds the build
// default before its first lookup, because the HOB path leaves the mask untouched when it finds
// nothing usable.
#define DEBUG_LEVEL_ALL_BUT_POOL_AND_PAGE 0xFFFFFFCFu

static UINT32 mDebugPrintErrorLevel = 0;
static BOOLEAN mDebugPrintErrorLevelConfigured = FALSE;

// The level bit that each switch byte of "DebugMessageConfig" turns on, in byte order.
static CONST UINT32 mDebugLevelSwitchBits[DEBUG_MESSAGE_CONFIG_SWITCH_COUNT] = {
    DEBUG_INIT,     DEBUG_WARN,  DEBUG_LOAD,     DEBUG_FS,    DEBUG_INFO,     DEBUG_DISPATCH,
    DEBUG_VARIABLE, DEBUG_BM,    DEBUG_BLKIO,    DEBUG_NET,   DEBUG_UNDI,     DEBUG_LOADFILE,
    DEBUG_EVENT,    DEBUG_GCD,   DEBUG_CACHE,    DEBUG_VERBOSE, DEBUG_ERROR,
};

// Reads a variable through the SMM variable protocol, or the runtime services when
// that protocol cannot be found. Bytes the variable does not fill stay zero.
static EFI_STATUS ReadDebugVariable(CONST CHAR16 *Name, EFI_GUID *VendorGuid, UINTN BufferSize, VOID *Buffer) {
  EFI_SMM_VARIABLE_PROTOCOL *SmmVariable;
  EFI_STATUS Status;
  UINTN DataSize;

  ZeroMem(Buffer, BufferSize);
  DataSize = BufferSize;
  SmmVariable = NULL;
  // Starts as an error so that, without an SMM table, the protocol branch below is skipped.
  Status = EFI_NOT_FOUND;
  if (gSmst != NULL && gSmst->SmmLocateProtocol != NULL) {
    Status = gSmst->SmmLocateProtocol(&gEfiSmmVariableProtocolGuid, NULL, (VOID **)&SmmVariable);
  }
  // Once the protocol is found its answer is final: a variable it cannot read is not looked up
  // again through the runtime services.
  if (!EFI_ERROR(Status) && SmmVariable != NULL && SmmVariable->SmmGetVariable != NULL) {
    return SmmVariable->SmmGetVariable((CHAR16 *)Name, VendorGuid, NULL, &DataSize, Buffer);
  }
  if (gRT != NULL && gRT->GetVariable != NULL) {
    return gRT->GetVariable((CHAR16 *)Name, VendorGuid, NULL, &DataSize, Buffer);
  }
  return EFI_NOT_FOUND;
}

static UINT32 LevelFromDebugMessageConfig(CONST UINT8 *Config) {
  UINT32 Level;
  UINTN Index;

  // A nonzero custom byte makes the switches the whole answer and the preset is ignored. With only
  // switches 1 and 16 set, the level is DEBUG_WARN | DEBUG_ERROR; with none set it is 0.
  if (Config[DEBUG_MESSAGE_CONFIG_CUSTOM_OFFSET] != 0) {
    Level = 0;
    for (Index = 0; Index < DEBUG_MESSAGE_CONFIG_SWITCH_COUNT; Index++) {
      if (Config[DEBUG_MESSAGE_CONFIG_SWITCHES_OFFSET + Index] != 0) {
        Level |= mDebugLevelSwitchBits[Index];
      }
    }
    return Level;
  }

  switch (Config[DEBUG_MESSAGE_CONFIG_PRESET_OFFSET]) {
    case 0:
      return FixedPcdGet(DefaultDebugPrintErrorLevel);
    case 1:
      return DEBUG_INFO;
    case 2:
      return DEBUG_ERROR;
    case 3:
      return DEBUG_WARN;
    case 4:
      // 0xFFFFFFCF leaves out bits 4 and 5 (0x30), the pool and page levels.
      return DEBUG_LEVEL_ALL_BUT_POOL_AND_PAGE;
    default:
      return 0;
  }
}

static VOID ReadLevelInSmm(VOID) {
  UINT8 Config[DEBUG_MESSAGE_CONFIG_SIZE];
  UINT8 EfiDebug[EFI_DEBUG_VARIABLE_SIZE];
  EFI_STATUS Status;
  UINT32 EfiDebugValue;
  UINT32 Level;

  Status = ReadDebugVariable(DEBUG_MESSAGE_CONFIG_VARIABLE_NAME, &gDebugMessageConfigGuid, sizeof(Config), Config);
  // Kept apart because Status is reused for the second variable, while only this read decides
  // whether the level is cached.
  BOOLEAN ConfigRead = !EFI_ERROR(Status);
  Level = ConfigRead ? LevelFromDebugMessageConfig(Config) : FixedPcdGet(DefaultDebugPrintErrorLevel);

  Status = ReadDebugVariable(EFI_DEBUG_VARIABLE_NAME, &gEfiDebugVariableGuid, sizeof(EfiDebug), EfiDebug);
  if (!EFI_ERROR(Status)) {
    CopyMem(&EfiDebugValue, EfiDebug, sizeof(EfiDebugValue));
    // The bits are ORed in, so this variable can add levels but never remove one.
    Level |= EfiDebugValue & EFI_DEBUG_VARIABLE_LEVEL_MASK;
  }

  mDebugPrintErrorLevel = Level;
  // Without "DebugMessageConfig" the next debug line looks again.
  mDebugPrintErrorLevelConfigured = ConfigRead;
}

static VOID ReadLevelFromHob(VOID) {
  VOID *GuidHob;
  UINT32 Level;

  GuidHob = GetFirstGuidHob(&gDebugMessageConfigGuid);
  // The size must match exactly. Otherwise the current level stays in force and the next call
  // searches again.
  if (GuidHob == NULL || GET_GUID_HOB_DATA_SIZE(GuidHob) != DEBUG_MESSAGE_CONFIG_HOB_DATA_SIZE) {
    return;
  }
  CopyMem(&Level, GET_GUID_HOB_DATA(GuidHob), sizeof(Level));
  mDebugPrintErrorLevel = Level;
  mDebugPrintErrorLevelConfigured = TRUE;
}

UINT32 EFIAPI GetDebugPrintErrorLevel(VOID) {
  // From here on, later changes to the variables or the HOB go unnoticed.
  if (mDebugPrintErrorLevelConfigured) {
    return mDebugPrintErrorLevel;
  }
  if (gSmst != NULL) {
    ReadLevelInSmm();
  } else {
    ReadLevelFromHob();
  }
  return mDebugPrintErrorLevel;
}

EFI_STATUS EFIAPI DebugReportConstructor(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  (VOID)ImageHandle;
  (VOID)SystemTable;
  // A debug line printed before this constructor may already have read a configuration, which the
  // default must not overwrite.
  if (!mDebugPrintErrorLevelConfigured) {
    mDebugPrintErrorLevel = FixedPcdGet(DefaultDebugPrintErrorLevel);
  }
  // Called for its side effect of filling the cache; the returned level is not needed here.
  GetDebugPrintErrorLevel();
  return EFI_SUCCESS;
}
