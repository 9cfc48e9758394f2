/*
 * Switches a host platform from its own port and PCI models to the machine's real hardware, and
 * back. Opening first settles what can fail, namely the counter frequency, the SMBus adapter and
 * port privileges, and only then redirects the platform's pointers, copies CPUID leaves and
 * publishes or withdraws the frequency table. Destruction undoes the redirection. The platform
 * must outlive the backend, which keeps a reference to it.
 */
#include "Platform/HardwareBackend.h"

#include <cpuid.h>
#include <sys/klog.h>
#include <x86intrin.h>

#include <cmath>
#include <fstream>

#include "Platform/ProtocolGuids.h"

namespace host {

uint64_t ReadHardwareTsc() { return __rdtsc(); }

namespace {

// "2445.390" (MHz) -> 2445390000; 0 for anything that is not a plausible frequency.
uint64_t HzFromMhzText(const std::string &Text) {
  // Parsing stops at the first character that is not part of the number, so a trailing " MHz" does
  // no harm.
  char *End = nullptr;
  const double Mhz = std::strtod(Text.c_str(), &End);
  if (End == Text.c_str() || !std::isfinite(Mhz) || Mhz <= 0 || Mhz > 100000) {
    return 0;
  }
  // Rounded to whole kHz before scaling, so the binary fraction of 2445.390 leaves no stray Hz in
  // the result.
  return static_cast<uint64_t>(std::llround(Mhz * 1000.0)) * 1000ULL;
}

// The MHz figure after the last Marker in Log, 0 when there is none.
uint64_t LastFigureAfter(const std::string &Log, const std::string &Marker) {
  // The last match wins, being the newest message in the log. The 32 characters cut out are ample
  // for the figure and spare a copy of the rest.
  const size_t At = Log.rfind(Marker);
  return At == std::string::npos ? 0 : HzFromMhzText(Log.substr(At + Marker.size(), 32));
}

std::string KernelLog() {
  // When the kernel refuses either call the text ends up empty, the frequency comes out as 0, and
  // Open falls back to the CPU information file.
  const int Size = klogctl(10, nullptr, 0);  // SYSLOG_ACTION_SIZE_BUFFER
  if (Size <= 0) {
    return {};
  }
  std::string Log(static_cast<size_t>(Size), '\0');
  const int Read = klogctl(3, Log.data(), Size);  // SYSLOG_ACTION_READ_ALL
  Log.resize(Read > 0 ? static_cast<size_t>(Read) : 0);
  return Log;
}

}  // namespace

uint64_t TscHzFromKernelLog(const std::string &Log) {
  const uint64_t Refined = LastFigureAfter(Log, "tsc: Refined TSC clocksource calibration: ");
  return Refined != 0 ? Refined : LastFigureAfter(Log, "tsc: Detected ");
}

uint64_t TscHzFromCpuInfo(std::istream &CpuInfo) {
  std::string Line;
  while (std::getline(CpuInfo, Line)) {
    // Only the first "cpu MHz" line counts; if its figure is unusable the result is 0 and later
    // lines are not tried.
    if (Line.rfind("cpu MHz", 0) != 0) {
      continue;
    }
    const size_t Colon = Line.find(':');
    return Colon == std::string::npos ? 0 : HzFromMhzText(Line.substr(Colon + 1));
  }
  return 0;
}

std::unique_ptr<HardwareBackend> HardwareBackend::Open(HostPlatform &Platform, const HardwareOptions &Options,
                                                       std::string &Error) {
  std::unique_ptr<HardwareBackend> Backend(new HardwareBackend(Platform));

  if (Options.ReadKernelLog) {
    Backend->TscHz = TscHzFromKernelLog(KernelLog());
    Backend->TscHzSource = "kernel log";
  }
  if (Backend->TscHz == 0) {
    std::ifstream CpuInfo(Options.CpuInfoPath);
    Backend->TscHz = TscHzFromCpuInfo(CpuInfo);
    Backend->TscHzSource = Options.CpuInfoPath;
  }
  if (Backend->TscHz == 0) {
    Error = "no counter frequency in the kernel log or in " + Options.CpuInfoPath + " (a \"cpu MHz\" line)";
    return nullptr;
  }
  if (Options.Smbus) {
    Backend->SmbusPath = Options.SmbusDevice.empty() ? FindI2cAdapter(kSmbusAdapterName) : Options.SmbusDevice;
    if (Backend->SmbusPath.empty()) {
      Error = std::string("no SMBus adapter named \"") + kSmbusAdapterName +
              "\" under /sys/class/i2c-dev (load i2c-i801 and i2c-dev)";
      return nullptr;
    }
    Backend->SmbusAdapter = I2cDevFile::Open(Backend->SmbusPath, Error);
    if (!Backend->SmbusAdapter) {
      return nullptr;
    }
    Backend->Smbus = std::make_unique<HardwareSmbus>(*Backend->SmbusAdapter);
  }
  // Last, so that a refusal above leaves the process without port privileges.
  if (!HardwarePortIo::Acquire(Error)) {
    return nullptr;
  }

  Backend->OpenedAtTsc_ = ReadHardwareTsc();
  Platform.PortBackend = &Backend->Ports;
  Platform.HardwarePorts = &Backend->Ports;
  Platform.PciBackend = &Backend->Pci;
  Platform.Cpu.RealCounter = true;
  // The leaves the time base's fallback asks for, as the processor answers them.
  const unsigned MaxLeaf = __get_cpuid_max(0, nullptr);
  // A leaf above the processor's maximum is stored as zeros and not queried, because some
  // processors answer such a query with another leaf's data. With a maximum of 0x15, leaf 0x16
  // reads as zeros.
  for (uint32_t Leaf : {0x0u, 0x15u, 0x16u}) {
    unsigned Eax = 0, Ebx = 0, Ecx = 0, Edx = 0;
    if (Leaf <= MaxLeaf) {
      __cpuid_count(Leaf, 0, Eax, Ebx, Ecx, Edx);
    }
    Platform.Cpu.CpuidLeaves[Leaf] = {Eax, Ebx, Ecx, Edx};
  }
  if (Options.PublishTscFrequency) {
    // The published table is a member of the backend, so its address is valid only during the
    // backend's life.
    Backend->TscFrequencyTable_ = Backend->TscHz;
    Platform.Services.InstallConfigurationTable(kTscFrequencyGuid, &Backend->TscFrequencyTable_);
  } else {
    Platform.Services.InstallConfigurationTable(kTscFrequencyGuid, nullptr);  // the driver calibrates
  }
  return Backend;
}

HardwareBackend::~HardwareBackend() {
  // Compared by address, so a frequency table that someone else has installed since is left in
  // place.
  if (Platform_.Services.FindConfigurationTable(kTscFrequencyGuid) == &TscFrequencyTable_) {
    Platform_.Services.InstallConfigurationTable(kTscFrequencyGuid, nullptr);
  }
  if (SmbusHandle_ != nullptr) {
    Platform_.Services.SmmProtocols.Uninstall(SmbusHandle_, kSmbusHcProtocolGuid, Smbus->Protocol());
  }
  Platform_.PortBackend = &Platform_.Ports;
  Platform_.HardwarePorts = nullptr;
  Platform_.PciBackend = &Platform_.Pci;
  Platform_.Cpu.RealCounter = false;
}

uint64_t HardwareBackend::NsAt(uint64_t Tsc) const {
  const uint64_t Ticks = Tsc - OpenedAtTsc_;
  // The 128-bit product matters: at 2445390000 Hz, ticks times 1000000000 outgrows 64 bits after
  // about 7.5 seconds. Tsc must not precede the opening count, or the unsigned difference wraps.
  // TscHz is not zero, since Open refuses that.
  return static_cast<uint64_t>(static_cast<unsigned __int128>(Ticks) * 1000000000ULL / TscHz);
}

EFI_STATUS HardwareBackend::InstallSmbus() {
  if (!Smbus) {
    return EFI_NOT_READY;
  }
  // The handle is kept so that the destructor can withdraw the protocol while the Smbus object
  // behind it still exists.
  return Smbus->InstallInto(Platform_.Services.SmmProtocols, &SmbusHandle_);
}

}  // namespace host
