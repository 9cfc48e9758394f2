// The interface models' latency keys, through the tool: each one, set long, makes the
// boot (whose requests are answered through the model) and, for the times before the
// BMC has the request, the time until a request reaches it longer than the same
// platform without the key, by the new latency less the model's own (a few us).
#include "ToolRunner.h"

namespace tooltest {
namespace {

using nlohmann::json;

struct LatencyCase {
  const char *Name;
  const char *Interface;  // the [[interface]] table without the key
  const char *Key;        // the latency key line
  uint64_t BootLongerNs;   // the boot takes at least this much longer
  uint64_t ToBmcLongerNs;  // a request after the boot reaches the BMC at least this much later
};

class ToolModelLatency : public ::testing::TestWithParam<LatencyCase> {};

struct Timing {
  uint64_t BootNs = 0;
  uint64_t ToBmcNs = 0;
};

Timing RunWith(const std::string &Text) {
  TempFolder Folder;
  const std::string File = Folder.Write("latency.toml", Text);
  ToolRun Run = RunTool({"--json", "--platform", File, "raw", "06", "01"});
  EXPECT_EQ(Run.Exit, 0) << Run.Out << Run.Err;
  if (Run.Exit != 0) return {};
  const json J = Run.Json();
  Timing T;
  T.BootNs = J["boot"]["virtual_time_ns"];
  const uint64_t Reached = J["requests"][0]["bmc_log"][0]["time_ns"];
  T.ToBmcNs = Reached - T.BootNs;
  return T;
}

TEST_P(ToolModelLatency, TheKeySetsTheModelsTime) {
  const LatencyCase &C = GetParam();
  const Timing Plain = RunWith(std::string("[[interface]]\n") + C.Interface);
  const Timing Slow = RunWith(std::string("[[interface]]\n") + C.Interface + C.Key + "\n");

  EXPECT_GE(Slow.BootNs, Plain.BootNs + C.BootLongerNs);
  EXPECT_GE(Slow.ToBmcNs, Plain.ToBmcNs + C.ToBmcLongerNs);
}

constexpr uint64_t kMs = 1000000;

INSTANTIATE_TEST_SUITE_P(
    Keys, ToolModelLatency,
    ::testing::Values(
        // A KCS write takes the WRITE_START code, two bytes and WRITE_END with the last.
        LatencyCase{"KcsTake", "type = \"kcs\"\n", "take_ns = 1000000", 3 * kMs, 3 * kMs},
        LatencyCase{"KcsOffer", "type = \"kcs\"\n", "offer_ns = 1000000", 3 * kMs, 0},
        LatencyCase{"KcsResponse", "type = \"kcs\"\n", "response_ns = 5000000", 5 * kMs, 0},
        LatencyCase{"BtTake", "type = \"bt\"\n", "take_ns = 5000000", 4 * kMs, 4 * kMs},
        LatencyCase{"BtResponse", "type = \"bt\"\n", "response_ns = 5000000", 5 * kMs, 0},
        LatencyCase{"SmicStep", "type = \"smic\"\n", "take_ns = 5000000", 4 * kMs, 4 * kMs},
        LatencyCase{"SmicResponse", "type = \"smic\"\n", "response_ns = 5000000", 5 * kMs, 0},
        LatencyCase{"SsifResponse", "type = \"ssif\"\n", "response_us = 5000", 5 * kMs, 0}),
    [](const ::testing::TestParamInfo<LatencyCase> &Info) { return Info.param.Name; });

}  // namespace
}  // namespace tooltest
