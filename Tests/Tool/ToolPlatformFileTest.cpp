// The platform file: every example boots as its comment says; fields by name or by
// number give the same bytes; an empty file is the embedded default; each kind of bad
// file is refused with the file, line, column and key, what was wrong and what would be
// accepted, and nothing runs.
#include "ToolRunner.h"

namespace tooltest {
namespace {

using nlohmann::json;

// One example file with the result it should give. The three rows that expect exit code 1 are also
// the ones without an interface, because a failed entry leaves none in use. File must contain a
// dot, as the test name is taken from the part before it.
struct ExampleCase {
  const char *File;
  int Exit;
  const char *Interface;  // type in use, or "" for none
};

class ToolExample : public ::testing::TestWithParam<ExampleCase> {};

TEST_P(ToolExample, BootsAsDocumented) {
  const ExampleCase &C = GetParam();

  ToolRun Run = RunTool({"--json", "--platform", Example(C.File), "boot"});

  ASSERT_EQ(Run.Exit, C.Exit) << Run.Err;
  json Boot = Run.Json()["boot"];
  EXPECT_EQ(Boot["platform"], Example(C.File));
  if (C.Interface[0] == '\0') {
    EXPECT_TRUE(Boot["interface"].is_null());
  } else {
    EXPECT_EQ(Boot["interface"]["type"], C.Interface);
  }
}

INSTANTIATE_TEST_SUITE_P(Examples, ToolExample,
                         ::testing::Values(ExampleCase{"kcs.toml", 0, "KCS"}, ExampleCase{"bt.toml", 0, "BT"},
                                           ExampleCase{"smic.toml", 0, "SMIC"}, ExampleCase{"ssif.toml", 0, "SSIF"},
                                           ExampleCase{"dead-candidate-with-backup.toml", 0, "BT"},
                                           ExampleCase{"bmc-never-ready.toml", 1, ""},
                                           ExampleCase{"heci-route.toml", 0, "KCS"},
                                           ExampleCase{"bridged-controller.toml", 0, "KCS"},
                                           ExampleCase{"reuse-pre-memory.toml", 0, "KCS"},
                                           ExampleCase{"ssif-bus-not-ready-at-first-check.toml", 1, ""},
                                           ExampleCase{"cold-boot-calibrates.toml", 0, "KCS"},
                                           ExampleCase{"controller-hub-preset.toml", 0, "KCS"},
                                           ExampleCase{"firmware-services.toml", 1, ""},
                                           ExampleCase{"raw-cmos.toml", 0, "KCS"},
                                           ExampleCase{"pool-failure.toml", 0, "KCS"}),
                         [](const ::testing::TestParamInfo<ExampleCase> &Info) {
                           // GoogleTest accepts only letters, digits and underscores in a
                           // parameter name, so any other character becomes an underscore:
                           // "heci-route.toml" gives "heci_route". The loop ends only at the dot,
                           // and two examples must not yield the same name.
                           std::string Name;
                           for (const char *C = Info.param.File; *C != '.'; C++) Name += std::isalnum(*C) ? *C : '_';
                           return Name;
                         });

// Compares only selected parts of the report. The whole boot object could not match, since its
// "platform" field holds the path of the file, or "(embedded default)" when none is given.
TEST(ToolPlatformFile, EmptyFileAndTheKcsExampleAreTheEmbeddedDefault) {
  TempFolder Folder;
  const std::string Empty = Folder.Write("empty.toml", "");
  // Args comes by value, so the insertions leave the caller's list alone. An empty list runs
  // "--json boot"; with a file it becomes "--json --platform FILE boot", the command last.
  auto Boot = [](std::vector<std::string> Args) {
    Args.insert(Args.begin(), "--json");
    Args.push_back("boot");
    json B = RunTool(Args).Json()["boot"];
    return json{B["interface"], B["candidates"], B["variable"]["before"], B["clocks"]["sync_mode"], B["heci"]};
  };

  json Default = Boot({});
  EXPECT_EQ(Boot({"--platform", Empty}), Default);
  EXPECT_EQ(Boot({"--platform", Example("kcs.toml")}), Default);
}

// Writes the same platform twice, once with names and once with numbers, and checks the variable's
// bytes as they stood before the driver ran. The exit code is not checked, because no model
// answers at the entry's port and the outcome of the boot plays no part here.
TEST(ToolPlatformFile, EntryFieldsByNameOrNumberGiveTheSameBytes) {
  TempFolder Folder;
  const std::string ByName = Folder.Write("names.toml", R"(
[[handover.entry]]
type = "bt"
attribute = 0x5A
base = 0xE4
offset = 0
pei_share = "dxe+smm"
pei_priority = 2
dxe_use = "shared-with-smm"
dxe_priority = 3
smm_use = "candidate"
smm_priority = 4
status = "failed"
long_warmup = true

[variable]
reserved = 0x77
pei_interface = "none"
dxe_interface = "none"
smm_interface = 0

[time_base]
warp = true  # no model answers at 0xE4: the warm-up runs out quickly
)");
  // Only the spelling differs from the first file: "bt" is 3, "dxe+smm" 4, "shared-with-smm" 2,
  // "candidate" 1 and "failed" 3. "none" is written once as 0xFF and once as 255, which covers
  // hexadecimal and decimal. A field changed in one file must be changed in the other.
  const std::string ByNumber = Folder.Write("numbers.toml", R"(
[[handover.entry]]
type = 3
attribute = 0x5A
base = 0xE4
offset = 0
pei_share = 4
pei_priority = 2
dxe_use = 2
dxe_priority = 3
smm_use = 1
smm_priority = 4
status = 3
long_warmup = true

[variable]
reserved = 0x77
pei_interface = 0xFF
dxe_interface = 255
smm_interface = 0

[time_base]
warp = true  # no model answers at 0xE4: the warm-up runs out quickly
)");

  json A = RunTool({"--json", "--platform", ByName, "boot"}).Json();
  json B = RunTool({"--json", "--platform", ByNumber, "boot"}).Json();

  // Header, then the entry: type, attribute, base, offset, the three control bytes
  // (priority << 4 | use), two unused bytes, status, long warm-up.
  const json Expected = {0x77, 0x01, 0xFF, 0xFF, 0x00, 0x03, 0x5A, 0xE4, 0x00, 0x00,
                         0x00, 0x24, 0x32, 0x41, 0x00, 0x00, 0x03, 0x01};
  // Each run is compared with the literal bytes and not just with the other run, so a mistake
  // common to both spellings shows as well. The control bytes come out as 2 << 4 | 4 = 0x24, 3 <<
  // 4 | 2 = 0x32 and 4 << 4 | 1 = 0x41; the base 0xE4 is stored low byte first, as E4 00.
  EXPECT_EQ(A["boot"]["variable"]["before"]["bytes"], Expected);
  EXPECT_EQ(B["boot"]["variable"]["before"]["bytes"], Expected);
}

// The string "absent" takes the place of the [variable] table. The driver tries to read the
// variable but does not create it, so it is missing after the boot too and the entry fails with
// Unsupported.
TEST(ToolPlatformFile, AbsentVariableFailsTheEntryAsNoEarlierPhaseCreatedIt) {
  TempFolder Folder;
  const std::string File = Folder.Write("novar.toml", "variable = \"absent\"\n");

  ToolRun Run = RunTool({"--json", "--platform", File, "boot"});

  EXPECT_EQ(Run.Exit, 1);
  json B = Run.Json()["boot"];
  EXPECT_EQ(B["variable"]["before"]["present"], false);
  EXPECT_EQ(B["entry_status"], "Unsupported");
  EXPECT_EQ(B["variable"]["after"]["present"], false);
  bool Said = false;
  // Held in a named value because a range-for directly over Run.Json()["debug_lines"] would,
  // before C++23, outlive a document returned by value.
  const json Lines = Run.Json()["debug_lines"];
  for (const json &Line : Lines) {
    Said = Said || Line["text"] == "[IpmiInterfaceCommon] Ipmi Interface Smm get Variable Not Found";
  }
  EXPECT_TRUE(Said);
}

// The bus check fails once (a bus error on the first SMBus transaction) and passes at
// the re-check; with nothing else to try the entry reports that the bus never became
// ready for a try, not the first check's device error.
TEST(ToolPlatformFile, AnSsifBusNotReadyAtTheFirstCheckFailsWithNotReady) {
  ToolRun Run = RunTool({"--json", "--platform", Example("ssif-bus-not-ready-at-first-check.toml"), "boot"});

  EXPECT_EQ(Run.Exit, 1) << Run.Err;
  const json Lines = Run.Json()["debug_lines"];
  std::vector<std::string> Texts;
  for (const json &Line : Lines) {
    Texts.push_back(Line["text"].get<std::string>());
  }
  auto Has = [&](const std::string &Text) { return std::find(Texts.begin(), Texts.end(), Text) != Texts.end(); };
  EXPECT_TRUE(Has("[IpmiInterfaceCommon] IpmiDetectInterface Type SSIF and SmbusStatus Device Error"));
  EXPECT_TRUE(Has("[IpmiInterfaceSmm] InitialIpmiInterfaceContent Not Ready"));
  // Has compares whole lines, and a missing line is evidence only while this text is exactly what
  // the driver prints on a try, so it has to follow changes of that message.
  EXPECT_FALSE(Has("[IpmiInterfaceCommon] InterfaceWarmupTime 180 ."));  // never tried
}

// Sets values under their PCD and build names in one file and looks for their effects in a single
// run. The two clocks start more than four years apart, so the direction of the sync is plain from
// the year the RTC ends up with.
TEST(ToolPlatformFile, SettingsAndBuildValuesByTheirNames) {
  TempFolder Folder;
  const std::string File = Folder.Write("settings.toml", R"(
[settings]
PcdSelTimeSyncMode = 2
PcdIpmiSetAcpiPowerState = 1
[build]
HeciRouteSupport = true
BmcReadyGpioPad = 0x01010016
[handover]
heci_route = 1
[protocols]
heci = "at-load"
[[bmc]]
sel_time = "2031-03-04 05:06:07"
[rtc]
time = 2026-12-22T10:30:15
)");

  ToolRun Run = RunTool({"--json", "--platform", File, "raw", "06", "07"});  // Get ACPI Power State

  ASSERT_EQ(Run.Exit, 0) << Run.Out;
  json J = Run.Json();
  // Mode 2 is the reverse of mode 1, with which the default boot in ToolJsonTest.cpp reports the
  // SEL clock set from the RTC.
  EXPECT_EQ(J["boot"]["clocks"]["direction"], "RTC set from the SEL clock");
  // The first 16 characters stop before the seconds, since the clock runs on during the boot.
  // Starting at 05:06:07 leaves 53 seconds before the minute would change.
  EXPECT_EQ(J["boot"]["clocks"]["rtc_after"]["text"].get<std::string>().substr(0, 16), "2031-03-04 05:06");
  EXPECT_EQ(J["boot"]["heci"]["route_bound"], true);
  EXPECT_EQ(J["requests"][0]["data"][0], 0x00) << "Set ACPI Power State S0/G0 after initialisation";
  bool PadRead = false;
  for (const json &Line : J["debug_lines"]) {
    // The pad is printed in hexadecimal without prefix or leading zero, so 0x01010016 from the
    // file appears as 1010016.
    PadRead = PadRead || Line["text"] == "[IpmiInterfaceCommon] Ipmi read GPIO 1010016 data 0";
  }
  EXPECT_TRUE(PadRead) << "the pad the build names";
}

// Each block ends in a comma so that blocks can be put side by side; the compiler joins
// neighbouring literals into one string. Three blocks of 100 and a last "0" without a comma make
// 301 values, one more than the 300 an answer may hold.
#define ZEROS_10 "0,0,0,0,0,0,0,0,0,0,"
#define ZEROS_100 ZEROS_10 ZEROS_10 ZEROS_10 ZEROS_10 ZEROS_10 ZEROS_10 ZEROS_10 ZEROS_10 ZEROS_10 ZEROS_10
#define STRING_OF_301_ZEROS ZEROS_100 ZEROS_100 ZEROS_100 "0"

struct BadFileCase {
  const char *Name;
  const char *Text;
  // Compared as a prefix, from just after the file name. Lines and columns count from 1 and point
  // at the value if that is wrong, at the key if it is unknown and at the table header if a key is
  // missing: in "count = 0" the value is at column 9. An out-of-range integer is quoted in
  // decimal, so 0x100 becomes 256.
  const char *Where;     // "line:column: key: problem"
  // Looked for anywhere in the message, so a fragment is enough. A full list, such as that of the
  // top-level keys, has to be extended when a key is added.
  const char *Accepted;  // what the message offers instead
};

class ToolBadPlatformFile : public ::testing::TestWithParam<BadFileCase> {};

// Runs without --json, so the refusal goes to stderr as plain text and stdout stays empty. Exit
// code 2 marks a file that was refused, where a boot that ran and failed gives 1.
TEST_P(ToolBadPlatformFile, RefusedWithWhereWhatAndWhatIsAccepted) {
  const BadFileCase &C = GetParam();
  TempFolder Folder;
  const std::string File = Folder.Write("bad.toml", C.Text);

  ToolRun Run = RunTool({"--platform", File, "boot"});

  EXPECT_EQ(Run.Exit, 2);
  EXPECT_EQ(Run.Out, "") << "something ran";
  const std::string Expected = "ipmi-smm: " + File + ":" + C.Where;
  // With position 0, rfind can match only at the very start, which makes this a prefix test.
  EXPECT_EQ(Run.Err.rfind(Expected, 0), 0u) << "expected: " << Expected << "\nseen:     " << Run.Err;
  EXPECT_NE(Run.Err.find(C.Accepted), std::string::npos) << Run.Err;
  // The first line break must also be the last character, which rules out a second line as well as
  // a missing end of line.
  EXPECT_EQ(Run.Err.find('\n'), Run.Err.size() - 1) << "one line: " << Run.Err;
}

// The collision rows rest on sums. A BT interface at 0xCA1 claims 0xCA1 to 0xCA3 and so meets the
// data port 0xCA2 of the first interface, which is KCS by default. KCS base 0x6F plus offset 1
// puts the status port on the RTC's 0x70. AcpiIoBase 0xC80 puts the timer at 0xC88 to 0xC8B, over
// 0xC8A. In SmbusAddressTaken the first interface names no address and gets 0x12 by default.
// Between two interfaces, the second is the one reported.
INSTANTIATE_TEST_SUITE_P(
    Cases, ToolBadPlatformFile,
    ::testing::Values(
        BadFileCase{"UnknownTopLevelKey", "[setings]\nPcdSelTimeSyncMode = 1\n", "1:2: setings: unknown key",
                    "accepted: bmc, build, controller_hub, gpio, handover, heci, interface, pool, protocols, rtc, "
                    "settings, smbus, time_base, variable"},
        BadFileCase{"UnknownKeyInAnInterface", "[[interface]]\ntype = \"kcs\"\nbsae = 0xCA2\n",
                    "3:1: interface[0].bsae: unknown key", "accepted: base, bmc, fault, faults, offer_ns, offset, replay, response_ns, take_ns, type"},
        // Schedules and scripted answers are checked as the file is read.
        BadFileCase{"ScheduleCountZero", "[[interface]]\n[[interface.fault]]\nnever_ready = true\ncount = 0\n",
                    "4:9: interface[0].fault[0].count: out of range: 0", "accepted: an integer from 1 to"},
        BadFileCase{"ScheduleUnknownNetFnName", "[[bmc]]\n[[bmc.fault]]\nnetfn = \"storge\"\nsilent = true\n",
                    "3:9: bmc[0].fault[0].netfn: unknown name \"storge\"",
                    "\"storage\", \"transport\", \"group\", \"oem\", or an integer from 0 to 63"},
        BadFileCase{"ScheduleWindowEndsBeforeItStarts",
                    "[rtc]\n[[rtc.fault]]\nbattery_lost = true\nfrom_us = 500\nuntil_us = 200\n",
                    "5:12: rtc.fault[0].until_us: the window ends before it starts",
                    "a time in microseconds after from_us (500)"},
        BadFileCase{"AnswerLongerThan300Bytes",
                    "[[bmc]]\n[[bmc.answer]]\nnetfn = \"oem\"\ncommand = 1\ndata = [" STRING_OF_301_ZEROS "]\n",
                    "5:8: bmc[0].answer[0].data: too long: 301 values", "an array of at most 300 integers"},
        BadFileCase{"AnswerWithoutCommand", "[[bmc]]\n[[bmc.answer]]\nnetfn = 6\n",
                    "2:1: bmc[0].answer[0].command: missing", "the request's netfn"},
        BadFileCase{"NetFnFilterOnTheRtc", "[rtc]\n[[rtc.fault]]\nbattery_lost = true\nnetfn = 6\n",
                    "4:1: rtc.fault[0].netfn: unknown key", "after_boot, battery_lost, count"},
        BadFileCase{"UnknownFault", "[[interface]]\ntype = \"bt\"\n[interface.faults]\nnever_busy = true\n",
                    "4:1: interface[0].faults.never_busy: unknown key", "never_ready"},
        BadFileCase{"WrongType", "[[interface]]\nbase = \"0xCA2\"\n",
                    "2:8: interface[0].base: wrong type: a string", "accepted: an integer from 0 to 0xFFFF"},
        BadFileCase{"WrongTypeOfTable", "settings = 1\n", "1:12: settings: wrong type: an integer",
                    "accepted: a table"},
        BadFileCase{"OutOfRange", "[settings]\nPcdSelTimeSyncMode = 256\n",
                    "2:22: settings.PcdSelTimeSyncMode: out of range: 256", "an integer from 0 to 255"},
        BadFileCase{"UnknownName", "[[handover.entry]]\ntype = \"ipmb\"\n",
                    "2:8: handover.entry[0].type: unknown name \"ipmb\"",
                    "one of \"kcs\", \"smic\", \"bt\", \"ssif\", \"end\", or an integer from 0 to 255"},
        BadFileCase{"ByteOutOfRange", "[[bmc]]\ndevice_id = [0x20, 0x100]\n",
                    "2:20: bmc[0].device_id[1]: out of range: 256", "integers from 0 to 255"},
        BadFileCase{"BadDate", "[rtc]\ntime = \"2026-02-30 00:00:00\"\n", "2:8: rtc.time: not a date and time",
                    "\"now\", a date and time from 1970 to 2099"},
        BadFileCase{"PortsCollide", "[[interface]]\nbase = 0xCA2\n[[interface]]\ntype = \"bt\"\nbase = 0xCA1\n",
                    "5:8: interface[1].base: ports 0xCA1-0xCA3 collide with interface[0] (KCS data) at port 0xCA2",
                    "an address whose ports no other device claims"},
        BadFileCase{"KcsStatusOnTheRtc", "[[interface]]\nbase = 0x6F\noffset = 1\n",
                    "3:10: interface[0].offset: port 0x70 collide with the RTC at ports 0x70-0x71",
                    "no other device claims"},
        BadFileCase{"SmbusAddressTaken",
                    "[[interface]]\ntype = \"ssif\"\n[[interface]]\ntype = \"ssif\"\naddress = 0x12\n",
                    "5:11: interface[1].address: SMBus address 0x12 is taken by interface[0]",
                    "a 7-bit address from 0x08 to 0x77 that no other target uses"},
        BadFileCase{"NoSuchBmc", "[[interface]]\nbmc = 1\n", "2:7: interface[0].bmc: out of range: 1",
                    "an integer from 0 to 0"},
        BadFileCase{"VariableNeitherTableNorAbsent", "variable = \"gone\"\n",
                    "1:12: variable: unknown value \"gone\"", "\"absent\" or a [variable] table"},
        BadFileCase{"InterfaceOnTheTimer", "[[interface]]\ntype = \"bt\"\nbase = 0x507\n",
                    "3:8: interface[0].base: ports 0x507-0x509 collide with the ACPI PM timer at ports 0x508-0x50B",
                    "an address whose ports no other device claims"},
        BadFileCase{"TimerMovedOntoAnInterface", "[build]\nAcpiIoBase = 0xC80\n[[interface]]\nbase = 0xC8A\n",
                    "4:8: interface[0].base: port 0xC8A collide with the ACPI PM timer at ports 0xC88-0xC8B",
                    "an address whose ports no other device claims"},
        BadFileCase{"AcpiBaseNotABlock", "[controller_hub]\nacpi_base = 0x1810\n",
                    "2:13: controller_hub.acpi_base: not a multiple of 0x80: 0x1810", "a multiple of 0x80"},
        BadFileCase{"TimerStartPastItsBits", "[controller_hub]\ntimer_start = 0x1000000\n",
                    "2:15: controller_hub.timer_start: out of range: 16777216", "an integer from 0 to 0xFFFFFF"},
        BadFileCase{"Function2UnknownName", "[controller_hub]\nfunction2 = \"ones\"\n",
                    "2:13: controller_hub.function2: unknown name \"ones\"",
                    "\"follows-function0\", \"all-ones\", or an integer from 0 to 0xFFFF"},
        BadFileCase{"NoSuchPostErrorPcd", "[settings]\nrefused_post_error_sets = [6, 5]\n",
                    "2:27: settings.refused_post_error_sets: no POST error PCD has token 5",
                    "tokens 4 (updated), 6 (map) and 8 to 31 (the error maps)"},
        BadFileCase{"CmosIndexPast127", "[rtc]\n[[rtc.cmos]]\nindex = 128\nvalue = 0\n",
                    "3:9: rtc.cmos[0].index: out of range: 128", "an integer from 0 to 127"},
        BadFileCase{"CmosByteTwice",
                    "[rtc]\n[[rtc.cmos]]\nindex = 0x40\nvalue = 1\n[[rtc.cmos]]\nindex = 0x40\nvalue = 2\n",
                    "6:9: rtc.cmos[1].index: CMOS byte 0x40 is given twice", "each index once"},
        BadFileCase{"PoolFailureWithoutItsPool", "[[pool.failure]]\nfrom = 2\n", "1:1: pool.failure[0].pool: missing",
                    "\"smm\", \"boot\""},
        BadFileCase{"NotToml", "[settings\n", "1:10: not valid TOML", "expected ']'"},
        // What the message quotes of the file stays on its one line.
        BadFileCase{"ControlCharactersInAKey", "\"set\\ntings\\u001b\" = 1\n",
                    "1:1: set\\ntings\\x1b: unknown key", "accepted: bmc, build"},
        BadFileCase{"LineBreakInWhatTheParserSaw", "[settings]\nPcdSelTimeSyncMode = t\n", "2:23: not valid TOML",
                    "saw 't\\n'"}),
    [](const ::testing::TestParamInfo<BadFileCase> &Info) { return Info.param.Name; });

// Neither path yields any text to parse, so the message has no line and column and is compared
// whole. A folder has its own wording, distinct from that of a path that cannot be opened.
TEST(ToolPlatformFile, MissingFileOrAFolderIsRefused) {
  TempFolder Folder;

  ToolRun Missing = RunTool({"--platform", "/nonexistent/platform.toml", "boot"});
  ToolRun Directory = RunTool({"--platform", Folder.Path(), "boot"});

  EXPECT_EQ(Missing.Exit, 2);
  EXPECT_EQ(Missing.Err, "ipmi-smm: /nonexistent/platform.toml: cannot open the platform file\n");
  EXPECT_EQ(Directory.Exit, 2);
  EXPECT_EQ(Directory.Err, "ipmi-smm: " + Folder.Path() + ": a folder, not a platform file\n");
  EXPECT_EQ(Directory.Out, "");
}

}  // namespace
}  // namespace tooltest
