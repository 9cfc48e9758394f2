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
#include "Guid/DebugMessageConfig.h"
#include "DebugLevel.h"
#include "ExitCodes.h"
#include "ExternalBmcAddress.h"
#include "Machine.h"
#include "Platform/HardwareBackend.h"
#include "PlatformFile.h"
#include "Requests.h"
#include "StateFolder.h"
#include "Summary.h"
#include "TraceWriter.h"
#include "VcdWriter.h"
#include "WaitProgress.h"

namespace host::tool {
namespace {

using json = nlohmann::ordered_json;

struct Options {
  std::vector<std::string> Command;
  std::string PlatformFile;
  std::string Bmc;
  std::string StateDir;
  std::string Debug;
  std::string TraceFile;
  std::string VcdFile;
  bool Quiet = false;
  bool Json = false;
  bool Hardware = false;
};

// A usage, platform-file or state-folder problem (or an external BMC out of reach):
// nothing was run.
int Refuse(const Options &O, const std::string &Message, int Exit = kExitUsage) {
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
  std::ifstream File;
  std::istream *In = &std::cin;
  if (Words[1] != "-") {
    std::error_code Code;
    File.open(Words[1]);
    if (!File || std::filesystem::is_directory(Words[1], Code)) {
      *Error = Words[1] + ": cannot open the command file";
      return false;
    }
    In = &File;
  }
  return ParseCommandFile(*In, Words[1] == "-" ? "(standard input)" : Words[1], Requests, Error);
}

int Run(const Options &O) {
  // 1. Arguments and the platform file; nothing runs until all of them are sound.
  std::vector<Request> Requests;
  std::string Error;
  if (!ParseCommands(O.Command, &Requests, &Error)) {
    return Refuse(O, Error);
  }
  PlatformSetup Setup = EmbeddedDefaultPlatform();
  if (!O.PlatformFile.empty() && !LoadPlatformFile(O.PlatformFile, &Setup, &Error)) {
    return Refuse(O, Error);
  }
  if (!O.Bmc.empty()) {
    ExternalBmcDescription External;
    if (!ParseExternalBmcAddress(O.Bmc, &External, &Error)) {
      return Refuse(O, "--bmc: " + Error + "; accepted: " + kExternalBmcAccepted);
    }
    UseExternalBmc(Setup.Description, External);
    Setup.Bmcs.assign(1, PlatformSetup::BmcExtras{});
  }
  std::optional<std::vector<uint8_t>> DebugConfig;
  if (!O.Debug.empty()) {
    DebugConfig.emplace();
    if (!DebugConfigBytes(O.Debug, &*DebugConfig, &Error)) {
      return Refuse(O, Error);
    }
  }
  std::optional<StateFolder> State;
  if (!O.StateDir.empty()) {
    State.emplace(O.StateDir);
    if (!State->Read(&Error)) {
      return Refuse(O, Error);
    }
  }

  // 2. The platform, with what earlier runs left in the state folder. With --hw the
  // machine's own devices answer: the file's interface models stay out.
  if (O.Hardware) {
    Setup.Description.Interfaces.clear();
  }
  Machine M(Setup);
  BuiltPlatform &P = M.Platform();
  if (!P.ConnectError().empty()) {
    return Refuse(O, P.ConnectError(), kExitFailure);
  }
  std::unique_ptr<HardwareBackend> Hardware;
  if (O.Hardware) {
    HardwareOptions Wanted;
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
  if (State && !State->ApplyTo(M, &Error)) {
    return Refuse(O, Error);
  }
  if (DebugConfig) {
    P.Platform.Variables.Put("DebugMessageConfig", gDebugMessageConfigGuid,
                             EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS,
                             *DebugConfig);
  }
  std::unique_ptr<TraceWriter> Trace;
  if (!O.TraceFile.empty()) {
    Trace = std::make_unique<TraceWriter>(P, Setup.Description);
    if (!Trace->Open(O.TraceFile, &Error)) {
      return Refuse(O, Error);
    }
  }
  std::unique_ptr<VcdWriter> Vcd;
  if (!O.VcdFile.empty()) {
    Vcd = std::make_unique<VcdWriter>(P, Setup.Description);
    if (!Vcd->Open(O.VcdFile, &Error)) {
      return Refuse(O, Error);
    }
  }
  const TextStyle Style{!O.Json && WantColour()};
  // Only an external BMC or the machine's hardware makes the driver wait in real time.
  WaitProgress Progress(ProgressWanted(O.Json) && (O.Hardware || P.HasExternalBmc()));
  if (!O.Json && !O.Quiet) {
    P.Platform.StatusCodes.AddSink([&Style, &Progress](const DebugLine &Line) {
      Progress.Around([&] { std::cout << DebugLineText(Line.Text, Style) << std::flush; });
    });
  }

  // 3. The boot.
  M.PrepareBoot(State && State->HoldsClocks());
  Progress.Begin("booting the driver");
  EFI_STATUS EntryStatus = M.Boot();
  Progress.End();
  json Boot = CollectBootFacts(M);
  bool BootOnly = Requests.size() == 1 && Requests[0].Kind == RequestKind::Boot;
  // A blank line separates each block from what stands above it, not the first from nothing.
  bool TextAbove = !O.Quiet;
  if (!O.Json && (BootOnly || !O.Quiet)) {
    std::cout << (TextAbove ? "\n" : "") << BootSummaryText(Boot, Style);
    TextAbove = true;
  }

  // 4. The commands, through the protocol as other SMM code finds it.
  json Results = json::array();
  bool AllOk = !EFI_ERROR(EntryStatus);
  IPMI_INTERFACE_PROTOCOL *This = M.LocateProtocol();
  for (const Request &R : Requests) {
    if (R.Kind == RequestKind::Boot) {
      continue;
    }
    Progress.Begin(R.Text);
    json Result = RunRequest(This, R);
    Progress.End();
    AllOk = AllOk && Result["ok"].get<bool>();
    if (!O.Json) {
      std::cout << (TextAbove ? "\n" : "") << RequestText(Result, Style);
      TextAbove = true;
    }
    Results.push_back(Result);
  }

  // 5. What stays for the next run, then the report.
  if (Trace) {
    Trace->Finish();
  }
  if (Vcd) {
    Vcd->Finish();
  }
  int Exit = AllOk ? kExitSuccess : kExitFailure;
  if (State && !State->Write(M, &Error)) {
    std::cerr << "ipmi-smm: " << Error << "\n";
    Exit = kExitUsage;
  }
  if (O.Json) {
    json Lines = json::array();
    for (const DebugLine &Line : P.Platform.StatusCodes.Lines()) {
      Lines.push_back({{"time_ns", Line.TimeNs}, {"level", Line.Level}, {"text", Line.Text}});
    }
    json Document = {{"tool", "ipmi-smm"},
                     {"version", IPMI_SMM_VERSION},
                     {"command", O.Command},
                     {"boot", Boot},
                     {"debug_lines", Lines},
                     {"requests", Results},
                     {"exit_code", Exit}};
    std::cout << Document.dump(2) << "\n";
  }
  return Exit;
}

}  // namespace
}  // namespace host::tool

int main(int argc, char **argv) {
  using namespace host::tool;
  Options O;
  CLI::App App{"ipmi-smm: boot the IPMI SMM driver on a described platform and send it requests"};
  App.footer(std::string(kCommandUsage) + "\n\nexit codes: " + kExitCodesText);
  App.add_option("command", O.Command, "the command and its arguments");
  App.add_option("--platform", O.PlatformFile, "platform file (TOML); default: the embedded KCS platform");
  CLI::Option *Bmc =
      App.add_option("--bmc", O.Bmc, "an external BMC behind every interface, e.g. vm:127.0.0.1:9002 (ipmi_sim)");
  App.add_option("--state", O.StateDir, "folder that keeps variables, CMOS, BMC state and POST error maps");
  App.add_option("--debug", O.Debug, "debug level: a preset, level names joined by commas, or a mask");
  CLI::Option *Trace =
      App.add_option("--trace", O.TraceFile, "write every port access and SMBus transaction as JSON lines");
  CLI::Option *Vcd =
      App.add_option("--vcd", O.VcdFile, "write the interface registers and SMBus transactions as a VCD");
  App.add_flag("--quiet,-q", O.Quiet, "no debug lines; the summary only for boot");
  App.add_flag("--json", O.Json, "one JSON document on standard output");
  App.add_flag("--hw", O.Hardware,
               "this Linux machine's hardware (ports, PCI, SMBus adapter, RTC, counter) in place of the device "
               "models; needs root")
      ->excludes(Bmc)     // the machine's own BMC answers there
      ->excludes(Trace)   // no model sees the real traffic: the files would stay empty
      ->excludes(Vcd);
  App.set_version_flag("--version", std::string("ipmi-smm ") + IPMI_SMM_VERSION);
  try {
    App.parse(argc, argv);
  } catch (const CLI::Success &HelpOrVersion) {
    return App.exit(HelpOrVersion);
  } catch (const CLI::ParseError &Problem) {
    App.exit(Problem);
    return kExitUsage;
  }
  return Run(O);
}
