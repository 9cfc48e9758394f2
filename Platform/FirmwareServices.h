// The firmware service tables the driver reaches: the system table with its
// configuration tables, boot services (pool, events, protocol lookup), runtime
// variable services, the SMM services table (SMRAM pool with accounting, protocol
// database), SMM Base2 and the SMM variable protocol. Each can be told to fail for
// tests. The C function pointers in the tables are thunks to Current().
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Pi/PiSmmCis.h"
#include "Platform/FaultSchedule.h"
#include "Platform/ProtocolDatabase.h"
#include "Protocol/SmmBase2.h"
#include "Protocol/SmmVariable.h"

namespace host {

class VariableStore;

// Fails the requests of one pool type (any when none) from the From-th such request
// (counted from 1) on, Count of them. The fault scheduler decides, like every other
// fault's schedule: the rule is registered with one (FirmwareServices::AddPoolFailure).
struct PoolFailureRule {
  std::optional<EFI_MEMORY_TYPE> Type;
  uint64_t From = 1;
  uint64_t Count = UINT64_MAX;
  std::optional<size_t> Id;  // given by the scheduler
};

struct PoolAccounting {
  uint64_t Allocations = 0;   // successful allocations
  uint64_t Frees = 0;         // successful frees
  uint64_t FailedAllocations = 0;
  uint64_t InvalidFrees = 0;  // frees of a pointer this pool never handed out
  uint64_t BytesInUse = 0;
  uint64_t PeakBytesInUse = 0;
  std::vector<PoolFailureRule> FailureRules;
  uint64_t Requests = 0;  // allocation requests so far
};

struct PoolBlock {
  size_t Size;
  EFI_MEMORY_TYPE Type;
};

class FirmwareServices {
 public:
  FirmwareServices();
  ~FirmwareServices();
  FirmwareServices(const FirmwareServices &) = delete;
  FirmwareServices &operator=(const FirmwareServices &) = delete;

  EFI_SYSTEM_TABLE SystemTable{};
  EFI_BOOT_SERVICES BootServices{};
  EFI_RUNTIME_SERVICES RuntimeServices{};
  EFI_SMM_SYSTEM_TABLE2 Smst{};
  EFI_SMM_BASE2_PROTOCOL SmmBase2{};
  EFI_SMM_VARIABLE_PROTOCOL SmmVariable{};

  ProtocolDatabase SmmProtocols;   // the SMM protocol database
  ProtocolDatabase BootProtocols;  // the boot-services protocol database
  PoolAccounting SmmPool;
  PoolAccounting BootPool;

  // The store behind GetVariable/SetVariable and the SMM variable protocol; without
  // one they answer EFI_NOT_READY.
  VariableStore *Variables = nullptr;

  bool InSmm = true;  // what SMM Base2 answers

  // The image handle of the driver (in the boot-services database).
  EFI_HANDLE ImageHandle = nullptr;

  // Registers Rule with Scheduler under Name and makes Pool fail the requests it names.
  void AddPoolFailure(PoolAccounting &Pool, PoolFailureRule Rule, FaultScheduler &Scheduler, const std::string &Name);

  // SMM Base2 in the boot-services database; installed by the constructor.
  EFI_STATUS InstallSmmBase2();
  EFI_STATUS RemoveSmmBase2();
  // The SMM variable protocol in the SMM database. Not installed by this class (the
  // host platform installs it); removing and installing it again shows "not installed
  // yet, installed later" to code that waits for it.
  EFI_STATUS InstallSmmVariable();
  EFI_STATUS RemoveSmmVariable();

  // Configuration tables: install (NULL Table removes), lookup.
  EFI_STATUS InstallConfigurationTable(const EFI_GUID &Guid, void *Table);
  // An entry under Guid with a NULL pointer, as a faulty earlier phase may leave one
  // (InstallConfigurationTable takes NULL as a removal).
  void AddNullConfigurationTable(const EFI_GUID &Guid);
  void *FindConfigurationTable(const EFI_GUID &Guid) const;
  bool HasConfigurationTable(const EFI_GUID &Guid) const;
  bool FailConfigurationTableInstall = false;

  // Signals the exit-boot-services event group; afterwards boot-services pool calls
  // fail with EFI_UNSUPPORTED and count in BootServicesCallsAfterExit.
  void ExitBootServices();
  bool BootServicesEnded() const { return BootServicesEnded_; }
  uint64_t BootServicesCallsAfterExit = 0;
  size_t OpenEventCount() const;
  // Fault injection: CreateEventEx fails with this status (EFI_SUCCESS: never).
  EFI_STATUS FailCreateEvent = EFI_SUCCESS;

  // Pool blocks handed out and not freed yet.
  const std::map<void *, PoolBlock> &SmmBlocks() const { return SmmBlocks_; }
  const std::map<void *, PoolBlock> &BootBlocks() const { return BootBlocks_; }

  // Largest single pool request served; larger ones fail with EFI_OUT_OF_RESOURCES.
  size_t MaxPoolRequest = size_t{1} << 30;

  // The one instance that the C-ABI service functions dispatch to: the most recently
  // constructed one still alive.
  static FirmwareServices *Current();

 private:
  struct Event {
    uint32_t Type;
    EFI_TPL Tpl;
    EFI_EVENT_NOTIFY Notify;
    const void *Context;
    EFI_GUID Group;
    bool HasGroup;
    bool Open;
  };
  EFI_STATUS Allocate(PoolAccounting &Pool, std::map<void *, PoolBlock> &Blocks, EFI_MEMORY_TYPE Type, UINTN Size,
                      void **Buffer);
  EFI_STATUS Free(PoolAccounting &Pool, std::map<void *, PoolBlock> &Blocks, void *Buffer);

  std::vector<EFI_CONFIGURATION_TABLE> Tables_;
  std::vector<std::unique_ptr<Event>> Events_;
  std::map<void *, PoolBlock> SmmBlocks_, BootBlocks_;
  FaultScheduler *Scheduler_ = nullptr;  // the one the pool-failure rules are registered with
  EFI_HANDLE SmmBase2Handle_ = nullptr;
  EFI_HANDLE SmmVariableHandle_ = nullptr;
  bool BootServicesEnded_ = false;
  friend struct FirmwareServicesThunks;
};

}  // namespace host
