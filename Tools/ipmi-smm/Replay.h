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

// What a clean replay must end with, as the capture's outcome line has it: the entry
// status, the variable after the boot, the debug lines (level and text) and the request
// results. Each difference as one line; none when the outcome matches.
std::vector<std::string> OutcomeDifferences(const Capture &C, const nlohmann::ordered_json &Outcome,
                                            const std::vector<DebugLine> &DebugLines);

}  // namespace host::tool
