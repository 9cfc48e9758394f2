// The controller hub every platform has: without a TSC-frequency table the time base
// calibrates against its ACPI PM timer; a timer that does not count, a hub without one
// and a function 2 that reads all ones give the bounded fallback with its error line;
// an ACPI space firmware already enabled is used as it is; every configuration access
// shows in the trace and the waveform.
#include <cmath>

#include "ToolRunner.h"

namespace tooltest {
namespace {

using nlohmann::json;

// The build default the fallback ends on: never the counter's true rate, so a
// fallback cannot pass for a measurement.
constexpr uint64_t kBuildDefaultHz = 1900000000ULL;

std::string ColdBoot(uint64_t TscHz, const std::string &Hub = "") {
  return "[time_base]\nfrequency_table = false\ntsc_hz = " + std::to_string(TscHz) +
         "\n[build]\nDefaultTscFrequency = " + std::to_string(kBuildDefaultHz) + "\n[controller_hub]\n" + Hub;
}

// The debug lines of the time base's constructor and its fallback.
std::vector<std::string> TimeBaseLines(const json &Document) {
  std::vector<std::string> Lines;
  for (const json &Line : Document["debug_lines"]) {
    const std::string Text = Line["text"];
    if (Text.rfind("[CalibrateTscFrequency]", 0) == 0 || Text.rfind("[FallbackTscFrequency]", 0) == 0 ||
        Text.rfind("[TscTimerLibConstructor]", 0) == 0) {
      Lines.push_back(Text);
    }
  }
  return Lines;
}

std::vector<json> TraceLines(const std::string &Path, const std::string &Kind) {
  std::vector<json> Lines;
  std::istringstream In(ReadFile(Path));
  for (std::string Line; std::getline(In, Line);) {
    json J = json::parse(Line);
    if (J["kind"] == Kind) Lines.push_back(J);
  }
  return Lines;
}

class ToolCalibration : public ::testing::TestWithParam<uint64_t> {};

TEST_P(ToolCalibration, ColdBootMeasuresTheCounterAgainstTheTimer) {
  TempFolder Folder;
  const std::string File = Folder.Write("cold.toml", ColdBoot(GetParam()));

  ToolRun Run = RunTool({"--json", "--platform", File, "boot"});

  ASSERT_EQ(Run.Exit, 0) << Run.Err;
  const json J = Run.Json();
  const double Hz = (double)GetParam();
  const double Published = J["boot"]["time_base"]["frequency_hz"].get<double>();
  EXPECT_LE(std::fabs(Published - Hz), Hz * 0.001) << "published " << Published;
  EXPECT_EQ(TimeBaseLines(J), std::vector<std::string>{}) << "no fallback, no error";
  EXPECT_EQ(J["boot"]["controller_hub"]["acpi_after"], (json{{"enabled", true}, {"base", 0x500}}))
      << "the driver enabled the space at the build's AcpiIoBase";
}

INSTANTIATE_TEST_SUITE_P(Frequencies, ToolCalibration, ::testing::Values(1000000000ULL, 2400000000ULL, 3700000000ULL),
                         [](const ::testing::TestParamInfo<uint64_t> &Info) {
                           return std::to_string(Info.param / 100000000ULL) + "00MHz";
                         });

struct FallbackCase {
  const char *Name;
  const char *Hub;
  const char *Port;  // where the driver looked for the timer
};

class ToolCalibrationFallback : public ::testing::TestWithParam<FallbackCase> {};

TEST_P(ToolCalibrationFallback, BoundedPollThenTheBuildDefaultWithItsErrorLine) {
  const FallbackCase &C = GetParam();
  TempFolder Folder;
  const std::string File = Folder.Write("hub.toml", ColdBoot(2400000000ULL, C.Hub));

  ToolRun Run = RunTool({"--json", "--platform", File, "boot"});

  ASSERT_EQ(Run.Exit, 0) << Run.Err;
  const json J = Run.Json();
  EXPECT_EQ(J["boot"]["time_base"]["frequency_hz"], kBuildDefaultHz);
  const std::vector<std::string> Lines = TimeBaseLines(J);
  ASSERT_EQ(Lines.size(), 2u) << Run.Out;
  EXPECT_EQ(Lines[0], std::string("[CalibrateTscFrequency] ACPI PM timer at port ") + C.Port +
                          " did not pass its target within 1073742888 TSC ticks");
  EXPECT_EQ(Lines[1], "[FallbackTscFrequency] TSC frequency 1900000000 Hz from the build default");
  // 2^30 ticks at 2.4 GHz: the poll gives up after about 0.45 s of virtual time.
  EXPECT_LT(J["boot"]["virtual_time_ns"].get<uint64_t>(), 1000000000ULL);
}

INSTANTIATE_TEST_SUITE_P(Cases, ToolCalibrationFallback,
                         ::testing::Values(FallbackCase{"FrozenTimer", "timer = \"frozen\"\n", "0508"},
                                           FallbackCase{"NoTimer", "timer = \"absent\"\n", "0508"},
                                           FallbackCase{"Function2AllOnes", "function2 = \"all-ones\"\n", "0004"},
                                           FallbackCase{"Function2NamesAnotherBlock", "function2 = 0x1800\n", "1808"}),
                         [](const ::testing::TestParamInfo<FallbackCase> &Info) { return Info.param.Name; });

// One PCI configuration access of the controller hub (bus 0, device 31) as the trace
// records it, without its time.
json HubAccess(int Function, int Offset, int Width, const char *Access, unsigned Value) {
  return {{"kind", "pci"},   {"bus", 0},        {"device", 31},      {"function", Function},
          {"offset", Offset}, {"width", Width}, {"access", Access}, {"value", Value}};
}

TEST(ToolControllerHub, AnEnabledAcpiSpaceIsUsedAsFirmwareLeftIt) {
  TempFolder Folder;
  const std::string File = Folder.Write(
      "enabled.toml", ColdBoot(2400000000ULL, "acpi_enabled = true\nacpi_base = 0x1800\ntimer_start = 0xFFFFF0\n"));

  ToolRun Run = RunTool({"--json", "--trace", Folder / "trace.jsonl", "--platform", File, "boot"});

  ASSERT_EQ(Run.Exit, 0) << Run.Err;
  const json J = Run.Json();
  const json Space = {{"enabled", true}, {"base", 0x1800}};
  EXPECT_EQ(J["boot"]["controller_hub"]["acpi_before"], Space);
  EXPECT_EQ(J["boot"]["controller_hub"]["acpi_after"], Space);
  EXPECT_EQ(J["boot"]["controller_hub"]["timer_port"], 0x1808);
  EXPECT_NEAR(J["boot"]["time_base"]["frequency_hz"].get<double>(), 2.4e9, 2.4e6)
      << "measured across the timer's wrap from 0xFFFFF0";
  // Read the enable bit, then function 2's base: nothing written.
  const std::vector<json> Pci = TraceLines(Folder / "trace.jsonl", "pci");
  ASSERT_EQ(Pci.size(), 2u);
  json Read = HubAccess(0, 0x44, 1, "read", 0x80);
  Read["time_ns"] = 0;
  EXPECT_EQ(Pci[0], Read);
  EXPECT_EQ(Pci[1]["function"], 2);
  EXPECT_EQ(Pci[1]["offset"], 0x40);
  EXPECT_EQ(Pci[1]["width"], 2);
  EXPECT_EQ(Pci[1]["value"], 0x1801) << "the block's base with its I/O-space bit";
}

TEST(ToolControllerHub, TheDriverSettingUpTheSpaceShowsInTraceAndWaveform) {
  TempFolder Folder;
  const std::string File = Folder.Write("cold.toml", ColdBoot(2400000000ULL));

  ToolRun Run =
      RunTool({"--json", "--trace", Folder / "trace.jsonl", "--vcd", Folder / "wave.vcd", "--platform", File, "boot"});

  ASSERT_EQ(Run.Exit, 0) << Run.Err;
  std::vector<json> Pci = TraceLines(Folder / "trace.jsonl", "pci");
  for (json &Line : Pci) Line.erase("time_ns");
  const std::vector<json> Expected = {
      HubAccess(0, 0x44, 1, "read", 0),
      HubAccess(0, 0x40, 2, "write", 0x500),
      HubAccess(0, 0x44, 1, "read", 0),
      HubAccess(0, 0x44, 1, "write", 0x80),
      HubAccess(2, 0x40, 2, "read", 0x501)};
  EXPECT_EQ(Pci, Expected);
  EXPECT_EQ(Run.Json()["boot"]["pci_accesses"], Expected.size());

  const std::string Vcd = ReadFile(Folder / "wave.vcd");
  EXPECT_NE(Vcd.find("$scope module pci $end"), std::string::npos);
  const size_t Var = Vcd.find(" value $end");
  ASSERT_NE(Var, std::string::npos);
  const std::string Id = Vcd.substr(Vcd.rfind(' ', Var - 1) + 1, Var - Vcd.rfind(' ', Var - 1) - 1);
  EXPECT_NE(Vcd.find("b10100000000 " + Id + "\n"), std::string::npos) << "0x500 written to the ACPI base";
  EXPECT_NE(Vcd.find("b10100000001 " + Id + "\n"), std::string::npos) << "0x501 read from function 2";
}

}  // namespace
}  // namespace tooltest
