// The image load, as the SMM core does it: the service tables (with the pool and the
// HOB list, which are static here), then the library constructors in the image's
// order, then the driver's entry. An entry error runs the library destructors, as an
// unload does. The process exits with 0 when the entry succeeded, 1 when it failed.
#include "Interface/IpmiInterfaceDxeSmm/IpmiInterfaceSmm/IpmiInterfaceSmm.h"
#include "Library/DebugLib.h"
#include "Library/DxeVariableLib/DxeVariableLib.h"
#include "Library/TimerLib.h"

#include "Backend.h"

extern "C" {
// The linker's bounds of the static constructors (none in the driver today).
extern void (*__init_array_start[])(void) __attribute__((weak));
extern void (*__init_array_end[])(void) __attribute__((weak));
[[noreturn]] void BareMain(void);
}

namespace {

constexpr EFI_IMAGE_ENTRY_POINT kConstructors[] = {
    DebugReportConstructor,
    TscTimerLibConstructor,
    DxeVariableLibConstructor,
};
constexpr EFI_IMAGE_ENTRY_POINT kDestructors[] = {
    DxeVariableLibDestructor,
};

}  // namespace

void BareMain(void) {
  for (void (**Constructor)(void) = __init_array_start; Constructor != __init_array_end; Constructor++) {
    (*Constructor)();
  }
  ServicesInit();
  for (EFI_IMAGE_ENTRY_POINT Constructor : kConstructors) {
    Constructor(ImageHandle(), SystemTable());  // an error is only asserted in firmware; loading goes on
  }
  EFI_STATUS Status = IpmiInterfaceSmmEntryPoint(ImageHandle(), SystemTable());
  if (EFI_ERROR(Status)) {
    for (EFI_IMAGE_ENTRY_POINT Destructor : kDestructors) {
      Destructor(ImageHandle(), SystemTable());
    }
    ProcessExit(1);
  }
  ProcessExit(0);
}

// The process entry: the stack aligned for a call, no return address, no frame.
__asm__(
    ".globl _start\n"
    ".type _start, @function\n"
    "_start:\n"
    "  xorl %ebp, %ebp\n"
    "  andq $-16, %rsp\n"
    "  call BareMain\n"
    "  ud2\n");
