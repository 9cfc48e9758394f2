/*
 * Reads fault schedules and BMC tables from a parsed platform file into the structures the
 * simulator uses. ReadSchedule is the shared part: ReadBmcFront calls it for each answer, and
 * reaches it through ReadScheduledFaults for each fault. Times are written in microseconds or
 * milliseconds and stored in nanoseconds.
 */
#include "ScheduleKeys.h"

#include "PlatformFileNames.h"

namespace host::tool {
namespace {

constexpr int64_t kMaxUs = 3600LL * 1000000LL;  // an hour of virtual time

}  // namespace

// Scope decides which keys are looked at: netfn, command and from_request for Requests only, count
// for all but Window. Out is replaced as a whole at the end.
bool ReadSchedule(TomlTable &T, ScheduleScope Scope, FaultSchedule *Out) {
  FaultSchedule S;
  bool Given = false;
  if (Scope == ScheduleScope::Requests) {
    int64_t Value = 0;
    if (T.Choice("netfn", kNetFns, 0, 0x3F, &Value)) S.NetFn = (uint8_t)Value;
    if (T.Integer("command", 0, 0xFF, &Value)) S.Command = (uint8_t)Value;
    Given = T.Number("from_request", &S.From, 1, 1000000000) || S.NetFn || S.Command;
  }
  int64_t Value = 0;
  if (Scope != ScheduleScope::Window && T.Integer("count", 1, 1000000000, &Value)) S.Count = (uint64_t)Value;
  // Flag stands first because || stops at the first true operand; after Given, the after_boot key
  // would go unread whenever another key was present.
  Given = T.Flag("after_boot", &S.AfterBoot) || Given || S.Count;
  if (T.Integer("from_us", 0, kMaxUs, &Value)) S.FromNs = (uint64_t)Value * 1000;
  Given = Given || S.FromNs;
  if (T.Integer("until_us", 0, kMaxUs, &Value)) {
    Given = true;
    S.UntilNs = (uint64_t)Value * 1000;
    // The window must have some length: from_us = 500 with until_us = 500 is refused. Without
    // from_us the start counts as 0, so until_us = 0 is refused too.
    if (*S.UntilNs <= S.FromNs.value_or(0)) {
      T.Fail("until_us", "the window ends before it starts",
             "a time in microseconds after from_us (" + std::to_string(S.FromNs.value_or(0) / 1000) + ")");
    }
  }
  *Out = S;
  return Given;
}

void ReadBmcFront(TomlTable &T, BmcDescription *B) {
  for (TomlTable &A : T.TableArray("answer")) {
    BmcAnswer Answer;
    ReadSchedule(A, ScheduleScope::Requests, &Answer.Schedule);
    // Both filters are optional in a schedule but required for an answer. When both are missing,
    // the failure is reported on netfn.
    if (!Answer.Schedule.NetFn || !Answer.Schedule.Command) {
      A.Fail(Answer.Schedule.NetFn ? "command" : "netfn", "missing",
             "the request's netfn (a name or a number from 0 to 63) and command (0 to 255) of the command answered");
    }
    A.Number("completion_code", &Answer.CompletionCode, 0, 0xFF);
    A.Bytes("data", BmcAnswer::MaxDataBytes, &Answer.Data);
    int64_t Value = 0;
    if (A.Integer("response_netfn", 0, 0x3F, &Value)) Answer.NetFn = (uint8_t)Value;
    if (A.Integer("response_lun", 0, 3, &Value)) Answer.Lun = (uint8_t)Value;
    if (A.Integer("response_command", 0, 0xFF, &Value)) Answer.Command = (uint8_t)Value;
    if (A.Integer("delay_ms", 0, 3600LL * 1000, &Value)) Answer.DelayNs = (uint64_t)Value * 1000000ULL;
    A.Flag("silent", &Answer.Silent);
    if (A.Integer("answers", 1, 1000000000, &Value)) Answer.AnswersThenSilent = (uint64_t)Value;
    A.Finish();
    B->Answers.push_back(Answer);
  }
  ReadScheduledFaults<BmcFaults>(
      T, "fault", ScheduleScope::Requests,
      [](TomlTable &F, BmcFaults *Set) {
        int64_t Value = 0;
        // Starts at 1, unlike an answer's completion code, because 0 means success and would be no
        // fault.
        if (F.Integer("completion_code", 1, 0xFF, &Value)) Set->CompletionCode = (uint8_t)Value;
        if (F.Integer("wrong_netfn", 0, 0x3F, &Value)) Set->WrongNetFn = (uint8_t)Value;
        if (F.Integer("response_length", 0, 300, &Value)) Set->ResponseLength = (size_t)Value;
        F.Flag("silent", &Set->NeverStarted);
      },
      &B->MessageFaults);
}

void ReadBmcQueue(TomlTable &T, BmcDescription *B) {
  std::vector<TomlTable> Messages = T.TableArray("message");
  if (Messages.size() > SimulatedBmc::ReceiveQueueCapacity) {
    T.Fail("message", "too many messages: " + std::to_string(Messages.size()),
           "at most " + std::to_string(SimulatedBmc::ReceiveQueueCapacity) + " (the receive queue's size)");
  }
  for (TomlTable &M : Messages) {
    std::vector<uint8_t> Data;
    if (!M.Bytes("data", 255, &Data) || Data.empty()) {
      M.Fail("data", "missing or empty", "the Get Message data, channel byte first: 1 to 255 bytes");
    }
    M.Finish();
    // Messages enter the queue in the order the file lists them.
    B->ReceiveQueue.push_back(Data);
  }
  T.Flag("send_message_queues_nothing", &B->SendMessageQueuesNothing);
}

}  // namespace host::tool
