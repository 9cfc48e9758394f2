// Each command of ipmi-smm run as a user runs it, against the example platforms: the
// exit code, what it prints and, through --json, the values it found.
#include <pty.h>

#include <ctime>

#include "ToolRunner.h"

namespace tooltest {
namespace {

using nlohmann::json;

// Runs the ipmi-smm program as a separate process and judges it from outside by exit code,
// standard output and standard error. Text output is searched for whole lines or compared in full,
// while --json output is parsed so that values can be checked by type. Exit code 0 stands for
// success, 1 for a failed request and 2 for a command line refused before the driver runs. Tests
// that need their own platform or command file write it to a temporary folder first.
bool Contains(const std::string &Text, const std::string &Part) { return Text.find(Part) != std::string::npos; }

// An identity that shows every decoded field: device 20h rev 1 with SDRs, firmware 5.42
// in update (not available), IPMI 2.0, manufacturer 343, product 1234h, aux A1 B2 C3 D4.
const char *const kIdentityPlatform = R"(
[[bmc]]
device_id = [0x20, 0x81, 0x85, 0x42, 0x02, 0xBF, 0x57, 0x01, 0x00, 0x34, 0x12, 0xA1, 0xB2, 0xC3, 0xD4]
)";

TEST(ToolCommands, BootPrintsTheDebugLinesThenTheSummary) {
  ToolRun Run = RunTool({"boot"});

  ASSERT_EQ(Run.Exit, 0) << Run.Err;
  size_t Detect = Run.Out.find("[IpmiInterfaceCommon] IpmiDetectInterface Success\n");
  // The leading newline ties the match to the start of a line, and the value is also where the
  // summary is cut off below.
  size_t Summary = Run.Out.find("\nBoot                Success\n");
  ASSERT_NE(Detect, std::string::npos) << Run.Out;
  ASSERT_NE(Summary, std::string::npos) << Run.Out;
  // Both positions must be known to be valid first: npos is the largest size_t, so a missing
  // summary would pass this comparison.
  EXPECT_LT(Detect, Summary);
  const std::string Rest = Run.Out.substr(Summary);
  for (const char *Line : {"Platform            (embedded default)\n",
                           "Interface           KCS \"KCS\", base 0xCA2 offset 1\n",
                           "Reached             detected\n",
                           "BMC                 identified, IPMI 2.0, firmware 2.10, auxiliary 00 00 00 00\n",
                           "POST errors         none new\n",
                           "Synchronisation     SEL clock set from the RTC (PcdSelTimeSyncMode 1)\n"}) {
    EXPECT_TRUE(Contains(Rest, Line)) << Line << "\nin:\n" << Rest;
  }
  // The variable's changed bytes (SmmInterface at 4, the entry's status at 16) are marked.
  EXPECT_TRUE(Contains(Rest, "Variable after      00: 00 01 FF FF 00 01 00 A2 0C 01 00 00 00 01 00 00 \n"
                             "                                    ^^")) << Rest;
  // The tool's output is captured here rather than shown on a terminal, so no escape sequence may
  // appear.
  EXPECT_FALSE(Contains(Run.Out, "\033[")) << "colour on a pipe";
}

TEST(ToolCommands, QuietBootShowsOnlyTheSummaryAndQuietRequestsOnlyTheirResult) {
  ToolRun Boot = RunTool({"--quiet", "boot"});
  ToolRun Raw = RunTool({"-q", "raw", "06", "01"});

  ASSERT_EQ(Boot.Exit, 0);
  // A match at position 0 proves that nothing was printed before the summary.
  EXPECT_EQ(Boot.Out.rfind("Boot                Success\n", 0), 0u) << Boot.Out;
  EXPECT_FALSE(Contains(Boot.Out, "[IpmiInterfaceCommon]"));
  ASSERT_EQ(Raw.Exit, 0);
  // The full text is compared, so an extra line fails as well. The response size of 16 is the
  // completion code plus 15 data bytes, and the time on the last line is virtual, which is why it
  // can be fixed to a tenth of a microsecond.
  EXPECT_EQ(Raw.Out, "Request             raw 06 01\n"
                     "Status              Success\n"
                     "Response size       16 (capacity 255)\n"
                     "ErrorStatus         0x0000 (preset 0x0000)\n"
                     "Completion code     00\n"
                     "Data                20 01 02 10 02 BF D9 7E 00 01 00 00 00 00 00\n"
                     "BMC received        297.7 us     bmc 0 via KCS: NetFn 06 cmd 01, 0 data bytes, answered 00\n");
}

TEST(ToolCommands, ColourOnlyOnATerminalAndNeverWithNoColor) {
  // Runs the tool with a pseudo-terminal as its standard streams, which a pipe cannot stand in
  // for, and returns all that it wrote there.
  auto OnTerminal = [](bool NoColour) {
    int Master = -1;
    pid_t Child = forkpty(&Master, nullptr, nullptr, nullptr);
    if (Child == 0) {
      // The variable is also removed explicitly, because the child inherits the environment of the
      // test run and a NO_COLOR set there would spoil the coloured case.
      if (NoColour) setenv("NO_COLOR", "1", 1); else unsetenv("NO_COLOR");
      std::string Path = ToolPath();
      execl(Path.c_str(), Path.c_str(), "-q", "boot", (char *)nullptr);
      // Reached only if execl fails. _exit ends the child at once, without running the test
      // program's exit handlers or going on with the tests in a second process, and 127 makes the
      // status check in the parent fail.
      _exit(127);
    }
    std::string Screen;
    char Buffer[4096];
    // Must be signed: once the child has closed its side, Linux reports an error on the master,
    // not an end of file, so the loop has to stop on -1 as well as on 0.
    ssize_t N;
    while ((N = read(Master, Buffer, sizeof(Buffer))) > 0) Screen.append(Buffer, (size_t)N);
    close(Master);
    int Status = 0;
    // Waiting comes after reading to the end. In the other order, a child that filled the
    // terminal's buffer would block on its write while the parent waited for it to exit.
    waitpid(Child, &Status, 0);
    EXPECT_TRUE(WIFEXITED(Status) && WEXITSTATUS(Status) == 0);
    return Screen;
  };

  std::string Coloured = OnTerminal(false);
  std::string Plain = OnTerminal(true);

  EXPECT_TRUE(Contains(Coloured, "\033[32mSuccess\033[0m")) << Coloured;
  EXPECT_TRUE(Contains(Plain, "Success")) << Plain;
  EXPECT_FALSE(Contains(Plain, "\033[")) << Plain;
}

// Reads one identity in both output forms. Multi-byte numbers are sent low byte first, so 57 01 00
// becomes 0x000157, or 343, and 34 12 becomes 0x1234, or 4660. The same data must come out as
// numbers, booleans and lists in JSON, not as the formatted text.
TEST(ToolCommands, McInfoDecodesEveryField) {
  TempFolder Folder;
  const std::string Platform = Folder.Write("identity.toml", kIdentityPlatform);

  ToolRun Text = RunTool({"-q", "--platform", Platform, "mc", "info"});
  ToolRun Json = RunTool({"--json", "--platform", Platform, "mc", "info"});

  ASSERT_EQ(Text.Exit, 0) << Text.Err;
  for (const char *Line : {"Device ID           32\n", "Device Revision     1\n", "Firmware Revision   5.42\n",
                           "IPMI Version        2.0\n", "Manufacturer ID     343\n", "Product ID          4660 (0x1234)\n",
                           "Device Available    no (update in progress)\n", "Provides SDRs       yes\n",
                           "                        Chassis Device\n", "                        0xD4\n"}) {
    EXPECT_TRUE(Contains(Text.Out, Line)) << Line << "\nin:\n" << Text.Out;
  }
  ASSERT_EQ(Json.Exit, 0);
  json D = Json.Json()["requests"][0]["decoded"];
  EXPECT_EQ(D["device_id"], 32);
  EXPECT_EQ(D["device_revision"], 1);
  EXPECT_EQ(D["provides_device_sdrs"], true);
  EXPECT_EQ(D["firmware_revision"], "5.42");
  EXPECT_EQ(D["device_available"], false);
  EXPECT_EQ(D["ipmi_version"], "2.0");
  EXPECT_EQ(D["manufacturer_id"], 343);
  EXPECT_EQ(D["product_id"], 0x1234);
  EXPECT_EQ(D["additional_device_support"],
            json({"Sensor Device", "SDR Repository Device", "SEL Device", "FRU Inventory Device",
                  "IPMB Event Receiver", "IPMB Event Generator", "Chassis Device"}));
  EXPECT_EQ(D["aux_firmware_revision"], json({0xA1, 0xB2, 0xC3, 0xD4}));
}

// This answer has 11 data bytes instead of 15, because the four auxiliary bytes are optional. The
// version byte holds the major digit in its low half, so 0x51 reads as 1.5.
TEST(ToolCommands, McInfoOfAnOlderBmcWithoutAuxiliaryRevision) {
  TempFolder Folder;
  const std::string Platform =
      Folder.Write("old.toml", "[[bmc]]\ndevice_id = [0x20, 0x01, 0x02, 0x10, 0x51, 0x0F, 0xD9, 0x7E, 0x00, 0x01, 0x00]\n");

  ToolRun Run = RunTool({"--json", "--platform", Platform, "mc", "info"});

  ASSERT_EQ(Run.Exit, 0) << Run.Out;
  json D = Run.Json()["requests"][0]["decoded"];
  EXPECT_EQ(D["ipmi_version"], "1.5");
  EXPECT_TRUE(D["aux_firmware_revision"].is_null());
}

// Numbers for raw are hexadecimal with or without 0x, so 99 means 0x99. A command the BMC rejects
// still yields its completion code, C1, next to the driver's status, which tells it apart from a
// request that got no answer.
TEST(ToolCommands, RawBytesWithOrWithoutPrefixAndTheCompletionCodeOfAFailure) {
  ToolRun Prefixed = RunTool({"--json", "raw", "0x06", "0x01"});
  ToolRun Bare = RunTool({"--json", "raw", "06", "01"});
  ToolRun Unknown = RunTool({"--json", "raw", "06", "99"});
  ToolRun UnknownText = RunTool({"-q", "raw", "06", "99"});

  ASSERT_EQ(Prefixed.Exit, 0);
  ASSERT_EQ(Bare.Exit, 0);
  json A = Prefixed.Json()["requests"][0], B = Bare.Json()["requests"][0];
  EXPECT_EQ(A["data"], B["data"]);
  EXPECT_EQ(A["data"], json({0x20, 0x01, 0x02, 0x10, 0x02, 0xBF, 0xD9, 0x7E, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00}));
  EXPECT_EQ(A["slot"], 0);
  EXPECT_EQ(A["status"], "Success");

  EXPECT_EQ(Unknown.Exit, 1);
  json U = Unknown.Json()["requests"][0];
  EXPECT_EQ(U["status"], "Load Error");
  EXPECT_EQ(U["completion_code"], 0xC1);
  // The completion code is reported separately, so a bare refusal leaves an empty list here, not a
  // list holding C1.
  EXPECT_EQ(U["data"], json::array());
  EXPECT_TRUE(Contains(UnknownText.Out, "Completion code     C1\n")) << UnknownText.Out;
}

TEST(ToolCommands, SelTimeSetThenGetInOneBoot) {
  // The script also exercises the line format: a comment line, a quoted argument with a blank in
  // it, an empty line and a comment after a command.
  ToolRun Run = RunTool({"--json", "exec", "-"}, "# set, then read back\nsel time set \"2030-01-02 03:04:05\"\n\n"
                                                 "sel time get   # the clock runs on virtual time\n");

  ASSERT_EQ(Run.Exit, 0) << Run.Err;
  json Requests = Run.Json()["requests"];
  ASSERT_EQ(Requests.size(), 2u);
  EXPECT_EQ(Requests[0]["request"], json({0x25, 0x55, 0xDD, 0x70}));  // 1893553445 little-endian
  // The clock goes on running between the two requests, so the value read back may already be one
  // second later.
  uint32_t Got = Requests[1]["decoded"]["seconds"];
  EXPECT_GE(Got, 1893553445u);
  EXPECT_LE(Got, 1893553446u);
  // Sixteen characters stop after the minutes, which leaves out the seconds that may have moved
  // on.
  EXPECT_EQ(Requests[1]["decoded"]["text"].get<std::string>().substr(0, 16), "2030-01-02 03:04");
}

TEST(ToolCommands, SelTimeSetNowUsesTheHostClock) {
  // Taken on both sides of the run, these two readings enclose the moment at which the tool read
  // the clock, so the test holds even when a second passes during the run.
  uint32_t Before = (uint32_t)std::time(nullptr);
  ToolRun Run = RunTool({"--json", "sel", "time", "set", "now"});
  uint32_t After = (uint32_t)std::time(nullptr);

  ASSERT_EQ(Run.Exit, 0);
  uint32_t Sent = Run.Json()["requests"][0]["decoded"]["seconds"];
  EXPECT_GE(Sent, Before);
  EXPECT_LE(Sent, After);
}

// The same request goes to two addresses on channel 0, of which the example platform answers at
// 0x72 but not at 0x74. A bridged request uses slot 9, and its reply carries the remote
// controller's own identity, which differs from that of the BMC in front of it.
TEST(ToolCommands, BridgeReachesTheControllerBehindTheBmc) {
  ToolRun Found = RunTool({"--json", "--platform", Example("bridged-controller.toml"), "bridge", "0", "0x72", "06", "01"});
  ToolRun Nobody = RunTool({"--json", "--platform", Example("bridged-controller.toml"), "bridge", "0", "0x74", "06", "01"});

  ASSERT_EQ(Found.Exit, 0) << Found.Out;
  json R = Found.Json()["requests"][0];
  EXPECT_EQ(R["slot"], 9);
  EXPECT_EQ(R["completion_code"], 0);
  EXPECT_EQ(R["data"], json({0x42, 0x03, 0x01, 0x05, 0x51, 0x00, 0xD9, 0x7E, 0x00, 0x02, 0x00}));
  EXPECT_TRUE(R.contains("checksum"));
  // Send Message to an address nobody answers fails inside the bridge: no answer bytes.
  EXPECT_EQ(Nobody.Exit, 1);
  json N = Nobody.Json()["requests"][0];
  EXPECT_EQ(N["status"], "Load Error");
  // Null means that no completion code came back at all. It must not turn into 0, which would read
  // as success.
  EXPECT_TRUE(N["completion_code"].is_null());
}

// The request takes slot 10 on both platforms, but the default one has no route behind it, so the
// status there is Unsupported and the exit code 1.
TEST(ToolCommands, HeciThroughSlot10OnlyWhereTheRouteIsBound) {
  ToolRun Route = RunTool({"--json", "--platform", Example("heci-route.toml"), "heci", "06", "01"});
  ToolRun NoRoute = RunTool({"--json", "heci", "06", "01"});

  ASSERT_EQ(Route.Exit, 0) << Route.Out;
  json R = Route.Json();
  EXPECT_EQ(R["requests"][0]["slot"], 10);
  EXPECT_EQ(R["requests"][0]["data"][0], 0x20);
  EXPECT_EQ(R["boot"]["heci"]["route_bound"], true);
  EXPECT_EQ(R["boot"]["heci"]["ready_marker"], true);
  EXPECT_EQ(NoRoute.Exit, 1);
  EXPECT_EQ(NoRoute.Json()["requests"][0]["status"], "Unsupported");
}

TEST(ToolCommands, ExecRunsEveryLineInOneBoot) {
  TempFolder Folder;
  const std::string File = Folder.Write("commands.txt", "mc info\n  # a comment line\nraw 0x06 0x01\nsel time get\n");

  ToolRun Run = RunTool({"--json", "exec", File});

  ASSERT_EQ(Run.Exit, 0) << Run.Err;
  json J = Run.Json();
  // The file has four lines, and the indented comment does not count as a request.
  ASSERT_EQ(J["requests"].size(), 3u);
  EXPECT_EQ(J["requests"][0]["command"], "mc info");
  EXPECT_EQ(J["requests"][1]["command"], "raw 0x06 0x01");
  EXPECT_EQ(J["requests"][2]["command"], "sel time get");
  // One boot: the entry ran once.
  EXPECT_EQ(J["boot"]["loader_steps"].back(), "IpmiInterfaceSmmEntryPoint");
  // Counts a line the driver prints during its initialisation; a fresh boot for each command would
  // bring the total to 3.
  size_t Entries = 0;
  for (const json &Line : J["debug_lines"]) {
    Entries += Line["text"] == "[IpmiInterfaceSmm] InitialIpmiInterfaceContent Success" ? 1 : 0;
  }
  EXPECT_EQ(Entries, 1u);
}

// One refused command line: its arguments, the text given on standard input, and a part of the
// message expected on standard error. Name becomes the test's name, so it may hold only letters
// and digits.
struct UsageCase {
  const char *Name;
  std::vector<std::string> Args;
  std::string Input;
  const char *Message;
};

class ToolUsage : public ::testing::TestWithParam<UsageCase> {};

// Exit code 2 keeps a mistake in the request apart from code 1, a failure of the driver or the
// BMC. For exec this means that the whole script is checked before the boot: ExecBadLine starts
// with a valid mc info, and yet no driver line may appear.
TEST_P(ToolUsage, RefusedWithExitTwoBeforeAnythingRuns) {
  const UsageCase &C = GetParam();

  ToolRun Run = RunTool(C.Args, C.Input);

  EXPECT_EQ(Run.Exit, 2);
  EXPECT_TRUE(Contains(Run.Err, C.Message)) << Run.Err;
  EXPECT_FALSE(Contains(Run.Out, "[IpmiInterface")) << "the driver ran";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ToolUsage,
    ::testing::Values(
        UsageCase{"NoCommand", {}, "", "no command given"},
        UsageCase{"UnknownCommand", {"reboot"}, "", "unknown command \"reboot\""},
        UsageCase{"NotHex", {"raw", "06", "01", "0x1G"}, "", "data byte \"0x1G\": expected a hexadecimal number"},
        UsageCase{"NetFnTooLarge", {"raw", "40", "01"}, "", "NETFN \"40\": expected a hexadecimal number from 00 to 3F"},
        UsageCase{"RawWithoutCommand", {"raw", "06"}, "", "raw: expected NETFN CMD [DATA...]"},
        UsageCase{"BridgeChannelTooLarge", {"bridge", "100", "72", "06", "01"}, "",
                  "CHANNEL \"100\": expected a hexadecimal number from 00 to FF"},
        UsageCase{"CapacityTooLarge", {"raw", "06", "01", "--capacity", "256"}, "",
                  "--capacity \"256\": expected a number from 0 to 255"},
        UsageCase{"CapacityWithoutValue", {"exec", "-"}, "raw 06 01 --capacity\n", "(standard input):1: --capacity: expected a value"},
        UsageCase{"CapacityOnMcInfo", {"mc", "info", "--capacity", "2"}, "", "mc: unknown option \"--capacity\""},
        UsageCase{"ErrorStatusOnBridge", {"exec", "-"}, "bridge 0 72 06 01 --error-status 1\n",
                  "bridge: unknown option \"--error-status\""},
        UsageCase{"CapacityBesideExec", {"exec", "-", "--capacity", "2"}, "", "exec: give --capacity on the lines"},
        UsageCase{"BadSelDate", {"sel", "time", "set", "2030-02-30 00:00:00"}, "", "expected now or"},
        // Digits only: no sign, no blank before a field.
        UsageCase{"SelDateWithASign", {"sel", "time", "set", "2026-12-24 13:+0:00"}, "", "expected now or"},
        UsageCase{"SelDateWithABlankInAField", {"sel", "time", "set", "2026-12-24 13:00:\r5"}, "", "expected now or"},
        UsageCase{"ExecBadLine", {"exec", "-"}, "mc info\n\nraw 06\n", "(standard input):3: raw: expected NETFN"},
        UsageCase{"ExecNested", {"exec", "-"}, "exec other\n", "(standard input):1: exec cannot be nested"},
        UsageCase{"ExecMissingFile", {"exec", "/nonexistent/commands"}, "", "cannot open the command file"},
        UsageCase{"ExecFolder", {"exec", "/tmp"}, "", "/tmp: cannot open the command file"},
        UsageCase{"UnknownDebugLevel", {"--debug", "chatty", "boot"}, "", "unknown level \"chatty\""},
        UsageCase{"DebugBitWithoutSwitch", {"--debug", "0x10", "boot"}, "", "no switch for the bits 0x10"},
        UsageCase{"UnknownOption", {"--colour", "boot"}, "", "--colour"}),
    [](const ::testing::TestParamInfo<UsageCase> &Info) { return Info.param.Name; });

// The option takes a name or a mask. 0x80000040 joins the error bit 0x80000000 and the information
// bit 0x40, and the bring-up lines appear at that setting.
TEST(ToolCommands, DebugLevelReachesTheDriverThroughDebugMessageConfig) {
  ToolRun Errors = RunTool({"--json", "--debug", "error", "boot"});
  ToolRun InfoAndErrors = RunTool({"--json", "--debug", "0x80000040", "boot"});
  ToolRun Silent = RunTool({"--json", "--debug", "0", "boot"});

  ASSERT_EQ(Errors.Exit, 0);
  json E = Errors.Json();
  for (const json &Line : E["debug_lines"]) {
    EXPECT_EQ(Line["level"], 0x80000000u) << Line;
  }
  // The stage reached is worked out from the bring-up lines, so with those hidden the tool has to
  // say that it does not know instead of reporting a failure.
  EXPECT_EQ(E["boot"]["reached"], "unknown (the debug level hides the bring-up lines)");
  json I = InfoAndErrors.Json();
  bool SawDetect = false;
  for (const json &Line : I["debug_lines"]) {
    SawDetect = SawDetect || Line["text"] == "[IpmiInterfaceCommon] IpmiDetectInterface Success";
  }
  EXPECT_TRUE(SawDetect);
  EXPECT_EQ(I["boot"]["reached"], "detected");
  EXPECT_TRUE(Silent.Json()["debug_lines"].empty());
  // The entry status does not depend on the debug lines and stays available when there are none.
  EXPECT_EQ(Silent.Json()["boot"]["entry_status"], "Success");
}

TEST(ToolCommands, HelpNamesTheCommandsAndExitCodes) {
  ToolRun Run = RunTool({"--help"});

  EXPECT_EQ(Run.Exit, 0);
  EXPECT_TRUE(Contains(Run.Out, "sel time set now|\"YYYY-MM-DD HH:MM:SS\""));
  EXPECT_TRUE(Contains(Run.Out, "exit codes: 0 success; 1 the driver or the BMC failed"));
}

TEST(ToolCommands, VersionPrintsTheProgramAndItsVersionWithoutBooting) {
  ToolRun Run = RunTool({"--version"});

  EXPECT_EQ(Run.Exit, 0);
  // Comparing the whole output also rules out debug lines or a summary, either of which a boot
  // would have added.
  EXPECT_EQ(Run.Out, std::string("ipmi-smm ") + IPMI_SMM_VERSION + "\n");
}

}  // namespace
}  // namespace tooltest
