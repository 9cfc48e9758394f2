// The Linux hardware backend: the one place where a platform's hardware faces are
// swapped for the machine's own. Port I/O becomes the in/out instructions, PCI
// configuration goes through 0xCF8/0xCFC, the time-stamp counter is read with rdtsc,
// CPUID answers what the processor says, the SMBus host controller is a /dev/i2c-N
// adapter and the CMOS RTC is the real one behind ports 0x70/0x71. The firmware
// services (HOBs, variables, PCDs, protocols) stay the host platform's.
//
//   host::HardwareOptions Options;
//   Options.Smbus = true;                                         // an SSIF interface is to be used
//   std::string Error;
//   auto Hw = host::HardwareBackend::Open(Platform, Options, Error);
//   if (!Hw) { fprintf(stderr, "%s\n", Error.c_str()); ... }   // privilege or device missing
//   Hw->InstallSmbus();                                           // for an SSIF interface
#pragma once

#include <cstdint>
#include <istream>
#include <memory>
#include <string>

#include "Platform/HardwarePci.h"
#include "Platform/HardwarePorts.h"
#include "Platform/HardwareSmbus.h"
#include "Platform/HostPlatform.h"

namespace host {

uint64_t ReadHardwareTsc();

struct HardwareOptions {
  bool Smbus = false;              // open an SMBus adapter (an SSIF interface needs one)
  std::string SmbusDevice;         // a /dev/i2c-N path; empty: the adapter named kSmbusAdapterName
  bool PublishTscFrequency = true;  // publish the frequency the OS measured, as an earlier driver would
  bool ReadKernelLog = true;         // the kernel's own TSC calibration line first, then CpuInfoPath
  std::string CpuInfoPath = "/proc/cpuinfo";
};

class HardwareBackend {
 public:
  static constexpr const char *kSmbusAdapterName = "SMBus I801";

  // Nullptr, with Error saying what is missing (privilege, adapter, a readable
  // frequency), when the machine cannot serve; the platform is then left untouched.
  static std::unique_ptr<HardwareBackend> Open(HostPlatform &Platform, const HardwareOptions &Options,
                                               std::string &Error);
  ~HardwareBackend();  // the platform gets its simulated faces back
  HardwareBackend(const HardwareBackend &) = delete;
  HardwareBackend &operator=(const HardwareBackend &) = delete;

  // Installs the adapter's EFI_SMBUS_HC_PROTOCOL in the platform's SMM protocol database.
  EFI_STATUS InstallSmbus();

  // The hardware accesses so far (ports, PCI configuration, SMBus) and the time inside them.
  HardwareAccessTime AccessTime() const {
    HardwareAccessTime Sum = Ports.Time;
    if (Smbus) {
      Sum.Accesses += Smbus->Time.Accesses;
      Sum.Ticks += Smbus->Time.Ticks;
    }
    return Sum;
  }

  HardwarePortIo Ports;
  PortPciConfig Pci{Ports};
  std::unique_ptr<I2cDevFile> SmbusAdapter;  // set when Options.Smbus
  std::unique_ptr<HardwareSmbus> Smbus;
  std::string SmbusPath;
  // Nanoseconds since Open on the time-stamp counter: the time base of a capture.
  uint64_t NowNs() const { return NsAt(ReadHardwareTsc()); }
  uint64_t NsAt(uint64_t Tsc) const;  // the same for a counter value read before
  uint64_t TscHz = 0;  // the counter's frequency as the operating system measured it
  std::string TscHzSource;  // "kernel log" or the cpuinfo path

 private:
  explicit HardwareBackend(HostPlatform &Platform) : Platform_(Platform) {}
  HostPlatform &Platform_;
  uint64_t TscFrequencyTable_ = 0;  // the published table's UINT64
  uint64_t OpenedAtTsc_ = 0;
  EFI_HANDLE SmbusHandle_ = nullptr;
};

// The counter frequency in Hz from the kernel's log: its last "tsc: Refined TSC
// clocksource calibration: N MHz" line, else its last "tsc: Detected N MHz processor"
// line; 0 when it has neither.
uint64_t TscHzFromKernelLog(const std::string &Log);
// The counter frequency in Hz from /proc/cpuinfo's first "cpu MHz" line (on a
// processor without frequency feedback, the kernel's calibrated rate); 0 when absent
// or unreadable.
uint64_t TscHzFromCpuInfo(std::istream &CpuInfo);

}  // namespace host
