/*
 * Runs the driver's start-up sequence against the host platform: service tables, constructors,
 * entry point and, on a failed entry, the destructors. Each step's name is stored before its
 * function is called, so the list shows how far a load came. Load calls RunConstructors itself, so
 * a caller uses one or the other.
 */
#include "Loader/ImageLoader.h"

#include "Interface/IpmiInterfaceDxeSmm/IpmiInterfaceSmm/IpmiInterfaceSmm.h"
#include "Library/DebugLib.h"
#include "Library/DxeVariableLib/DxeVariableLib.h"
#include "Library/TimerLib.h"

namespace host {

namespace {

struct Step {
  const char *Name;
  EFI_IMAGE_ENTRY_POINT Function;
};
// The constructors this image links, in the order its standard entry point runs them.
constexpr Step kConstructors[] = {
    {"DebugReportConstructor", DebugReportConstructor},
    {"TscTimerLibConstructor", TscTimerLibConstructor},
    {"DxeVariableLibConstructor", DxeVariableLibConstructor},
};
constexpr Step kDestructors[] = {
    {"DxeVariableLibDestructor", DxeVariableLibDestructor},
};

}  // namespace

VOID ImageLoader::RunConstructors() {
  // The tables are bound first because the constructors receive pointers into them.
  Platform_.BindServiceTables();
  EFI_HANDLE ImageHandle = Platform_.Services.ImageHandle;
  EFI_SYSTEM_TABLE *SystemTable = &Platform_.Services.SystemTable;

  for (const Step &Constructor : kConstructors) {
    Steps_.push_back(Constructor.Name);
    EFI_STATUS Status = Constructor.Function(ImageHandle, SystemTable);
    // Only the first error is kept; later constructors still run and cannot overwrite it.
    if (EFI_ERROR(Status) && !EFI_ERROR(ConstructorStatus_)) {
      ConstructorStatus_ = Status;
    }
  }
}

EFI_STATUS ImageLoader::Load() {
  RunConstructors();
  EFI_HANDLE ImageHandle = Platform_.Services.ImageHandle;
  EFI_SYSTEM_TABLE *SystemTable = &Platform_.Services.SystemTable;

  Steps_.push_back("IpmiInterfaceSmmEntryPoint");
  EntryStatus_ = IpmiInterfaceSmmEntryPoint(ImageHandle, SystemTable);
  // A constructor error does not lead here: only the entry's own status triggers the destructors.
  if (EFI_ERROR(EntryStatus_)) {
    for (const Step &Destructor : kDestructors) {
      Steps_.push_back(Destructor.Name);
      Destructor.Function(ImageHandle, SystemTable);
    }
    Unloaded_ = true;
  }
  return EntryStatus_;
}

}  // namespace host
