/*
 * Stands between the interface models and a BMC backend, logging each request and deciding who
 * answers it. Once the BMC has started, the first scripted answer that fires wins, otherwise the
 * backend replies; scheduled message faults then alter either result. Script registers the answers
 * and faults with the scheduler that Handle later asks.
 */
#include "Simulator/BmcFront.h"

namespace host {

IpmiMessage ApplyMessageFaults(const BmcFaults &Faults, const IpmiMessage &Request, IpmiMessage Response,
                               bool Started) {
  if (!Started || Faults.NeverStarted) {
    return EmptyResponse(Request);
  }
  // NetFn 0x06 with command 0x01 looks up 0x0601. If a code for all requests is set as well, that
  // one wins.
  auto Forced = Faults.CompletionCodeFor.find(static_cast<uint16_t>(Request.NetFn << 8 | Request.Command));
  if (Forced != Faults.CompletionCodeFor.end() || Faults.CompletionCode) {
    Response = EmptyResponse(Request);
    Response.Data = {Faults.CompletionCode ? *Faults.CompletionCode : Forced->second};
  }
  if (Faults.WrongNetFn) {
    Response.NetFn = *Faults.WrongNetFn;
  }
  // Last, so it also cuts or pads a forced completion code; length 0 leaves no answer at all.
  if (Faults.ResponseLength) {
    Response.Data.resize(*Faults.ResponseLength, 0x00);
  }
  return Response;
}

BmcFront::BmcFront(size_t Index, BmcBackend &Bmc, VirtualClock &Clock, FaultScheduler &Scheduler,
                   std::vector<BmcLogEntry> &Log)
    : Index_(Index), Bmc_(Bmc), Clock_(Clock), Scheduler_(Scheduler), Log_(Log) {}

void BmcFront::Script(std::vector<BmcAnswer> Answers, std::vector<ScheduledFaults<BmcFaults>> Faults) {
  const std::string Name = "bmc[" + std::to_string(Index_) + "]";
  Answers_ = std::move(Answers);
  for (size_t Index = 0; Index < Answers_.size(); Index++) {
    Answers_[Index].Id = Scheduler_.Add(Name + ".answer[" + std::to_string(Index) + "]", Answers_[Index].Schedule);
  }
  // Runs parallel to Answers_, so both must change together.
  AnswersGiven_.assign(Answers_.size(), 0);
  Faults_.Sets = std::move(Faults);
  Faults_.Wire(Scheduler_, Name);
}

BmcBackend &BmcFront::Port(const std::string &Interface, size_t InterfaceIndex) {
  Ports_.emplace_back(*this, Interface, InterfaceIndex);
  return Ports_.back();
}

IpmiMessage BmcFront::Handle(const IpmiMessage &Request, const std::string &Interface, size_t InterfaceIndex) {
  // The last field is this request's number in the log, counted from 1.
  const FaultAccess Access{Request.NetFn, Request.Command, Log_.size() + 1};
  BmcLogEntry Logged;
  Logged.TimeNs = Clock_.NowNs();
  Logged.Bmc = Index_;
  Logged.Interface = Interface;
  Logged.InterfaceIndex = InterfaceIndex;
  Logged.Request = Request;
  Log_.push_back(std::move(Logged));
  // An index, not a reference, because a growing vector may move its entries.
  const size_t Entry = Log_.size() - 1;
  auto Answered = [this, Entry](IpmiMessage Response) {
    Log_[Entry].Answered = !Response.Data.empty();
    Log_[Entry].CompletionCode = Response.Data.empty() ? 0 : Response.Data[0];
    return Response;
  };

  // A BMC whose firmware has not started answers nothing, scripted or not.
  if (!Bmc_.Started()) {
    return Answered(Bmc_.Handle(Request));
  }
  std::optional<IpmiMessage> Response;
  for (size_t Index = 0; Index < Answers_.size(); Index++) {
    const BmcAnswer &A = Answers_[Index];
    if (!Scheduler_.Fires(A.Id, Access) || Response) {
      continue;  // every answer is asked, so that each counts the request
    }
    Clock_.Advance(A.DelayNs);
    // With AnswersThenSilent at 2, the counts 0 and 1 still answer and the third use is silent.
    // Only uses of this answer count, not firings that lost to an earlier one.
    bool Spent = A.AnswersThenSilent && AnswersGiven_[Index] >= *A.AnswersThenSilent;
    AnswersGiven_[Index]++;
    if (A.Silent || Spent) {
      Response = EmptyResponse(Request);
      continue;
    }
    IpmiMessage R = EmptyResponse(Request);
    R.NetFn = A.NetFn.value_or(R.NetFn);
    R.Lun = A.Lun.value_or(R.Lun);
    R.Command = A.Command.value_or(R.Command);
    R.Data.push_back(A.CompletionCode);
    R.Data.insert(R.Data.end(), A.Data.begin(), A.Data.end());
    Response = R;
  }
  if (!Response) {
    // A scripted answer, even a silent one, keeps the request from the backend.
    Response = Bmc_.Handle(Request);
  }
  const BmcFaults &Faults = Faults_.For(None_, Access);
  // Getting None_ itself back, compared by address, means no fault set applies.
  if (&Faults != &None_) {
    *Response = ApplyMessageFaults(Faults, Request, *Response, true);
  }
  return Answered(std::move(*Response));
}

}  // namespace host
