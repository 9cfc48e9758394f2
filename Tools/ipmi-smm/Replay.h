// --replay FILE: a capture in the place of the devices. The driver's port accesses,
// PCI configuration accesses, SMBus transactions and GPIO input reads reach the
// capture instead of models or hardware: reads are answered from it, writes checked
// against it (CaptureMatcher), and the virtual clock follows its times. The platform's
// firmware services (HOBs, variables, PCDs, protocols) are the platform file's, as
// for any boot.
#pragma once

#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "CaptureFile.h"
#include "CaptureMatcher.h"
#include "Platform/GpioLibrary.h"
#include "Platform/HostPlatform.h"
#include "Platform/StatusCode.h"
#include "Simulator/PlatformDescription.h"

namespace host::tool {

class CaptureReplay {
 public:
  // Takes the platform's port, PCI and GPIO faces (Pads keeps the pad configuration)
  // until destroyed.
  CaptureReplay(const Capture &C, HostPlatform &Platform, GpioController &Pads);
  ~CaptureReplay();
  CaptureReplay(const CaptureReplay &) = delete;
  CaptureReplay &operator=(const CaptureReplay &) = delete;

  // Installs the capture's SMBus host controller protocol in the SMM protocol database.
  EFI_STATUS InstallSmbus();

  // Called once, at the first divergence (the tool ends the run there).
  std::function<void(const CaptureMatcher &)> OnDivergence;

  CaptureMatcher &Matcher() { return Matcher_; }
  // The driver's access A now: the recorded access that answers it (nullptr at a
  // divergence); the clock moves to its recorded time when that lies ahead.
  const RecordedAccess *Meet(const Access &A);
  // The time before which reading the register just read again cannot change its answer.
  uint64_t QuietUntilNs() const;

 private:
  class Ports;
  class Pci;
  class Smbus;
  class Gpio;
  const Capture &Capture_;
  HostPlatform &Platform_;
  CaptureMatcher Matcher_;
  std::unique_ptr<Ports> Ports_;
  std::unique_ptr<Pci> Pci_;
  std::unique_ptr<Smbus> Smbus_;
  std::unique_ptr<Gpio> Gpio_;
  EFI_HANDLE SmbusHandle_ = nullptr;
};

// A capture in the place of one interface model (`[[interface]] replay = "FILE"`): the
// driver's accesses to that interface's registers (its ports, or its SMBus address) are
// met with the capture's accesses to them, on a time base that starts at the driver's
// first access; the rest of the machine stays simulated.
class ReplayedInterface : public PortDevice, public SmbusTarget {
 public:
  // Nullptr, with Error, when the capture holds no access of the interface.
  static std::unique_ptr<ReplayedInterface> Open(const Capture &Whole, const InterfaceModelDescription &Interface,
                                                 VirtualClock &Clock, std::string *Error);
  // Claims the interface's ports on the bus, or its address on the SMBus.
  bool AttachTo(BuiltPlatform &Platform);

  uint32_t PortRead(uint16_t Offset, uint8_t Width) override;
  void PortWrite(uint16_t Offset, uint8_t Width, uint32_t Value) override;
  SmbusResponse Transact(const SmbusRequest &Request) override;

  // Called once, at the first divergence.
  std::function<void(const CaptureMatcher &)> OnDivergence;
  CaptureMatcher &Matcher() { return *Matcher_; }

 private:
  ReplayedInterface(Capture Own, const InterfaceModelDescription &Interface, VirtualClock &Clock);
  const RecordedAccess *Meet(const Access &A);
  // The KCS status register sits apart from the data register: its own range.
  struct StatusPort : PortDevice {
    explicit StatusPort(ReplayedInterface &Owner) : Owner_(Owner) {}
    uint32_t PortRead(uint16_t, uint8_t Width) override { return Owner_.Read(Owner_.StatusPort_At, Width); }
    void PortWrite(uint16_t, uint8_t Width, uint32_t Value) override {
      Owner_.Write(Owner_.StatusPort_At, Width, Value);
    }
    ReplayedInterface &Owner_;
  };
  uint32_t Read(uint16_t Port, uint8_t Width);
  void Write(uint16_t Port, uint8_t Width, uint32_t Value);

  Capture Own_;
  std::unique_ptr<CaptureMatcher> Matcher_;
  InterfaceModelDescription Interface_;
  VirtualClock &Clock_;
  StatusPort Status_{*this};
  uint16_t StatusPort_At = 0;
  bool Started_ = false;
  int64_t ShiftNs_ = 0;  // the driver's time less the capture's, from the first access
};

// What a clean replay must end with, as the capture's outcome line has it: the entry
// status, the variable after the boot, the debug lines (level and text) and the request
// results. Each difference as one line; none when the outcome matches.
std::vector<std::string> OutcomeDifferences(const Capture &C, const nlohmann::ordered_json &Outcome,
                                            const std::vector<DebugLine> &DebugLines);

}  // namespace host::tool
