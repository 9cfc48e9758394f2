// A protocol database as the UEFI/PI specifications describe it: interfaces by GUID
// on handles, first-instance lookup and notifications on later installations.
#pragma once

#include <cstdint>
#include <deque>
#include <list>
#include <vector>

#include "Pi/PiSmmCis.h"

namespace host {

class ProtocolDatabase {
 public:
  ProtocolDatabase() = default;
  ProtocolDatabase(const ProtocolDatabase &) = delete;
  ProtocolDatabase &operator=(const ProtocolDatabase &) = delete;

  // *Handle NULL creates a handle; a non-NULL *Handle must be one of this database's.
  // Installing a GUID that the handle already carries fails with EFI_INVALID_PARAMETER
  // and changes nothing. On success every registered notification of the GUID runs.
  EFI_STATUS Install(EFI_HANDLE *Handle, const EFI_GUID &Guid, void *Interface);
  // Removes the GUID from the handle; a handle left without protocols disappears.
  EFI_STATUS Uninstall(EFI_HANDLE Handle, const EFI_GUID &Guid, void *Interface);
  // Registration NULL: the first installed instance. Otherwise the next instance
  // installed since the registration that Locate has not handed out yet.
  EFI_STATUS Locate(const EFI_GUID &Guid, void *Registration, void **Interface);
  EFI_STATUS Locate(const EFI_GUID &Guid, void **Interface) { return Locate(Guid, nullptr, Interface); }
  // Function NULL with an existing *Registration cancels it.
  EFI_STATUS RegisterNotify(const EFI_GUID &Guid, EFI_SMM_NOTIFY_FN Function, void **Registration);

  bool IsInstalled(EFI_HANDLE Handle, const EFI_GUID &Guid) const;
  void *InterfaceOf(EFI_HANDLE Handle, const EFI_GUID &Guid) const;
  size_t HandleCount() const { return Handles_.size(); }
  size_t InstanceCount(const EFI_GUID &Guid) const;
  size_t NotifyCount() const;  // live registrations

  // Fault injection: the next installations fail with this status (EFI_SUCCESS: none).
  EFI_STATUS FailInstall = EFI_SUCCESS;

 private:
  struct Entry {
    EFI_HANDLE Handle;
    EFI_GUID Guid;
    void *Interface;
  };
  struct Notify {
    EFI_GUID Guid;
    EFI_SMM_NOTIFY_FN Function;  // NULL once cancelled
    std::deque<void *> Pending;  // installed since registration, not yet located
  };
  bool OwnsHandle(EFI_HANDLE Handle) const;
  void Prune();

  std::vector<Entry> Entries_;  // in installation order
  std::list<uint64_t> Handles_;  // a handle is the address of its node
  std::list<Notify> Notifies_;   // a registration is the address of its node
  int Dispatching_ = 0;
};

bool GuidsEqual(const EFI_GUID &A, const EFI_GUID &B);

}  // namespace host
