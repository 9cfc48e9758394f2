// Processor instructions on the host: the interrupt flag (a flag tests can observe),
// the pause hint, CPUID leaves and the counter read, all on the virtual clock.
#pragma once

#include <x86intrin.h>

#include <array>
#include <cstdint>
#include <map>

#include "Platform/VirtualClock.h"

namespace host {

class Processor {
 public:
  explicit Processor(VirtualClock &Clock) : Clock_(Clock) {}

  // The virtual clock's counter, or the machine's own when a hardware backend set
  // RealCounter (read here, inline, since a wait loop reads it on every poll).
  uint64_t ReadTsc() { return RealCounter ? __rdtsc() : Clock_.ReadTsc(); }
  bool RealCounter = false;
  void Pause();  // advances the clock by PauseCostNs

  // The interrupt flag: Disable counts every change from enabled to disabled.
  void EnableInterrupts() { InterruptsEnabled = true; }
  void DisableInterrupts();
  bool InterruptsEnabled = true;
  uint64_t InterruptDisableCount = 0;

  uint64_t PauseCostNs = 10;
  uint64_t PauseCount = 0;

  // CPUID leaves as {eax, ebx, ecx, edx}; an absent leaf answers zeros.
  std::map<uint32_t, std::array<uint32_t, 4>> CpuidLeaves;
  std::array<uint32_t, 4> Cpuid(uint32_t Leaf) const;

 private:
  VirtualClock &Clock_;
};

}  // namespace host
