#include "Platform/VirtualClock.h"

namespace host {

uint64_t VirtualClock::TscAt(uint64_t Ns) const {
  // Ns * TscHz / 1e9 without overflow for any plausible run length.
  return static_cast<uint64_t>((static_cast<unsigned __int128>(Ns) * TscHz) / 1000000000ULL);
}

uint64_t VirtualClock::ReadTsc() {
  NowNs_ += TscReadCostNs;
  return TscAt(NowNs_);
}

}  // namespace host
