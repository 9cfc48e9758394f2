// One simulated clock in nanoseconds. Every counter read, port access and SMBus
// transaction advances it by a configurable cost, so busy-wait loops end without
// real waiting; device models read the same clock.
#pragma once

#include <cstdint>

namespace host {

class VirtualClock {
 public:
  uint64_t NowNs() const { return NowNs_; }
  void Advance(uint64_t Ns) { NowNs_ += Ns; }

  // The time-stamp counter derived from the clock at TscHz; a read costs TscReadCostNs.
  uint64_t ReadTsc();
  uint64_t TscAt(uint64_t Ns) const;

  uint64_t TscHz = 2400000000ULL;
  uint64_t TscReadCostNs = 20;
  uint64_t PortAccessCostNs = 1000;  // about one LPC cycle
  uint64_t SmbusTransactionCostNs = 100000;

 private:
  uint64_t NowNs_ = 0;
};

}  // namespace host
