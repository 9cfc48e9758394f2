// Raw CMOS bytes and an update-in-progress bit held for a given time, through the tool:
// the driver meets exactly the bytes the file gives (invalid BCD, register B and D
// values), waits out a short update and gives up on a long one within
// its bound, and the state folder keeps the bytes as they were.
#include "ToolRunner.h"

namespace tooltest {
namespace {

using nlohmann::json;

std::string CmosByte(int Index, int Value) {
  return "[[rtc.cmos]]\nindex = " + std::to_string(Index) + "\nvalue = " + std::to_string(Value) + "\n";
}

bool HasLine(const json &Document, const std::string &Text) {
  for (const json &Line : Document["debug_lines"]) {
    if (Line["text"] == Text) return true;
  }
  return false;
}

struct CmosCase {
  const char *Name;
  std::string Settings;  // the [settings] table's keys
  std::string Text;      // after "[rtc]\ntime = 2026-12-22T10:30:15\n"
  const char *Line;      // a debug line that must be there ("" for none)
  const char *RtcAfter;  // the RTC after the boot as text, "" when it does not decode
  const char *SelAfter;  // the SEL clock after the boot
  uint64_t MinimumNs;    // the boot's virtual time at least
  uint64_t MaximumNs;    // and at most
};

class ToolRawCmos : public ::testing::TestWithParam<CmosCase> {};

TEST_P(ToolRawCmos, TheDriverMeetsTheBytesAsGiven) {
  const CmosCase &C = GetParam();
  TempFolder Folder;
  const std::string File = Folder.Write(
      "cmos.toml", "[settings]\n" + C.Settings +
                       "[[bmc]]\nsel_time = 2031-03-04T05:06:07\n[rtc]\ntime = 2026-12-22T10:30:15\n" + C.Text);

  ToolRun Run = RunTool({"--json", "--platform", File, "boot"});

  ASSERT_EQ(Run.Exit, 0) << Run.Err;
  const json J = Run.Json();
  const json &Clocks = J["boot"]["clocks"];
  if (std::string(C.RtcAfter).empty()) {
    EXPECT_TRUE(Clocks["rtc_after"].is_null()) << Clocks;
  } else {
    EXPECT_EQ(Clocks["rtc_after"]["text"], C.RtcAfter);
  }
  EXPECT_EQ(Clocks["sel_after"]["text"].get<std::string>().substr(0, 16), std::string(C.SelAfter).substr(0, 16));
  if (C.Line[0] != '\0') {
    EXPECT_TRUE(HasLine(J, C.Line)) << C.Line;
  }
  EXPECT_GE(J["boot"]["virtual_time_ns"].get<uint64_t>(), C.MinimumNs);
  EXPECT_LE(J["boot"]["virtual_time_ns"].get<uint64_t>(), C.MaximumNs);
}

constexpr uint64_t kMs = 1000000;
const std::string kRtcFromSel = "PcdSelTimeSyncMode = 2\n";

INSTANTIATE_TEST_SUITE_P(
    Cases, ToolRawCmos,
    ::testing::Values(
        CmosCase{"InvalidBcdSecondsLoadTheDefaultTime", "", CmosByte(0x00, 0x5A),
                 "[IpmiSyncSelTimeLib] CMOS time is invalid, load default time", "", "2021-01-01 00:00:00", 0, 5 * kMs},
        CmosCase{"Month13", "", CmosByte(0x08, 0x13), "[IpmiSyncSelTimeLib] CMOS time is invalid, load default time",
                 "", "2021-01-01 00:00:00", 0, 5 * kMs},
        CmosCase{"RegisterBSaysBinaryOverBcdBytes", "", CmosByte(0x0B, 0x06),
                 "[IpmiSyncSelTimeLib] CMOS time is invalid, load default time", "", "2021-01-01 00:00:00", 0, 5 * kMs},
        CmosCase{"ShortUpdateIsWaitedOut", kRtcFromSel, "update_in_progress_ms = 30\n", "", "2031-03-04 05:06:07",
                 "2031-03-04 05:06:07", 30 * kMs, 35 * kMs},
        CmosCase{"LongUpdateEndsTheWaitAtItsBound", kRtcFromSel, "update_in_progress_ms = 300\n", "",
                 "2026-12-22 10:30:15", "2031-03-04 05:06:07", 100 * kMs, 110 * kMs},
        CmosCase{"RegisterDWithoutValidRamAndTime", kRtcFromSel, CmosByte(0x0D, 0x00), "", "2026-12-22 10:30:15",
                 "2031-03-04 05:06:07", 0, 5 * kMs}),
    [](const ::testing::TestParamInfo<CmosCase> &Info) { return Info.param.Name; });

TEST(ToolRawCmos, TheStateFolderKeepsExactlyTheBytesItWasGiven) {
  TempFolder Folder;
  const std::string State = Folder / "state";
  // Seconds in invalid BCD (the time no longer decodes, so nothing ticks it on) and
  // two RAM bytes.
  const std::string Raw =
      Folder.Write("raw.toml", "[rtc]\n" + CmosByte(0x00, 0x5A) + CmosByte(0x40, 0xA5) + CmosByte(0x7F, 0x3C));
  const std::string Plain = Folder.Write("plain.toml", "");

  ASSERT_EQ(RunTool({"-q", "--state", State, "--platform", Raw, "boot"}).Exit, 0);
  const json First = json::parse(ReadFile(State + "/machine.json"))["cmos"];
  ASSERT_EQ(RunTool({"-q", "--state", State, "--platform", Plain, "boot"}).Exit, 0);
  const json Second = json::parse(ReadFile(State + "/machine.json"))["cmos"];

  EXPECT_EQ(First[0x00], 0x5A);
  EXPECT_EQ(First[0x40], 0xA5);
  EXPECT_EQ(First[0x7F], 0x3C);
  EXPECT_EQ(Second, First) << "loaded and written again as it was";
}

}  // namespace
}  // namespace tooltest
