// Meets the driver's accesses with a capture's, at the level of the protocol rather
// than poll by poll. The tolerated differences (docs/tool.md, "Replaying a capture"):
// - A run of identical polls (IsPoll: an interface's status register, a GPIO input, an
//   SMBus transaction that wrote nothing and failed; the same access with the same
//   answer one after the other) may be met by more reads than recorded: while the read that ends the run lies ahead in time, the
//   driver reads the run's value again.
//   Where the recording went on to another access instead, the driver may read the
//   run's value again until kJitterNs past that access's recorded time.
// - The same run may be met by fewer reads: a read of the register once the driver's
//   clock has reached the recorded time of the run's ending read gets that ending
//   value, and once a run has been met at least once the driver may leave it early for
//   the access that follows it.
// - Times differ: the clock follows the recording forward (each access met moves it to
//   at least its recorded time), never back.
// Everything else is a divergence: another access than the one recorded next (a write
// with another value included), or any access after the recording's last.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "CaptureFile.h"

namespace host::tool {

struct Divergence {
  std::optional<Access> Driver;    // nothing: the run ended with recorded accesses left
  uint64_t TimeNs = 0;
  const RecordedAccess *Expected = nullptr;  // nullptr: the capture holds no more
  std::vector<const RecordedAccess *> Before;  // the last accesses met, oldest first
  size_t DriverAccesses = 0;       // the driver's accesses up to and with this one
};

class CaptureMatcher {
 public:
  static constexpr size_t kHistory = 8;
  static constexpr uint64_t kJitterNs = 1000000;  // 1 ms

  explicit CaptureMatcher(const Capture &C);

  // The recorded access that answers the driver's access A at NowNs, or nullptr at
  // the first divergence and after it.
  const RecordedAccess *Meet(const Access &A, uint64_t NowNs);
  // At the end of the run: false (a divergence) when recorded accesses were not met.
  bool Finish(uint64_t NowNs);

  bool Diverged() const { return Failure_.has_value(); }
  const Divergence &Failure() const { return *Failure_; }
  size_t DriverAccesses() const { return DriverAccesses_; }
  size_t RecordedAccesses() const { return C_.Accesses.size(); }
  size_t Met() const { return Next_; }  // recorded accesses consumed so far

  // The divergence as the tool prints it, over several lines.
  std::string Report() const;

 private:
  bool Polled(size_t Index) const { return Polled_[Index]; }
  bool Asks(size_t Index, const Access &A) const {
    return Index < C_.Accesses.size() && SameRequest(C_.Accesses[Index].What, A);
  }
  // Next_ lies inside a run the driver has already met at least once.
  bool InsideMetRun() const;
  const RecordedAccess *Consume(size_t Index);
  const RecordedAccess *Again();
  const RecordedAccess *Diverge(std::optional<Access> Driver, uint64_t NowNs);

  const Capture &C_;
  std::vector<bool> Polled_;    // per access: a poll (IsPoll)
  std::vector<size_t> RunEnd_;  // per access: the index after the run it belongs to
  size_t Next_ = 0;             // the next recorded access to meet
  bool AnyMet_ = false;
  size_t DriverAccesses_ = 0;
  std::vector<const RecordedAccess *> History_;
  std::optional<Divergence> Failure_;
};

}  // namespace host::tool
