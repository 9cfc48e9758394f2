// ipmi-smm: boots the IPMI SMM driver on a described platform and sends requests through
// the protocol it publishes. The steps, each in one place: parse the arguments and the
// platform file, build the platform, boot, run the commands, report.
#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>

#include "BootFacts.h"
#include "CaptureFile.h"
#include "Guid/DebugMessageConfig.h"
#include "DebugLevel.h"
#include "ExitCodes.h"
#include "ExternalBmcAddress.h"
#include "HardwareTime.h"
#include "Machine.h"
#include "Observables.h"
#include "Platform/HardwareBackend.h"
#include "PlatformFile.h"
#include "PlatformPrinter.h"
#include "Replay.h"
#include "Requests.h"
#include "StateFolder.h"
#include "Summary.h"
#include "TraceWriter.h"
#include "VcdWriter.h"
#include "WaitProgress.h"

namespace host::tool {
namespace {

using json = nlohmann::ordered_json;

// Filled by main while parsing and only read afterwards. An empty string means that the option was
// not given.
struct Options {
  std::vector<std::string> Command;
  std::string PlatformFile;
  std::string Bmc;
  // Optional, so that without the option the value from the platform description stays in force.
  std::optional<int> BmcRealWaitMs;
  std::string StateDir;
  std::string Debug;
  std::string TraceFile;
  std::string VcdFile;
  std::string ReplayFile;
  // The per-command options, given on the command line: they join the command's words.
  std::vector<std::pair<std::string, std::string>> CommandOptions;
  bool Quiet = false;
  bool Json = false;
  bool Hardware = false;
};

// A usage, platform-file or state-folder problem (or an external BMC out of reach):
// nothing was run.
int Refuse(const Options &O, const std::string &Message, int Exit = kExitUsage) {
  // The message goes to standard error in both modes. With --json, standard output gets a document
  // as well, so that a script can parse the output of a refused run too.
  std::cerr << "ipmi-smm: " << Message << "\n";
  if (O.Json) {
    std::cout << json{{"error", Message}, {"exit_code", Exit}}.dump(2) << "\n";
  }
  return Exit;
}

// The commands of this invocation, all parsed before anything runs.
bool ParseCommands(const std::vector<std::string> &Words, std::vector<Request> *Requests, std::string *Error) {
  if (Words.empty()) {
    *Error = "no command given\n" + std::string(kCommandUsage);
    return false;
  }
  // Any command but exec is a single request made of all the words; exec takes its requests from a
  // file or from standard input.
  if (Words[0] != "exec") {
    Request R;
    if (!ParseRequest(Words, &R, Error)) {
      *Error += "\n" + std::string(kCommandUsage);
      return false;
    }
    Requests->push_back(R);
    return true;
  }
  if (Words.size() != 2) {
    *Error = "exec: expected one FILE, or - for standard input";
    return false;
  }
  // Declared outside the branch below because In may point to it until ParseCommandFile returns.
  std::ifstream File;
  std::istream *In = &std::cin;
  if (Words[1] != "-") {
    std::error_code Code;
    File.open(Words[1]);
    // On Linux a directory can be opened as a stream and fails only when read, hence the separate
    // test. The error_code form reports a failed lookup without throwing.
    if (!File || std::filesystem::is_directory(Words[1], Code)) {
      *Error = Words[1] + ": cannot open the command file";
      return false;
    }
    In = &File;
  }
  return ParseCommandFile(*In, Words[1] == "-" ? "(standard input)" : Words[1], Requests, Error);
}

// The replay's verdict on the run at its end, for the JSON document.
json ReplayFacts(const Capture &C, const CaptureMatcher &Matcher, const std::vector<std::string> &Differences) {
  json Facts = {{"capture", C.Path},
                {"recorded_on", C.RecordedOn},
                {"recorded_accesses", Matcher.RecordedAccesses()},
                {"driver_accesses", Matcher.DriverAccesses()}};
  // A diverged replay has "diverged" and neither "matches" nor "differences": its run was cut
  // short, so there is no outcome to compare.
  if (Matcher.Diverged()) {
    const Divergence &D = Matcher.Failure();
    json Before = json::array();
    for (const RecordedAccess *R : D.Before) {
      Before.push_back({{"line", R->Line}, {"access", Describe(R->What, true)}});
    }
    // "access" is null when the run ended with recorded accesses left. "recorded" and "line" are
    // null when the driver went on past the capture's last access.
    Facts["diverged"] = {{"time_ns", D.TimeNs},
                         {"access", D.Driver ? json(Describe(*D.Driver, false)) : json(nullptr)},
                         {"recorded", D.Expected ? json(Describe(D.Expected->What, true)) : json(nullptr)},
                         {"line", D.Expected ? json(D.Expected->Line) : json(nullptr)},
                         {"before", Before}};
    return Facts;
  }
  Facts["matches"] = Differences.empty();
  Facts["differences"] = Differences;
  return Facts;
}

// The first divergence ends the run where it happened: exit 1, with the report.
[[noreturn]] void EndAtDivergence(const Options &O, const Capture &C, const CaptureMatcher &Matcher) {
  const std::string Report = Matcher.Report();
  std::cerr << "ipmi-smm: " << Report << std::flush;
  if (O.Json) {
    std::cout << json{{"error", Report}, {"replay", ReplayFacts(C, Matcher, {})}, {"exit_code", kExitFailure}}.dump(2)
              << "\n";
  }
  // _Exit runs no destructors and flushes no streams, so what was printed so far must be flushed
  // by hand. It also ends the process from inside a callback, without returning through the
  // driver's code.
  std::cout << std::flush;
  std::_Exit(kExitFailure);
}

// Puts the interfaces on one line for the message that refuses a capture from another platform,
// for example "type 1 base 0xCA2 offset 1", with commas between entries.
std::string InterfacesText(const std::vector<CapturedInterface> &Interfaces) {
  std::string Text;
  for (const CapturedInterface &I : Interfaces) {
    char Entry[48];
    std::snprintf(Entry, sizeof(Entry), "%stype %u base 0x%X offset %u", Text.empty() ? "" : ", ", I.Type, I.Base,
                  I.Offset);
    Text += Entry;
  }
  return Text.empty() ? "none" : Text;
}

// The platform of this invocation: the file's (or the embedded default) with --bmc.
bool EffectivePlatform(const Options &O, PlatformSetup *Setup, std::string *Error) {
  *Setup = EmbeddedDefaultPlatform();
  if (!O.PlatformFile.empty() && !LoadPlatformFile(O.PlatformFile, Setup, Error)) {
    return false;
  }
  // Applied after the platform file, so --bmc has the last word over the connections that the file
  // describes.
  if (!O.Bmc.empty()) {
    ExternalBmcDescription External;
    if (!ParseExternalBmcAddress(O.Bmc, &External, Error)) {
      *Error = "--bmc: " + *Error + "; accepted: " + kExternalBmcAccepted;
      return false;
    }
    UseExternalBmc(Setup->Description, External);
  }
  return true;
}

// `platform`: the effective platform as a platform file; nothing is built or booted.
int PrintPlatform(const Options &O) {
  std::string Error;
  PlatformSetup Setup;
  // The command's own word is the one element allowed.
  if (O.Command.size() != 1) {
    return Refuse(O, "platform: takes no arguments");
  }
  if (!EffectivePlatform(O, &Setup, &Error)) {
    return Refuse(O, Error);
  }
  const std::string Text = PlatformText(Setup);
  if (O.Json) {
    std::cout << json{{"tool", "ipmi-smm"},       {"version", IPMI_SMM_VERSION}, {"command", O.Command},
                      {"platform", Setup.Source}, {"text", Text},                {"exit_code", kExitSuccess}}
                     .dump(2)
              << "\n";
  } else {
    std::cout << Text;
  }
  return kExitSuccess;
}

// Each refusal comes before M.Boot(), so a refused run has not started the driver. After the boot,
// a failed request lowers the exit code but the remaining requests still run; a replay's
// divergence, in contrast, ends the process on the spot.
int Run(const Options &O) {
  if (!O.Command.empty() && O.Command[0] == "platform") {
    return PrintPlatform(O);
  }
  // 1. Arguments and the platform file; nothing runs until all of them are sound.
  std::vector<Request> Requests;
  std::string Error;
  Capture Recorded;
  // Read before the commands are parsed, because the capture may supply the command.
  if (!O.ReplayFile.empty() && !ReadCapture(O.ReplayFile, &Recorded, &Error)) {
    return Refuse(O, "--replay: " + Error);
  }
  // A replay without a command runs the recorded one, its per-command options among
  // its words.
  const std::vector<std::string> Command =
      (O.Command.empty() && !O.ReplayFile.empty()) ? Recorded.Command : O.Command;
  // Words gets the per-command options added, while Command stays as given. The trace records
  // Words, so that a later replay repeats the options; the JSON document reports Command.
  std::vector<std::string> Words = Command;
  // A command file holds several requests, and an option on the command line would not say which
  // of them it belongs to.
  if (!O.CommandOptions.empty() && !Words.empty() && Words[0] == "exec") {
    return Refuse(O, "exec: give " + O.CommandOptions[0].first + " on the lines of the command file");
  }
  // Option and value become two words: "--capacity" with 16 adds "--capacity" and "16", as if they
  // had been typed among the command's own words.
  for (const auto &[Option, Value] : O.CommandOptions) {
    Words.push_back(Option);
    Words.push_back(Value);
  }
  if (!ParseCommands(Words, &Requests, &Error)) {
    return Refuse(O, Error);
  }
  PlatformSetup Setup;
  if (!EffectivePlatform(O, &Setup, &Error)) {
    return Refuse(O, Error);
  }
  // Taken from the hand-over entries and not from the models, so the list stays complete when
  // models are removed further down.
  const std::vector<CapturedInterface> Interfaces = CapturedInterfaces(Setup.Description.HandOver.Entries);
  if (!O.ReplayFile.empty() && Interfaces != Recorded.Interfaces) {
    return Refuse(O, "--replay: " + Recorded.Path + ":1: recorded on another platform: its hand-over interfaces are " +
                         InterfacesText(Recorded.Interfaces) + "; this platform's are " + InterfacesText(Interfaces));
  }
  // Models inside this process have no External part and are left alone.
  if (O.BmcRealWaitMs) {
    for (BmcDescription &B : Setup.Description.Bmcs) {
      if (B.External) {
        B.External->Options.RealWait = std::chrono::milliseconds(*O.BmcRealWaitMs);
      }
    }
  }
  // Worked out here so that a bad level is refused before the platform is built; the bytes are
  // stored once the platform exists.
  std::optional<std::vector<uint8_t>> DebugConfig;
  if (!O.Debug.empty()) {
    DebugConfig.emplace();
    if (!DebugConfigBytes(O.Debug, &*DebugConfig, &Error)) {
      return Refuse(O, Error);
    }
  }
  std::optional<StateFolder> State;
  if (!O.StateDir.empty()) {
    // Read now, so that a folder that cannot be used is refused early, and applied to the machine
    // further down.
    State.emplace(O.StateDir);
    if (!State->Read(&Error)) {
      return Refuse(O, Error);
    }
  }

  // Interfaces a capture stands for: their models stay out, the captures take their place.
  struct ModelReplay {
    size_t Interface;
    InterfaceModelDescription Model;
    Capture Recorded;
    std::unique_ptr<ReplayedInterface> Device;
  };
  std::vector<ModelReplay> ModelReplays;
  // With these options every model is removed, so no single interface would be left for a capture
  // to stand in for.
  if (!Setup.Replays.empty() && (O.Hardware || !O.ReplayFile.empty())) {
    return Refuse(O, std::string(O.Hardware ? "--hw" : "--replay") + ": the platform file's interface[" +
                         std::to_string(Setup.Replays.front().Interface) +
                         "].replay stands for a model, and this option leaves the models out");
  }
  for (const PlatformSetup::ReplayedInterface &R : Setup.Replays) {
    // The model's description is copied now because its entry is erased from the list below.
    // R.Interface counts in the list as the file describes it.
    ModelReplay Replayed{R.Interface, Setup.Description.Interfaces[R.Interface], {}, nullptr};
    if (!ReadCapture(R.Capture, &Replayed.Recorded, &Error)) {
      return Refuse(O, "interface[" + std::to_string(R.Interface) + "].replay: " + Error);
    }
    ModelReplays.push_back(std::move(Replayed));
  }

  // 2. The platform, with what earlier runs left in the state folder. With --hw the
  // machine's own devices answer, with --replay the capture: the file's interface
  // models stay out. The trace and the waveform keep the file's names for the
  // interfaces' registers.
  const PlatformDescription Described = Setup.Description;
  // Erasing from the back keeps the remaining indexes right: for interfaces 0 and 2, removing 0
  // first would move 2 to position 1. This relies on Setup.Replays being in ascending order of
  // interface.
  for (auto It = ModelReplays.rbegin(); It != ModelReplays.rend(); ++It) {
    Setup.Description.Interfaces.erase(Setup.Description.Interfaces.begin() + static_cast<long>(It->Interface));
  }
  if (O.Hardware || !O.ReplayFile.empty()) {
    Setup.Description.Interfaces.clear();
  }
  // A replay's counter runs at the rate of the capture's.
  if (!O.ReplayFile.empty()) {
    Setup.Description.TscHz = Recorded.TscHz;
  }
  // Machine copies Setup, so changes to the description must be made above this line to reach the
  // built platform.
  Machine M(Setup);
  BuiltPlatform &P = M.Platform();
  // An external BMC out of reach exits with 1 and not 2: the arguments were sound, but the BMC
  // failed.
  if (!P.ConnectError().empty()) {
    return Refuse(O, P.ConnectError(), kExitFailure);
  }
  // Declared before the trace and the waveform writers, which are handed a pointer to it: locals
  // are destroyed in reverse order, so it outlives them.
  std::unique_ptr<HardwareBackend> Hardware;
  if (O.Hardware) {
    HardwareOptions Wanted;
    // The SMBus is asked for only if a hand-over entry is of type SSIF, so a platform without one
    // does not depend on an adapter.
    for (const IPMI_INTERFACE_ENTRY &Entry : Setup.Description.HandOver.Entries) {
      Wanted.Smbus = Wanted.Smbus || Entry.InterfaceType == IPMI_INTERFACE_TYPE_SSIF;
    }
    Wanted.PublishTscFrequency = Setup.Description.TscFrequencyTablePublished;
    Hardware = HardwareBackend::Open(P.Platform, Wanted, Error);
    if (!Hardware) {
      return Refuse(O, "--hw: " + Error);
    }
    if (Wanted.Smbus) {
      Hardware->InstallSmbus();
    }
  }
  std::unique_ptr<CaptureReplay> Replay;
  if (!O.ReplayFile.empty()) {
    Replay = std::make_unique<CaptureReplay>(Recorded, P.Platform, P.Gpio);
    // EndAtDivergence does not return, so the process ends within this callback. The references it
    // holds are to locals of Run and its argument, which are still alive whenever the driver runs.
    Replay->OnDivergence = [&O, &Recorded](const CaptureMatcher &Matcher) { EndAtDivergence(O, Recorded, Matcher); };
    bool Smbus = false;
    for (const CapturedInterface &I : Interfaces) {
      Smbus = Smbus || I.Type == IPMI_INTERFACE_TYPE_SSIF;
    }
    if (Smbus) {
      Replay->InstallSmbus();
    }
  }
  bool ReplayedSsif = false;
  // From here on ModelReplays must not grow or be reordered: the callback below keeps a reference
  // to its element, and the device is opened on the capture stored there.
  for (ModelReplay &R : ModelReplays) {
    R.Device = ReplayedInterface::Open(R.Recorded, R.Model, P.Platform.Clock, &Error);
    if (!R.Device || !R.Device->AttachTo(P)) {
      // A device that was opened but could not be attached gets the fixed text; Error describes a
      // failure to open.
      return Refuse(O, "interface[" + std::to_string(R.Interface) + "].replay: " +
                           (R.Device ? "cannot take the interface's place" : Error));
    }
    R.Device->OnDivergence = [&O, &R](const CaptureMatcher &Matcher) { EndAtDivergence(O, R.Recorded, Matcher); };
    // Remembered because the interface's model, and with it the model's SMBus controller, was left
    // out of the platform.
    ReplayedSsif = ReplayedSsif || R.Model.Kind == InterfaceKind::Ssif;
  }
  // A replayed SSIF interface needs the SMBus host controller a model would have brought.
  // It arrives as the description says; a later arrival the boot brings itself.
  if (ReplayedSsif && P.Ssif.empty() &&
      (Setup.Description.SmbusController == ProtocolArrival::AtLoad ||
       Setup.Description.SmbusController == ProtocolArrival::Reinstalled ||
       Setup.Description.SmbusController == ProtocolArrival::Replaced)) {
    P.InstallSmbusController();
  }
  // Comes after the devices are in place and before PrepareBoot, so that the "before" picture
  // includes what earlier runs left.
  if (State && !State->ApplyTo(M, &Error)) {
    return Refuse(O, Error);
  }
  // Stored after the state folder has been applied, so --debug wins over a DebugMessageConfig
  // variable kept from an earlier run.
  if (DebugConfig) {
    P.Platform.Variables.Put("DebugMessageConfig", gDebugMessageConfigGuid,
                             EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS,
                             *DebugConfig);
  }
  std::unique_ptr<TraceWriter> Trace;
  if (!O.TraceFile.empty()) {
    Trace = std::make_unique<TraceWriter>(P, Described);
    // Carries what a replay needs before its first access: the command to repeat, the interfaces
    // to compare and the counter's rate. With --hw that rate is the one the backend holds.
    // "smbus_pec" is false only when a real adapter reports no PEC support.
    const json CaptureLine = {{"time_ns", 0},
                              {"kind", "capture"},
                              {"format", kCaptureFormat},
                              {"recorded_on", O.Hardware ? "hardware" : "models"},
                              {"platform", Setup.Source},
                              {"command", Words},
                              {"interfaces", InterfacesJson(Interfaces)},
                              {"tsc_hz", Hardware ? Hardware->TscHz : Setup.Description.TscHz},
                              {"smbus_pec", !Hardware || !Hardware->Smbus || Hardware->Smbus->PecSupported()}};
    if (!Trace->Open(O.TraceFile, CaptureLine, Hardware.get(), &Error)) {
      return Refuse(O, Error);
    }
  }
  std::unique_ptr<VcdWriter> Vcd;
  if (!O.VcdFile.empty()) {
    Vcd = std::make_unique<VcdWriter>(P, Described);
    if (!Vcd->Open(O.VcdFile, &Error, Hardware.get())) {
      return Refuse(O, Error);
    }
  }
  const TextStyle Style{!O.Json && WantColour()};
  // Only an external BMC or the machine's hardware makes the driver wait in real time.
  WaitProgress Progress(ProgressWanted(O.Json) && (O.Hardware || P.HasExternalBmc()));
  // With --json the lines are held back for the document, as standard output must hold nothing
  // else. Otherwise they are printed as they arrive, through Progress, which shares the terminal
  // with them.
  if (!O.Json && !O.Quiet) {
    P.Platform.StatusCodes.AddSink([&Style, &Progress](const DebugLine &Line) {
      Progress.Around([&] { std::cout << DebugLineText(Line.Text, Style) << std::flush; });
    });
  }

  // 3. The boot.
  M.PrepareBoot();
  std::optional<HardwareTime> Timing;
  if (Hardware) {
    // Constructed before the boot step begins, because the constructor measures the cost of timing
    // and that must not count as boot time.
    Timing.emplace(*Hardware);
  }
  Progress.Begin("booting the driver");
  // Start and Stop stand directly around the boot, so that beginning and ending the progress
  // display is not measured.
  if (Timing) Timing->Start();
  EFI_STATUS EntryStatus = M.Boot();
  if (Timing) Timing->Stop();
  Progress.End();
  // Collected before any request runs, since a request could change the state that the summary
  // compares with the "before" picture.
  json Boot = CollectBootFacts(M);
  if (Timing) {
    Boot["hardware_time"] = Timing->Json();
  }
  // When boot is the sole request, its summary is the result asked for and is printed even with
  // --quiet.
  bool BootOnly = Requests.size() == 1 && Requests[0].Kind == RequestKind::Boot;
  // A blank line separates each block from what stands above it, not the first from nothing.
  bool TextAbove = !O.Quiet;
  if (!O.Json && (BootOnly || !O.Quiet)) {
    std::cout << (TextAbove ? "\n" : "") << BootSummaryText(Boot, Style);
    TextAbove = true;
  }

  // 4. The commands, through the protocol as other SMM code finds it.
  json Results = json::array();
  // A failed entry already makes the run a failure, yet the requests are still run and reported.
  bool AllOk = !EFI_ERROR(EntryStatus);
  IPMI_INTERFACE_PROTOCOL *This = M.LocateProtocol();
  for (const Request &R : Requests) {
    // The boot has already happened above, so a boot line in a command file needs nothing more.
    if (R.Kind == RequestKind::Boot) {
      continue;
    }
    Progress.Begin(R.Text);
    // Positions before the request: if the log holds 5 entries now and 7 afterwards, entries 5 and
    // 6 belong to this request.
    const size_t LogFrom = P.BmcLog.size(), FiredFrom = P.Faults.Fired().size();
    // RunRequest calls back with true before and false after the slot call, so preparing the
    // request and formatting its result are not timed.
    json Result = RunRequest(This, R, [&Timing](bool Before) {
      if (Timing) Before ? Timing->Start() : Timing->Stop();
    });
    Result["bmc_log"] = BmcLogJson(P, LogFrom, P.BmcLog.size());
    Result["faults_fired"] = FaultsFiredJson(P, FiredFrom);
    Progress.End();
    // A result without "slot" gets no time, because Timing may still hold the figures of the boot
    // or of an earlier request.
    if (Timing && Result.contains("slot")) {
      Result["hardware_time"] = Timing->Json();
    }
    AllOk = AllOk && Result["ok"].get<bool>();
    if (!O.Json) {
      std::cout << (TextAbove ? "\n" : "") << RequestText(Result, Style);
      TextAbove = true;
    }
    Results.push_back(Result);
  }

  // 5. What stays for the next run, then the report.
  // The outcome a replay must reach again: the hardware's timing is a measurement of
  // the run, and the messages a BMC received and the faults that fired are what the
  // models saw (their own lines in the capture), not part of what the driver did.
  json OutcomeRequests = Results;
  // Works on a copy, so that Results keeps these fields for the JSON document.
  for (json &R : OutcomeRequests) {
    R.erase("hardware_time");
    R.erase("bmc_log");
    R.erase("faults_fired");
  }
  // Holds the same three parts whether it is written into a capture or compared with one, so a
  // change here affects captures already recorded.
  const json Outcome = {{"entry_status", Boot["entry_status"]},
                        {"variable", Boot["variable"]["after"]},
                        {"requests", OutcomeRequests}};
  json Capture;
  if (Trace) {
    // Finish comes before the figures are read, so that they describe the completed capture.
    Trace->Finish(Outcome);
    const TraceWriter::Stats Figures = Trace->Figures();
    // With no accesses the time per access is reported as 0, which avoids a division by zero.
    Capture = {{"file", O.TraceFile},
               {"accesses", Figures.Accesses},
               {"lines", Figures.Lines},
               {"recording_ns_per_access", Figures.Accesses == 0 ? 0 : Figures.RecordingNs / Figures.Accesses}};
    if (O.Hardware && !O.Json) {
      std::cerr << "ipmi-smm: " << O.TraceFile << ": " << Figures.Accesses << " accesses captured, recording took "
                << Capture["recording_ns_per_access"].get<uint64_t>() << " ns per access\n";
    }
  }
  if (Vcd) {
    Vcd->Finish();
  }
  json InterfaceReplays = json::array();
  for (ModelReplay &R : ModelReplays) {
    // Accesses still waiting in the capture mean that the driver stopped short of what was
    // recorded. That ends the run like any other divergence, before the state folder is written.
    if (!R.Device->Matcher().Finish(P.Platform.Clock.NowNs())) {
      EndAtDivergence(O, R.Recorded, R.Device->Matcher());
    }
    InterfaceReplays.push_back({{"interface", R.Interface},
                                {"capture", R.Recorded.Path},
                                {"recorded_accesses", R.Device->Matcher().RecordedAccesses()},
                                {"driver_accesses", R.Device->Matcher().DriverAccesses()}});
  }
  json ReplayVerdict;
  if (Replay) {
    if (!Replay->Matcher().Finish(P.Platform.Clock.NowNs())) {
      EndAtDivergence(O, Recorded, Replay->Matcher());
    }
    // Reached only when the accesses matched to the end. What is left to compare is the outcome
    // and the debug lines.
    const std::vector<std::string> Differences = OutcomeDifferences(Recorded, Outcome, P.Platform.StatusCodes.Lines());
    ReplayVerdict = ReplayFacts(Recorded, Replay->Matcher(), Differences);
    if (!O.Json) {
      std::cout << (TextAbove ? "\n" : "");
      // The counts of accesses met and recorded may differ even in a match, because polls may be
      // repeated or skipped.
      if (Differences.empty()) {
        std::cout << "replay: the outcome matches the capture " << Recorded.Path << " (entry status, variable, "
                  << Recorded.DebugLines.size() << " debug lines, " << Recorded.Outcome["requests"].size()
                  << " request results; " << Replay->Matcher().DriverAccesses() << " accesses met "
                  << Recorded.Accesses.size() << " recorded)\n";
      } else {
        std::cout << "replay: the outcome differs from the capture " << Recorded.Path << ":\n";
        for (const std::string &D : Differences) {
          std::cout << "  " << D << "\n";
        }
      }
    }
  }
  // A replay succeeds when it ends as the capture did, a captured failure included.
  int Exit = AllOk ? kExitSuccess : kExitFailure;
  if (Replay) {
    // "matches" is present here, since a diverged replay has already ended the process. If the
    // capture holds a failed request and the replay fails in the same way, AllOk is false but the
    // exit code is 0.
    Exit = ReplayVerdict["matches"] == true ? kExitSuccess : kExitFailure;
  }
  // Comes after the replay checks, so a run that diverged leaves the folder as it was. A failed
  // write replaces even a success with the usage code, because the next run would start from
  // outdated state.
  if (State && !State->Write(M, &Error)) {
    std::cerr << "ipmi-smm: " << Error << "\n";
    Exit = kExitUsage;
  }
  if (O.Json) {
    json Lines = json::array();
    for (const DebugLine &Line : P.Platform.StatusCodes.Lines()) {
      Lines.push_back({{"time_ns", Line.TimeNs}, {"level", Line.Level}, {"text", Line.Text}});
    }
    // The log and the faults cover the whole run here, boot included, while each request's entry
    // holds just its own share.
    json Document = {{"tool", "ipmi-smm"},
                     {"version", IPMI_SMM_VERSION},
                     {"command", Command},
                     {"boot", Boot},
                     {"debug_lines", Lines},
                     {"requests", Results},
                     {"bmc_log", BmcLogJson(P, 0, P.BmcLog.size())},
                     {"faults_fired", FaultsFiredJson(P)},
                     {"status_codes", StatusCodesJson(P)},
                     {"exit_code", Exit}};
    // These sections are added only when their option or platform setting is in use, so a reader
    // should test for the key.
    if (Trace) {
      Document["capture"] = Capture;
    }
    if (Replay) {
      Document["replay"] = ReplayVerdict;
    }
    if (!ModelReplays.empty()) {
      Document["interface_replays"] = InterfaceReplays;
    }
    std::cout << Document.dump(2) << "\n";
  }
  return Exit;
}

}  // namespace
}  // namespace host::tool

int main(int argc, char **argv) {
  using namespace host::tool;
  // CLI11 keeps references to these fields and fills them during App.parse, so O must outlive the
  // parser's work.
  Options O;
  CLI::App App{"ipmi-smm: boot the IPMI SMM driver on a described platform and send it requests"};
  App.footer(std::string(kCommandUsage) + "\n\nexit codes: " + kExitCodesText);
  App.add_option("command", O.Command, "the command and its arguments");
  App.add_option("--platform", O.PlatformFile, "platform file (TOML); default: the embedded KCS platform");
  CLI::Option *Bmc =
      App.add_option("--bmc", O.Bmc, "an external BMC behind every interface, e.g. vm:127.0.0.1:9002 (ipmi_sim)");
  App.add_option("--bmc-real-wait", O.BmcRealWaitMs,
                 "milliseconds an unanswered request to an external BMC waits in real time (default 100)")
      ->check(CLI::Range(1, 1000));
  App.add_option("--state", O.StateDir, "folder that keeps variables, CMOS, BMC state and POST error maps");
  App.add_option("--debug", O.Debug, "debug level: a preset, level names joined by commas, or a mask");
  CLI::Option *Trace =
      App.add_option("--trace", O.TraceFile, "write a capture: every port, PCI, SMBus and GPIO access, the debug lines and the outcome, as JSON lines");
  CLI::Option *Vcd =
      App.add_option("--vcd", O.VcdFile, "write the interface registers and SMBus transactions as a VCD");
  CLI::Option *Replay = App.add_option("--replay", O.ReplayFile,
                                       "a capture (a --trace file) in the place of the devices; without a command, "
                                       "the recorded one");
  // Options of one command (see the command list); CLI11 takes them anywhere on the line.
  std::string Capacity, ErrorStatus, NameSize;
  // Kept as text and checked later by the request parser, which knows which command takes which
  // option.
  App.add_option("--capacity", Capacity, "raw, bridge, heci: the ResponseDataSize passed in (0-255)");
  App.add_option("--error-status", ErrorStatus, "raw, heci: the value the ErrorStatus word holds before the call");
  App.add_option("--name-size", NameSize, "protocol: the Size passed to the name getters");
  App.add_flag("--quiet,-q", O.Quiet, "no debug lines; the summary only for boot");
  App.add_flag("--json", O.Json, "one JSON document on standard output");
  App.add_flag("--hw", O.Hardware,
               "this Linux machine's hardware (ports, PCI, SMBus adapter, RTC, counter) in place of the device "
               "models; needs root")
      ->excludes(Bmc)  // the machine's own BMC answers there
      ->excludes(Replay);
  // A capture stands in for the devices, so a second source of answers is refused, as is recording
  // a run that is itself a replay.
  Replay->excludes(Bmc)->excludes(Trace)->excludes(Vcd);
  App.set_version_flag("--version", std::string("ipmi-smm ") + IPMI_SMM_VERSION);
  try {
    App.parse(argc, argv);
  } catch (const CLI::Success &HelpOrVersion) {
    // Help and version requests arrive as exceptions too; App.exit prints their text and returns
    // 0.
    return App.exit(HelpOrVersion);
  } catch (const CLI::ParseError &Problem) {
    // App.exit is called for its message. Its own code is dropped in favour of kExitUsage, the one
    // that scripts can rely on.
    App.exit(Problem);
    return kExitUsage;
  }
  for (auto [Name, Value] : {std::pair<const char *, std::string *>{"--capacity", &Capacity},
                             {"--error-status", &ErrorStatus},
                             {"--name-size", &NameSize}}) {
    // Counts occurrences instead of testing for an empty value, so that an option given with an
    // empty value still reaches the request parser. The options are added in this fixed order,
    // wherever they stood on the line.
    if (App.count(Name) > 0) O.CommandOptions.emplace_back(Name, *Value);
  }
  return Run(O);
}
