/*
 * Backs the firmware service tables with host memory and bookkeeping. The constructor fills the C
 * tables with thunks; a call through a table lands in a thunk, which finds the current instance,
 * checks arguments and then works on that instance's pools, events, protocol databases, variable
 * store or configuration tables. Boot and SMRAM pool share one allocator and differ in the
 * accounting and block map passed to it. Ending boot services is one-way: the exit handlers run
 * first, then boot pool calls are refused.
 */
#include "Platform/FirmwareServices.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "Platform/VariableStore.h"

namespace host {

namespace {

// Live instances, most recent last: the C-ABI thunks reach the last one.
std::vector<FirmwareServices *> &Instances() {
  // Built on first use, so an instance constructed during static initialisation still finds a
  // list.
  static std::vector<FirmwareServices *> List;
  return List;
}

// Fresh pool is not zeroed in firmware either; a fill pattern shows reliance on it.
constexpr uint8_t kFreshPoolFill = 0xAF;

const EFI_GUID kExitBootServicesGroup = EFI_EVENT_GROUP_EXIT_BOOT_SERVICES;
const EFI_GUID kSmmBase2Guid = EFI_SMM_BASE2_PROTOCOL_GUID;
const EFI_GUID kSmmVariableGuid = EFI_SMM_VARIABLE_PROTOCOL_GUID;
// {5B1B31A1-9562-11D2-8E3F-00A0C969723B}: the loaded-image protocol on an image handle
const EFI_GUID kLoadedImageGuid = {0x5b1b31a1, 0x9562, 0x11d2, {0x8e, 0x3f, 0x00, 0xa0, 0xc9, 0x69, 0x72, 0x3b}};

// The C service signatures carry no instance, so each thunk comes through here. With none alive
// the process stops, since a status returned instead would look to the driver like an answer from
// firmware.
FirmwareServices &Services() {
  FirmwareServices *Current = FirmwareServices::Current();
  if (Current == nullptr) {
    std::fprintf(stderr, "FirmwareServices: a service was called with no platform alive\n");
    std::abort();
  }
  return *Current;
}

}  // namespace

// The C-ABI functions in the service tables.
struct FirmwareServicesThunks {
  static EFI_STATUS EFIAPI BsAllocatePool(EFI_MEMORY_TYPE PoolType, UINTN Size, VOID **Buffer) {
    FirmwareServices &S = Services();
    // Calls after exit are counted apart from the pool's own figures: they return before Allocate,
    // so they neither raise Requests nor use up a failure rule's count.
    if (S.BootServicesEnded_) {
      S.BootServicesCallsAfterExit++;
      return EFI_UNSUPPORTED;
    }
    // Types refused here do not reach Allocate either, so a rule that fails the third request
    // counts only requests of acceptable types.
    if (PoolType >= EfiMaxMemoryType || PoolType == EfiConventionalMemory || PoolType == EfiPersistentMemory) {
      return EFI_INVALID_PARAMETER;
    }
    return S.Allocate(S.BootPool, S.BootBlocks_, PoolType, Size, Buffer);
  }

  static EFI_STATUS EFIAPI BsFreePool(VOID *Buffer) {
    FirmwareServices &S = Services();
    if (S.BootServicesEnded_) {
      S.BootServicesCallsAfterExit++;
      return EFI_UNSUPPORTED;
    }
    return S.Free(S.BootPool, S.BootBlocks_, Buffer);
  }

  static EFI_STATUS EFIAPI CreateEventEx(UINT32 Type, EFI_TPL NotifyTpl, EFI_EVENT_NOTIFY NotifyFunction,
                                         CONST VOID *NotifyContext, CONST EFI_GUID *EventGroup, EFI_EVENT *Event) {
    FirmwareServices &S = Services();
    if (Event == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    // The notify function and priority are checked only for events that carry EVT_NOTIFY_SIGNAL;
    // other types may come without a function, and ExitBootServices skips those.
    if ((Type & EVT_NOTIFY_SIGNAL) != 0) {
      if (NotifyFunction == nullptr || (NotifyTpl != TPL_CALLBACK && NotifyTpl != TPL_NOTIFY)) {
        return EFI_INVALID_PARAMETER;
      }
    }
    // The injected failure comes after the argument checks, so a malformed call still gets
    // EFI_INVALID_PARAMETER while injection is on.
    if (S.FailCreateEvent != EFI_SUCCESS) {
      *Event = nullptr;
      return S.FailCreateEvent;
    }
    // The event's address is the handle the caller keeps. Each event is its own heap object, so
    // growth of Events_ does not move it. The group GUID is copied, and the caller's may go out of
    // scope.
    auto E = std::make_unique<FirmwareServices::Event>();
    E->Type = Type;
    E->Tpl = NotifyTpl;
    E->Notify = NotifyFunction;
    E->Context = NotifyContext;
    E->HasGroup = EventGroup != nullptr;
    E->Group = EventGroup != nullptr ? *EventGroup : EFI_GUID{};
    E->Open = true;
    *Event = E.get();
    S.Events_.push_back(std::move(E));
    return EFI_SUCCESS;
  }

  static EFI_STATUS EFIAPI CloseEvent(EFI_EVENT Event) {
    FirmwareServices &S = Services();
    for (auto &E : S.Events_) {
      // The handle is only compared, never dereferenced, so a stray pointer gets an error. A
      // closed event stays in Events_ with Open false: closing it twice fails, and pointers that
      // ExitBootServices has already collected stay valid.
      if (E.get() == Event && E->Open) {
        E->Open = false;
        return EFI_SUCCESS;
      }
    }
    return EFI_INVALID_PARAMETER;
  }

  static EFI_STATUS EFIAPI BsLocateProtocol(EFI_GUID *Protocol, VOID *Registration, VOID **Interface) {
    if (Protocol == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    return Services().BootProtocols.Locate(*Protocol, Registration, Interface);
  }

  static EFI_STATUS EFIAPI InstallConfigurationTable(EFI_GUID *Guid, VOID *Table) {
    if (Guid == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    return Services().InstallConfigurationTable(*Guid, Table);
  }

  static EFI_STATUS EFIAPI GetVariable(CHAR16 *Name, EFI_GUID *Vendor, UINT32 *Attributes, UINTN *DataSize,
                                       VOID *Data) {
    FirmwareServices &S = Services();
    return S.Variables == nullptr ? EFI_NOT_READY : S.Variables->Get(Name, Vendor, Attributes, DataSize, Data);
  }

  static EFI_STATUS EFIAPI SetVariable(CHAR16 *Name, EFI_GUID *Vendor, UINT32 Attributes, UINTN DataSize,
                                       VOID *Data) {
    FirmwareServices &S = Services();
    return S.Variables == nullptr ? EFI_NOT_READY : S.Variables->Set(Name, Vendor, Attributes, DataSize, Data);
  }

  static EFI_STATUS EFIAPI GetNextVariableName(UINTN *NameSize, CHAR16 *Name, EFI_GUID *Vendor) {
    FirmwareServices &S = Services();
    return S.Variables == nullptr ? EFI_NOT_READY : S.Variables->GetNextName(NameSize, Name, Vendor);
  }
  // The store keeps no storage figures: the query is not offered.
  static EFI_STATUS EFIAPI QueryVariableInfo(UINT32, UINT64 *, UINT64 *, UINT64 *) { return EFI_UNSUPPORTED; }

  static EFI_STATUS EFIAPI SmmAllocatePool(EFI_MEMORY_TYPE PoolType, UINTN Size, VOID **Buffer) {
    // Unlike the boot pool, this one keeps working after ExitBootServices.
    FirmwareServices &S = Services();
    // SMRAM pool serves the runtime types only.
    if (PoolType != EfiRuntimeServicesCode && PoolType != EfiRuntimeServicesData) {
      return EFI_INVALID_PARAMETER;
    }
    return S.Allocate(S.SmmPool, S.SmmBlocks_, PoolType, Size, Buffer);
  }

  static EFI_STATUS EFIAPI SmmFreePool(VOID *Buffer) {
    FirmwareServices &S = Services();
    return S.Free(S.SmmPool, S.SmmBlocks_, Buffer);
  }

  static EFI_STATUS EFIAPI SmmInstallProtocolInterface(EFI_HANDLE *Handle, EFI_GUID *Protocol,
                                                       EFI_INTERFACE_TYPE InterfaceType, VOID *Interface) {
    if (Protocol == nullptr || InterfaceType != EFI_NATIVE_INTERFACE) {
      return EFI_INVALID_PARAMETER;
    }
    return Services().SmmProtocols.Install(Handle, *Protocol, Interface);
  }

  static EFI_STATUS EFIAPI SmmLocateProtocol(EFI_GUID *Protocol, VOID *Registration, VOID **Interface) {
    if (Protocol == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    return Services().SmmProtocols.Locate(*Protocol, Registration, Interface);
  }

  static EFI_STATUS EFIAPI SmmRegisterProtocolNotify(CONST EFI_GUID *Protocol, EFI_SMM_NOTIFY_FN Function,
                                                     VOID **Registration) {
    if (Protocol == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    return Services().SmmProtocols.RegisterNotify(*Protocol, Function, Registration);
  }

  static EFI_STATUS EFIAPI InSmm(CONST EFI_SMM_BASE2_PROTOCOL *This, BOOLEAN *InSmram) {
    if (This == nullptr || InSmram == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    *InSmram = Services().InSmm ? TRUE : FALSE;
    return EFI_SUCCESS;
  }

  static EFI_STATUS EFIAPI GetSmstLocation(CONST EFI_SMM_BASE2_PROTOCOL *This, EFI_SMM_SYSTEM_TABLE2 **Smst) {
    if (This == nullptr || Smst == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    FirmwareServices &S = Services();
    // The services table is handed out only while InSmm is set; code that runs with it cleared
    // gets EFI_UNSUPPORTED and its output pointer stays untouched.
    if (!S.InSmm) {
      return EFI_UNSUPPORTED;
    }
    *Smst = &S.Smst;
    return EFI_SUCCESS;
  }
};

FirmwareServices *FirmwareServices::Current() { return Instances().empty() ? nullptr : Instances().back(); }

FirmwareServices::FirmwareServices() {
  using T = FirmwareServicesThunks;
  // These lists are positional: each thunk must stand in the order in which the table's struct
  // declares its fields.
  BootServices = {T::BsAllocatePool, T::BsFreePool, T::CreateEventEx, T::CloseEvent, T::BsLocateProtocol,
                  T::InstallConfigurationTable};
  RuntimeServices = {T::GetVariable, T::SetVariable};
  SystemTable = {&RuntimeServices, &BootServices, 0, nullptr};
  Smst = {T::SmmAllocatePool, T::SmmFreePool, T::SmmInstallProtocolInterface, T::SmmLocateProtocol,
          T::SmmRegisterProtocolNotify};
  SmmBase2 = {T::InSmm, T::GetSmstLocation};
  // The variable thunks here are the same ones the runtime table uses, so both routes read and
  // write one store.
  SmmVariable = {T::GetVariable, T::GetNextVariableName, T::SetVariable, T::QueryVariableInfo};
  // Comes before the installs below, so that a service called from here on reaches this instance
  // and not an older one.
  Instances().push_back(this);

  BootProtocols.Install(&ImageHandle, kLoadedImageGuid, nullptr);
  InstallSmmBase2();
}

FirmwareServices::~FirmwareServices() {
  // Removes this instance wherever it stands in the list. If a newer one is still alive it stays
  // current; otherwise the next older one becomes current again.
  std::erase(Instances(), this);
  // Blocks the driver never freed are still in the maps and are released here, so pointers to them
  // die with this instance.
  for (auto &[Block, Info] : SmmBlocks_) {
    std::free(Block);
  }
  for (auto &[Block, Info] : BootBlocks_) {
    std::free(Block);
  }
}

EFI_STATUS FirmwareServices::InstallSmmBase2() {
  if (SmmBase2Handle_ != nullptr) {
    return EFI_ALREADY_STARTED;
  }
  return BootProtocols.Install(&SmmBase2Handle_, kSmmBase2Guid, &SmmBase2);
}

EFI_STATUS FirmwareServices::RemoveSmmBase2() {
  if (SmmBase2Handle_ == nullptr) {
    return EFI_NOT_FOUND;
  }
  const EFI_STATUS Status = BootProtocols.Uninstall(SmmBase2Handle_, kSmmBase2Guid, &SmmBase2);
  // Clearing the handle lets a later InstallSmmBase2 go ahead; a handle left set would make it
  // answer EFI_ALREADY_STARTED.
  SmmBase2Handle_ = nullptr;
  return Status;
}

EFI_STATUS FirmwareServices::InstallSmmVariable() {
  if (SmmVariableHandle_ != nullptr) {
    return EFI_ALREADY_STARTED;
  }
  return SmmProtocols.Install(&SmmVariableHandle_, kSmmVariableGuid, &SmmVariable);
}

EFI_STATUS FirmwareServices::RemoveSmmVariable() {
  if (SmmVariableHandle_ == nullptr) {
    return EFI_NOT_FOUND;
  }
  const EFI_STATUS Status = SmmProtocols.Uninstall(SmmVariableHandle_, kSmmVariableGuid, &SmmVariable);
  SmmVariableHandle_ = nullptr;
  return Status;
}

// The rule's limits become a schedule, and the type filter stays in the rule. From 3 with Count 2
// fails the third and fourth requests of that type. Allocate asks a single scheduler with the ids
// of all rules, so the rules of both pools must be registered with the same one.
void FirmwareServices::AddPoolFailure(PoolAccounting &Pool, PoolFailureRule Rule, FaultScheduler &Scheduler,
                                      const std::string &Name) {
  FaultSchedule When;
  When.From = Rule.From;
  // UINT64_MAX stands for no limit, which the schedule expresses as an unset Count.
  if (Rule.Count != UINT64_MAX) {
    When.Count = Rule.Count;
  }
  Rule.Id = Scheduler.Add(Name, When);
  Scheduler_ = &Scheduler;
  Pool.FailureRules.push_back(Rule);
}

EFI_STATUS FirmwareServices::Allocate(PoolAccounting &Pool, std::map<void *, PoolBlock> &Blocks,
                                      EFI_MEMORY_TYPE Type, UINTN Size, void **Buffer) {
  if (Buffer == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // Raised before it is used as the serial below, so the first request is number 1; serial 0 would
  // mean no request, to which no schedule applies. Requests that fail are counted too.
  Pool.Requests++;
  bool RuleFails = false;
  const FaultAccess Access{std::nullopt, std::nullopt, Pool.Requests};
  for (const PoolFailureRule &Rule : Pool.FailureRules) {
    if ((!Rule.Type || *Rule.Type == Type) && Scheduler_ != nullptr && Rule.Id) {
      // Fires stands on the left of the or, so it is called even when an earlier rule has already
      // failed the request. Swapping the operands would let later rules miss requests and fire too
      // late.
      RuleFails = Scheduler_->Fires(*Rule.Id, Access) || RuleFails;  // every rule counts the request
    }
  }
  if (RuleFails || Size > MaxPoolRequest) {
    Pool.FailedAllocations++;
    *Buffer = nullptr;
    return EFI_OUT_OF_RESOURCES;
  }
  // Pool memory is 8-byte aligned; malloc gives at least that.
  void *Block = std::malloc(Size == 0 ? 1 : Size);
  if (Block == nullptr) {
    Pool.FailedAllocations++;
    *Buffer = nullptr;
    return EFI_OUT_OF_RESOURCES;
  }
  // A request of zero bytes still gets a distinct block of one byte, which is filled as well,
  // while the accounting below records size 0.
  std::memset(Block, kFreshPoolFill, Size == 0 ? 1 : Size);
  Blocks[Block] = {Size, Type};
  Pool.Allocations++;
  Pool.BytesInUse += Size;
  Pool.PeakBytesInUse = std::max(Pool.PeakBytesInUse, Pool.BytesInUse);
  *Buffer = Block;
  return EFI_SUCCESS;
}

EFI_STATUS FirmwareServices::Free(PoolAccounting &Pool, std::map<void *, PoolBlock> &Blocks, void *Buffer) {
  // The lookup goes by block start, so a pointer into the middle of a block, one from the other
  // pool, or one already freed counts as an invalid free and nothing is released.
  auto It = Blocks.find(Buffer);
  if (Buffer == nullptr || It == Blocks.end()) {
    Pool.InvalidFrees++;
    return EFI_INVALID_PARAMETER;
  }
  Pool.Frees++;
  Pool.BytesInUse -= It->second.Size;
  std::free(It->first);
  Blocks.erase(It);
  return EFI_SUCCESS;
}

// One call adds, replaces or removes by GUID. The injected failure hits adding and replacing, but
// not removal.
EFI_STATUS FirmwareServices::InstallConfigurationTable(const EFI_GUID &Guid, void *Table) {
  auto It = std::find_if(Tables_.begin(), Tables_.end(),
                         [&](const EFI_CONFIGURATION_TABLE &T) { return GuidsEqual(T.VendorGuid, Guid); });
  if (Table == nullptr) {
    if (It == Tables_.end()) {
      return EFI_NOT_FOUND;
    }
    Tables_.erase(It);
  } else if (FailConfigurationTableInstall) {
    return EFI_OUT_OF_RESOURCES;
  } else if (It != Tables_.end()) {
    It->VendorTable = Table;
  } else {
    Tables_.push_back({Guid, Table});
  }
  // The driver reads the array through SystemTable, and adding an entry may move the vector's
  // storage, so pointer and count are refreshed after every change. An older copy of the pointer
  // may dangle.
  SystemTable.NumberOfTableEntries = Tables_.size();
  SystemTable.ConfigurationTable = Tables_.empty() ? nullptr : Tables_.data();
  return EFI_SUCCESS;
}

void FirmwareServices::AddNullConfigurationTable(const EFI_GUID &Guid) {
  // Appended without looking for an existing entry: if the GUID is already present, lookups still
  // find the earlier one. A later InstallConfigurationTable fills the first match in place.
  Tables_.push_back({Guid, nullptr});
  SystemTable.NumberOfTableEntries = Tables_.size();
  SystemTable.ConfigurationTable = Tables_.data();
}

// NULL means either no entry or an entry whose pointer is NULL; callers cannot tell the two apart
// here.
void *FirmwareServices::FindConfigurationTable(const EFI_GUID &Guid) const {
  for (const EFI_CONFIGURATION_TABLE &T : Tables_) {
    if (GuidsEqual(T.VendorGuid, Guid)) {
      return T.VendorTable;
    }
  }
  return nullptr;
}

// An installed table is never NULL: installing NULL removes it.
bool FirmwareServices::HasConfigurationTable(const EFI_GUID &Guid) const {
  return FindConfigurationTable(Guid) != nullptr;
}

void FirmwareServices::ExitBootServices() {
  if (BootServicesEnded_) {
    return;
  }
  // Higher task priority first, as the event dispatcher runs them.
  std::vector<Event *> Signalled;
  // Targets are collected before a handler runs, so an event created by a handler is not signalled
  // in this round, and growth of Events_ cannot disturb the loop.
  for (auto &E : Events_) {
    if (E->Open && E->HasGroup && GuidsEqual(E->Group, kExitBootServicesGroup) && E->Notify != nullptr) {
      Signalled.push_back(E.get());
    }
  }
  // The sort is stable, so events of equal priority run in creation order. With one at
  // TPL_CALLBACK created before one at TPL_NOTIFY, the TPL_NOTIFY one runs first.
  std::stable_sort(Signalled.begin(), Signalled.end(), [](const Event *A, const Event *B) { return A->Tpl > B->Tpl; });
  for (Event *E : Signalled) {
    // Checked again because a handler that ran earlier may have closed this event.
    if (E->Open) {
      E->Notify(E, const_cast<void *>(E->Context));
    }
  }
  // Set only after the handlers have run, so they can still allocate and free boot pool.
  BootServicesEnded_ = true;
}

size_t FirmwareServices::OpenEventCount() const {
  return static_cast<size_t>(
      std::count_if(Events_.begin(), Events_.end(), [](const std::unique_ptr<Event> &E) { return E->Open; }));
}

}  // namespace host
