/*
 * Pauses by advancing virtual time instead of waiting, tracks the interrupt flag and answers CPUID
 * from a table.
 */
#include "Platform/Processor.h"

namespace host {

void Processor::Pause() {
  PauseCount++;
  Clock_.Advance(PauseCostNs);
}

void Processor::DisableInterrupts() {
  // Two disables in a row count once.
  if (InterruptsEnabled) {
    InterruptDisableCount++;
  }
  InterruptsEnabled = false;
}

std::array<uint32_t, 4> Processor::Cpuid(uint32_t Leaf) const {
  auto It = CpuidLeaves.find(Leaf);
  return It == CpuidLeaves.end() ? std::array<uint32_t, 4>{0, 0, 0, 0} : It->second;
}

}  // namespace host
