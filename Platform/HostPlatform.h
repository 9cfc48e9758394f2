// The host platform: one place that puts the clock, the processor, the port bus, PCI
// configuration space, the firmware services, the HOB list, the variable store, the
// PCD database and the status-code listener together, and makes them the ones that
// the driver's library-class functions reach.
#pragma once

#include "Platform/FirmwareServices.h"
#include "Platform/HobList.h"
#include "Platform/PciConfig.h"
#include "Platform/PcdDatabase.h"
#include "Platform/PortIo.h"
#include "Platform/Processor.h"
#include "Platform/StatusCode.h"
#include "Platform/VariableStore.h"
#include "Platform/VirtualClock.h"
#include "Library/PcdLib.h"

namespace host {

class HostPlatform {
 public:
  HostPlatform();
  ~HostPlatform();
  HostPlatform(const HostPlatform &) = delete;
  HostPlatform &operator=(const HostPlatform &) = delete;

  VirtualClock Clock;
  Processor Cpu{Clock};
  SimPortBus Ports{Clock};
  PciConfigSpace Pci;
  FirmwareServices Services;
  HobList Hobs;
  VariableStore Variables;
  PcdDatabase Pcds;
  StatusCodeListener StatusCodes{Clock};

  // The fixed-at-build values this platform's driver build was made with.
  IPMI_FIXED_AT_BUILD FixedAtBuild;
  static IPMI_FIXED_AT_BUILD DefaultFixedAtBuild();

  // The port I/O backend the driver reaches (the simulated bus unless replaced).
  PortIo *PortBackend = &Ports;

  static HostPlatform &Current();
};

}  // namespace host
