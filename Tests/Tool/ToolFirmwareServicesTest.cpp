// Firmware services present, absent or failing by key, through the tool: the
// TSC-frequency table with any frequency or a NULL pointer, the SMM and runtime
// status-code protocols, pool allocations that fail, POST error PCD writes the PCD
// database refuses, the HECI and
// SMBus protocols arriving at different times, and HOB lists with several IpmiData
// HOBs, none, or no list at all.
#include <algorithm>

#include "ToolRunner.h"

namespace tooltest {
namespace {

using nlohmann::json;

struct ServiceCase {
  const char *Name;
  const char *Text;
  int Exit;
  uint64_t FrequencyHz;  // what the time base settled on; 0: within 0.1 % of 2.4 GHz
  uint64_t PciAccesses;  // 0: the table was used, no calibration
  const char *Line;      // a debug line that must be there ("" for none)
  size_t MinimumLines;   // debug lines that left the driver at least
  size_t MaximumLines;   // and at most
};

bool HasLineLike(const json &Document, const std::string &Start, const std::string &End) {
  for (const json &Line : Document["debug_lines"]) {
    const std::string Text = Line["text"];
    if (Text.rfind(Start, 0) == 0 && Text.size() >= End.size() &&
        Text.compare(Text.size() - End.size(), End.size(), End) == 0) {
      return true;
    }
  }
  return false;
}

class ToolFirmwareServices : public ::testing::TestWithParam<ServiceCase> {};

TEST_P(ToolFirmwareServices, BootShowsTheService) {
  const ServiceCase &C = GetParam();
  TempFolder Folder;
  const std::string File = Folder.Write("services.toml", C.Text);

  ToolRun Run = RunTool({"--json", "--platform", File, "boot"});

  ASSERT_EQ(Run.Exit, C.Exit) << Run.Err;
  const json J = Run.Json();
  const double Published = J["boot"]["time_base"]["frequency_hz"].get<double>();
  if (C.FrequencyHz == 0) {
    EXPECT_NEAR(Published, 2.4e9, 2.4e6) << "calibrated";
  } else {
    EXPECT_EQ(Published, (double)C.FrequencyHz);
  }
  EXPECT_EQ(J["boot"]["pci_accesses"], C.PciAccesses);
  const std::string Line = C.Line;
  if (!Line.empty()) {
    const size_t Dots = Line.find("...");
    const std::string Start = Dots == std::string::npos ? Line : Line.substr(0, Dots);
    const std::string End = Dots == std::string::npos ? Line : Line.substr(Dots + 3);
    EXPECT_TRUE(HasLineLike(J, Start, End)) << Line << "\n" << Run.Out;
  }
  EXPECT_GE(J["debug_lines"].size(), C.MinimumLines);
  EXPECT_LE(J["debug_lines"].size(), C.MaximumLines);
}

constexpr size_t kAny = 100000;

INSTANTIATE_TEST_SUITE_P(
    Cases, ToolFirmwareServices,
    ::testing::Values(
        ServiceCase{"TableHoldsAFrequencyOfItsOwn", "[time_base]\ntable_frequency_hz = 1234567\n", 0, 1234567, 0, "", 1,
                    kAny},
        ServiceCase{"TableHoldsZero", "[time_base]\ntable_frequency_hz = 0\n", 0, 0, 5,
                    "[TscTimerLibConstructor] TSC frequency table holds no frequency, calibrating", 1, kAny},
        ServiceCase{"TableWithANullPointer", "[time_base]\ntable_null_pointer = true\n", 0, 0, 5,
                    "ASSERT [IpmiInterfaceSmm] ...TscTimerLibConstructor.cpp(38): TscFrequency != ((void *) 0)", 1,
                    kAny},
        ServiceCase{"NoTable", "[time_base]\nfrequency_table = false\n", 0, 0, 5, "", 1, kAny},
        ServiceCase{"DebugLinesThroughTheRuntimeProtocol",
                    "[protocols]\nsmm_status_code = \"absent\"\nruntime_status_code = \"at-load\"\n", 0, 2400000000, 0,
                    "[IpmiInterfaceSmm] InitialIpmiInterfaceContent Success", 1, kAny},
        ServiceCase{"NoStatusCodeProtocolNoDebugLines", "[protocols]\nsmm_status_code = \"absent\"\n", 0, 2400000000, 0,
                    "", 0, 0},
        ServiceCase{"PostErrorMapWriteRefused",
                    "[[bmc]]\nnever_starts = true\n[settings]\nrefused_post_error_sets = [6]\n"
                    "[time_base]\nwarp = true\n",
                    1, 2400000000, 0,
                    "[RecordBiosPostError] Fail to add 0x8 to PcdErrorRecordMap, Status : Write Protected", 1, kAny},
        ServiceCase{"BootPoolRefusesTheTableTheMeasurementStands",
                    "[time_base]\nfrequency_table = false\n[[pool.failure]]\npool = \"boot\"\n", 0, 0, 5,
                    "ASSERT_EFI_ERROR (Status = Out of Resources)", 1, kAny}),
    [](const ::testing::TestParamInfo<ServiceCase> &Info) { return Info.param.Name; });

struct ArrivalCase {
  const char *Arrival;
  bool HeciReached;  // the request through the HECI route was answered
  bool SsifReached;  // the SSIF-only platform published its protocol and answered
};

class ToolProtocolArrival : public ::testing::TestWithParam<ArrivalCase> {};

TEST_P(ToolProtocolArrival, TheHeciRouteIsBoundWheneverTheProtocolEndsUpInstalled) {
  TempFolder Folder;
  const std::string File = Folder.Write(
      "heci.toml", std::string("[build]\nHeciRouteSupport = true\n[handover]\nheci_route = 1\n[protocols]\nheci = \"") +
                       GetParam().Arrival + "\"\n");

  ToolRun Run = RunTool({"--json", "--platform", File, "heci", "06", "01"});

  const json J = Run.Json();
  EXPECT_EQ(J["boot"]["heci"]["route_bound"], GetParam().HeciReached);
  EXPECT_EQ(J["requests"][0]["status"], GetParam().HeciReached ? "Success" : "Unsupported");
  EXPECT_EQ(Run.Exit, GetParam().HeciReached ? 0 : 1);
}

TEST_P(ToolProtocolArrival, TheSsifInterfaceWorksWheneverTheSmbusControllerEndsUpInstalled) {
  TempFolder Folder;
  const std::string File =
      Folder.Write("ssif.toml", std::string("[[interface]]\ntype = \"ssif\"\n[time_base]\nwarp = true\n"
                                            "[protocols]\nsmbus = \"") +
                                    GetParam().Arrival + "\"\n");

  ToolRun Run = RunTool({"--json", "--platform", File, "raw", "06", "01"});

  const json J = Run.Json();
  EXPECT_EQ(Run.Exit, GetParam().SsifReached ? 0 : 1) << Run.Out;
  EXPECT_EQ(J["requests"][0]["ok"], GetParam().SsifReached);
  if (GetParam().SsifReached) {
    EXPECT_EQ(J["boot"]["interface"]["type"], "SSIF");
    EXPECT_EQ(J["requests"][0]["completion_code"], 0);
  }
}

// A HECI protocol that arrives after the entry is bound through the driver's
// notification; an SMBus controller that arrives only then is too late for an
// SSIF-only platform, whose entry needs it. One that leaves and comes back leaves the
// driver working.
INSTANTIATE_TEST_SUITE_P(Arrivals, ToolProtocolArrival,
                         ::testing::Values(ArrivalCase{"at-load", true, true}, ArrivalCase{"after-entry", true, false},
                                           ArrivalCase{"reinstalled", true, true}, ArrivalCase{"absent", false, false}),
                         [](const ::testing::TestParamInfo<ArrivalCase> &Info) {
                           std::string Name = Info.param.Arrival;
                           Name.erase(std::remove(Name.begin(), Name.end(), '-'), Name.end());
                           return Name;
                         });

// A different SMBus driver in place of the one found at load: the driver registered no
// notification for a controller it found at start-up, so it keeps the gone one and the
// request after the boot fails without reaching the bus. This is the driver's present
// behaviour; the same controller reinstalled keeps working.
TEST(ToolFirmwareServices, ASmbusControllerReplacedAfterTheEntryIsNotSeenByTheDriver) {
  TempFolder Folder;
  for (const char *Arrival : {"replaced", "reinstalled"}) {
    SCOPED_TRACE(Arrival);
    const bool Replaced = std::string(Arrival) == "replaced";
    const std::string File = Folder.Write(
        "ssif.toml", std::string("[[interface]]\ntype = \"ssif\"\n[protocols]\nsmbus = \"") + Arrival + "\"\n");

    ToolRun Run = RunTool({"--json", "--platform", File, "raw", "06", "01"});

    const json J = Run.Json();
    EXPECT_EQ(J["boot"]["entry_status"], "Success");
    EXPECT_EQ(J["boot"]["interface"]["type"], "SSIF");
    EXPECT_EQ(J["requests"][0]["status"], Replaced ? "Device Error" : "Success");
    EXPECT_EQ(J["requests"][0]["bmc_log"].size(), Replaced ? 0u : 1u);
    EXPECT_EQ(Run.Exit, Replaced ? 1 : 0);
  }
}

// A second protocol instance beside the first: the driver keeps the SMBus controller
// it found at load and never asks the second; with only the second (whose bus has
// nothing on it) the SSIF bring-up finds no BMC; a second HECI protocol binds the route
// again and the marker stays.
struct SecondInstanceCase {
  const char *Name;
  const char *File;
  const char *Command;  // "raw" or "heci"
  const char *EntryStatus;
  bool Answered;  // the request reached the BMC and succeeded
  const char *Line;  // a debug line the boot prints
};

class ToolSecondInstance : public ::testing::TestWithParam<SecondInstanceCase> {};

TEST_P(ToolSecondInstance, TheDriverUsesTheInstanceItBound) {
  TempFolder Folder;
  const std::string File = Folder.Write("second.toml", GetParam().File);

  ToolRun Run = RunTool({"--json", "--platform", File, GetParam().Command, "06", "01"});

  const json J = Run.Json();
  EXPECT_EQ(J["boot"]["entry_status"], GetParam().EntryStatus) << Run.Out;
  EXPECT_EQ(J["requests"][0]["ok"], GetParam().Answered);
  EXPECT_EQ(J["requests"][0]["bmc_log"].size(), GetParam().Answered ? 1u : 0u);
  EXPECT_EQ(Run.Exit, GetParam().Answered ? 0 : 1);
  EXPECT_TRUE(std::any_of(J["debug_lines"].begin(), J["debug_lines"].end(),
                          [](const json &L) { return L["text"] == GetParam().Line; }));
  if (std::string(GetParam().Command) == "heci") {
    EXPECT_EQ(J["boot"]["heci"]["route_bound"], true);
    EXPECT_EQ(J["boot"]["heci"]["ready_marker"], true);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ToolSecondInstance,
    ::testing::Values(
        SecondInstanceCase{"SecondSmbusBesideTheFirstIsNotAsked",
                           "[[interface]]\ntype = \"ssif\"\n[protocols]\nsecond_smbus = \"after-entry\"\n", "raw",
                           "Success", true, "[IpmiInterfaceSsif] Locate SMBus host controller Success"},
        SecondInstanceCase{"OnlyASecondSmbusWithAnEmptyBus",
                           "[[interface]]\ntype = \"ssif\"\n[time_base]\nwarp = true\n"
                           "[protocols]\nsmbus = \"absent\"\nsecond_smbus = \"at-load\"\n",
                           "raw", "Unsupported", false, "[IpmiInterfaceSsif] Locate SMBus host controller Success"},
        SecondInstanceCase{"SecondHeciAfterTheFirst",
                           "[build]\nHeciRouteSupport = true\n[handover]\nheci_route = 1\n"
                           "[protocols]\nheci = \"after-entry\"\nsecond_heci = \"after-entry\"\n",
                           "heci", "Success", true, "[IpmiInterfaceSmm] InitialIpmiInterfaceContent Success"}),
    [](const ::testing::TestParamInfo<SecondInstanceCase> &Info) { return Info.param.Name; });

struct HobCase {
  const char *Name;
  const char *HandOver;  // the [handover] table and what follows it
  int Exit;
  const char *EntryStatus;
  const char *Interface;  // the type in use, "" for none
};

class ToolHobList : public ::testing::TestWithParam<HobCase> {};

TEST_P(ToolHobList, TheDriverTakesTheFirstIpmiDataHob) {
  const HobCase &C = GetParam();
  TempFolder Folder;
  const std::string File = Folder.Write(
      "hobs.toml", std::string("[[interface]]\ntype = \"kcs\"\n[[interface]]\ntype = \"bt\"\n") + C.HandOver);

  ToolRun Run = RunTool({"--json", "--platform", File, "boot"});

  EXPECT_EQ(Run.Exit, C.Exit) << Run.Err;
  const json B = Run.Json()["boot"];
  EXPECT_EQ(B["entry_status"], C.EntryStatus);
  if (C.Interface[0] == '\0') {
    EXPECT_TRUE(B["interface"].is_null());
  } else {
    EXPECT_EQ(B["interface"]["type"], C.Interface);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ToolHobList,
    ::testing::Values(
        HobCase{"FirstOfTwoNamesBt",
                "[handover]\n[[handover.entry]]\ntype = \"bt\"\nbase = 0xE4\noffset = 0\n"
                "[[handover.later_hob]]\n[[handover.later_hob.entry]]\ntype = \"kcs\"\n",
                0, "Success", "BT"},
        HobCase{"FirstOfTwoNamesKcs",
                "[handover]\n[[handover.entry]]\ntype = \"kcs\"\n"
                "[[handover.later_hob]]\n[[handover.later_hob.entry]]\ntype = \"bt\"\nbase = 0xE4\noffset = 0\n",
                0, "Success", "KCS"},
        HobCase{"NoIpmiDataHob", "[handover]\npresent = false\n", 1, "Not Found", ""},
        HobCase{"NoHobList", "[handover]\nhob_list = false\n", 1, "Unsupported", ""}),
    [](const ::testing::TestParamInfo<HobCase> &Info) { return Info.param.Name; });

struct PoolCase {
  const char *Name;
  const char *Failure;  // the keys of one [[pool.failure]]
  int Exit;
  const char *EntryStatus;
  std::vector<uint64_t> Failed;  // which matching requests failed, as the firings name them
};

class ToolPoolFailure : public ::testing::TestWithParam<PoolCase> {};

TEST_P(ToolPoolFailure, TheEntryMeetsTheFailingAllocations) {
  const PoolCase &C = GetParam();
  TempFolder Folder;
  const std::string File = Folder.Write("pool.toml", std::string("[[pool.failure]]\n") + C.Failure);

  ToolRun Run = RunTool({"--json", "--platform", File, "boot"});

  EXPECT_EQ(Run.Exit, C.Exit) << Run.Err;
  EXPECT_EQ(Run.Json()["boot"]["entry_status"], C.EntryStatus);
  EXPECT_EQ(Run.Json()["boot"]["protocol_published"], C.Exit == 0);
  std::vector<uint64_t> Failed;
  const json J = Run.Json();
  for (const json &F : J["faults_fired"]) {
    EXPECT_EQ(F["fault"], "pool.failure[0]");
    Failed.push_back(F["match"]);
  }
  EXPECT_EQ(Failed, C.Failed);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ToolPoolFailure,
    ::testing::Values(
        PoolCase{"FirstSmmAllocation", "pool = \"smm\"\ncount = 1\n", 1, "Unsupported", {1}},
        PoolCase{"SecondSmmAllocationOnly", "pool = \"smm\"\nfrom = 2\ncount = 1\n", 0, "Success", {2}},
        PoolCase{"EverySmmAllocationFromTheThird", "pool = \"smm\"\nfrom = 3\n", 1, "Unsupported", {3, 4, 5, 6, 7}},
        PoolCase{"RuntimeDataInSmm", "pool = \"smm\"\ntype = \"runtime-services-data\"\n", 1, "Unsupported",
                 {1}},
        PoolCase{"ATypeTheDriverDoesNotAskFor", "pool = \"smm\"\ntype = \"boot-services-code\"\n", 0, "Success",
                 {}}),
    [](const ::testing::TestParamInfo<PoolCase> &Info) { return Info.param.Name; });

TEST(ToolFirmwareServices, ARefusedPostErrorMapLeavesTheMapClear) {
  TempFolder Folder;
  const std::string Refused = Folder.Write(
      "refused.toml",
      "[[bmc]]\nnever_starts = true\n[settings]\nrefused_post_error_sets = [6]\n[time_base]\nwarp = true\n");
  const std::string Accepted =
      Folder.Write("accepted.toml", "[[bmc]]\nnever_starts = true\n[time_base]\nwarp = true\n");

  const json R = RunTool({"--json", "--platform", Refused, "boot"}).Json()["boot"]["post_errors"];
  const json A = RunTool({"--json", "--platform", Accepted, "boot"}).Json()["boot"]["post_errors"];

  EXPECT_EQ(R["map_after"], 0);
  EXPECT_NE(A["map_after"], 0) << "the BMC that never answered is recorded";
}

}  // namespace
}  // namespace tooltest
