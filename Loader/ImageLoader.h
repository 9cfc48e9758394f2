// Loads the driver image the way the SMM core does: the service-table pointers, then
// the library constructors in the image's order (debug reporting, the time base, the
// variable access), then IpmiInterfaceSmmEntryPoint; when the entry returns an error,
// the library destructors run before the image is unloaded.
//
//   host::ImageLoader Loader(Platform);
//   EFI_STATUS Status = Loader.Load();   // the entry's status
//   Loader.Steps()                       // {"DebugReportConstructor", ..., "IpmiInterfaceSmmEntryPoint"}
#pragma once

#include <string>
#include <vector>

#include "Platform/HostPlatform.h"

namespace host {

class ImageLoader {
 public:
  explicit ImageLoader(HostPlatform &Platform) : Platform_(Platform) {}

  // Returns the entry's status. A constructor's error is recorded and loading goes
  // on, as the standard entry point does (it only asserts).
  EFI_STATUS Load();
  // Only the first part of Load: the service tables and the library constructors, for
  // tests that then call the driver's functions themselves.
  VOID RunConstructors();

  const std::vector<std::string> &Steps() const { return Steps_; }
  EFI_STATUS EntryStatus() const { return EntryStatus_; }
  bool Unloaded() const { return Unloaded_; }  // the entry failed and the destructors ran
  // The first constructor error, EFI_SUCCESS when every constructor succeeded.
  EFI_STATUS ConstructorStatus() const { return ConstructorStatus_; }

 private:
  HostPlatform &Platform_;
  std::vector<std::string> Steps_;
  EFI_STATUS EntryStatus_ = EFI_NOT_STARTED;
  EFI_STATUS ConstructorStatus_ = EFI_SUCCESS;
  bool Unloaded_ = false;
};

}  // namespace host
