// When a fault fires. A fault is data: what goes wrong (a model's fault record), where
// (which requests, by NetFn/command and position) and when (from the protocol's
// publication on, inside a window of virtual time, for a count). One scheduler decides
// for every model alike and keeps the record of each firing; a model only asks whether
// a fault applies to the access in hand.
//
//   FaultScheduler Scheduler(Clock);
//   FaultSchedule When;
//   When.NetFn = 0x0A; When.Command = 0x48; When.AfterBoot = true;
//   size_t Id = Scheduler.Add("bmc[0].answer[0]", When);
//   if (Scheduler.Fires(Id, {0x0A, 0x48, Serial})) { ... }
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Platform/VirtualClock.h"

namespace host {

struct FaultSchedule {
  std::optional<uint8_t> NetFn;     // only requests of this network function
  std::optional<uint8_t> Command;   // only requests with this command byte
  uint64_t From = 1;                // the first matching request it hits (1: the first)
  uint64_t Period = 1;              // from there, every Period-th matching request
  std::optional<uint64_t> Count;    // how many matching requests it hits; none: every one
  bool AfterBoot = false;           // only once the IPMI protocol is published
  std::optional<uint64_t> FromNs;   // only at or after this virtual time
  std::optional<uint64_t> UntilNs;  // only before this virtual time
};

// The access a model asks about: the request's header when it knows it yet, and the
// number of the request (a transfer) on that model, so that several questions about
// one request count it once. Serial 0 is outside any request: no schedule applies.
struct FaultAccess {
  std::optional<uint8_t> NetFn;
  std::optional<uint8_t> Command;
  uint64_t Serial = 0;
};

// One firing: the first time a fault applied to a request.
struct FaultFiring {
  uint64_t TimeNs = 0;
  std::string Fault;  // the name it was added with
  std::optional<uint8_t> NetFn;
  std::optional<uint8_t> Command;
  uint64_t Match = 0;  // which matching request it was (1: the first)
};

class FaultScheduler {
 public:
  explicit FaultScheduler(VirtualClock &Clock) : Clock_(Clock) {}
  FaultScheduler(const FaultScheduler &) = delete;
  FaultScheduler &operator=(const FaultScheduler &) = delete;

  // Whether the IPMI protocol is published now; unset: never.
  std::function<bool()> Published;

  // Registers a fault under Name; returns the id a model asks with.
  size_t Add(const std::string &Name, const FaultSchedule &Schedule);
  // Whether fault Id applies to this access. The answer for a request is settled the
  // first time it is asked with what decides it: a request whose header a NetFn or
  // command filter needs is not counted until the header is known.
  bool Fires(size_t Id, const FaultAccess &Access);

  const std::vector<FaultFiring> &Fired() const { return Fired_; }

 private:
  void RecordFiring(size_t Id, const FaultAccess &Access, uint64_t Match);
  struct Entry {
    std::string Name;
    FaultSchedule Schedule;
    uint64_t Matches = 0;
    std::optional<uint64_t> DecidedSerial;
    bool Decision = false;
  };
  bool Matches(const FaultSchedule &S, const FaultAccess &Access, bool *Undecided);

  VirtualClock &Clock_;
  std::vector<Entry> Entries_;
  std::vector<FaultFiring> Fired_;
};

// A model's fault record together with the schedule that says when it applies.
template <typename Faults>
struct ScheduledFaults {
  Faults Set;
  FaultSchedule Schedule;
  size_t Id = 0;  // given by FaultScheduler::Add when the model is wired to one
};

// A model's scheduled fault sets. The model asks For(its unscheduled faults, the
// access) and gets the set that applies: the first scheduled set that fires (every
// set is asked, so each counts the request), else the unscheduled faults. A scheduled
// set is handed out as a copy per request, so the counts inside it (blocks, writes)
// start again with each request it hits.
template <typename Faults>
class ScheduledFaultSets {
 public:
  std::vector<ScheduledFaults<Faults>> Sets;

  // Registers each set with Scheduler under Name + ".fault[i]".
  void Wire(FaultScheduler &Scheduler, const std::string &Name) {
    Scheduler_ = &Scheduler;
    for (size_t Index = 0; Index < Sets.size(); Index++) {
      Sets[Index].Id = Scheduler.Add(Name + ".fault[" + std::to_string(Index) + "]", Sets[Index].Schedule);
    }
    Active_ = !Sets.empty();
  }

  // Whether no set can ever apply (none was wired), so For hands back the unscheduled
  // faults: models ask this first on every access, without building the access. Only
  // wired sets have their schedules registered, so only they can apply.
  bool Inactive() const { return !Active_; }

  Faults &For(Faults &Always, const FaultAccess &Access) {
    if (Inactive() || Access.Serial == 0) {
      return Always;
    }
    const ScheduledFaults<Faults> *Chosen = nullptr;
    for (const ScheduledFaults<Faults> &S : Sets) {
      if (Scheduler_->Fires(S.Id, Access) && Chosen == nullptr) {
        Chosen = &S;
      }
    }
    if (Chosen == nullptr) {
      return Always;
    }
    if (CopyOf_ != Chosen || CopySerial_ != Access.Serial) {
      Copy_ = Chosen->Set;
      CopyOf_ = Chosen;
      CopySerial_ = Access.Serial;
    }
    return Copy_;
  }

 private:
  FaultScheduler *Scheduler_ = nullptr;
  bool Active_ = false;  // Wire registered at least one set
  Faults Copy_{};
  const ScheduledFaults<Faults> *CopyOf_ = nullptr;
  uint64_t CopySerial_ = 0;
};

}  // namespace host
