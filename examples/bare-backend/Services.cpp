// The service tables behind gST, gBS, gRT and gSmst: a boot-services and an SMM
// protocol database (fixed arrays, with the notifications the SMM one calls on an
// install), the configuration tables, events that are only handles, and a variable
// store in static memory that both the runtime services and the SMM variable protocol
// reach.
#include "Guid/DebugMessageConfig.h"
#include "IpmiInterface.h"
#include "Library/ServiceTables.h"
#include "Library/TimerLib.h"
#include "Protocol/SmmBase2.h"
#include "Protocol/SmmVariable.h"
#include "Protocol/StatusCode.h"

#include "Backend.h"

extern "C" {
// All five stay NULL until ServicesInit fills them, so code that reaches through them has to run
// after it.
EFI_HANDLE gImageHandle = NULL;
EFI_SYSTEM_TABLE *gST = NULL;
EFI_BOOT_SERVICES *gBS = NULL;
EFI_RUNTIME_SERVICES *gRT = NULL;
EFI_SMM_SYSTEM_TABLE2 *gSmst = NULL;
}

namespace {

// ---- Protocol databases.

struct Installed {
  EFI_HANDLE Handle;
  EFI_GUID Protocol;
  VOID *Interface;
};

struct Notify {
  EFI_GUID Protocol;
  EFI_SMM_NOTIFY_FN Function;
};

constexpr UINTN kMaxProtocols = 16;
constexpr UINTN kMaxNotifies = 8;

// Entries[0] to Entries[Count - 1] are live and stay in install order, since nothing here removes
// one. NextHandle counts the handles made for this database alone. Static storage starts as zeros,
// so both databases begin empty without an init step.
struct ProtocolDatabase {
  Installed Entries[kMaxProtocols];
  UINTN Count;
  Notify Notifies[kMaxNotifies];
  UINTN NotifyCount;
  UINTN NextHandle;
};

ProtocolDatabase gBootProtocols;
ProtocolDatabase gSmmProtocols;

// Adds one interface, making a handle when *Handle is NULL, then calls each registration for that
// GUID. A callback's return value is not looked at, so it cannot undo or fail the install.
EFI_STATUS Install(ProtocolDatabase &Db, EFI_HANDLE *Handle, const EFI_GUID *Protocol, VOID *Interface) {
  if (Handle == NULL || Protocol == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  // The duplicate check applies only to a handle the caller passes in. With a NULL handle the same
  // GUID can be installed again under a new handle, and Locate keeps returning the oldest.
  for (UINTN I = 0; I < Db.Count; I++) {
    if (Db.Entries[I].Handle == *Handle && *Handle != NULL && GuidEquals(&Db.Entries[I].Protocol, Protocol)) {
      return EFI_INVALID_PARAMETER;  // already on this handle
    }
  }
  // Checked before a handle is made, so a full database leaves *Handle as it was.
  if (Db.Count == kMaxProtocols) {
    return EFI_OUT_OF_RESOURCES;
  }
  // The first handle is 0x1000 + 1 = 0x1001. Each database counts for itself, so the boot and SMM
  // databases can both give out 0x1001; a handle has meaning only within its own database.
  if (*Handle == NULL) {
    *Handle = (EFI_HANDLE)(0x1000 + ++Db.NextHandle);  // a handle is a name, never dereferenced
  }
  // Stored before the callbacks run, so a callback that locates the protocol already finds it.
  Db.Entries[Db.Count++] = {*Handle, *Protocol, Interface};
  for (UINTN I = 0; I < Db.NotifyCount; I++) {
    if (GuidEquals(&Db.Notifies[I].Protocol, Protocol)) {
      Db.Notifies[I].Function(Protocol, Interface, *Handle);
    }
  }
  return EFI_SUCCESS;
}

// Returns the first match in install order. A miss also writes NULL to *Interface, so a caller
// that ignores the status does not keep a stale pointer.
EFI_STATUS Locate(ProtocolDatabase &Db, const EFI_GUID *Protocol, VOID **Interface) {
  if (Protocol == NULL || Interface == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  for (UINTN I = 0; I < Db.Count; I++) {
    if (GuidEquals(&Db.Entries[I].Protocol, Protocol)) {
      *Interface = Db.Entries[I].Interface;
      return EFI_SUCCESS;
    }
  }
  *Interface = NULL;
  return EFI_NOT_FOUND;
}

// A NULL function cancels the registration *Registration names.
EFI_STATUS RegisterNotify(ProtocolDatabase &Db, const EFI_GUID *Protocol, EFI_SMM_NOTIFY_FN Function,
                          VOID **Registration) {
  if (Protocol == NULL || Registration == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  if (Function == NULL) {
    for (UINTN I = 0; I < Db.NotifyCount; I++) {
      if (&Db.Notifies[I] == *Registration) {
        Db.Notifies[I] = Db.Notifies[--Db.NotifyCount];
        return EFI_SUCCESS;
      }
    }
    return EFI_NOT_FOUND;
  }
  if (Db.NotifyCount == kMaxNotifies) {
    return EFI_OUT_OF_RESOURCES;
  }
  // Earlier installs are not replayed: Function runs only for installs that follow. A caller that
  // may register late also has to look the protocol up itself.
  Db.Notifies[Db.NotifyCount] = {*Protocol, Function};
  *Registration = &Db.Notifies[Db.NotifyCount++];
  return EFI_SUCCESS;
}

// ---- Variables.

constexpr UINTN kMaxVariables = 8;
// The longest name that fits therefore has 31 characters.
constexpr UINTN kMaxNameLength = 32;  // characters, the terminating zero included
constexpr UINTN kMaxDataSize = 128;

// Used decides whether a slot exists; the other fields mean something only while it is TRUE. In a
// used slot Name is zero-terminated, because SetVariable copies the terminator with it, and Size
// is at most kMaxDataSize.
struct Variable {
  BOOLEAN Used;
  CHAR16 Name[kMaxNameLength];
  EFI_GUID Vendor;
  UINT32 Attributes;
  UINTN Size;
  UINT8 Data[kMaxDataSize];
};

Variable gVariables[kMaxVariables];

// Reads at most kMaxNameLength characters. "AB" gives 3, an empty name gives 1, and 32 characters
// without a zero give 0.
UINTN NameLength(const CHAR16 *Name) {  // with the terminating zero; 0 when too long
  for (UINTN I = 0; I < kMaxNameLength; I++) {
    if (Name[I] == 0) {
      return I + 1;
    }
  }
  return 0;
}

// The bound holds for both names: if 32 characters match and no zero was met, the result is FALSE,
// so an overlong name never equals a stored one.
BOOLEAN NameEquals(const CHAR16 *A, const CHAR16 *B) {
  for (UINTN I = 0; I < kMaxNameLength; I++) {
    if (A[I] != B[I]) {
      return FALSE;
    }
    if (A[I] == 0) {
      return TRUE;
    }
  }
  return FALSE;
}

// Name and vendor GUID form the key together, so one name under two GUIDs is two variables. The
// result points into gVariables itself; SetVariable writes through it and GetNextVariableName
// derives the slot index from it.
Variable *FindVariable(const CHAR16 *Name, const EFI_GUID *Vendor) {
  for (Variable &V : gVariables) {
    if (V.Used && NameEquals(V.Name, Name) && GuidEquals(&V.Vendor, Vendor)) {
      return &V;
    }
  }
  return NULL;
}

EFI_STATUS EFIAPI GetVariable(CHAR16 *Name, EFI_GUID *Vendor, UINT32 *Attributes, UINTN *DataSize, VOID *Data) {
  if (Name == NULL || Vendor == NULL || DataSize == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  const Variable *V = FindVariable(Name, Vendor);
  if (V == NULL) {
    return EFI_NOT_FOUND;
  }
  // The size is compared before Data is checked, so a caller can pass size 0 with a NULL Data to
  // learn the size, then call again with a buffer. Nothing is copied on this path.
  if (*DataSize < V->Size) {
    *DataSize = V->Size;
    return EFI_BUFFER_TOO_SMALL;
  }
  if (Data == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  CopyMem(Data, V->Data, V->Size);
  *DataSize = V->Size;
  if (Attributes != NULL) {
    *Attributes = V->Attributes;
  }
  return EFI_SUCCESS;
}

// Size 0 or no access attribute deletes the variable.
EFI_STATUS EFIAPI SetVariable(CHAR16 *Name, EFI_GUID *Vendor, UINT32 Attributes, UINTN DataSize, VOID *Data) {
  if (Name == NULL || Vendor == NULL || (DataSize != 0 && Data == NULL)) {
    return EFI_INVALID_PARAMETER;
  }
  const UINTN Length = NameLength(Name);
  // Length 1 is the empty name. It is refused because GetNextVariableName uses it to start a walk,
  // so a variable stored under it could not be walked past.
  if (Length <= 1) {
    return Length == 0 ? EFI_OUT_OF_RESOURCES : EFI_INVALID_PARAMETER;
  }
  Variable *V = FindVariable(Name, Vendor);
  // Tested before the size limit, so a deletion succeeds whatever DataSize says.
  // EFI_VARIABLE_NON_VOLATILE alone is no access attribute and also deletes.
  if (DataSize == 0 || (Attributes & (EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS)) == 0) {
    if (V == NULL) {
      return EFI_NOT_FOUND;
    }
    // Clearing Used is enough, since lookups test it first. The old bytes stay until a new
    // variable takes the slot.
    V->Used = FALSE;
    return EFI_SUCCESS;
  }
  if (DataSize > kMaxDataSize) {
    return EFI_OUT_OF_RESOURCES;
  }
  // A new variable takes the first free slot; an existing one is overwritten in place and keeps
  // its position in the walk. Name and vendor are written only here because a found slot already
  // matches both.
  if (V == NULL) {
    for (Variable &Free : gVariables) {
      if (!Free.Used) {
        V = &Free;
        break;
      }
    }
    if (V == NULL) {
      return EFI_OUT_OF_RESOURCES;
    }
    // Length counts the terminator, so "AB" copies 3 * 2 = 6 bytes and the stored name ends in
    // zero.
    CopyMem(V->Name, Name, Length * sizeof(CHAR16));
    V->Vendor = *Vendor;
    V->Used = TRUE;
  }
  // Attributes and data are replaced as a whole. Shorter data leaves old bytes behind it, which
  // Size keeps out of GetVariable's copy.
  V->Attributes = Attributes;
  V->Size = DataSize;
  CopyMem(V->Data, Data, DataSize);
  return EFI_SUCCESS;
}

// The store's order; an empty name starts the walk.
EFI_STATUS EFIAPI GetNextVariableName(UINTN *NameSize, CHAR16 *Name, EFI_GUID *Vendor) {
  if (NameSize == NULL || Name == NULL || Vendor == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  UINTN Start = 0;
  // The previous name is the only walk state. If that variable was deleted in between, its
  // position is lost and the call returns EFI_INVALID_PARAMETER.
  if (Name[0] != 0) {
    const Variable *Current = FindVariable(Name, Vendor);
    if (Current == NULL) {
      return EFI_INVALID_PARAMETER;
    }
    // The pointer difference is the slot index: a name found in slot 2 continues the search at
    // slot 3.
    Start = (UINTN)(Current - gVariables) + 1;
  }
  for (UINTN I = Start; I < kMaxVariables; I++) {
    if (!gVariables[I].Used) {
      continue;
    }
    const UINTN Bytes = NameLength(gVariables[I].Name) * sizeof(CHAR16);
    // Sizes here are bytes, not characters. Name and Vendor stay untouched on this path, so a
    // retry with a larger buffer resumes at the same variable.
    if (*NameSize < Bytes) {
      *NameSize = Bytes;
      return EFI_BUFFER_TOO_SMALL;
    }
    CopyMem(Name, gVariables[I].Name, Bytes);
    *Vendor = gVariables[I].Vendor;
    *NameSize = Bytes;
    return EFI_SUCCESS;
  }
  return EFI_NOT_FOUND;
}

// Space is counted in whole slots, because even a one-byte variable occupies one. The maximum is 8
// * 128 = 1024 bytes; with two slots in use, 6 * 128 = 768 remain.
EFI_STATUS EFIAPI QueryVariableInfo(UINT32, UINT64 *Maximum, UINT64 *Remaining, UINT64 *MaximumVariable) {
  if (Maximum == NULL || Remaining == NULL || MaximumVariable == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  UINT64 Free = 0;
  for (const Variable &V : gVariables) {
    Free += V.Used ? 0 : kMaxDataSize;
  }
  *Maximum = kMaxVariables * kMaxDataSize;
  *Remaining = Free;
  *MaximumVariable = kMaxDataSize;
  return EFI_SUCCESS;
}

EFI_SMM_VARIABLE_PROTOCOL gSmmVariable = {GetVariable, GetNextVariableName, SetVariable, QueryVariableInfo};

// ---- Boot services.

EFI_STATUS EFIAPI BootAllocatePool(EFI_MEMORY_TYPE Type, UINTN Size, VOID **Buffer) {
  if (Buffer == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  *Buffer = PoolAllocate(Type, Size);
  return *Buffer == NULL ? EFI_OUT_OF_RESOURCES : EFI_SUCCESS;
}

EFI_STATUS EFIAPI BootFreePool(VOID *Buffer) { return PoolFree(Buffer) ? EFI_SUCCESS : EFI_INVALID_PARAMETER; }

// Events are handles only: boot services never end on this board, so none is signalled.
UINTN gEventCount = 0;
// The first event is 0x2001. Type, priority, callback and group are ignored, so only a NULL Event
// fails.
EFI_STATUS EFIAPI CreateEventEx(UINT32, EFI_TPL, EFI_EVENT_NOTIFY, CONST VOID *, CONST EFI_GUID *, EFI_EVENT *Event) {
  if (Event == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  *Event = (EFI_EVENT)(0x2000 + ++gEventCount);
  return EFI_SUCCESS;
}
// No record of an event is kept, so there is nothing to release.
EFI_STATUS EFIAPI CloseEvent(EFI_EVENT) { return EFI_SUCCESS; }

EFI_STATUS EFIAPI BootLocateProtocol(EFI_GUID *Protocol, VOID *, VOID **Interface) {
  return Locate(gBootProtocols, Protocol, Interface);
}

constexpr UINTN kMaxTables = 8;
EFI_CONFIGURATION_TABLE gTables[kMaxTables];
EFI_SYSTEM_TABLE gSystemTable;

// A NULL table removes the entry with that GUID.
EFI_STATUS EFIAPI InstallConfigurationTable(EFI_GUID *Guid, VOID *Table) {
  if (Guid == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  // A reference to the count in the system table, so readers going through gST see an added or
  // removed entry at once.
  UINTN &Count = gSystemTable.NumberOfTableEntries;
  for (UINTN I = 0; I < Count; I++) {
    if (GuidEquals(&gTables[I].VendorGuid, Guid)) {
      if (Table == NULL) {
        // The last entry fills the gap, so order is not kept: removing index 0 of 3 moves entry 2
        // to index 0 and leaves 2 entries.
        gTables[I] = gTables[--Count];
      } else {
        gTables[I].VendorTable = Table;
      }
      return EFI_SUCCESS;
    }
  }
  if (Table == NULL) {
    return EFI_NOT_FOUND;
  }
  if (Count == kMaxTables) {
    return EFI_OUT_OF_RESOURCES;
  }
  // Only the pointer is stored, so the table's memory must outlive the entry.
  gTables[Count++] = {*Guid, Table};
  return EFI_SUCCESS;
}

EFI_BOOT_SERVICES gBootServices = {BootAllocatePool, BootFreePool, CreateEventEx,
                                   CloseEvent,       BootLocateProtocol, InstallConfigurationTable};
EFI_RUNTIME_SERVICES gRuntimeServices = {GetVariable, SetVariable};

// ---- SMM services.

EFI_STATUS EFIAPI SmmInstallProtocolInterface(EFI_HANDLE *Handle, EFI_GUID *Protocol, EFI_INTERFACE_TYPE,
                                              VOID *Interface) {
  return Install(gSmmProtocols, Handle, Protocol, Interface);
}
EFI_STATUS EFIAPI SmmLocateProtocol(EFI_GUID *Protocol, VOID *, VOID **Interface) {
  return Locate(gSmmProtocols, Protocol, Interface);
}
EFI_STATUS EFIAPI SmmRegisterProtocolNotify(CONST EFI_GUID *Protocol, EFI_SMM_NOTIFY_FN Function,
                                            VOID **Registration) {
  return RegisterNotify(gSmmProtocols, Protocol, Function, Registration);
}

// Shares the pool functions with gBootServices, so both tables draw on one pool. The initialiser
// is positional and must follow the structure's member order.
EFI_SMM_SYSTEM_TABLE2 gSmmSystemTable = {BootAllocatePool, BootFreePool, SmmInstallProtocolInterface,
                                         SmmLocateProtocol, SmmRegisterProtocolNotify};

// The driver runs in SMM: SMM Base2 says so and hands out the SMM table.
EFI_STATUS EFIAPI InSmm(CONST EFI_SMM_BASE2_PROTOCOL *, BOOLEAN *InSmram) {
  if (InSmram == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  *InSmram = TRUE;
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI GetSmstLocation(CONST EFI_SMM_BASE2_PROTOCOL *, EFI_SMM_SYSTEM_TABLE2 **Smst) {
  if (Smst == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  *Smst = &gSmmSystemTable;
  return EFI_SUCCESS;
}
EFI_SMM_BASE2_PROTOCOL gSmmBase2 = {InSmm, GetSmstLocation};

// The counter's rate as the firmware publishes it before the driver loads. A user
// process cannot measure it against a known clock; this is the nominal value the
// host platform's default boot publishes as well.
UINT64 gTscFrequency = 2400000000ULL;

// The variables a platform holds before the driver loads: the debug-message
// configuration (preset 4: every level but pool and page) and the interface list
// the pre-memory phase saved (the KCS candidate, nothing selected yet).
VOID SeedVariables() {
  EFI_GUID DebugConfigGuid = DEBUG_MESSAGE_CONFIG_GUID;
  UINT8 DebugConfig[DEBUG_MESSAGE_CONFIG_SIZE] = {};
  DebugConfig[DEBUG_MESSAGE_CONFIG_PRESET_OFFSET] = 4;
  // Without an access attribute SetVariable would take these writes for deletions and return
  // EFI_NOT_FOUND.
  const UINT32 Attributes = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
  // SetVariable copies name, GUID and data into its slot, so the locals here may go out of scope.
  SetVariable((CHAR16 *)DEBUG_MESSAGE_CONFIG_VARIABLE_NAME, &DebugConfigGuid, Attributes, sizeof(DebugConfig),
              DebugConfig);

  // Packed so the entry follows the header without padding and sizeof(List) is exactly header plus
  // one entry.
  struct {
    IPMI_MULTI_INTERFACE_HEADER Header;
    IPMI_INTERFACE_ENTRY Entries[1];
  } __attribute__((packed)) List = {};
  // Has to match the length of Entries above.
  List.Header.InterfaceCount = 1;
  List.Header.PeiInterface = IPMI_INDEX_NONE;
  List.Header.DxeInterface = IPMI_INDEX_NONE;
  List.Header.SmmInterface = IPMI_INDEX_NONE;
  List.Entries[0].InterfaceType = IPMI_INTERFACE_TYPE_KCS;
  List.Entries[0].BaseAddress = BARE_KCS_BASE;
  List.Entries[0].AddressOffset = 1;
  List.Entries[0].SmmControl = 0x01;
  EFI_GUID ListGuid = IPMI_MULTI_INTERFACE_GUID;
  SetVariable((CHAR16 *)u"IpmiMultiInterface", &ListGuid, Attributes, sizeof(List), &List);
}

}  // namespace

// Links the tables first, then fills the databases and the store. It should run once: each Install
// below passes a NULL handle, so a second run would append the protocols again instead of finding
// them.
VOID ServicesInit(VOID) {
  gSystemTable.RuntimeServices = &gRuntimeServices;
  gSystemTable.BootServices = &gBootServices;
  gSystemTable.NumberOfTableEntries = 0;
  gSystemTable.ConfigurationTable = gTables;
  gImageHandle = ImageHandle();
  gST = &gSystemTable;
  gBS = &gBootServices;
  gRT = &gRuntimeServices;
  gSmst = &gSmmSystemTable;

  EFI_HANDLE Handle = NULL;
  EFI_GUID SmmBase2Guid = EFI_SMM_BASE2_PROTOCOL_GUID;
  Install(gBootProtocols, &Handle, &SmmBase2Guid, &gSmmBase2);
  // Back to NULL so the next protocol gets a handle of its own instead of joining the previous
  // one.
  Handle = NULL;
  EFI_GUID StatusCodeGuid = EFI_SMM_STATUS_CODE_PROTOCOL_GUID;
  Install(gSmmProtocols, &Handle, &StatusCodeGuid, (VOID *)kSmmStatusCodeProtocol);
  Handle = NULL;
  EFI_GUID VariableGuid = EFI_SMM_VARIABLE_PROTOCOL_GUID;
  Install(gSmmProtocols, &Handle, &VariableGuid, &gSmmVariable);

  EFI_GUID TscGuid = TSC_FREQUENCY_TABLE_GUID;
  // Publishes the address of the frequency, not its value; gTscFrequency is static, so the pointer
  // stays valid.
  InstallConfigurationTable(&TscGuid, &gTscFrequency);
  SeedVariables();
}

EFI_SYSTEM_TABLE *SystemTable(VOID) { return &gSystemTable; }

// Below the first protocol handle (0x1001) and the first event (0x2001), so it collides with
// neither.
EFI_HANDLE ImageHandle(VOID) { return (EFI_HANDLE)0x100; }
