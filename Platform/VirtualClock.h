// One simulated clock in nanoseconds. Every counter read, port access and SMBus
// transaction advances it by a configurable cost, so busy-wait loops end without
// real waiting; device models read the same clock.
//
// Warping (off unless a platform turns it on): like an emulator's instruction-count
// mode skipping to the next timer deadline, a counter read may move the clock ahead
// while the driver can see nothing change but the counter. Between two counter reads
// lies one round; a round that held nothing the clock was told of, or only a read
// that saw the same register with the same value as the rounds before it, continues
// a spin. Once a spin has lasted WarpAfterRounds rounds, each round is stretched to
// at most the larger of WarpMinStepNs and 1/WarpStepDivisor of the spin's age, and
// never past the time until which the read register's device promised no change.
// So no wait ends more than that step after it would have ended unwarped.
#pragma once

#include <cstdint>

namespace host {

// What a counter running at Hz reads Ns after it started at 0, without overflow for
// any plausible run length. Whole seconds and the rest are counted apart, which is the
// same exact result as one 128-bit product and division, without the division routine
// that every counter read would otherwise call.
inline uint64_t CountAt(uint64_t Ns, uint64_t Hz) {
  constexpr uint64_t NsPerSecond = 1000000000ULL;
  if (Hz > UINT64_MAX / NsPerSecond) {
    return static_cast<uint64_t>((static_cast<unsigned __int128>(Ns) * Hz) / NsPerSecond);
  }
  return Ns / NsPerSecond * Hz + Ns % NsPerSecond * Hz / NsPerSecond;
}

class VirtualClock {
 public:
  uint64_t NowNs() const { return NowNs_; }
  void Advance(uint64_t Ns) { NowNs_ += Ns; }

  // The time-stamp counter derived from the clock at TscHz; a read costs TscReadCostNs.
  uint64_t ReadTsc() {
    NowNs_ += TscReadCostNs;
    if (WarpEnabled) {
      Warp();
    }
    return TscAt(NowNs_);
  }
  uint64_t TscAt(uint64_t Ns) const { return CountAt(Ns, TscHz); }

  uint64_t TscHz = 2400000000ULL;
  uint64_t TscReadCostNs = 20;
  uint64_t PortAccessCostNs = 1000;  // about one LPC cycle
  uint64_t SmbusTransactionCostNs = 100000;

  // ---- Warping ----
  bool WarpEnabled = false;
  uint64_t WarpMinStepNs = 1000;
  uint64_t WarpStepDivisor = 100;
  uint64_t WarpAfterRounds = 16;

  // What the driver did between counter reads, as the buses report it. Key names the
  // register (port and width); QuietUntilNs is the time before which reading it
  // again returns Value and changes nothing (0: the device cannot promise that).
  void NoteRead(uint32_t Key, uint32_t Value, uint64_t QuietUntilNs);
  // Anything else a device saw: a write, an SMBus transaction, a pad access.
  void NoteActivity() {
    if (WarpEnabled) {
      Round_ = Round::Other;
    }
  }

  uint64_t WarpedNs() const { return WarpedNs_; }  // time jumped over in all
  uint64_t WarpJumps() const { return WarpJumps_; }

 private:
  enum class Round : uint8_t { Empty, OneRead, Other };
  void Warp();

  uint64_t NowNs_ = 0;

  // The round since the last counter read.
  Round Round_ = Round::Empty;
  uint32_t RoundKey_ = 0;
  uint32_t RoundValue_ = 0;
  uint64_t RoundQuietUntilNs_ = 0;
  uint64_t RoundStartNs_ = 0;

  // The spin the rounds so far make up: what it keeps reading, when it began.
  bool SpinValid_ = false;
  bool SpinReads_ = false;
  uint32_t SpinKey_ = 0;
  uint32_t SpinValue_ = 0;
  uint64_t SpinQuietUntilNs_ = 0;
  uint64_t SpinStartNs_ = 0;
  uint64_t SpinRounds_ = 0;

  uint64_t WarpedNs_ = 0;
  uint64_t WarpJumps_ = 0;
};

}  // namespace host
