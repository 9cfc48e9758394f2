#include "Platform/VirtualClock.h"

#include <algorithm>

namespace host {

void VirtualClock::NoteRead(uint32_t Key, uint32_t Value, uint64_t QuietUntilNs) {
  if (!WarpEnabled) {
    return;
  }
  if (Round_ == Round::Empty) {
    Round_ = Round::OneRead;
    RoundKey_ = Key;
    RoundValue_ = Value;
    RoundQuietUntilNs_ = QuietUntilNs;
  } else {
    // Two reads between counter reads: not a plain poll of one register.
    Round_ = Round::Other;
  }
}

// Runs at every counter read: closes the round, and stretches it when the spin it
// continues is old enough.
void VirtualClock::Warp() {
  bool Continues = false;
  switch (Round_) {
    case Round::Empty:
      Continues = SpinValid_;
      break;
    case Round::OneRead:
      Continues = SpinValid_ && SpinReads_ && RoundKey_ == SpinKey_ && RoundValue_ == SpinValue_;
      break;
    case Round::Other:
      break;
  }
  if (Round_ == Round::OneRead) {
    SpinQuietUntilNs_ = RoundQuietUntilNs_;  // the device's latest promise
  }

  if (!Continues) {
    SpinValid_ = Round_ != Round::Other;
    SpinReads_ = Round_ == Round::OneRead;
    SpinKey_ = RoundKey_;
    SpinValue_ = RoundValue_;
    SpinStartNs_ = NowNs_;
    SpinRounds_ = 0;
  } else if (++SpinRounds_ >= WarpAfterRounds) {
    const uint64_t Age = NowNs_ - SpinStartNs_;
    const uint64_t Allowed = std::max(WarpMinStepNs, WarpStepDivisor == 0 ? 0 : Age / WarpStepDivisor);
    const uint64_t RoundCost = NowNs_ - RoundStartNs_;
    if (Allowed > RoundCost) {
      uint64_t Target = NowNs_ + (Allowed - RoundCost);
      if (SpinReads_) {
        Target = std::min(Target, std::max(NowNs_, SpinQuietUntilNs_));
      }
      if (Target > NowNs_) {
        WarpedNs_ += Target - NowNs_;
        WarpJumps_++;
        NowNs_ = Target;
      }
    }
  }
  Round_ = Round::Empty;
  RoundStartNs_ = NowNs_;
}

}  // namespace host
