// Scheduled faults and scripted BMC answers through the tool, one table per family:
// a fault scheduled after the boot leaves the bring-up alone and hits the request, a
// fault scheduled by command hits only that command, a count-limited fault stops after
// its count. Each row says what the boot sent the BMC, each request's status, what
// reached the BMC after the boot and how often the fault fired.
#include "Support/RowName.h"
#include "ToolRunner.h"

#include <set>

namespace tooltest {
namespace {

using nlohmann::json;

struct ScheduleCase {
  const char *Name;
  std::string Platform;
  const char *Commands;  // exec lines
  std::vector<std::string> BootReceived;  // "INTERFACE NETFN CMD" of each message of the boot
  std::vector<std::string> Statuses;      // each request's status
  std::vector<std::string> Received;      // each message after the boot
  size_t Fired;                           // firings of the scheduled faults
};

std::string Message(const json &E) {
  char Text[48];
  std::snprintf(Text, sizeof(Text), "%s %02X %02X", E["interface"].get<std::string>().c_str(),
                E["netfn"].get<unsigned>(), E["cmd"].get<unsigned>());
  return Text;
}

const std::vector<std::string> kHealthyBoot = {"KCS 06 01", "KCS 0A 49"};

class ToolSchedule : public ::testing::TestWithParam<ScheduleCase> {};

TEST_P(ToolSchedule, HitsOnlyTheScheduledRequests) {
  const ScheduleCase &C = GetParam();
  TempFolder Folder;
  const std::string Platform = Folder.Write("platform.toml", C.Platform);

  ToolRun Run = RunTool({"--json", "--platform", Platform, "exec", "-"}, C.Commands);

  ASSERT_NE(Run.Exit, 2) << Run.Err;
  json J = Run.Json();
  EXPECT_EQ(J["boot"]["entry_status"], "Success");
  std::vector<std::string> Boot, After, Statuses;
  for (const json &E : J["boot"]["bmc_log"]) Boot.push_back(Message(E));
  for (size_t Index = Boot.size(); Index < J["bmc_log"].size(); Index++) After.push_back(Message(J["bmc_log"][Index]));
  for (const json &R : J["requests"]) Statuses.push_back(R["status"]);
  EXPECT_EQ(Boot, C.BootReceived);
  EXPECT_EQ(Statuses, C.Statuses);
  EXPECT_EQ(After, C.Received);
  EXPECT_EQ(J["faults_fired"].size(), C.Fired) << J["faults_fired"].dump();
  // The boot's and each request's share of the firings add up to all of them.
  size_t Shares = J["boot"]["faults_fired"].size();
  for (const json &R : J["requests"]) Shares += R["faults_fired"].size();
  EXPECT_EQ(Shares, C.Fired);
  // Each firing names its fault; one filtered by command names the request it hit.
  for (const json &F : J["faults_fired"]) {
    const std::string Name = F["fault"];
    EXPECT_TRUE(Name.find(".fault[") != std::string::npos || Name.find(".answer[") != std::string::npos) << Name;
    if (C.Platform.find("command = 0x48") != std::string::npos) {
      EXPECT_EQ(F["cmd"], 0x48) << Name;
    }
  }
}

const std::string kKcs = "[[interface]]\ntype = \"kcs\"\n";
const std::string kBt = "[[interface]]\ntype = \"bt\"\n";
const std::string kSmic = "[[interface]]\ntype = \"smic\"\n";
const std::string kSsif = "[[interface]]\ntype = \"ssif\"\n";
const std::string kHeci =
    kKcs + "[handover]\nheci_route = 1\n[build]\nHeciRouteSupport = true\n[protocols]\nheci = \"after-entry\"\n[heci]\n";

std::vector<std::string> Twice(const std::string &M, size_t Count) { return std::vector<std::string>(Count, M); }
std::vector<std::string> On(const std::string &Interface, std::vector<std::string> Messages) {
  for (std::string &M : Messages) M = Interface + " " + M;
  return Messages;
}

INSTANTIATE_TEST_SUITE_P(
    Kcs, ToolSchedule,
    ::testing::Values(
        // Every attempt of the request ends in the error exit: four transfers.
        ScheduleCase{"AfterBoot", kKcs + "[[interface.fault]]\nafter_boot = true\nerror_at_read_byte = 2\n",
                     "raw 06 01\n", kHealthyBoot, {"Aborted"}, Twice("KCS 06 01", 4), 4},
        ScheduleCase{"ByCommand",
                     kKcs + "[[interface.fault]]\nnetfn = \"storage\"\ncommand = 0x48\nerror_at_read_byte = 2\n",
                     "mc info\nsel time get\nmc info\n", kHealthyBoot, {"Success", "Aborted", "Success"},
                     On("KCS", {"06 01", "0A 48", "0A 48", "0A 48", "0A 48", "06 01"}), 4},
        // Two attempts fail, the third succeeds; the next request meets no fault.
        ScheduleCase{"CountLimited", kKcs + "[[interface.fault]]\nafter_boot = true\nerror_at_read_byte = 2\ncount = 2\n",
                     "raw 06 01\nraw 06 01\n", kHealthyBoot, {"Success", "Success"}, Twice("KCS 06 01", 4), 2},
        ScheduleCase{"ReadWithoutObf", kKcs + "[[interface.fault]]\nafter_boot = true\nread_without_obf = true\n",
                     "raw 06 01\n", kHealthyBoot, {"Time out"}, {"KCS 06 01"}, 1}),
    host::NamedRow);

INSTANTIATE_TEST_SUITE_P(
    Bt, ToolSchedule,
    ::testing::Values(
        ScheduleCase{"AfterBoot", kBt + "[[interface.fault]]\nafter_boot = true\nnever_signal_response = true\n",
                     "raw 06 01\n", On("BT", {"06 01", "0A 49"}), {"Time out"}, {"BT 06 01"}, 1},
        ScheduleCase{"ByCommand", kBt + "[[interface.fault]]\nnetfn = 0x0A\ncommand = 0x48\nnever_signal_response = true\n",
                     "mc info\nsel time get\nmc info\n", On("BT", {"06 01", "0A 49"}), {"Success", "Time out", "Success"},
                     On("BT", {"06 01", "0A 48", "06 01"}), 1},
        ScheduleCase{"CountLimited",
                     kBt + "[[interface.fault]]\nafter_boot = true\nnever_signal_response = true\ncount = 1\n",
                     "raw 06 01\nraw 06 01\n", On("BT", {"06 01", "0A 49"}), {"Time out", "Success"},
                     Twice("BT 06 01", 2), 1}),
    host::NamedRow);

INSTANTIATE_TEST_SUITE_P(
    Smic, ToolSchedule,
    ::testing::Values(
        ScheduleCase{"AfterBoot", kSmic + "[[interface.fault]]\nafter_boot = true\nnever_rx_ready = true\n",
                     "raw 06 01\n", On("SMIC", {"06 01", "0A 49"}), {"Time out"}, {"SMIC 06 01"}, 1},
        ScheduleCase{"ByCommand", kSmic + "[[interface.fault]]\nnetfn = \"storage\"\ncommand = 0x48\nnever_rx_ready = true\n",
                     "mc info\nsel time get\nmc info\n", On("SMIC", {"06 01", "0A 49"}),
                     {"Success", "Time out", "Success"}, On("SMIC", {"06 01", "0A 48", "06 01"}), 1},
        ScheduleCase{"CountLimited", kSmic + "[[interface.fault]]\nafter_boot = true\nnever_rx_ready = true\ncount = 1\n",
                     "raw 06 01\nraw 06 01\n", On("SMIC", {"06 01", "0A 49"}), {"Time out", "Success"},
                     Twice("SMIC 06 01", 2), 1}),
    host::NamedRow);

INSTANTIATE_TEST_SUITE_P(
    Ssif, ToolSchedule,
    ::testing::Values(
        // A PEC error on every read of the request: the driver gives up on it.
        ScheduleCase{"AfterBoot", kSsif + "[[interface.fault]]\nafter_boot = true\ncorrupt_pec = true\n", "raw 06 01\n",
                     On("SSIF", {"06 01", "0A 49"}), {"Time out"}, {"SSIF 06 01"}, 1},
        ScheduleCase{"ByCommand", kSsif + "[[interface.fault]]\nnetfn = \"storage\"\ncommand = 0x48\ncorrupt_pec = true\n",
                     "mc info\nsel time get\nmc info\n", On("SSIF", {"06 01", "0A 49"}),
                     {"Success", "Time out", "Success"}, On("SSIF", {"06 01", "0A 48", "06 01"}), 1},
        ScheduleCase{"CountLimited", kSsif + "[[interface.fault]]\nafter_boot = true\ncorrupt_pec = true\ncount = 1\n",
                     "raw 06 01\nraw 06 01\n", On("SSIF", {"06 01", "0A 49"}), {"Time out", "Success"},
                     Twice("SSIF 06 01", 2), 1},
        // Short start blocks only after the boot: the bring-up reads whole ones.
        ScheduleCase{"ShortStartAfterBoot",
                     kSsif + "[[interface.fault]]\nafter_boot = true\nshort_start_blocks = 1\nshort_start_length = 0\n",
                     "raw 06 01\n", On("SSIF", {"06 01", "0A 49"}), {"Success"}, {"SSIF 06 01"}, 1}),
    host::NamedRow);

// The SMBus controller's rules count SMBus transactions (skip, period, count); the
// schedule adds when they may fire. Each hit is a firing, with or without a schedule.
INSTANTIATE_TEST_SUITE_P(
    Smbus, ToolSchedule,
    ::testing::Values(
        ScheduleCase{"AfterBoot", kSsif + "[[smbus.fault]]\nkind = \"nack\"\nafter_boot = true\n", "raw 06 01\n",
                     On("SSIF", {"06 01", "0A 49"}), {"Device Error"}, {}, 4},
        // One NACK: the driver writes the request again.
        ScheduleCase{"CountLimited", kSsif + "[[smbus.fault]]\nkind = \"nack\"\nafter_boot = true\ncount = 1\n",
                     "raw 06 01\nraw 06 01\n", On("SSIF", {"06 01", "0A 49"}), {"Success", "Success"},
                     Twice("SSIF 06 01", 2), 1},
        // A time-out in the first 50 us: the bring-up's first write, which the driver repeats.
        ScheduleCase{"InsideAWindow", kSsif + "[[smbus.fault]]\nkind = \"timeout\"\nuntil_us = 50\n", "raw 06 01\n",
                     On("SSIF", {"06 01", "0A 49"}), {"Success"}, {"SSIF 06 01"}, 1},
        // The boot's second and fourth transactions are NACKed and written again.
        ScheduleCase{"SkipPeriodAndCountWithoutASchedule",
                     kSsif + "[[smbus.fault]]\nkind = \"nack\"\nskip = 1\nperiod = 2\ncount = 2\n", "raw 06 01\n",
                     On("SSIF", {"06 01", "0A 49"}), {"Success"}, {"SSIF 06 01"}, 2}),
    host::NamedRow);

INSTANTIATE_TEST_SUITE_P(
    Heci, ToolSchedule,
    ::testing::Values(
        // The failing route never reaches the BMC; slot 0 still does.
        ScheduleCase{"AfterBoot", kHeci + "[[heci.fault]]\nafter_boot = true\nstatus = \"device-error\"\n",
                     "heci 06 01\nraw 06 01\n", kHealthyBoot, {"Device Error", "Success"}, {"KCS 06 01"}, 1},
        ScheduleCase{"ByCommand", kHeci + "[[heci.fault]]\nnetfn = \"storage\"\ncommand = 0x48\nreported_length = 2\n",
                     "heci 06 01\nheci 0a 48\n", kHealthyBoot, {"Success", "Device Error"},
                     On("HECI", {"06 01", "0A 48"}), 1},
        ScheduleCase{"CountLimited", kHeci + "[[heci.fault]]\nstatus = \"timeout\"\ncount = 1\n", "heci 06 01\nheci 06 01\n",
                     kHealthyBoot, {"Time out", "Success"}, {"HECI 06 01"}, 1}),
    host::NamedRow);

INSTANTIATE_TEST_SUITE_P(
    Bmc, ToolSchedule,
    ::testing::Values(
        ScheduleCase{"AfterBoot", "[[bmc]]\n[[bmc.fault]]\nafter_boot = true\ncompletion_code = 0xC3\n", "raw 06 01\n",
                     kHealthyBoot, {"Load Error"}, {"KCS 06 01"}, 1},
        // Get SEL Time is never answered after a good bring-up.
        ScheduleCase{"SilentByCommand",
                     "[[bmc]]\n[[bmc.answer]]\nnetfn = \"storage\"\ncommand = 0x48\nsilent = true\nafter_boot = true\n",
                     "sel time get\nmc info\n", kHealthyBoot, {"Aborted", "Success"},
                     On("KCS", {"0A 48", "0A 48", "0A 48", "0A 48", "06 01"}), 4},
        // The first two Get Device ID answers are C0h, then the BMC is fine: the
        // bring-up asks three times (waiting seconds between: the clock warps).
        ScheduleCase{"CountLimited",
                     "[time_base]\nwarp = true\n[[bmc]]\n[[bmc.answer]]\nnetfn = \"app\"\ncommand = 1\n"
                     "completion_code = 0xC0\ncount = 2\n",
                     "raw 06 01\n", {"KCS 06 01", "KCS 06 01", "KCS 06 01", "KCS 0A 49"}, {"Success"}, {"KCS 06 01"}, 2},
        ScheduleCase{"AnsweredOnceThenSilent", "[[bmc]]\n[[bmc.answer]]\nnetfn = \"oem\"\ncommand = 1\nanswers = 1\n",
                     "raw 2e 01\nraw 2e 01\n", kHealthyBoot, {"Success", "Aborted"}, Twice("KCS 2E 01", 5), 5},
        ScheduleCase{"InsideAWindow",
                     "[[bmc]]\n[[bmc.fault]]\nnetfn = \"app\"\ncommand = 1\nfrom_us = 100\nuntil_us = 200\nsilent = true\n",
                     "raw 06 01\n", kHealthyBoot, {"Success"}, {"KCS 06 01"}, 0}),
    host::NamedRow);

// The RTC carries no requests: its schedules are times and counts of register reads.
// A stuck update-in-progress flag inside the boot makes the SEL clock come from the
// build's default time.
TEST(ToolSchedule, RtcFaultsByWindowAndCount) {
  struct Row {
    const char *Keys;
    bool DefaultTime;
    size_t Fired;
  };
  const Row Rows[] = {{"until_us = 1000000", true, 10}, {"count = 2", false, 2}, {"from_us = 1000000", false, 0}};
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Keys);
    TempFolder Folder;
    const std::string Platform = Folder.Write(
        "platform.toml", std::string("[rtc]\n[[rtc.fault]]\nstuck_update_in_progress = true\n") + R.Keys + "\n");
    ToolRun Run = RunTool({"--json", "--platform", Platform, "boot"});
    ASSERT_EQ(Run.Exit, 0) << Run.Err;
    json J = Run.Json();
    EXPECT_EQ(J["boot"]["clocks"]["sel_after"]["text"] == "2021-01-01 00:00:00", R.DefaultTime);
    EXPECT_EQ(J["faults_fired"].size(), R.Fired);
    for (const json &F : J["faults_fired"]) EXPECT_EQ(F["fault"], "rtc.fault[0]");
  }
}

// The model faults that take time: each row's fault, scheduled after the boot, delays
// the message of the given position in the BMC log by about that much against the
// same platform without the fault, and leaves the earlier ones where they were.
TEST(ToolSchedule, ModelFaultsThatTakeTime) {
  std::string Oem80 = "[[bmc]]\n[[bmc.answer]]\nnetfn = \"oem\"\ncommand = 1\ndata = [7";
  for (int Index = 1; Index < 80; Index++) Oem80 += ",7";
  Oem80 += "]\n";
  struct Row {
    const char *Shows;
    std::string Base;   // the platform without the fault
    std::string Fault;  // the keys added to it (a table, or keys of its last table)
    const char *Commands;
    size_t Message;     // the first message it delays
    uint64_t DelayNs;   // by about this much (within 2 %)
  };
  const Row Rows[] = {
      {"two KCS IBF holds in one write", kKcs,
       "[[interface.fault]]\nafter_boot = true\n"
       "ibf_hold = [{at_write_byte = 1, for_us = 3000}, {at_write_byte = 3, for_us = 2000}]\n",
       "raw 06 01\n", 2, 5000000},
      // Three bytes of the error exit, each held 10 ms; the retry comes after them.
      // against the same error exit without the hold.
      {"IBF held in the KCS error exit",
       kKcs + "[[interface.fault]]\nafter_boot = true\ncount = 1\nerror_at_read_byte = 2\n",
       "error_exit_ibf_hold_us = 10000\n", "raw 06 01\n", 3, 30000000},
      {"B2H_ATN 3 s after the request", kBt,
       "[[interface.fault]]\nafter_boot = true\ncount = 1\nb2h_atn_after_ms = 3000\n", "raw 06 01\nraw 06 01\n", 3,
       3000000000ULL},
      // Each OEM request meets one empty middle block and reads it again.
      {"SSIF empty middle block for one command", kSsif + Oem80,
       "[[interface.fault]]\nnetfn = \"oem\"\ncommand = 1\nempty_middle_blocks = 1\n", "raw 2e 01\nraw 2e 01\n", 3,
       100000},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Shows);
    TempFolder Folder;
    auto Times = [&](const std::string &Text) {
      ToolRun Run = RunTool({"--json", "--platform", Folder.Write("p.toml", Text), "exec", "-"}, R.Commands);
      std::vector<uint64_t> T;
      if (Run.Exit == 2) {
        ADD_FAILURE() << Run.Err;
        return T;
      }
      const json J = Run.Json();
      for (const json &E : J["bmc_log"]) T.push_back(E["time_ns"]);
      return T;
    };
    std::vector<uint64_t> Base = Times(R.Base), Faulty = Times(R.Base + R.Fault);
    ASSERT_EQ(Base.size(), Faulty.size());
    ASSERT_GT(Base.size(), R.Message);
    for (size_t Index = 0; Index < R.Message; Index++) EXPECT_EQ(Faulty[Index], Base[Index]) << Index;
    const double Delay = (double)(Faulty[R.Message] - Base[R.Message]);
    EXPECT_NEAR(Delay, (double)R.DelayNs, 0.02 * (double)R.DelayNs);
  }
}

// The example of the documentation does what its comments say.
TEST(ToolSchedule, ExampleAfterTheBoot) {
  ToolRun Run = RunTool({"--json", "--platform", Example("after-the-boot.toml"), "exec", "-"},
                        "sel time get\nmc info\nraw 2e 01\n");
  ASSERT_EQ(Run.Exit, 1) << Run.Err;
  json J = Run.Json();
  EXPECT_EQ(J["boot"]["entry_status"], "Success");
  EXPECT_EQ(J["boot"]["clocks"]["sel_after"]["text"], "2021-01-01 00:00:00");
  std::vector<std::string> Statuses;
  for (const json &R : J["requests"]) Statuses.push_back(R["status"]);
  EXPECT_EQ(Statuses, (std::vector<std::string>{"Aborted", "Success", "No mapping"}));
  std::set<std::string> Fired;
  for (const json &F : J["faults_fired"]) Fired.insert(F["fault"]);
  EXPECT_EQ(Fired, (std::set<std::string>{"bmc[0].answer[0]", "bmc[0].answer[1]", "interface[0].fault[0]",
                                          "rtc.fault[0]"}));
  // The summary shows each request's firings under it.
  ToolRun Text = RunTool({"-q", "--platform", Example("after-the-boot.toml"), "raw", "2e", "01"});
  EXPECT_NE(Text.Out.find("\nFaults fired        "), std::string::npos) << Text.Out;
  EXPECT_NE(Text.Out.find("  bmc[0].answer[1] on NetFn 2E cmd 01 (match 1)\n"), std::string::npos) << Text.Out;
}

}  // namespace
}  // namespace tooltest
