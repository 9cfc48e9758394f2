// The firmware service tables the driver reaches: the system table with its
// configuration tables, boot services (pool, events, protocol lookup), runtime
// variable services, the SMM services table (SMRAM pool with accounting, protocol
// database) and SMM Base2. Each can be told to fail for tests.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "Pi/PiSmmCis.h"
#include "Protocol/SmmBase2.h"
#include "Platform/ProtocolDatabase.h"

namespace host {

struct PoolAccounting {
  uint64_t Allocations = 0;
  uint64_t Frees = 0;
  uint64_t BytesInUse = 0;
  uint64_t PeakBytesInUse = 0;
  // Fail the allocation whose ordinal (counted from 1) equals this; 0 never.
  uint64_t FailAllocationNumber = 0;
  bool FailAll = false;
};

class FirmwareServices {
 public:
  FirmwareServices();
  ~FirmwareServices();

  EFI_SYSTEM_TABLE SystemTable{};
  EFI_BOOT_SERVICES BootServices{};
  EFI_RUNTIME_SERVICES RuntimeServices{};
  EFI_SMM_SYSTEM_TABLE2 Smst{};
  EFI_SMM_BASE2_PROTOCOL SmmBase2{};

  ProtocolDatabase SmmProtocols;   // the SMM protocol database
  ProtocolDatabase BootProtocols;  // the boot-services protocol database
  PoolAccounting SmmPool;
  PoolAccounting BootPool;

  bool InSmm = true;           // what SMM Base2 answers
  bool PublishSmmBase2 = true;  // install SMM Base2 in the boot-services database

  // Configuration tables: install (NULL Table removes), lookup.
  EFI_STATUS InstallConfigurationTable(const EFI_GUID &Guid, void *Table);
  void *FindConfigurationTable(const EFI_GUID &Guid) const;
  bool FailConfigurationTableInstall = false;

  // Signals the exit-boot-services event group.
  void ExitBootServices();
  size_t OpenEventCount() const;

  // The one instance that the C-ABI service functions dispatch to.
  static FirmwareServices *Current();

 private:
  std::vector<EFI_CONFIGURATION_TABLE> Tables_;
  struct Event {
    EFI_EVENT_NOTIFY Notify;
    const void *Context;
    EFI_GUID Group;
    bool Open;
  };
  std::vector<Event *> Events_;
  std::map<void *, size_t> SmmBlocks_, BootBlocks_;
  friend struct FirmwareServicesThunks;
};

}  // namespace host
