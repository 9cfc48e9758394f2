// The kept captures under Tests/Captures/: real peers' behaviour (OpenIPMI's ipmi_sim
// behind each interface model, QEMU's KCS, BT and SMBus IPMI devices and ipmi_sim
// through ipmi-bmc-extern, recorded in a guest on its hardware) replayed on every
// build, without the peers. Each FILE.jsonl replays on FILE.toml beside it.
#include <algorithm>

#include "ToolRunner.h"

namespace tooltest {
namespace {

const std::string kCaptures = std::string(IPMI_SMM_EXAMPLES) + "/../Tests/Captures";

std::vector<std::string> KeptCaptures() {
  std::vector<std::string> Names;
  for (const auto &Entry : std::filesystem::directory_iterator(kCaptures)) {
    if (Entry.path().extension() == ".jsonl") Names.push_back(Entry.path().stem().string());
  }
  std::sort(Names.begin(), Names.end());
  return Names;
}

bool Contains(const std::string &Text, const std::string &Part) { return Text.find(Part) != std::string::npos; }

class KeptCapture : public ::testing::TestWithParam<std::string> {};

TEST_P(KeptCapture, ReplaysToTheOutcomeItRecorded) {
  const std::string Capture = kCaptures + "/" + GetParam() + ".jsonl";
  const std::string Platform = kCaptures + "/" + GetParam() + ".toml";
  ASSERT_TRUE(std::filesystem::exists(Platform)) << "every kept capture has its platform file beside it";

  ToolRun Run = RunTool({"--json", "--platform", Platform, "--replay", Capture});

  ASSERT_EQ(Run.Exit, 0) << Run.Err << Run.Out;
  const nlohmann::json J = Run.Json();
  EXPECT_EQ(J["replay"]["matches"], true) << J["replay"].dump(2);
  EXPECT_EQ(J["boot"]["entry_status"], "Success");
  ASSERT_EQ(J["requests"].size(), 1u);
  EXPECT_EQ(J["requests"][0]["command"], "mc info");
  EXPECT_EQ(J["requests"][0]["status"], "Success");
  EXPECT_EQ(J["requests"][0]["completion_code"], 0);
}

INSTANTIATE_TEST_SUITE_P(Tool, KeptCapture, ::testing::ValuesIn(KeptCaptures()),
                         [](const ::testing::TestParamInfo<std::string> &Info) {
                           std::string Name = Info.param;
                           std::replace(Name.begin(), Name.end(), '-', '_');
                           return Name;
                         });

TEST(ToolCapture, TheKeptSetHoldsEveryPeerAndTransport) {
  const std::vector<std::string> Names = KeptCaptures();
  for (const char *Expected : {"ipmi-sim-kcs", "ipmi-sim-bt", "ipmi-sim-smic", "ipmi-sim-ssif", "qemu-kcs", "qemu-bt",
                               "qemu-ssif", "qemu-extern"}) {
    EXPECT_NE(std::find(Names.begin(), Names.end(), Expected), Names.end()) << Expected;
  }
}

// A changed driver build against a real peer's capture: without the packet error code
// the SSIF write is not the one ipmi_sim saw, and the replay says so at that write.
TEST(ToolCapture, AChangedBuildValueFailsTheRightReplayAtTheAccessItChanges) {
  TempFolder Folder;
  std::string Platform = ReadFile(kCaptures + "/ipmi-sim-ssif.toml");
  const size_t At = Platform.find("SsifPecCheck = true");
  ASSERT_NE(At, std::string::npos);
  Platform.replace(At, std::string("SsifPecCheck = true").size(), "SsifPecCheck = false");
  const std::string Changed = Folder.Write("no-pec.toml", Platform);
  const std::string Capture = kCaptures + "/ipmi-sim-ssif.jsonl";

  ToolRun Run = RunTool({"-q", "--platform", Changed, "--replay", Capture});

  EXPECT_EQ(Run.Exit, 1);
  EXPECT_TRUE(Contains(Run.Err, "ipmi-smm: replay diverged at the driver's access 2 (0 ns): smbus write block address "
                                "0x12 command 0x02 writing [18 01]\n  recorded next (" +
                                    Capture + ":"))
      << Run.Err;
  EXPECT_TRUE(Contains(Run.Err, "command 0x02 with PEC writing [18 01] -> Success\n")) << Run.Err;
  // The same capture on the platform it was recorded with passes.
  EXPECT_EQ(RunTool({"-q", "--platform", kCaptures + "/ipmi-sim-ssif.toml", "--replay", Capture}).Exit, 0);
}

}  // namespace
}  // namespace tooltest
