// What stands between the interface models and one BMC (simulated or external): it logs
// every message that reaches the BMC with its virtual time and the interface it came
// through, answers the commands given a scripted answer, and applies the BMC's
// scheduled message-level faults. Each interface model reaches the BMC through a port
// of its own, which names it in the log.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "Simulator/Bmc.h"
#include "Platform/FaultSchedule.h"

namespace host {

// One command's own answer; Schedule says which requests get it (its NetFn and command
// at least).
struct BmcAnswer {
  FaultSchedule Schedule;
  uint8_t CompletionCode = 0x00;
  std::vector<uint8_t> Data;             // after the completion code, up to MaxDataBytes
  std::optional<uint8_t> NetFn;          // the answer's header in place of the request's NetFn | 1,
  std::optional<uint8_t> Lun;            // LUN
  std::optional<uint8_t> Command;        // and command byte
  uint64_t DelayNs = 0;                  // the BMC works this long before the answer is ready
  bool Silent = false;                   // never answered
  std::optional<uint64_t> AnswersThenSilent;  // answered this many times, then never again
  size_t Id = 0;                         // given by the scheduler
  static constexpr size_t MaxDataBytes = 300;
};

// One message that reached a BMC.
struct BmcLogEntry {
  uint64_t TimeNs = 0;
  size_t Bmc = 0;
  std::string Interface;  // "KCS", "BT", "SMIC", "SSIF" or "HECI"
  size_t InterfaceIndex = 0;  // the interface model's index in the description (0 for HECI)
  IpmiMessage Request;
  bool Answered = false;  // the BMC gave an answer (else it stayed silent)
  uint8_t CompletionCode = 0;
};

// The message-level faults on an answer: a completion code in place of the answer,
// another NetFn, the data cut or padded; a BMC not started gives no answer.
IpmiMessage ApplyMessageFaults(const BmcFaults &Faults, const IpmiMessage &Request, IpmiMessage Response,
                               bool Started);

class BmcFront {
 public:
  BmcFront(size_t Index, BmcBackend &Bmc, VirtualClock &Clock, FaultScheduler &Scheduler,
           std::vector<BmcLogEntry> &Log);
  BmcFront(const BmcFront &) = delete;
  BmcFront &operator=(const BmcFront &) = delete;

  // Registers the answers and faults with the scheduler; call once, before any request.
  void Script(std::vector<BmcAnswer> Answers, std::vector<ScheduledFaults<BmcFaults>> Faults);
  // The face an interface model uses; the log names Interface for what came through it.
  BmcBackend &Port(const std::string &Interface, size_t InterfaceIndex);

  IpmiMessage Handle(const IpmiMessage &Request, const std::string &Interface, size_t InterfaceIndex);
  BmcBackend &Bmc() { return Bmc_; }

 private:
  class InterfacePort : public BmcBackend {
   public:
    InterfacePort(BmcFront &Front, std::string Interface, size_t Index)
        : Front_(Front), Interface_(std::move(Interface)), Index_(Index) {}
    IpmiMessage Handle(const IpmiMessage &Request) override { return Front_.Handle(Request, Interface_, Index_); }
    bool SmsAttention() const override { return Front_.Bmc_.SmsAttention(); }
    bool Started() const override { return Front_.Bmc_.Started(); }
    const BmcBackend &StateSource() const override { return Front_.Bmc_.StateSource(); }

   private:
    BmcFront &Front_;
    std::string Interface_;
    size_t Index_;
  };

  size_t Index_;
  BmcBackend &Bmc_;
  VirtualClock &Clock_;
  FaultScheduler &Scheduler_;
  std::vector<BmcLogEntry> &Log_;
  std::vector<BmcAnswer> Answers_;
  std::vector<uint64_t> AnswersGiven_;  // per answer, for AnswersThenSilent
  ScheduledFaultSets<BmcFaults> Faults_;
  BmcFaults None_;  // what applies when no scheduled set fires: nothing
  std::deque<InterfacePort> Ports_;
};

}  // namespace host
