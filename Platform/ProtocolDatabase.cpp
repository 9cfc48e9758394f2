/*
 * Records which interface is installed under which GUID on which handle, and tells registered
 * functions about new installations. Install queues the interface on each matching registration
 * before calling any of them, and Locate with that registration takes the queue's entries one by
 * one. Handles and registrations are both addresses of list nodes, so a node must not move while a
 * caller may still hold its address.
 */
#include "Platform/ProtocolDatabase.h"

#include <algorithm>
#include <cstring>

namespace host {

bool GuidsEqual(const EFI_GUID &A, const EFI_GUID &B) { return std::memcmp(&A, &B, sizeof(EFI_GUID)) == 0; }

// Compares addresses only and never reads through Handle, so a pointer that is not a live node is
// simply not found.
bool ProtocolDatabase::OwnsHandle(EFI_HANDLE Handle) const {
  return std::any_of(Handles_.begin(), Handles_.end(),
                     [Handle](const uint64_t &Node) { return static_cast<const void *>(&Node) == Handle; });
}

EFI_STATUS ProtocolDatabase::Install(EFI_HANDLE *Handle, const EFI_GUID &Guid, void *Interface) {
  if (Handle == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (*Handle != nullptr) {
    if (!OwnsHandle(*Handle)) {
      return EFI_INVALID_PARAMETER;
    }
    if (IsInstalled(*Handle, Guid)) {
      return EFI_INVALID_PARAMETER;
    }
  }
  // Comes after the argument checks and before any change, so an injected failure leaves no new
  // handle or entry behind.
  if (FailInstall != EFI_SUCCESS) {
    return FailInstall;
  }
  if (*Handle == nullptr) {
    Handles_.push_back(Handles_.size() + 1);
    *Handle = &Handles_.back();
  }
  const EFI_HANDLE Target = *Handle;
  // Recorded before the callbacks run, so that they can already locate the interface.
  Entries_.push_back({Target, Guid, Interface});

  // The registrations that exist now are the ones this installation notifies. A
  // notification may install or cancel in turn: list nodes stay put, and cancelled
  // ones are only removed once no dispatch is running.
  std::vector<Notify *> Targets;
  for (Notify &N : Notifies_) {
    if (N.Function != nullptr && GuidsEqual(N.Guid, Guid)) {
      N.Pending.push_back(Interface);
      Targets.push_back(&N);
    }
  }
  // Callbacks get the address of this copy, which stays unchanged whatever they do to the object
  // Guid refers to.
  const EFI_GUID Installed = Guid;
  // A count rather than a flag, because a callback may call Install again: the inner call drops it
  // from 2 to 1 and its Prune removes nothing, keeping the outer call's Targets valid.
  Dispatching_++;
  for (Notify *N : Targets) {
    // An earlier callback in this loop may have cancelled this registration.
    if (N->Function != nullptr) {
      N->Function(&Installed, Interface, Target);
    }
  }
  Dispatching_--;
  Prune();
  return EFI_SUCCESS;
}

EFI_STATUS ProtocolDatabase::Uninstall(EFI_HANDLE Handle, const EFI_GUID &Guid, void *Interface) {
  auto It = std::find_if(Entries_.begin(), Entries_.end(), [&](const Entry &E) {
    return E.Handle == Handle && GuidsEqual(E.Guid, Guid) && E.Interface == Interface;
  });
  if (It == Entries_.end()) {
    return EFI_NOT_FOUND;
  }
  Entries_.erase(It);
  // Drops the interface from the queues too; otherwise Locate could still hand it out through a
  // registration.
  for (Notify &N : Notifies_) {
    if (GuidsEqual(N.Guid, Guid)) {
      std::erase(N.Pending, Interface);
    }
  }
  const bool HandleInUse =
      std::any_of(Entries_.begin(), Entries_.end(), [Handle](const Entry &E) { return E.Handle == Handle; });
  // A handle lives only as long as something is installed on it; after the last interface goes,
  // Install refuses the old value.
  if (!HandleInUse) {
    Handles_.remove_if([Handle](const uint64_t &Node) { return static_cast<const void *>(&Node) == Handle; });
  }
  return EFI_SUCCESS;
}

EFI_STATUS ProtocolDatabase::Locate(const EFI_GUID &Guid, void *Registration, void **Interface) {
  if (Interface == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *Interface = nullptr;
  // A registration's queue is consumed: after installs of A and B, three calls give A, B and
  // EFI_NOT_FOUND. Without a registration the earliest matching entry is returned and nothing is
  // used up.
  if (Registration != nullptr) {
    for (Notify &N : Notifies_) {
      if (&N == Registration && N.Function != nullptr) {
        if (N.Pending.empty()) {
          return EFI_NOT_FOUND;
        }
        *Interface = N.Pending.front();
        N.Pending.pop_front();
        return EFI_SUCCESS;
      }
    }
    return EFI_NOT_FOUND;
  }
  for (const Entry &E : Entries_) {
    if (GuidsEqual(E.Guid, Guid)) {
      *Interface = E.Interface;
      return EFI_SUCCESS;
    }
  }
  return EFI_NOT_FOUND;
}

EFI_STATUS ProtocolDatabase::RegisterNotify(const EFI_GUID &Guid, EFI_SMM_NOTIFY_FN Function, void **Registration) {
  if (Registration == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // A null Function cancels the registration passed in through Registration.
  if (Function == nullptr) {
    for (Notify &N : Notifies_) {
      if (&N == *Registration && N.Function != nullptr && GuidsEqual(N.Guid, Guid)) {
        // Only marked here, since an Install further up the call stack may still point to this
        // node; Prune removes it when no dispatch runs.
        N.Function = nullptr;
        N.Pending.clear();
        Prune();
        return EFI_SUCCESS;
      }
    }
    return EFI_NOT_FOUND;
  }
  // The same function for the same GUID keeps its one registration.
  for (Notify &N : Notifies_) {
    if (N.Function == Function && GuidsEqual(N.Guid, Guid)) {
      *Registration = &N;
      return EFI_SUCCESS;
    }
  }
  // The queue starts empty, so interfaces installed earlier are not reported to a new
  // registration.
  Notifies_.push_back({Guid, Function, {}});
  *Registration = &Notifies_.back();
  return EFI_SUCCESS;
}

void ProtocolDatabase::Prune() {
  if (Dispatching_ == 0) {
    Notifies_.remove_if([](const Notify &N) { return N.Function == nullptr; });
  }
}

bool ProtocolDatabase::IsInstalled(EFI_HANDLE Handle, const EFI_GUID &Guid) const {
  return std::any_of(Entries_.begin(), Entries_.end(),
                     [&](const Entry &E) { return E.Handle == Handle && GuidsEqual(E.Guid, Guid); });
}

void *ProtocolDatabase::InterfaceOf(EFI_HANDLE Handle, const EFI_GUID &Guid) const {
  for (const Entry &E : Entries_) {
    if (E.Handle == Handle && GuidsEqual(E.Guid, Guid)) {
      return E.Interface;
    }
  }
  // Null is also the answer for an interface installed as null; IsInstalled tells the two apart.
  return nullptr;
}

size_t ProtocolDatabase::InstanceCount(const EFI_GUID &Guid) const {
  return static_cast<size_t>(
      std::count_if(Entries_.begin(), Entries_.end(), [&](const Entry &E) { return GuidsEqual(E.Guid, Guid); }));
}

// Cancelled registrations still waiting for Prune are left out.
size_t ProtocolDatabase::NotifyCount() const {
  return static_cast<size_t>(
      std::count_if(Notifies_.begin(), Notifies_.end(), [](const Notify &N) { return N.Function != nullptr; }));
}

}  // namespace host
