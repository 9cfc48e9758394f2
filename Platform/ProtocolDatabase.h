// A protocol database as the UEFI/PI specifications describe it: interfaces by GUID
// on handles, first-instance lookup and notifications on later installations.
#pragma once

#include <cstdint>
#include <list>
#include <vector>

#include "Pi/PiSmmCis.h"

namespace host {

class ProtocolDatabase {
 public:
  // *Handle NULL creates a handle. Installing a GUID that the handle already carries
  // fails with EFI_INVALID_PARAMETER and changes nothing.
  EFI_STATUS Install(EFI_HANDLE *Handle, const EFI_GUID &Guid, void *Interface);
  EFI_STATUS Locate(const EFI_GUID &Guid, void **Interface) const;
  // Function NULL with an existing *Registration cancels it.
  EFI_STATUS RegisterNotify(const EFI_GUID &Guid, EFI_SMM_NOTIFY_FN Function, void **Registration);
  bool IsInstalled(EFI_HANDLE Handle, const EFI_GUID &Guid) const;
  size_t HandleCount() const { return Handles_.size(); }

 private:
  struct Entry {
    EFI_HANDLE Handle;
    EFI_GUID Guid;
    void *Interface;
  };
  struct Notify {
    EFI_GUID Guid;
    EFI_SMM_NOTIFY_FN Function;
  };
  std::vector<Entry> Entries_;
  std::list<uint64_t> Handles_;
  std::list<Notify> Notifies_;
};

}  // namespace host
