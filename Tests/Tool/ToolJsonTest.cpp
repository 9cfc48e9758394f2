// The --json document field by field, for a healthy boot, a dead candidate with a
// backup, a BMC that never becomes ready and an SSIF BMC; the counts it reports agree
// with the --trace of the same run.
#include "ToolRunner.h"

namespace tooltest {
namespace {

using nlohmann::json;

// Counts the records of one kind in a --trace file. Each line is parsed as a JSON value of its
// own, so a blank or cut-off line makes parse throw and fails the calling test. A record without a
// "kind" compares as null and adds nothing.
size_t TraceLines(const std::string &Path, const std::string &Kind) {
  std::istringstream In(ReadFile(Path));
  std::string Line;
  size_t Count = 0;
  while (std::getline(In, Line)) {
    Count += json::parse(Line)["kind"] == Kind ? 1 : 0;
  }
  return Count;
}

TEST(ToolJson, HealthyKcsBootFieldByField) {
  TempFolder Folder;
  ToolRun Run = RunTool({"--json", "--trace", Folder / "trace.jsonl", "boot"});

  ASSERT_EQ(Run.Exit, 0) << Run.Err;
  json J = Run.Json();
  EXPECT_EQ(J["tool"], "ipmi-smm");
  EXPECT_EQ(J["command"], json({"boot"}));
  EXPECT_EQ(J["exit_code"], 0);
  EXPECT_EQ(J["requests"], json::array());
  const json &B = J["boot"];
  EXPECT_EQ(B["platform"], "(embedded default)");
  EXPECT_EQ(B["entry_status"], "Success");
  EXPECT_EQ(B["entry_status_value"], "0x0");
  EXPECT_EQ(B["loader_steps"], json({"DebugReportConstructor", "TscTimerLibConstructor", "DxeVariableLibConstructor",
                                     "IpmiInterfaceSmmEntryPoint"}));
  EXPECT_EQ(B["unloaded"], false);
  EXPECT_EQ(B["protocol_published"], true);
  // A braced list whose elements are all pairs starting with a string becomes a JSON object, while
  // the plain list of strings above becomes an array. The whole object is compared, so a key added
  // to the interface report has to be added here too.
  EXPECT_EQ(B["interface"], json({{"type", "KCS"}, {"type_code", 1}, {"name", "KCS"}, {"base", 0xCA2}, {"offset", 1},
                                  {"attribute", 0}}));
  EXPECT_EQ(B["bmc"]["identified"], true);
  EXPECT_EQ(B["bmc"]["ipmi_version"], "2.0");
  EXPECT_EQ(B["bmc"]["firmware_revision"], "2.10");
  EXPECT_EQ(B["bmc"]["aux_firmware_revision"], json({0, 0, 0, 0}));
  EXPECT_EQ(B["reached"], "detected");
  // The size is asserted before indexing because B is const, and operator[] on a const array does
  // not check for the end.
  ASSERT_EQ(B["tries"].size(), 1u);
  EXPECT_EQ(B["tries"][0]["base"], 0xCA2);
  EXPECT_EQ(B["tries"][0]["result"], "Success");
  ASSERT_EQ(B["candidates"].size(), 1u);
  EXPECT_EQ(B["candidates"][0]["smm_role"], "candidate");
  EXPECT_EQ(B["candidates"][0]["status_before"], "not tried");
  EXPECT_EQ(B["candidates"][0]["status_after"], "usable");
  // Header (reserved, count 1, no PEI/DXE/SMM choice), then the one entry.
  const json Before = {0x00, 0x01, 0xFF, 0xFF, 0xFF, 0x01, 0x00, 0xA2, 0x0C, 0x01, 0x00, 0x00, 0x00, 0x01,
                       0x00, 0x00, 0x00, 0x00};
  // A deep copy, so the two edits leave Before as it was. The header takes 5 bytes and the status
  // is the twelfth byte of an entry: 5 + 11 = 16.
  json After = Before;
  After[4] = 0;   // SmmInterface: entry 0
  After[16] = 1;  // its InterfaceStatus: usable
  EXPECT_EQ(B["variable"]["before"]["bytes"], Before);
  EXPECT_EQ(B["variable"]["after"]["bytes"], After);
  // Offsets of the differing bytes, the same two that were edited in After. A pair that starts
  // with a number stays an array.
  EXPECT_EQ(B["variable"]["changed"], json({4, 16}));
  EXPECT_EQ(B["handover_bmc_status"], "0 (not set)");
  EXPECT_EQ(B["post_errors"]["new"], json::array());
  EXPECT_EQ(B["post_errors"]["map_after"], 0);
  EXPECT_EQ(B["clocks"]["sync_mode"], 1);
  EXPECT_EQ(B["clocks"]["direction"], "SEL clock set from the RTC");
  // The SEL clock was set from the RTC during the boot.
  uint32_t Rtc = B["clocks"]["rtc_after"]["seconds"], Sel = B["clocks"]["sel_after"]["seconds"];
  // The subtraction is unsigned: a SEL clock equal to the RTC or one second behind gives 0 or 1,
  // while one a second ahead wraps to 4294967295 and fails.
  EXPECT_LE(Rtc - Sel, 1u);
  EXPECT_EQ(B["clocks"]["sel_before"]["seconds"], 0);
  EXPECT_EQ(B["heci"], json({{"build_support", false},
                             {"requested", false},
                             {"route_bound", false},
                             {"ready_marker", false},
                             {"ready_marker_handle", nullptr}}));
  EXPECT_GT(B["virtual_time_ns"].get<uint64_t>(), 0u);
  // The boot command sends no request of its own, so the port records in the trace belong to the
  // boot and the two counts must be equal.
  EXPECT_EQ(B["port_accesses"].get<size_t>(), TraceLines(Folder / "trace.jsonl", "port"));
  EXPECT_EQ(B["smbus_transactions"], 0);
  // The debug lines carry their virtual time and level.
  ASSERT_FALSE(J["debug_lines"].empty());
  EXPECT_EQ(J["debug_lines"].back()["text"], "[IpmiInterfaceSmm] InitialIpmiInterfaceContent Success");
  EXPECT_EQ(J["debug_lines"].back()["level"], 0x40);
}

TEST(ToolJson, DeadCandidateThenTheBackup) {
  ToolRun Run = RunTool({"--json", "--platform", Example("dead-candidate-with-backup.toml"), "boot"});

  ASSERT_EQ(Run.Exit, 0) << Run.Err;
  const json B = Run.Json()["boot"];
  EXPECT_EQ(B["interface"]["type"], "BT");
  EXPECT_EQ(B["interface"]["base"], 0xE4);
  ASSERT_EQ(B["tries"].size(), 2u);
  EXPECT_EQ(B["tries"][0]["type"], "KCS");
  EXPECT_EQ(B["tries"][0]["result"], "Not Ready");
  EXPECT_EQ(B["tries"][1]["type"], "BT");
  EXPECT_EQ(B["tries"][1]["result"], "Success");
  EXPECT_EQ(B["candidates"][0]["status_after"], "not ready");
  EXPECT_EQ(B["candidates"][1]["smm_role"], "backup 1");
  EXPECT_EQ(B["candidates"][1]["status_after"], "usable");
  EXPECT_EQ(B["variable"]["after"]["smm_interface"], 1);
  // Byte 4 is the SMM choice and byte 16 the first entry's status. An entry takes 13 bytes, so the
  // second starts at 18 and its status is at 18 + 11 = 29.
  EXPECT_EQ(B["variable"]["changed"], json({4, 16, 29}));
  EXPECT_EQ(B["post_errors"]["new"], json({{{"bit", 8}, {"name", "BMC Failed (No Response)"}}}));
  EXPECT_EQ(B["handover_bmc_status"], "2 (not ready within the warm-up time)");
  // 180 s in nanoseconds, more than 32 bits can hold. The boot cannot be shorter, as the dead KCS
  // candidate is given up only after its warm-up time.
  EXPECT_GE(B["virtual_time_ns"].get<uint64_t>(), 180000000000ull);
}

TEST(ToolJson, BmcNeverReadyFailsTheEntryAndEveryRequest) {
  ToolRun Run = RunTool({"--json", "--platform", Example("bmc-never-ready.toml"), "mc", "info"});

  EXPECT_EQ(Run.Exit, 1);
  const json J = Run.Json();
  EXPECT_EQ(J["exit_code"], 1);
  EXPECT_EQ(J["boot"]["entry_status"], "Unsupported");
  EXPECT_EQ(J["boot"]["unloaded"], true);
  EXPECT_EQ(J["boot"]["protocol_published"], false);
  // The report has to carry these keys with a null value: J is const, so looking up a missing key
  // would be undefined, not null.
  EXPECT_TRUE(J["boot"]["interface"].is_null());
  EXPECT_TRUE(J["boot"]["bmc"].is_null());
  EXPECT_EQ(J["boot"]["tries"][0]["result"], "Not Ready");
  EXPECT_EQ(J["boot"]["post_errors"]["new"][0]["name"], "BMC Failed (No Response)");
  EXPECT_EQ(J["boot"]["port_accesses"], 0) << "the pad never said ready";
  // The request is still listed, with an error of its own, although the entry failed before it
  // could be sent.
  EXPECT_EQ(J["requests"][0]["ok"], false);
  EXPECT_EQ(J["requests"][0]["error"], "no IPMI_INTERFACE_PROTOCOL is published");
}

TEST(ToolJson, SsifBootCountsItsSmbusTransactions) {
  TempFolder Folder;
  ToolRun Run = RunTool({"--json", "--trace", Folder / "trace.jsonl", "--platform", Example("ssif.toml"), "boot"});

  ASSERT_EQ(Run.Exit, 0) << Run.Err;
  const json B = Run.Json()["boot"];
  EXPECT_EQ(B["interface"]["type"], "SSIF");
  EXPECT_GT(B["smbus_transactions"].get<size_t>(), 0u);
  EXPECT_EQ(B["smbus_transactions"].get<size_t>(), TraceLines(Folder / "trace.jsonl", "smbus"));
}

TEST(ToolJson, ErrorsBeforeTheBootAreAJsonDocumentToo) {
  ToolRun Run = RunTool({"--json", "--platform", "/nonexistent.toml", "boot"});

  EXPECT_EQ(Run.Exit, 2);
  const json J = Run.Json();
  EXPECT_EQ(J["exit_code"], 2);
  EXPECT_EQ(J["error"], "/nonexistent.toml: cannot open the platform file");
}

}  // namespace
}  // namespace tooltest
