/*
 * Walks a capture's recorded accesses in order and answers each access of the driver with the
 * recorded one it corresponds to. The constructor works out which accesses are polls and where
 * each run of identical polls ends. Meet then moves one cursor, Next_, through the list, repeating
 * or skipping polls of a run as the clock allows. It ends in Consume (move past an entry), Again
 * (repeat the last one) or Diverge (keep the failure). The first failure is final: afterwards Meet
 * gives nullptr and Finish false, and Report puts it into words.
 */
#include "CaptureMatcher.h"

namespace host::tool {

CaptureMatcher::CaptureMatcher(const Capture &C) : C_(C), Polled_(C.Accesses.size()), RunEnd_(C.Accesses.size()) {
  const std::vector<RecordedAccess> &R = C_.Accesses;
  for (size_t I = 0; I < R.size(); I++) {
    Polled_[I] = IsPoll(R[I].What, C_.Interfaces);
  }
  // Goes from the back because an entry copies its successor's run end: equal polls at 3, 4 and 5
  // with something else at 6 all get 6. An access that is no poll gets I + 1, so RunEnd_[I] is
  // always above I.
  for (size_t I = R.size(); I-- > 0;) {
    const bool Continues = I + 1 < R.size() && Polled(I) && SameRequest(R[I].What, R[I + 1].What) &&
                           SameAnswer(R[I].What, R[I + 1].What);
    RunEnd_[I] = Continues ? RunEnd_[I + 1] : I + 1;
  }
}

bool CaptureMatcher::InsideMetRun() const {
  const std::vector<RecordedAccess> &R = C_.Accesses;
  return AnyMet_ && Next_ > 0 && Next_ < R.size() && Polled(Next_) && SameRequest(R[Next_ - 1].What, R[Next_].What) &&
         SameAnswer(R[Next_ - 1].What, R[Next_].What);
}

const RecordedAccess *CaptureMatcher::Consume(size_t Index) {
  Next_ = Index + 1;
  AnyMet_ = true;
  const RecordedAccess *Met = &C_.Accesses[Index];
  History_.push_back(Met);
  if (History_.size() > kHistory) History_.erase(History_.begin());
  return Met;
}

// Next_ and the history stay as they are, so repeated polls do not push older accesses out of the
// report. Needs Next_ > 0, which Meet has checked.
const RecordedAccess *CaptureMatcher::Again() { return &C_.Accesses[Next_ - 1]; }

const RecordedAccess *CaptureMatcher::Diverge(std::optional<Access> Driver, uint64_t NowNs) {
  Divergence D;
  D.Driver = std::move(Driver);
  D.TimeNs = NowNs;
  D.Expected = Next_ < C_.Accesses.size() ? &C_.Accesses[Next_] : nullptr;
  D.Before = History_;
  D.DriverAccesses = DriverAccesses_;
  Failure_ = std::move(D);
  return nullptr;
}

const RecordedAccess *CaptureMatcher::Meet(const Access &A, uint64_t NowNs) {
  if (Failure_) return nullptr;
  DriverAccesses_++;
  const std::vector<RecordedAccess> &R = C_.Accesses;
  if (!A.IsWrite) {
    // One more read of the run just met: its ending read (if any) lies ahead in time,
    // or the recording went on to something else there.
    if (AnyMet_ && Next_ > 0 && Polled(Next_ - 1) && SameRequest(R[Next_ - 1].What, A)) {
      const bool EndAhead = Asks(Next_, A) && !SameAnswer(R[Next_ - 1].What, R[Next_].What) && NowNs < R[Next_].TimeNs;
      // With nothing recorded after the run, the grace period counts from the run's last met read
      // instead.
      const uint64_t MovedOnAt = Next_ < R.size() ? R[Next_].TimeNs : R[Next_ - 1].TimeNs;
      // If the next access was recorded at 5000000 ns, the run's value is repeated while the clock
      // is below 6000000 ns.
      const bool Lingers = !Asks(Next_, A) && NowNs < MovedOnAt + kJitterNs;
      if (EndAhead || Lingers) return Again();
    }
    if (Asks(Next_, A)) {
      // Run ends whose time has come are taken at once: fewer reads than recorded.
      size_t At = Next_;
      // Each pass jumps to the run's ending read, which may itself begin a run whose end is also
      // due. The loop ends because RunEnd_[At] lies beyond At.
      while (Polled(At) && RunEnd_[At] < R.size() && Asks(RunEnd_[At], A) && NowNs >= R[RunEnd_[At]].TimeNs) {
        At = RunEnd_[At];
      }
      return Consume(At);
    }
  } else if (Asks(Next_, A)) {
    return Consume(Next_);
  }
  // The driver left a run it had met for what follows the run.
  if (InsideMetRun() && Asks(RunEnd_[Next_], A)) {
    return Consume(RunEnd_[Next_]);
  }
  return Diverge(A, NowNs);
}

bool CaptureMatcher::Finish(uint64_t NowNs) {
  if (Failure_) return false;
  // Polls left over from a run already met do not count as unmet when that run reaches the
  // capture's end.
  if (Next_ == C_.Accesses.size() || (InsideMetRun() && RunEnd_[Next_] == C_.Accesses.size())) return true;
  Diverge(std::nullopt, NowNs);
  return false;
}

std::string CaptureMatcher::Report() const {
  if (!Failure_) return {};
  const Divergence &D = *Failure_;
  auto Place = [this](const RecordedAccess &R) { return C_.Path + ":" + std::to_string(R.Line); };
  std::string Text;
  if (D.Driver) {
    Text = "replay diverged at the driver's access " + std::to_string(D.DriverAccesses) + " (" +
           std::to_string(D.TimeNs) + " ns): " + Describe(*D.Driver, false) + "\n";
  } else {
    Text = "replay diverged: the run ended (" + std::to_string(D.TimeNs) + " ns) with " +
           std::to_string(C_.Accesses.size() - Next_) + " recorded accesses not met\n";
  }
  if (D.Expected != nullptr) {
    Text += "  recorded next (" + Place(*D.Expected) + ", " + std::to_string(D.Expected->TimeNs) +
            " ns): " + Describe(D.Expected->What, true) + "\n";
  } else {
    Text += "  recorded next: nothing, the capture's accesses end at line " +
            std::to_string(C_.Accesses.empty() ? 1 : C_.Accesses.back().Line) + "\n";
  }
  Text += D.Before.empty() ? "  no access was met before it\n" : "  the last accesses met before it:\n";
  for (const RecordedAccess *R : D.Before) {
    Text += "    " + Place(*R) + ": " + Describe(R->What, true) + "\n";
  }
  return Text;
}

}  // namespace host::tool
