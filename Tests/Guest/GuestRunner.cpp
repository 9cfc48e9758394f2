// The driver on the machine it runs on: boots the driver with the Linux hardware
// backend (real ports, PCI, counter, SMBus adapter and CMOS RTC) against one IPMI
// system interface, then runs the scenario steps given on the command line and
// prints one "RESULT ..." line per step for the host-side test to read from the
// guest's serial console.
//
//   ipmi-guest --name kcs --type kcs --base 0xca2 mc-info "sel-set 1709210096" sel-get
//              "bridge 0 40 6 1" "bench 200"
//
// The boot is always reported (the entry and the interface it brought up). Steps: mc-info (Get Device ID
// bytes), trace (the same with every port access it makes), smbus-trace (with every
// SMBus transaction), sel-set SECONDS, sel-get, rtc (the CMOS time as the driver reads it),
// bridge CHANNEL ADDRESS NETFN CMD (hexadecimal; slot 9, timed), bench COUNT (Get Device ID COUNT
// times, and COUNT reads of the status port, each timed; then the same requests back to back
// split as ipmi-smm --hw splits one, the same again with work of the program's own between
// them, and what the pieces of a poll cost alone).
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "Library/IpmiSyncSelTimeLib/IpmiSyncSelTimeLib.h"
#include "Platform/HardwareBackend.h"
#include "Platform/StatusCode.h"
#include "Simulator/PlatformDescription.h"
#include "IpmiInterfaceCommon.h"
#include "Library/IoLib.h"
#include "Library/TimerLib.h"

namespace host {
namespace {

using Bytes = std::vector<uint8_t>;

std::string Hex(const uint8_t *Data, size_t Count) {
  std::string Text;
  char Byte[4];
  for (size_t I = 0; I < Count; I++) {
    std::snprintf(Byte, sizeof(Byte), I == 0 ? "%02x" : ":%02x", Data[I]);
    Text += Byte;
  }
  return Text.empty() ? "-" : Text;
}

// The status as one word: "Success" -> Success, "Time out" -> Time_out.
std::string Word(EFI_STATUS Status) {
  std::string Name = StatusName(Status);
  for (char &C : Name) {
    if (C == ' ') {
      C = '_';
    }
  }
  return Name;
}

// Forwards to the machine's ports and keeps every access, for one request's trace.
class RecordingPorts : public PortIo {
 public:
  explicit RecordingPorts(PortIo &Ports) : Ports_(Ports) {}
  uint32_t Read(uint16_t Port, uint8_t Width) override {
    const uint32_t Value = Ports_.Read(Port, Width);
    Add('r', Port, Width, Value);
    return Value;
  }
  void Write(uint16_t Port, uint8_t Width, uint32_t Value) override {
    Ports_.Write(Port, Width, Value);
    Add('w', Port, Width, Value);
  }
  std::string Text;  // "w:ca3:61,r:ca3:02,..." (port and value in hexadecimal)

 private:
  void Add(char Kind, uint16_t Port, uint8_t Width, uint32_t Value) {
    char Op[32];
    std::snprintf(Op, sizeof(Op), "%s%c%u:%x:%x", Text.empty() ? "" : ",", Kind, unsigned{Width}, Port, Value);
    Text += Op;
  }
  PortIo &Ports_;
};

// Where the work between requests leaves its result, so that it is not left out.
volatile bool OwnWorkResult = false;

uint64_t NowNs() {
  timespec Now{};
  clock_gettime(CLOCK_MONOTONIC, &Now);
  return static_cast<uint64_t>(Now.tv_sec) * 1000000000ULL + static_cast<uint64_t>(Now.tv_nsec);
}

struct Runner {
  std::string Name;
  BuiltPlatform &P;
  HardwareBackend &Hw;
  uint16_t StatusPort;

  void Result(const std::string &Step, const std::string &Fields) {
    std::printf("RESULT %s %s %s\n", Name.c_str(), Step.c_str(), Fields.c_str());
    std::fflush(stdout);
  }

  double Ns(uint64_t Ticks) const { return static_cast<double>(Ticks) * 1e9 / static_cast<double>(Hw.TscHz); }

  // Get Device ID Count times, Between() before each, each call timed alone and split by
  // the backend's timing of its accesses as ipmi-smm --hw splits a request; the median
  // request's figures, so that an interruption does not count.
  struct RequestSplit {
    double RealNs = 0, PortIoNs = 0, TimingNs = 0, DriverNs = 0, Ratio = 0;
  };
  template <typename F>
  RequestSplit SplitRequests(unsigned Count, F &&Between) {
    IPMI_INTERFACE_PROTOCOL *Protocol = P.Protocol();
    if (Protocol == nullptr) {
      return {};
    }
    const TimingCost Cost = MeasureTimingCost();
    std::vector<RequestSplit> Splits;
    for (unsigned I = 0; I < Count; I++) {
      uint8_t Data[IPMI_RESPONSE_BUFFER_SIZE];
      uint8_t Size = 255;
      Between();
      const HardwareAccessTime Before = Hw.AccessTime();
      const uint64_t Start = __rdtsc();
      Protocol->ExecuteIpmiCmd(Protocol, IPMI_NETFN_LUN_CMD(0x06, 0, 0x01), nullptr, 0, Data, &Size, nullptr);
      const uint64_t Real = __rdtsc() - Start;
      const HardwareAccessTime After = Hw.AccessTime();
      const HardwareTimeSplit S =
          SplitHardwareTime(Real, {After.Accesses - Before.Accesses, After.Ticks - Before.Ticks}, Cost);
      Splits.push_back({Ns(Real), Ns(S.PortIoTicks), Ns(S.TimingTicks), Ns(S.DriverTicks),
                        S.PortIoTicks == 0 ? 0 : static_cast<double>(Real - S.TimingTicks) / S.PortIoTicks});
    }
    std::nth_element(Splits.begin(), Splits.begin() + Count / 2, Splits.end(),
                     [](const RequestSplit &A, const RequestSplit &B) { return A.Ratio < B.Ratio; });
    return Splits[Count / 2];
  }

  // Work between two requests such as a tool does between the requests it sends (its
  // output, its allocations): pages touched far from the request path's, and code run
  // that the request path does not run. Under an emulator this evicts the page
  // translations and the lookups of translated code that the request path uses, so
  // that its next request starts cold.
  void OwnWorkBetweenRequests() {
    static std::vector<char> Pages(8u << 20);
    for (size_t At = 0; At < Pages.size(); At += 4096) {
      Pages[At]++;
    }
    const std::regex Pattern("([a-z]+)[0-9]*(x|y|z)\\s+\\w{2,5}");
    const std::string Text = "abc123x  word";
    OwnWorkResult = std::regex_search(Text, Pattern);
  }

  // What Operation costs alone in one run of 1000, in nanoseconds.
  template <typename F>
  double RunNs(F &&Operation) {
    constexpr unsigned PerRun = 1000;
    volatile uint64_t Sink = 0;
    const uint64_t Start = __rdtsc();
    for (unsigned I = 0; I < PerRun; I++) {
      Sink = Sink + Operation();
    }
    return Ns(__rdtsc() - Start) / PerRun;
  }

  // What each piece of a poll costs alone: the least of several runs, the pieces taking
  // turns, so that a burst of the host's load does not fall on one piece's runs alone.
  struct PollPieces {
    double InbNs = 1e18, IoRead8Ns = 1e18, CounterNs = 1e18, WaitNs = 1e18;
  };
  PollPieces MeasurePollPieces(IPMI_INTERFACE_PRIVATE *Private) {
    PollPieces Least;
    for (unsigned Round = 0; Round < 8; Round++) {
      Least.InbNs = std::min(Least.InbNs, RunNs([&] { return inb(StatusPort); }));
      Least.IoRead8Ns = std::min(Least.IoRead8Ns, RunNs([&] { return IoRead8(StatusPort); }));
      Least.CounterNs = std::min(Least.CounterNs, RunNs([] { return GetPerformanceCounter(); }));
      if (Private != nullptr) {
        Least.WaitNs = std::min(Least.WaitNs, RunNs([&] {
          // Fresh budget each time: the status port's IBF is clear, so it ends at once.
          Private->ElapsedTime = 0;
          return IpmiWaitForRegister(Private, StatusPort, 0x02, 0);
        }));
      }
    }
    if (Private == nullptr) {
      Least.WaitNs = 0;
    }
    return Least;
  }

  EFI_STATUS Send(uint8_t NetFn, uint8_t Command, const Bytes &Request, Bytes &Response) {
    IPMI_INTERFACE_PROTOCOL *Protocol = P.Protocol();
    if (Protocol == nullptr) {
      return EFI_NOT_READY;
    }
    uint8_t Data[IPMI_RESPONSE_BUFFER_SIZE] = {};
    uint8_t Size = 255;
    uint16_t ErrorStatus = 0;
    Bytes Copy = Request;
    EFI_STATUS Status = Protocol->ExecuteIpmiCmd(Protocol, IPMI_NETFN_LUN_CMD(NetFn, 0, Command),
                                                 Copy.empty() ? nullptr : Copy.data(),
                                                 static_cast<uint8_t>(Copy.size()), Data, &Size, &ErrorStatus);
    Response.assign(Data, Data + Size);
    return Status;
  }

  void Step(const std::string &Text) {
    std::istringstream In(Text);
    std::string Verb;
    In >> Verb;
    Bytes Response;
    if (Verb == "mc-info") {
      EFI_STATUS Status = Send(0x06, 0x01, {}, Response);
      Result(Verb, "status=" + Word(Status) + " data=" + Hex(Response.data(), Response.size()));
    } else if (Verb == "sel-set") {
      uint32_t Seconds = 0;
      In >> Seconds;
      Bytes Request = {static_cast<uint8_t>(Seconds), static_cast<uint8_t>(Seconds >> 8),
                       static_cast<uint8_t>(Seconds >> 16), static_cast<uint8_t>(Seconds >> 24)};
      EFI_STATUS Status = Send(SEL_TIME_NETFN_STORAGE, SEL_TIME_SET_COMMAND, Request, Response);
      Result(Verb, "status=" + Word(Status) + " seconds=" + std::to_string(Seconds));
    } else if (Verb == "sel-get") {
      EFI_STATUS Status = Send(SEL_TIME_NETFN_STORAGE, SEL_TIME_GET_COMMAND, {}, Response);
      uint32_t Seconds = 0;
      if (Status == EFI_SUCCESS && Response.size() >= 5) {
        Seconds = Response[1] | Response[2] << 8 | Response[3] << 16 | uint32_t{Response[4]} << 24;
      }
      Result(Verb, "status=" + Word(Status) + " seconds=" + std::to_string(Seconds));
    } else if (Verb == "rtc") {
      char Text[48];
      std::snprintf(Text, sizeof(Text), "%02x%02x-%02x-%02x_%02x:%02x:%02x regb=%02x", ReadCmosRegister(RTC_ADDRESS_CENTURY),
                    ReadCmosRegister(RTC_ADDRESS_YEAR), ReadCmosRegister(RTC_ADDRESS_MONTH),
                    ReadCmosRegister(RTC_ADDRESS_DAY_OF_MONTH), ReadCmosRegister(RTC_ADDRESS_HOURS),
                    ReadCmosRegister(RTC_ADDRESS_MINUTES), ReadCmosRegister(RTC_ADDRESS_SECONDS),
                    ReadCmosRegister(RTC_ADDRESS_REGISTER_B));
      Result(Verb, std::string("raw=") + Text);
    } else if (Verb == "bridge") {
      unsigned Channel = 0, Address = 0, NetFn = 0, Command = 0;
      In >> std::hex >> Channel >> Address >> NetFn >> Command;
      IPMI_INTERFACE_PROTOCOL *Protocol = P.Protocol();
      uint8_t Data[IPMI_RESPONSE_BUFFER_SIZE] = {};
      uint8_t Size = 0;  // the operation sets it only when a message came back
      const uint64_t Start = NowNs();
      EFI_STATUS Status = Protocol == nullptr
                              ? EFI_NOT_READY
                              : Protocol->SendBridgedIpmiCmd(Protocol, static_cast<uint8_t>(Channel),
                                                             static_cast<uint8_t>(Address),
                                                             IPMI_NETFN_LUN_CMD(NetFn, 0, Command), nullptr, 0, Data,
                                                             &Size);
      const uint64_t Elapsed = NowNs() - Start;
      char Target[32];
      std::snprintf(Target, sizeof(Target), "target=%02x", Address);
      Result(Verb, std::string(Target) + " status=" + Word(Status) + " data=" +
                       Hex(Data, Size) +
                       " ms=" + std::to_string(Elapsed / 1000000));
    } else if (Verb == "trace") {
      // One Get Device ID with every port access it makes.
      RecordingPorts Recorder(*P.Platform.PortBackend);
      PortIo *Previous = P.Platform.PortBackend;
      P.Platform.PortBackend = &Recorder;
      EFI_STATUS Status = Send(0x06, 0x01, {}, Response);
      P.Platform.PortBackend = Previous;
      Result(Verb, "status=" + Word(Status) + " ops=" + Recorder.Text);
    } else if (Verb == "smbus-trace") {
      // One Get Device ID with every SMBus transaction it makes.
      std::string Ops;
      Hw.Smbus->Observer = [&Ops](const SmbusTransactionRecord &Record) {
        char Op[24];
        std::snprintf(Op, sizeof(Op), "%s%d:%x:", Ops.empty() ? "" : ",", static_cast<int>(Record.Operation),
                      Record.Command);
        Ops += Op + Hex(Record.Written.data(), Record.Written.size()) + ":" +
               Hex(Record.Read.data(), Record.Read.size()) + ":" + (Record.Status == EFI_SUCCESS ? "ok" : "failed");
      };
      EFI_STATUS Status = Send(0x06, 0x01, {}, Response);
      Hw.Smbus->Observer = nullptr;
      Result(Verb, "status=" + Word(Status) + " ops=" + Ops);
    } else if (Verb == "bench") {
      unsigned Count = 100;
      In >> Count;
      Count = Count == 0 ? 1 : Count;
      const uint64_t AccessesBefore = Hw.Ports.AccessCount();
      uint64_t Start = NowNs();
      unsigned Failed = 0;
      for (unsigned I = 0; I < Count; I++) {
        Failed += Send(0x06, 0x01, {}, Response) == EFI_SUCCESS ? 0 : 1;
      }
      const uint64_t RequestNs = (NowNs() - Start) / Count;
      const uint64_t AccessesPerRequest = (Hw.Ports.AccessCount() - AccessesBefore) / Count;
      Start = NowNs();
      for (unsigned I = 0; I < Count; I++) {
        Hw.Ports.Read(StatusPort, 1);
      }
      const uint64_t AccessNs = (NowNs() - Start) / Count;
      const uint64_t PortTimeNs = AccessesPerRequest * AccessNs;
      const RequestSplit Hot = SplitRequests(Count, [] {});
      const RequestSplit Cold = SplitRequests(Count, [this] { OwnWorkBetweenRequests(); });
      const PollPieces Pieces = MeasurePollPieces(P.Record());
      char Fields[768];
      std::snprintf(Fields, sizeof(Fields),
                    "count=%u failed=%u requests_per_s=%.1f request_us=%.1f port_access_ns=%llu "
                    "accesses_per_request=%llu request_per_access=%.1f overhead_ratio=%.2f hot_real_ns=%.0f "
                    "hot_port_io_ns=%.0f hot_timing_ns=%.0f hot_driver_ns=%.0f hot_ratio=%.2f cold_real_ns=%.0f "
                    "cold_port_io_ns=%.0f cold_timing_ns=%.0f cold_driver_ns=%.0f cold_ratio=%.2f inb_ns=%.1f "
                    "ioread8_ns=%.1f counter_ns=%.1f wait_ns=%.1f",
                    Count, Failed, 1e9 / static_cast<double>(RequestNs ? RequestNs : 1), RequestNs / 1000.0,
                    static_cast<unsigned long long>(AccessNs), static_cast<unsigned long long>(AccessesPerRequest),
                    static_cast<double>(RequestNs) / static_cast<double>(AccessNs ? AccessNs : 1),
                    static_cast<double>(RequestNs) / static_cast<double>(PortTimeNs ? PortTimeNs : 1), Hot.RealNs,
                    Hot.PortIoNs, Hot.TimingNs, Hot.DriverNs, Hot.Ratio, Cold.RealNs, Cold.PortIoNs, Cold.TimingNs,
                    Cold.DriverNs, Cold.Ratio, Pieces.InbNs, Pieces.IoRead8Ns, Pieces.CounterNs, Pieces.WaitNs);
      Result(Verb, Fields);
    } else {
      Result(Verb, "status=unknown_step");
    }
  }
};

int Main(int argc, char **argv) {
  CLI::App App{"Boots the driver on this machine's hardware and runs scenario steps"};
  std::string Name = "guest";
  std::string Type = "kcs";
  std::string Base = "0xca2";
  std::string Offset = "1";
  std::string SmbusDevice;
  std::string Sync = "none";
  bool NoTscTable = false;
  unsigned EarlierStatus = IPMI_INTERFACE_STATUS_NOT_TRIED;
  bool Pec = false;
  bool PrintDebug = false;
  bool ErrorsOnly = false;
  std::vector<std::string> Steps;
  App.add_option("--name", Name, "label of the result lines");
  App.add_option("--type", Type, "kcs, bt, smic or ssif")->check(CLI::IsMember({"kcs", "bt", "smic", "ssif"}));
  App.add_option("--base", Base, "I/O base, or the SSIF target's 7-bit address");
  App.add_option("--offset", Offset, "KCS status register offset");
  App.add_option("--smbus", SmbusDevice, "the /dev/i2c-N of the SSIF target (default: the I801 adapter)");
  App.add_option("--sync", Sync, "SEL time synchronisation at boot")
      ->check(CLI::IsMember({"none", "rtc-to-bmc", "bmc-to-rtc"}));
  App.add_flag("--no-tsc-table", NoTscTable, "publish no counter frequency: the driver calibrates");
  App.add_option("--earlier-status", EarlierStatus,
                 "the entry's status as an earlier phase left it (not 0: the short warm-up)")
      ->check(CLI::Range(0, 3));
  App.add_flag("--pec", Pec, "SSIF with packet error codes");
  App.add_flag("--debug", PrintDebug, "print the driver's debug lines");
  App.add_flag("--errors-only", ErrorsOnly, "the driver's debug level at errors only (no message dumps)");
  App.add_option("steps", Steps, "scenario steps, each one argument");
  CLI11_PARSE(App, argc, argv);

  const unsigned long BaseValue = std::strtoul(Base.c_str(), nullptr, 0);
  PlatformDescription D;
  uint8_t TypeCode = IPMI_INTERFACE_TYPE_KCS;
  if (Type == "bt") {
    TypeCode = IPMI_INTERFACE_TYPE_BT;
  } else if (Type == "smic") {
    TypeCode = IPMI_INTERFACE_TYPE_SMIC;
  } else if (Type == "ssif") {
    TypeCode = IPMI_INTERFACE_TYPE_SSIF;
    D.FixedAtBuild.SsifAddress = static_cast<uint8_t>(BaseValue << 1);  // kept as the 8-bit form
    D.FixedAtBuild.SsifPecCheck = Pec ? TRUE : FALSE;
  }
  D.HandOver.Entries = {SmmCandidate(TypeCode, TypeCode == IPMI_INTERFACE_TYPE_SSIF ? 0 : uint16_t(BaseValue),
                                     uint16_t(std::strtoul(Offset.c_str(), nullptr, 0)))};
  D.HandOver.Entries[0].InterfaceStatus = static_cast<uint8_t>(EarlierStatus);
  D.SelTimeSyncMode = Sync == "rtc-to-bmc"   ? SEL_TIME_SYNC_RTC_TO_BMC
                      : Sync == "bmc-to-rtc" ? SEL_TIME_SYNC_BMC_TO_RTC
                                             : 0;
  D.ReadyPad = BmcReadyPad::StuckReady;  // the board has no BMC-ready pad: report it ready
  D.TscFrequencyTablePublished = false;  // the hardware backend publishes the measured one
  if (ErrorsOnly) {
    D.DebugMessagePreset = 2;
  }

  BuiltPlatform P(D);
  HardwareOptions Options;
  Options.Smbus = TypeCode == IPMI_INTERFACE_TYPE_SSIF;
  Options.SmbusDevice = SmbusDevice;
  Options.PublishTscFrequency = !NoTscTable;
  std::string Error;
  std::unique_ptr<HardwareBackend> Hw = HardwareBackend::Open(P.Platform, Options, Error);
  if (!Hw) {
    std::fprintf(stderr, "ipmi-guest: %s\n", Error.c_str());
    std::printf("RESULT %s hardware status=refused\n", Name.c_str());
    return 2;
  }
  if (Options.Smbus) {
    std::printf("RESULT %s smbus adapter=%s pec_offered=%s pec_used=%s\n", Name.c_str(), Hw->SmbusPath.c_str(),
                Hw->Smbus->PecSupported() ? "yes" : "no", Pec ? "yes" : "no");
    Hw->InstallSmbus();
  }

  const uint64_t Start = NowNs();
  EFI_STATUS Status = P.Boot();
  const uint64_t BootMs = (NowNs() - Start) / 1000000;
  if (PrintDebug) {
    for (const std::string &Line : P.DebugLines()) {
      std::printf("DEBUG %s %s\n", Name.c_str(), Line.c_str());
    }
  }
  IPMI_INTERFACE_PROTOCOL *Protocol = P.Protocol();
  char Fields[256];
  std::snprintf(Fields, sizeof(Fields), "status=%s published=%s type=%u base=%04x tsc_hz=%llu tsc_from=%s table=%s ms=%llu",
                Word(Status).c_str(), Protocol ? "yes" : "no",
                Protocol ? static_cast<unsigned>(Protocol->GetIpmiInterfaceType(Protocol)) : 0u,
                Protocol ? static_cast<unsigned>(Protocol->GetIpmiBaseAddress(Protocol)) : 0u,
                static_cast<unsigned long long>(Hw->TscHz),
                Hw->TscHzSource == "kernel log" ? "kernel_log" : "cpuinfo", NoTscTable ? "none" : "published",
                static_cast<unsigned long long>(BootMs));
  Runner R{Name, P, *Hw, static_cast<uint16_t>(BaseValue + 1)};
  R.Result("boot", Fields);
  for (const std::string &Step : Steps) {
    R.Step(Step);
  }
  return Status == EFI_SUCCESS ? 0 : 1;
}

}  // namespace
}  // namespace host

int main(int argc, char **argv) { return host::Main(argc, argv); }
