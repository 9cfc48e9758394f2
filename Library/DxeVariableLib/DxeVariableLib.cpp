// Variable access inside and outside SMM. The constructor settles which path applies:
// in SMM the SMM variable protocol (located now or, when it arrives later, by a
// notification), outside SMM the runtime services and an exit-boot-services flag.
#include "Library/DxeVariableLib/DxeVariableLib.h"

#include "Library/BaseMemoryLib.h"
#include "Library/MemoryAllocationLib.h"
#include "Library/ServiceTables.h"
#include "Protocol/SmmBase2.h"
#include "Protocol/SmmVariable.h"

namespace {

// The constructor picks one of two paths, and the state kept here steers the later reads, writes,
// allocations and frees. A non-NULL mVariableSmst selects SMM, where mSmmVariable may stay NULL
// until the notification fills it; otherwise mVariableRuntimeServices does the work. A read asks
// for the size, allocates, then fetches. Allocation and release test the same pointer, so
// mVariableSmst must not change while a caller still holds a buffer.
EFI_SMM_SYSTEM_TABLE2 *mVariableSmst = NULL;          // set in SMM: selects the SMM path
EFI_SMM_VARIABLE_PROTOCOL *mSmmVariable = NULL;      // NULL until found
VOID *mSmmVariableRegistration = NULL;               // the pending notification, if any
EFI_RUNTIME_SERVICES *mVariableRuntimeServices = NULL;  // outside SMM
EFI_EVENT mExitBootServicesEvent = NULL;
BOOLEAN mBootServicesEnded = FALSE;

// Fills mSmmVariable directly; from then on the SMM reads and writes that returned EFI_UNSUPPORTED
// reach the protocol.
EFI_STATUS EFIAPI SmmVariableProtocolNotify(CONST EFI_GUID *, VOID *, EFI_HANDLE) {
  return mVariableSmst->SmmLocateProtocol(&gEfiSmmVariableProtocolGuid, NULL, (VOID **)&mSmmVariable);
}

VOID EFIAPI VariableExitBootServicesNotify(EFI_EVENT, VOID *) { mBootServicesEnded = TRUE; }

EFI_STATUS GetVariableService(CONST CHAR16 *VariableName, CONST EFI_GUID *VendorGuid, UINTN *DataSize,
                              VOID *Data) {
  // The SMM path never falls back to the runtime services, even while the protocol is still
  // absent.
  if (mVariableSmst != NULL) {
    if (mSmmVariable == NULL) {
      return EFI_UNSUPPORTED;
    }
    return mSmmVariable->SmmGetVariable((CHAR16 *)VariableName, (EFI_GUID *)VendorGuid, NULL, DataSize, Data);
  }
  if (mVariableRuntimeServices == NULL) {
    return EFI_UNSUPPORTED;
  }
  return mVariableRuntimeServices->GetVariable((CHAR16 *)VariableName, (EFI_GUID *)VendorGuid, NULL, DataSize,
                                               Data);
}

VOID *AllocateVariableBuffer(UINTN Size) {
  VOID *Buffer;

  if (mVariableSmst != NULL) {
    return AllocateZeroPool(Size);
  }
  Buffer = NULL;
  // Both the status and the pointer are checked, so the ZeroMem below never sees NULL.
  if (gBS == NULL || EFI_ERROR(gBS->AllocatePool(EfiBootServicesData, Size, &Buffer)) || Buffer == NULL) {
    return NULL;
  }
  ZeroMem(Buffer, Size);
  return Buffer;
}

}  // namespace

EFI_STATUS EFIAPI DxeVariableLibConstructor(EFI_HANDLE, EFI_SYSTEM_TABLE *SystemTable) {
  EFI_SMM_BASE2_PROTOCOL *SmmBase2;
  BOOLEAN InSmram;
  EFI_STATUS Status;

  mVariableSmst = NULL;
  mSmmVariable = NULL;
  mSmmVariableRegistration = NULL;
  mVariableRuntimeServices = NULL;
  mExitBootServicesEvent = NULL;
  mBootServicesEnded = FALSE;

  // FALSE is the answer when the SMM base protocol cannot be found, which leads to the runtime
  // services path.
  InSmram = FALSE;
  SmmBase2 = NULL;
  if (gBS != NULL && !EFI_ERROR(gBS->LocateProtocol(&gEfiSmmBase2ProtocolGuid, NULL, (VOID **)&SmmBase2)) &&
      SmmBase2 != NULL) {
    SmmBase2->InSmm(SmmBase2, &InSmram);
  }

  if (InSmram) {
    Status = SmmBase2->GetSmstLocation(SmmBase2, &mVariableSmst);
    // Without the SMM table neither path is set up: the constructor still succeeds, but later
    // reads and writes return EFI_UNSUPPORTED because mVariableRuntimeServices is NULL too.
    if (EFI_ERROR(Status) || mVariableSmst == NULL) {
      mVariableSmst = NULL;
      return EFI_SUCCESS;
    }
    Status = mVariableSmst->SmmLocateProtocol(&gEfiSmmVariableProtocolGuid, NULL, (VOID **)&mSmmVariable);
    if (EFI_ERROR(Status)) {
      // Later calls test this pointer and not the lookup status, so it must be NULL after a failed
      // lookup.
      mSmmVariable = NULL;
      mVariableSmst->SmmRegisterProtocolNotify(&gEfiSmmVariableProtocolGuid, SmmVariableProtocolNotify,
                                               &mSmmVariableRegistration);
    }
    return EFI_SUCCESS;
  }

  mVariableRuntimeServices = (SystemTable != NULL) ? SystemTable->RuntimeServices : gRT;
  if (gBS != NULL) {
    gBS->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_NOTIFY, VariableExitBootServicesNotify, NULL,
                       &gEfiEventExitBootServicesGuid, &mExitBootServicesEvent);
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI DxeVariableLibDestructor(EFI_HANDLE, EFI_SYSTEM_TABLE *) {
  // Undoes only what the constructor set up on its path. A set event implies that gBS was present,
  // since the event was created through it.
  if (mVariableSmst != NULL) {
    if (mSmmVariableRegistration != NULL) {
      // A NULL function cancels the registration.
      mVariableSmst->SmmRegisterProtocolNotify(&gEfiSmmVariableProtocolGuid, NULL, &mSmmVariableRegistration);
      mSmmVariableRegistration = NULL;
    }
  } else if (mExitBootServicesEvent != NULL) {
    gBS->CloseEvent(mExitBootServicesEvent);
    mExitBootServicesEvent = NULL;
  }
  return EFI_SUCCESS;
}

EFI_STATUS CommonReadVariable(CONST CHAR16 *VariableName, CONST EFI_GUID *VendorGuid, UINTN *VariableSize,
                              VOID **VariableData) {
  EFI_STATUS Status;
  UINTN Size;
  VOID *Buffer;

  if (VariableSize == NULL || VariableData == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  // Boot-services pool cannot be allocated once boot services have ended, so a read outside SMM
  // stops before it touches the variable service. SMM reads use their own pool and go on.
  if (mVariableSmst == NULL && mBootServicesEnded) {
    return EFI_OUT_OF_RESOURCES;
  }

  // A zero size with no buffer makes the service report the needed size through
  // EFI_BUFFER_TOO_SMALL. Another status, such as not found, goes to the caller unchanged.
  Size = 0;
  Status = GetVariableService(VariableName, VendorGuid, &Size, NULL);
  if (Status != EFI_BUFFER_TOO_SMALL) {
    return Status;
  }

  Buffer = AllocateVariableBuffer(Size);
  if (Buffer == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  // Size is now the buffer's capacity. Should the variable have grown since the first call, this
  // one fails, the buffer is freed and the caller's outputs stay untouched.
  Status = GetVariableService(VariableName, VendorGuid, &Size, Buffer);
  if (EFI_ERROR(Status)) {
    CommonFreeVariable(Buffer);
    return Status;
  }
  *VariableSize = Size;
  *VariableData = Buffer;
  return EFI_SUCCESS;
}

VOID CommonFreeVariable(VOID *VariableData) {
  if (VariableData == NULL) {
    return;
  }
  // Must stay the same test as in AllocateVariableBuffer, or a buffer would go back to the wrong
  // pool.
  if (mVariableSmst != NULL) {
    FreePool(VariableData);
  } else if (gBS != NULL) {
    gBS->FreePool(VariableData);
  }
}

EFI_STATUS CommonSetVariable(CONST CHAR16 *VariableName, CONST EFI_GUID *VendorGuid, UINT32 Attributes,
                             UINTN DataSize, VOID *Data) {
  if (mVariableSmst != NULL) {
    if (mSmmVariable == NULL) {
      return EFI_UNSUPPORTED;
    }
    return mSmmVariable->SmmSetVariable((CHAR16 *)VariableName, (EFI_GUID *)VendorGuid, Attributes, DataSize,
                                        Data);
  }
  if (mVariableRuntimeServices == NULL) {
    return EFI_UNSUPPORTED;
  }
  return mVariableRuntimeServices->SetVariable((CHAR16 *)VariableName, (EFI_GUID *)VendorGuid, Attributes,
                                               DataSize, Data);
}
