/*
 * Decides for each access whether a named fault fires, and logs each firing. Fires asks Matches
 * whether the schedule's conditions hold, counts the matches and applies From, Period and Count.
 * The decision is kept by access serial, so repeated questions about one access count once.
 */
#include "Platform/FaultSchedule.h"

namespace host {

size_t FaultScheduler::Add(const std::string &Name, const FaultSchedule &Schedule) {
  Entry E;
  E.Name = Name;
  E.Schedule = Schedule;
  Entries_.push_back(E);
  return Entries_.size() - 1;
}

bool FaultScheduler::Matches(const FaultSchedule &S, const FaultAccess &Access, bool *Undecided) {
  *Undecided = false;
  // Undecided differs from no match: Fires stores no decision for it.
  if ((S.NetFn && !Access.NetFn) || (S.Command && !Access.Command)) {
    *Undecided = true;  // asked again once the header is in
    return false;
  }
  if ((S.NetFn && *S.NetFn != *Access.NetFn) || (S.Command && *S.Command != *Access.Command)) {
    return false;
  }
  const uint64_t Now = Clock_.NowNs();
  if ((S.FromNs && Now < *S.FromNs) || (S.UntilNs && Now >= *S.UntilNs)) {
    return false;
  }
  return !S.AfterBoot || (Published && Published());
}

bool FaultScheduler::Fires(size_t Id, const FaultAccess &Access) {
  Entry &E = Entries_.at(Id);
  if (E.DecidedSerial && *E.DecidedSerial == Access.Serial) {
    return E.Decision;
  }
  bool Undecided = false;
  if (!Matches(E.Schedule, Access, &Undecided)) {
    if (!Undecided) {
      E.DecidedSerial = Access.Serial;
      E.Decision = false;
    }
    return false;
  }
  E.Matches++;
  const FaultSchedule &S = E.Schedule;
  E.DecidedSerial = Access.Serial;
  const uint64_t Period = S.Period == 0 ? 1 : S.Period;
  // With From 2, Period 3 and Count 2, matches 2 and 5 fire; match 8 does not, as (8 - 2) / 3 is
  // no longer below 2.
  E.Decision = E.Matches >= S.From && (E.Matches - S.From) % Period == 0 &&
               (!S.Count || (E.Matches - S.From) / Period < *S.Count);
  if (E.Decision) {
    RecordFiring(Id, Access, E.Matches);
  }
  return E.Decision;
}

void FaultScheduler::RecordFiring(size_t Id, const FaultAccess &Access, uint64_t Match) {
  FaultFiring Firing;
  Firing.TimeNs = Clock_.NowNs();
  Firing.Fault = Entries_.at(Id).Name;
  Firing.NetFn = Access.NetFn;
  Firing.Command = Access.Command;
  Firing.Match = Match;
  Fired_.push_back(Firing);
}

}  // namespace host
