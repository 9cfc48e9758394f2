// The host platform: one place that puts the clock, the processor, the port bus, PCI
// configuration space, the firmware services, the HOB list, the variable store, the
// PCD database and the status-code listener together, and makes them the ones that
// the driver's library-class functions reach.
#pragma once

#include "Library/PcdLib.h"
#include "Platform/FirmwareServices.h"
#include "Platform/HobList.h"
#include "Platform/PcdDatabase.h"
#include "Platform/PciConfig.h"
#include "Platform/PortIo.h"
#include "Platform/Processor.h"
#include "Platform/StatusCode.h"
#include "Platform/VariableStore.h"
#include "Platform/VirtualClock.h"

namespace host {

class HardwarePortIo;

class HostPlatform {
 public:
  // The new platform becomes the current one; when it goes, the platform made before
  // it (if still alive) is current again, and service-table pointers it bound are
  // cleared.
  HostPlatform();
  ~HostPlatform();
  HostPlatform(const HostPlatform &) = delete;
  HostPlatform &operator=(const HostPlatform &) = delete;

  VirtualClock Clock;
  Processor Cpu{Clock};
  SimPortBus Ports{Clock};
  PciConfigSpace Pci;
  VariableStore Variables;
  FirmwareServices Services;  // SMM Base2 and the SMM variable protocol installed
  HobList Hobs;
  PcdDatabase Pcds;
  StatusCodeListener StatusCodes{Clock};

  // The fixed-at-build values this platform's driver build was made with. This is the
  // record gIpmiFixedAtBuild points at, so there is one of it: the current platform's
  // (a new platform resets it to DefaultFixedAtBuild()).
  IPMI_FIXED_AT_BUILD &FixedAtBuild;
  static IPMI_FIXED_AT_BUILD DefaultFixedAtBuild();

  // The port I/O backend the driver reaches (the simulated bus unless replaced).
  PortIo *PortBackend = &Ports;
  // The machine's own ports when a hardware backend is open: while they are the
  // backend, the one-byte accesses call them directly instead of through PortBackend.
  HardwarePortIo *HardwarePorts = nullptr;
  // The PCI configuration backend the driver reaches (the simulated space unless replaced).
  PciConfigSpace *PciBackend = &Pci;

  // What the firmware's table libraries do at load: gImageHandle, gST, gBS, gRT, and
  // gSmst (NULL when Services.InSmm is false).
  void BindServiceTables();

  // The most recent live platform; every port access and counter read asks for it, so
  // it is kept at hand rather than looked up.
  static HostPlatform &Current() {  // aborts when no platform exists
    if (Current_ == nullptr) {
      NoPlatform();
    }
    return *Current_;
  }
  static HostPlatform *CurrentOrNull() { return Current_; }

 private:
  [[noreturn]] static void NoPlatform();
  static inline HostPlatform *Current_ = nullptr;
};

}  // namespace host
