// Every argument of the protocol and what the tool shows of the driver's answers: the
// capacity passed in and the count that came back on every transport, ErrorStatus,
// scripted over-long and mis-addressed answers, the getter slots, and what reached the
// BMC.
#include "Support/RowName.h"
#include "ToolRunner.h"

#include <set>

namespace tooltest {
namespace {

using nlohmann::json;

const std::string kHeciRoute =
    "[handover]\nheci_route = 1\n[build]\nHeciRouteSupport = true\n[protocols]\nheci = \"after-entry\"\n[heci]\n";

std::string Zeros(size_t Count) {
  std::string Text;
  for (size_t Index = 0; Index < Count; Index++) Text += Index == 0 ? "7" : ",7";
  return Text;
}

// One transport with the HECI route beside it, and two scripted OEM answers: 300 data
// bytes for command 01h, and an answer under NetFn 30h for command 02h.
std::string TransportPlatform(const std::string &Type) {
  return "[[interface]]\ntype = \"" + Type + "\"\n" + kHeciRoute +
         "[[bmc]]\n"
         "[[bmc.answer]]\nnetfn = \"oem\"\ncommand = 1\ndata = [" + Zeros(300) + "]\n"
         "[[bmc.answer]]\nnetfn = \"oem\"\ncommand = 2\nresponse_netfn = 0x30\ndata = [1, 2]\n";
}

json RunExec(const std::string &Platform, const std::string &Commands) {
  TempFolder Folder;
  const std::string File = Folder.Write("platform.toml", Platform);
  ToolRun Run = RunTool({"--json", "--platform", File, "exec", "-"}, Commands);
  EXPECT_NE(Run.Exit, 2) << Run.Err;
  return Run.Exit == 2 ? json() : Run.Json();
}

struct TransportCase {
  const char *Name;
  const char *Type;
  const char *OverLongStatus;  // 300 data bytes scripted
  unsigned OverLongCount;
};

class ToolTransportArguments : public ::testing::TestWithParam<TransportCase> {};

TEST_P(ToolTransportArguments, CapacityOverLongAnswerAndHeaderOverride) {
  const TransportCase &C = GetParam();
  json J = RunExec(TransportPlatform(C.Type),
                   "raw 2e 01\nraw 2e 02\n"
                   "raw 06 01 --capacity 0\nraw 06 01 --capacity 1\nraw 06 01 --capacity 2\nraw 06 01 --capacity 254\n"
                   "heci 06 01 --capacity 0\nheci 06 01 --capacity 1\nheci 06 01 --capacity 2\n"
                   "heci 06 01 --capacity 254\n");
  ASSERT_EQ(J["requests"].size(), 10u);
  const json &R = J["requests"];
  // Over-long: the transport's own rule; never a byte past the caller's 255.
  EXPECT_EQ(R[0]["status"], C.OverLongStatus);
  EXPECT_EQ(R[0]["response_size"], C.OverLongCount);
  EXPECT_EQ(R[0]["capacity"], 255);
  // The transport checks the NetFn: an answer under another one is not this request's.
  EXPECT_EQ(R[1]["status"], "No mapping");
  // Slot 0 and slot 10 alike: a body of 16 bytes needs a capacity of 16; the count
  // that came back says so on failure too.
  for (size_t Index = 2; Index < 10; Index++) {
    SCOPED_TRACE(R[Index]["command"].get<std::string>());
    const bool Fits = Index == 5 || Index == 9;
    EXPECT_EQ(R[Index]["status"], Fits ? "Success" : "Buffer Too Small");
    EXPECT_EQ(R[Index]["response_size"], 16);
    EXPECT_EQ(R[Index]["data"].size(), Fits ? 15u : 0u);
  }
  for (const json &Result : R) {
    EXPECT_EQ(Result["written_past_capacity"], 0) << Result["command"];
  }
}

INSTANTIATE_TEST_SUITE_P(
    Transports, ToolTransportArguments,
    ::testing::Values(
        // KCS keeps the first 255 body bytes; BT's buffer carries 252 of them.
        TransportCase{"Kcs", "kcs", "Success", 255}, TransportCase{"Bt", "bt", "Success", 252},
        TransportCase{"Smic", "smic", "Buffer Too Small", 255}, TransportCase{"Ssif", "ssif", "Buffer Too Small", 255}),
    host::NamedRow);

// The HECI route carries the scripted answers as the management engine passes them on:
// its 8-bit reply length cuts the long one, and it does not compare the NetFn.
TEST(ToolProtocolArguments, HeciRouteTakesTheScriptedAnswersAsItsProtocolPassesThem) {
  json J = RunExec(TransportPlatform("kcs"), "heci 2e 01\nheci 2e 02\n");
  ASSERT_EQ(J["requests"].size(), 2u);
  EXPECT_EQ(J["requests"][0]["status"], "Success");
  EXPECT_EQ(J["requests"][0]["response_size"], 253);
  EXPECT_EQ(J["requests"][1]["status"], "Success");
  EXPECT_EQ(J["requests"][1]["data"], json({1, 2}));
}

// ErrorStatus: KCS and SMIC write their error codes with the valid bit; BT leaves the
// caller's preset alone.
TEST(ToolProtocolArguments, ErrorStatusShowsTheTransportsErrorCodes) {
  struct Row {
    const char *Platform;
    const char *Status;
    unsigned ErrorStatus;
  };
  const Row Rows[] = {
      {"[[interface]]\ntype = \"kcs\"\n[[interface.fault]]\nafter_boot = true\nerror_at_read_byte = 2\nerror_code = 6\n",
       "Aborted", 0x8006},
      {"[[interface]]\ntype = \"smic\"\n[[interface.fault]]\nafter_boot = true\n"
       "error_at = {in_read_phase = true, byte_index = 1, error_code = 4}\n",
       "Invalid Parameter", 0x8004},
      {"[[interface]]\ntype = \"bt\"\n", "Success", 0x1234},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Platform);
    json J = RunExec(R.Platform, "raw 06 01 --error-status 0x1234\n");
    ASSERT_EQ(J["requests"].size(), 1u);
    EXPECT_EQ(J["requests"][0]["status"], R.Status);
    EXPECT_EQ(J["requests"][0]["error_status_preset"], 0x1234);
    EXPECT_EQ(J["requests"][0]["error_status"], R.ErrorStatus);
  }
}

// The default boot sends exactly Get Device ID, then Set SEL Time with the RTC's
// seconds, least significant byte first.
TEST(ToolProtocolArguments, BmcLogOfTheDefaultBoot) {
  json J = RunExec("[rtc]\ntime = \"2024-05-06 07:08:09\"\n", "boot\n");
  const uint32_t Seconds = 1714979289;
  ASSERT_EQ(J["bmc_log"].size(), 2u);
  EXPECT_EQ(J["bmc_log"], J["boot"]["bmc_log"]);
  const json &First = J["bmc_log"][0], &Second = J["bmc_log"][1];
  EXPECT_EQ(First["bmc"], 0);
  EXPECT_EQ(First["interface"], "KCS");
  EXPECT_EQ(First["netfn"], 0x06);
  EXPECT_EQ(First["cmd"], 0x01);
  EXPECT_EQ(First["data"], json::array());
  EXPECT_EQ(Second["netfn"], 0x0A);
  EXPECT_EQ(Second["cmd"], 0x49);
  EXPECT_EQ(Second["data"], json({Seconds & 0xFF, (Seconds >> 8) & 0xFF, (Seconds >> 16) & 0xFF, Seconds >> 24}));
  EXPECT_LT(First["time_ns"].get<uint64_t>(), Second["time_ns"].get<uint64_t>());
  EXPECT_LE(Second["time_ns"].get<uint64_t>(), J["boot"]["virtual_time_ns"].get<uint64_t>());
}

// A bridged request: Send Message, then Get Message; with a message already waiting
// (SMS attention up), Clear Message Flags first. A BMC that accepts Send Message but
// never queues the answer leaves the driver waiting for it in vain.
TEST(ToolProtocolArguments, BridgedRequestsInTheBmcLog) {
  const std::string Controller = "[[bmc]]\n[[bmc.controller]]\naddress = 0x72\n";
  struct Row {
    std::string Platform;
    const char *Status;
    std::vector<unsigned> Commands;
  };
  const Row Rows[] = {
      {Controller, "Success", {0x34, 0x33}},
      {Controller + "[[bmc.message]]\ndata = [0, 0x1C, 0x00, 0x20, 0x00, 0x01, 0x00, 0xDF]\n", "Success",
       {0x30, 0x34, 0x33}},
      {"[[bmc]]\nsend_message_queues_nothing = true\n[[bmc.controller]]\naddress = 0x72\n", "Time out", {0x34}},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Platform);
    json J = RunExec(R.Platform, "bridge 0 0x72 06 01\n");
    ASSERT_EQ(J["requests"].size(), 1u);
    EXPECT_EQ(J["requests"][0]["status"], R.Status);
    std::vector<unsigned> Seen;
    for (const json &E : J["requests"][0]["bmc_log"]) {
      EXPECT_EQ(E["netfn"], 0x06);
      Seen.push_back(E["cmd"]);
    }
    EXPECT_EQ(Seen, R.Commands);
  }
}

// protocol: every getter slot on the default boot, and the name getters' size rule.
TEST(ToolProtocolArguments, ProtocolAnswersEverySlot) {
  json J = RunExec("", "protocol\nprotocol --name-size 3\nprotocol --name-size 4\n");
  ASSERT_EQ(J["requests"].size(), 3u);
  const json &P = J["requests"][0]["protocol"];
  EXPECT_EQ(P["type"], 1);
  EXPECT_EQ(P["name"]["status"], "Success");
  EXPECT_EQ(P["name"]["name"], "KCS");
  EXPECT_EQ(P["base"], 0xCA2);
  EXPECT_EQ(P["attribute"], 0);
  EXPECT_EQ(P["ipmi_version"], 0x20);
  EXPECT_EQ(P["bmc_info"], json({{"valid", 1},
                                 {"firmware_major", 2},
                                 {"firmware_minor", 0x10},
                                 {"aux_firmware_revision", {0, 0, 0, 0}}}));
  EXPECT_EQ(P["offset"], 1);
  EXPECT_EQ(P["identified"], 1);
  EXPECT_EQ(P["hand_off_value"], 0);
  EXPECT_EQ(P["heci_route"], 0);
  EXPECT_EQ(P["hand_off_block"], json({{"value32", 0}, {"value16", 0}, {"value8", 0}}));
  EXPECT_EQ(P["smbus_protocol_bound"], false);
  EXPECT_EQ(J["boot"]["protocol"], P) << "the boot facts carry the same answers";
  // "KCS" and its terminator need four characters; three is too small and leaves the
  // caller's buffer as it was.
  const json &Small = J["requests"][1]["protocol"]["name"];
  EXPECT_EQ(Small["status"], "Invalid Parameter");
  EXPECT_EQ(Small["buffer_unchanged"], true);
  EXPECT_EQ(J["requests"][2]["protocol"]["name"]["name"], "KCS");
}

// The other observables of a boot: the POST record flag and maps, the TSC table as
// published, the ready marker's handle, the status codes with their debug levels.
TEST(ToolProtocolArguments, BootObservables) {
  json J = RunExec("[time_base]\ntsc_hz = 3000000000\n", "boot\n");
  const json &B = J["boot"];
  EXPECT_EQ(B["tsc_frequency_table"], 3000000000ULL);
  EXPECT_EQ(B["post_errors"]["record_updated"], false);
  EXPECT_EQ(B["post_errors"]["dimm_disable_maps"], json::array({0, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(B["post_errors"]["dimm_init_fail_maps"].size(), 8u);
  EXPECT_EQ(B["post_errors"]["dimm_config_problem_maps"].size(), 8u);
  EXPECT_TRUE(B["heci"]["ready_marker_handle"].is_null()) << "no marker without the HECI route";
  // The debug lines arrived as status codes of the debug type, each with its level;
  // other codes carry none.
  std::set<unsigned> CodeLevels, LineLevels;
  for (const json &S : J["status_codes"]) {
    EXPECT_EQ(S["debug_level"].is_null(), S["type_class"] != 3) << S.dump();
    if (!S["debug_level"].is_null()) CodeLevels.insert(S["debug_level"].get<unsigned>());
  }
  for (const json &L : J["debug_lines"]) LineLevels.insert(L["level"].get<unsigned>());
  EXPECT_FALSE(CodeLevels.empty());
  EXPECT_EQ(CodeLevels, LineLevels);

  // Without a table at load: the one the boot published after calibrating against the
  // PM timer, the frequency its time base settled on.
  json Calibrated = RunExec("[time_base]\ntsc_hz = 3000000000\nfrequency_table = false\n", "boot\n");
  const json &Table = Calibrated["boot"]["tsc_frequency_table"];
  ASSERT_TRUE(Table.is_number());
  EXPECT_NEAR(Table.get<double>(), 3e9, 3e7);
  EXPECT_EQ(Table, Calibrated["boot"]["time_base"]["frequency_hz"]);
  json Heci = RunExec("[[interface]]\ntype = \"kcs\"\n" + kHeciRoute, "boot\n");
  EXPECT_EQ(Heci["boot"]["heci"]["ready_marker_handle"], "the protocol's handle");
}

}  // namespace
}  // namespace tooltest
