// --state DIR: what one boot leaves for the next (variables, CMOS, the BMC's SEL clock,
// the POST error maps), the reuse of an interface an earlier phase shares, and state
// folders that cannot be used: each refused with exit 2 and left exactly as it was.
#include <functional>
#include <set>

#include "ToolRunner.h"

namespace tooltest {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// Compares the whole text of a line, not a part of it, so the trailing " ." in the expected
// warm-up lines matters. The const operator[] of nlohmann::json needs the key to exist, so
// Document must be the output of a run that carries "debug_lines".
bool HasLine(const json &Document, const std::string &Text) {
  for (const json &Line : Document["debug_lines"]) {
    if (Line["text"] == Text) return true;
  }
  return false;
}

// Each run is its own process, so whatever the second boot knows of the first can only have come
// through the state folder.
TEST(ToolState, SecondBootStartsFromWhatTheFirstLeft) {
  TempFolder Folder;
  // TempFolder makes only the parent. "machine" does not exist yet, so the first run also has to
  // cope with a missing state folder and create it.
  const std::string State = Folder / "machine";

  ToolRun First = RunTool({"--json", "--state", State, "boot"});
  ToolRun Second = RunTool({"--json", "--state", State, "boot"});

  // Both exit codes are asserted before Json() is called, because parsing output that is not JSON
  // throws and would hide the tool's error text.
  ASSERT_EQ(First.Exit, 0) << First.Err;
  ASSERT_EQ(Second.Exit, 0) << Second.Err;
  json A = First.Json(), B = Second.Json();
  // The variable the first boot wrote is the one the second boot read.
  EXPECT_EQ(B["boot"]["variable"]["before"]["bytes"], A["boot"]["variable"]["after"]["bytes"]);
  EXPECT_EQ(B["boot"]["candidates"][0]["status_before"], "usable");
  // Never tried: the long warm-up; found usable last boot: the short one.
  EXPECT_TRUE(HasLine(A, "[IpmiInterfaceCommon] InitIpmiInterface InterfaceStatus 0 InterfaceWarmupTime 180"));
  EXPECT_TRUE(HasLine(A, "[IpmiInterfaceCommon] InterfaceWarmupTime 180 ."));
  EXPECT_TRUE(HasLine(B, "[IpmiInterfaceCommon] InterfaceWarmupTime 30 ."));
  EXPECT_FALSE(HasLine(B, "[IpmiInterfaceCommon] InterfaceWarmupTime 180 ."));
  // The SEL clock kept running from where the first run left it.
  uint32_t LeftAt = A["boot"]["clocks"]["sel_after"]["seconds"], FoundAt = B["boot"]["clocks"]["sel_before"]["seconds"];
  // The second sample may be up to five seconds later than the first, so the check is a range; a
  // clock that restarted or was lost would fall outside it.
  EXPECT_GE(FoundAt, LeftAt);
  EXPECT_LE(FoundAt, LeftAt + 5);
  // Written whole: the two files and nothing half-done beside them.
  std::set<std::string> Names;
  for (const auto &Entry : fs::directory_iterator(Folder.Path())) Names.insert(Entry.path().filename().string());
  // Listing the parent as well shows that no temporary file or folder was left next to the state
  // folder, which a look inside it would miss.
  EXPECT_EQ(Names, std::set<std::string>{"machine"});
  Names.clear();
  for (const auto &Entry : fs::directory_iterator(State)) Names.insert(Entry.path().filename().string());
  EXPECT_EQ(Names, (std::set<std::string>{"machine.json", "variables.json"}));
}

TEST(ToolState, AnInterfaceThePreMemoryPhaseSharesIsReusedOnEveryBoot) {
  TempFolder Folder;
  const std::string State = Folder / "machine";

  ToolRun First = RunTool({"--json", "--state", State, "--platform", Example("reuse-pre-memory.toml"), "boot"});
  ToolRun Second = RunTool({"--json", "--state", State, "--platform", Example("reuse-pre-memory.toml"), "boot"});

  // Both boots must pass the same checks: the state saved by the first must not turn the second
  // into a detection.
  for (const ToolRun *Run : {&First, &Second}) {
    ASSERT_EQ(Run->Exit, 0) << Run->Err;
    json J = Run->Json();
    EXPECT_EQ(J["boot"]["reached"], "reused");
    EXPECT_TRUE(HasLine(J, "[IpmiInterfaceCommon] KeepInterface GetBmcInfoDxeSmm Success"));
    EXPECT_FALSE(HasLine(J, "[IpmiSyncSelTimeLib] IpmiLibSetSelTime Success")) << "no actions after a reuse";
    // This is byte 4 of the stored variable, the SMM index in its header as VariableJson reads it.
    EXPECT_EQ(J["boot"]["variable"]["after"]["smm_interface"], 0);
  }
}

TEST(ToolState, SelClockSetInOneRunIsReadInTheNext) {
  TempFolder Folder;
  const std::string State = Folder / "machine";
  // Mode 0 turns the clock synchronisation off. With mode 1 a boot sets the SEL clock from the
  // RTC, which would overwrite the time this test stores before the second run could read it back.
  const std::string Platform = Folder.Write("nosync.toml", "[settings]\nPcdSelTimeSyncMode = 0\n");

  ToolRun Set = RunTool({"--state", State, "--platform", Platform, "-q", "sel", "time", "set", "2030-01-02 03:04:05"});
  ToolRun Get = RunTool({"--json", "--state", State, "--platform", Platform, "sel", "time", "get"});

  ASSERT_EQ(Set.Exit, 0) << Set.Err;
  ASSERT_EQ(Get.Exit, 0) << Get.Err;
  uint32_t Seconds = Get.Json()["requests"][0]["decoded"]["seconds"];
  // 2030-01-02 03:04:05 in seconds since 1970: 1893456000 for the start of 2030, plus 86400 for
  // one day, plus 11045 for 03:04:05, gives 1893553445.
  EXPECT_GE(Seconds, 1893553445u);
  EXPECT_LE(Seconds, 1893553445u + 5);
}

TEST(ToolState, PostErrorMapsAndCmosArePersisted) {
  TempFolder Folder;
  const std::string State = Folder / "machine";
  // The added text begins with a newline so that [rtc] starts a line of its own even if the
  // example does not end with one. TOML does not allow a table to be defined twice, so the example
  // itself must not have an [rtc] table.
  const std::string Platform = Folder.Write("never.toml", ReadFile(Example("bmc-never-ready.toml")) +
                                                             "\n[rtc]\ntime = 2026-06-01T12:00:00\nmode = \"binary\"\n");

  ToolRun First = RunTool({"--json", "--state", State, "--platform", Platform, "boot"});
  ToolRun Second = RunTool({"--json", "--state", State, "--platform", Platform, "boot"});

  // Exit 1 is a boot that ran and failed, unlike the exit 2 of a refused state folder, so the JSON
  // is still there to be read.
  ASSERT_EQ(First.Exit, 1);
  ASSERT_EQ(Second.Exit, 1);
  json A = First.Json()["boot"], B = Second.Json()["boot"];
  EXPECT_EQ(A["post_errors"]["new"][0]["name"], "BMC Failed (No Response)");
  // 8 is a single bit, 1 << 3, already set when the second boot starts. PostErrors lists only bits
  // that are set after and were clear before, so "new" is empty there.
  EXPECT_EQ(B["post_errors"]["map_before"], 8);
  EXPECT_EQ(B["post_errors"]["new"], json::array()) << "set by the earlier boot, not newly";
  // The RTC (in binary mode) runs on from where the first boot left it, not from the file.
  uint32_t LeftAt = A["clocks"]["rtc_after"]["seconds"], FoundAt = B["clocks"]["rtc_before"]["seconds"];
  EXPECT_GE(FoundAt, LeftAt);
  EXPECT_LE(FoundAt, LeftAt + 5);
}

// Name becomes the last part of the test's name, so it must be unique and made of letters, digits
// or underscores. Damage receives the path of a good state folder, and Message has to occur
// somewhere in the standard error.
struct DamagedCase {
  const char *Name;
  std::function<void(const std::string &State)> Damage;
  const char *Message;
};

// Changes the first occurrence only. The text is read in full before the file is opened for
// truncation. If From is absent, the assertion marks the test as failed and leaves the file alone,
// but it returns from this function only, and the calling test goes on.
void Replace(const std::string &Path, const std::string &From, const std::string &To) {
  std::string Text = ReadFile(Path);
  size_t At = Text.find(From);
  ASSERT_NE(At, std::string::npos) << From;
  std::ofstream(Path, std::ios::binary | std::ios::trunc) << Text.replace(At, From.size(), To);
}

class ToolDamagedState : public ::testing::TestWithParam<DamagedCase> {};

// Runs once for each DamagedCase: a good boot makes the folder, the case spoils one thing in it,
// and a second boot must refuse it.
TEST_P(ToolDamagedState, RefusedBeforeTheBootAndLeftAsItWas) {
  TempFolder Folder;
  const std::string State = Folder / "machine";
  ASSERT_EQ(RunTool({"-q", "--state", State, "boot"}).Exit, 0);
  GetParam().Damage(State);
  // Taken after the damage and from the parent folder, so a repair, a rewrite or a new file beside
  // the state folder would all show up as a difference.
  std::map<std::string, std::string> Before = FolderContents(Folder.Path());

  ToolRun Run = RunTool({"--state", State, "boot"});

  EXPECT_EQ(Run.Exit, 2);
  EXPECT_NE(Run.Err.find(GetParam().Message), std::string::npos) << Run.Err;
  EXPECT_EQ(Run.Out, "") << "the driver ran";
  EXPECT_EQ(FolderContents(Folder.Path()), Before);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ToolDamagedState,
    ::testing::Values(
        DamagedCase{"MachineFileNotJson",
                    [](const std::string &S) { std::ofstream(S + "/machine.json") << "{\"format\": "; },
                    "machine.json: damaged machine state: not valid JSON"},
        DamagedCase{"MachineFileOfAnotherFormat",
                    [](const std::string &S) { Replace(S + "/machine.json", "ipmi-smm-machine", "other"); },
                    "not an ipmi-smm machine state of version 1"},
        DamagedCase{"MachineFieldsOfAnotherType",
                    [](const std::string &S) {
                      // The file stays valid JSON with the right keys, but "format" is an array
                      // and "version" a string. The tool must answer with its usual message rather
                      // than fail on the type conversion.
                      json M = json::parse(ReadFile(S + "/machine.json"));
                      M["format"] = json::array({"ipmi-smm-machine"});
                      M["version"] = "1";
                      std::ofstream(S + "/machine.json", std::ios::trunc) << M.dump();
                    },
                    "not an ipmi-smm machine state of version 1"},
        DamagedCase{"CmosCut",
                    [](const std::string &S) {
                      json M = json::parse(ReadFile(S + "/machine.json"));
                      // Removes the last element only: of 128 bytes, index 127 goes and 127 bytes
                      // remain.
                      M["cmos"].erase(M["cmos"].size() - 1);
                      std::ofstream(S + "/machine.json", std::ios::trunc) << M.dump();
                    },
                    "\"cmos\" is not 128 bytes"},
        DamagedCase{"SelClockOutOfRange",
                    [](const std::string &S) {
                      json M = json::parse(ReadFile(S + "/machine.json"));
                      // 1 << 33 is 8589934592, above the 4294967295 that a 32-bit count of seconds
                      // can hold. The ull suffix is needed because shifting a 32-bit int that far
                      // is undefined.
                      M["bmcs"][0]["sel_time"] = 1ull << 33;
                      std::ofstream(S + "/machine.json", std::ios::trunc) << M.dump();
                    },
                    "a BMC's state is incomplete or out of range"},
        DamagedCase{"VariablesNotJson", [](const std::string &S) { std::ofstream(S + "/variables.json") << "]"; },
                    "damaged state folder: variable store"},
        DamagedCase{"VariablesMissing", [](const std::string &S) { fs::remove(S + "/variables.json"); },
                    "damaged state folder: variables.json is missing"},
        DamagedCase{"MachineFileMissing", [](const std::string &S) { fs::remove(S + "/machine.json"); },
                    "damaged state folder: machine.json is missing"},
        DamagedCase{"NotAFolder",
                    [](const std::string &S) {
                      // The folder has to go first, since a file cannot be created under the name
                      // of an existing folder.
                      fs::remove_all(S);
                      std::ofstream(S) << "a file";
                    },
                    "the state folder is not a folder"},
        DamagedCase{"OfAPlatformWithTwoBmcs",
                    [](const std::string &S) {
                      json M = json::parse(ReadFile(S + "/machine.json"));
                      // The copied entry is valid in itself, so only the number of BMCs disagrees
                      // with the platform.
                      M["bmcs"].push_back(M["bmcs"][0]);
                      std::ofstream(S + "/machine.json", std::ios::trunc) << M.dump();
                    },
                    "the state folder belongs to a platform with 2 BMC(s), this platform has 1"}),
    [](const ::testing::TestParamInfo<DamagedCase> &Info) { return Info.param.Name; });

TEST(ToolState, AFolderThatCannotBeReachedIsRefused) {
  TempFolder Folder;
  std::ofstream(Folder / "file") << "x";

  // "file" is a regular file, so no folder can exist below it or be created there.
  ToolRun Run = RunTool({"--state", Folder / "file/machine", "boot"});

  EXPECT_EQ(Run.Exit, 2);
  EXPECT_NE(Run.Err.find("cannot read the state folder"), std::string::npos) << Run.Err;
  EXPECT_EQ(ReadFile(Folder / "file"), "x");
}

TEST(ToolState, BadPlatformFileLeavesTheStateAlone) {
  TempFolder Folder;
  const std::string State = Folder / "machine";
  ASSERT_EQ(RunTool({"-q", "--state", State, "boot"}).Exit, 0);
  // Only the state folder is recorded, because bad.toml is written next to it afterwards and would
  // count as a change in the parent.
  std::map<std::string, std::string> Before = FolderContents(State);
  // 300 is beyond the 255 that an 8-bit setting can hold, so the file is valid TOML with an
  // unusable value.
  const std::string Bad = Folder.Write("bad.toml", "[settings]\nPcdSelTimeSyncMode = 300\n");

  ToolRun Run = RunTool({"--state", State, "--platform", Bad, "boot"});

  EXPECT_EQ(Run.Exit, 2);
  EXPECT_EQ(FolderContents(State), Before);
}

}  // namespace
}  // namespace tooltest
