/*
 * Keeps a simulated machine's state between runs as two files in one folder, the variables and a
 * JSON record of clocks, power states and PCDs. Read collects the files and Take checks them,
 * setting Variables_ and Machine_ together or not at all. ApplyTo then copies them onto a built
 * platform and moves the clocks forward by the time that passed. Write stores the state of a
 * machine for the next run. ApplyTo reads fields without testing them, so it depends on the checks
 * in Take.
 */
#include "StateFolder.h"

#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <utility>

#include "Calendar.h"
#include "FileText.h"

namespace host::tool {

using json = nlohmann::ordered_json;
namespace fs = std::filesystem;

namespace {

constexpr const char *kVariablesFile = "variables.json";
constexpr const char *kMachineFile = "machine.json";
constexpr const char *kFormat = "ipmi-smm-machine";
constexpr int kVersion = 1;

const char *WidthName(PcdWidth Width) {
  switch (Width) {
    case PcdWidth::Bool:
      return "bool";
    case PcdWidth::Uint8:
      return "uint8";
    case PcdWidth::Uint16:
      return "uint16";
    case PcdWidth::Uint32:
      return "uint32";
    default:
      return "uint64";
  }
}

// Searches with WidthName, so the names are spelled in one place. A new width needs an entry in
// this list as well as a case there.
std::optional<PcdWidth> WidthOf(const std::string &Name) {
  for (PcdWidth W : {PcdWidth::Bool, PcdWidth::Uint8, PcdWidth::Uint16, PcdWidth::Uint32, PcdWidth::Uint64}) {
    if (Name == WidthName(W)) return W;
  }
  return std::nullopt;
}

// The parser stores whole numbers without a minus sign as unsigned, so -1 and 1.0 both fail the
// type test. That test comes first because get would throw on a string.
bool IsUnsigned(const json &Value, uint64_t Max) {
  return Value.is_number_unsigned() && Value.get<uint64_t>() <= Max;
}

// Checks machine.json's shape; returns the first problem, empty when sound.
std::string CheckMachine(const json &M) {
  // Compared as JSON values: value() would throw on a field of another type.
  if (!M.is_object() || !M.contains("format") || M["format"] != kFormat || !M.contains("version") ||
      M["version"] != kVersion) {
    return "not an ipmi-smm machine state of version 1";
  }
  // In these conditions contains comes before each access, because operator[] on a const object
  // requires the key to exist.
  if (!M.contains("saved_at") || !IsUnsigned(M["saved_at"], UINT64_MAX)) return "\"saved_at\" is not a time";
  if (!M.contains("cmos") || !M["cmos"].is_array() || M["cmos"].size() != 128) return "\"cmos\" is not 128 bytes";
  for (const json &B : M["cmos"]) {
    if (!IsUnsigned(B, 0xFF)) return "\"cmos\" holds a value that is not a byte";
  }
  if (!M.contains("bmcs") || !M["bmcs"].is_array()) return "\"bmcs\" is not a list";
  for (const json &B : M["bmcs"]) {
    if (!B.is_object() || !B.contains("sel_time") || !IsUnsigned(B["sel_time"], UINT32_MAX) ||
        !B.contains("sel_utc_offset") || !B["sel_utc_offset"].is_number_integer() ||
        B["sel_utc_offset"].get<int64_t>() < -32768 || B["sel_utc_offset"].get<int64_t>() > 32767 ||
        !B.contains("system_power_state") || !IsUnsigned(B["system_power_state"], 0xFF) ||
        !B.contains("device_power_state") || !IsUnsigned(B["device_power_state"], 0xFF)) {
      return "a BMC's state is incomplete or out of range";
    }
  }
  if (!M.contains("post_error_pcds") || !M["post_error_pcds"].is_array()) return "\"post_error_pcds\" is not a list";
  for (const json &P : M["post_error_pcds"]) {
    if (!P.is_object() || !P.contains("token") || !IsUnsigned(P["token"], UINT32_MAX) || !P.contains("width") ||
        !P["width"].is_string() || !WidthOf(P["width"].get<std::string>()) || !P.contains("value") ||
        !IsUnsigned(P["value"], UINT64_MAX)) {
      return "a POST error map entry is incomplete or out of range";
    }
  }
  return "";
}

}  // namespace

std::string StateFolder::File(const char *Name) const { return (fs::path(Path_) / Name).string(); }

bool StateFolder::Read(std::string *Error) {
  std::error_code Code;
  fs::file_status Status = fs::status(Path_, Code);
  // A missing folder may come back as an error code too, so that code passes on to the test for a
  // new machine.
  if (Code && Code != std::errc::no_such_file_or_directory) {
    *Error = Path_ + ": cannot read the state folder: " + Code.message();
    return false;
  }
  if (!fs::exists(Status)) {
    return Take({}, Error);  // a machine that never ran: the folder is made when the run ends
  }
  if (!fs::is_directory(Status)) {
    *Error = Path_ + ": the state folder is not a folder";
    return false;
  }
  StateFiles Files;
  for (auto [Name, Text] : {std::pair{kVariablesFile, &Files.Variables}, std::pair{kMachineFile, &Files.Machine}}) {
    // A missing file only leaves its entry empty; Take decides whether the pair is acceptable. An
    // existing folder with neither file counts as a new machine.
    if (!fs::exists(File(Name), Code)) {
      continue;
    }
    *Text = ReadFileText(File(Name));
    if (!*Text) {
      *Error = File(Name) + ": cannot read the machine state";
      return false;
    }
  }
  return Take(Files, Error);
}

bool StateFolder::Take(const StateFiles &Files, std::string *Error) {
  const bool HasVariables = Files.Variables.has_value();
  const bool HasMachine = Files.Machine.has_value();
  // The files are only meaningful as a pair. With one missing, its name goes into the message.
  if (HasVariables != HasMachine) {
    *Error = Path_ + ": damaged state folder: " + (HasVariables ? kMachineFile : kVariablesFile) +
             " is missing; remove the folder to start a new machine";
    return false;
  }
  if (!HasMachine) {
    return true;
  }
  // A scratch store, used only to find out whether the text loads. The platform's own store is
  // filled later, in ApplyTo.
  VariableStore Check;
  if (!Check.LoadText(*Files.Variables, File(kVariablesFile), Error)) {
    *Error = Path_ + ": damaged state folder: " + *Error;
    return false;
  }
  // With exceptions turned off, a syntax error gives a discarded value instead of a throw.
  json Machine = json::parse(*Files.Machine, nullptr, false);
  std::string Problem = Machine.is_discarded() ? "not valid JSON" : CheckMachine(Machine);
  if (!Problem.empty()) {
    *Error = File(kMachineFile) + ": damaged machine state: " + Problem + "; remove the folder to start a new machine";
    return false;
  }
  // Reached only when both files passed, so a failed Take leaves the members as they were.
  Variables_ = Files.Variables;
  Machine_ = std::move(Machine);
  return true;
}

bool StateFolder::ApplyTo(Machine &M, std::string *Error) const {
  if (!Machine_) {
    return true;
  }
  BuiltPlatform &P = M.Platform();
  const json &S = *Machine_;
  // Compared before the platform is touched, and needed because the loop below indexes the saved
  // list by the platform's BMC count.
  if (S["bmcs"].size() != P.Bmcs.size()) {
    *Error = Path_ + ": the state folder belongs to a platform with " + std::to_string(S["bmcs"].size()) +
             " BMC(s), this platform has " + std::to_string(P.Bmcs.size()) + "; use another folder";
    return false;
  }
  if (!P.Platform.Variables.LoadText(*Variables_, File(kVariablesFile), Error)) {
    *Error = Path_ + ": damaged state folder: " + *Error;
    return false;
  }
  // The clocks ran on while the machine was off.
  uint64_t SavedAt = S["saved_at"].get<uint64_t>();
  uint64_t Now = (uint64_t)std::time(nullptr);
  // Saved at 1000 and now 1600 gives 600. If the host's clock went back, the unsigned difference
  // would wrap to a huge number, so Passed is 0 instead.
  uint32_t Passed = Now > SavedAt ? (uint32_t)std::min<uint64_t>(Now - SavedAt, UINT32_MAX) : 0;
  for (size_t Index = 0; Index < 128; Index++) {
    P.Rtc.SetRegister((uint8_t)Index, S["cmos"][Index].get<uint8_t>());
  }
  // The registers are restored first, so this is the saved date. When they give no date, the clock
  // keeps the restored bytes and is not advanced.
  if (std::optional<RtcDateTime> Time = P.Rtc.DateTime()) {
    // Added in 64 bits, as the sum can exceed 32, then capped at the last second of 2099.
    uint64_t Later = (uint64_t)EpochSeconds(*Time) + Passed;
    RtcDateTime Advanced = DateOf((uint32_t)std::min<uint64_t>(Later, EpochSeconds({2099, 12, 31, 23, 59, 59})));
    P.Rtc.SetDateTime(Advanced);
  }
  for (size_t Index = 0; Index < P.Bmcs.size(); Index++) {
    const json &B = S["bmcs"][Index];
    SimulatedBmc &Bmc = *P.Bmcs[Index];
    // The SEL clock stops at its largest value rather than wrapping: 4294967000 plus 600 gives
    // 4294967295.
    Bmc.SetSelTime((uint32_t)std::min<uint64_t>((uint64_t)B["sel_time"].get<uint32_t>() + Passed, UINT32_MAX));
    Bmc.SelUtcOffset = (int16_t)B["sel_utc_offset"].get<int64_t>();
    Bmc.SystemPowerState = B["system_power_state"].get<uint8_t>();
    Bmc.DevicePowerState = B["device_power_state"].get<uint8_t>();
  }
  // WidthOf can be dereferenced here because CheckMachine refused any width name it does not know.
  for (const json &Pcd : S["post_error_pcds"]) {
    P.Platform.Pcds.Define(gPostErrorTokenSpaceGuid, Pcd["token"].get<uint64_t>(),
                           *WidthOf(Pcd["width"].get<std::string>()), Pcd["value"].get<uint64_t>());
  }
  return true;
}

namespace {

bool WriteJsonFile(const std::string &Path, const json &Document, std::string *Error) {
  // The temporary file lies in the same folder, so the rename stays on one file system and
  // replaces Path in one step. The process id keeps two running tools from sharing it.
  const std::string Temporary = Path + ".tmp." + std::to_string(::getpid());
  {
    std::ofstream Out(Temporary, std::ios::binary | std::ios::trunc);
    Out << Document.dump(2) << "\n";
    // Buffered data may fail only when it is written out, so the flush comes before the stream is
    // tested. The inner block then closes the file before the rename.
    Out.flush();
    if (!Out) {
      std::remove(Temporary.c_str());
      *Error = Temporary + ": cannot write the machine state";
      return false;
    }
  }
  std::error_code Code;
  fs::rename(Temporary, Path, Code);
  if (Code) {
    std::remove(Temporary.c_str());
    *Error = Path + ": cannot write the machine state: " + Code.message();
    return false;
  }
  return true;
}

}  // namespace

// Leaves out saved_at, which Write adds, so the result describes the machine and not the moment of
// saving.
json StateFolder::MachineState(Machine &M) {
  BuiltPlatform &P = M.Platform();
  json S = {{"format", kFormat}, {"version", kVersion}};
  json Cmos = json::array();
  for (size_t Index = 0; Index < 128; Index++) {
    Cmos.push_back(P.Rtc.Register((uint8_t)Index));
  }
  S["cmos"] = Cmos;
  json Bmcs = json::array();
  for (const std::unique_ptr<SimulatedBmc> &Bmc : P.Bmcs) {
    Bmcs.push_back({{"sel_time", Bmc->SelTimeNow()},
                    {"sel_utc_offset", Bmc->SelUtcOffset},
                    {"system_power_state", Bmc->SystemPowerState},
                    {"device_power_state", Bmc->DevicePowerState}});
  }
  S["bmcs"] = Bmcs;
  json Pcds = json::array();
  const std::string Space = GuidKey(gPostErrorTokenSpaceGuid);
  for (const auto &[Key, Entry] : P.Platform.Pcds.Entries()) {
    // Only PCDs of the POST error space are kept, since ApplyTo defines every saved entry in that
    // space.
    if (Key.first == Space) {
      Pcds.push_back({{"token", Key.second}, {"width", WidthName(Entry.Width)}, {"value", Entry.Value}});
    }
  }
  S["post_error_pcds"] = Pcds;
  return S;
}

bool StateFolder::Write(Machine &M, std::string *Error) const {
  BuiltPlatform &P = M.Platform();
  // saved_at is taken next to the clock values it belongs to, because ApplyTo measures the elapsed
  // time from it.
  json S = {{"format", kFormat}, {"version", kVersion}, {"saved_at", (uint64_t)std::time(nullptr)}};
  S.update(MachineState(M));

  std::error_code Code;
  if (fs::exists(File(kMachineFile), Code)) {
    // A kept machine: each file is replaced whole. Variables first: new variables with
    // the old machine file are still a sound machine.
    return P.Platform.Variables.Save(File(kVariablesFile), Error) && WriteJsonFile(File(kMachineFile), S, Error);
  }
  // A new machine: both files are made in a folder beside it that then takes its name,
  // so the folder appears whole or not at all.
  fs::path Target = fs::absolute(Path_, Code);
  fs::create_directories(Target.parent_path(), Code);
  // Staging has the same parent as Target, so the final rename does not cross file systems.
  const fs::path Staging = Target.parent_path() / (Target.filename().string() + ".new." + std::to_string(::getpid()));
  // Clears what an earlier process with the same id may have left; create_directory returns false
  // for a folder that already exists.
  fs::remove_all(Staging, Code);
  if (!fs::create_directory(Staging, Code)) {
    *Error = Staging.string() + ": cannot create the state folder: " + Code.message();
    return false;
  }
  bool Written = P.Platform.Variables.Save((Staging / kVariablesFile).string(), Error) &&
                 WriteJsonFile((Staging / kMachineFile).string(), S, Error);
  if (Written) {
    // A folder that holds other files cannot be replaced this way: the rename fails, and the
    // staging folder is removed below.
    fs::rename(Staging, Target, Code);  // replaces an empty folder of that name
    if (Code) {
      *Error = Path_ + ": cannot create the state folder: " + Code.message();
      Written = false;
    }
  }
  if (!Written) {
    fs::remove_all(Staging, Code);
  }
  return Written;
}

}  // namespace host::tool
