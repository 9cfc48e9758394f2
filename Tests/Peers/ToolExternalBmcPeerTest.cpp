// The built ipmi-smm in front of OpenIPMI's BMC simulator, run as a user runs it:
// `--bmc vm:127.0.0.1:PORT` over each interface model, and the platform file's
// `external` key. What it prints must agree with ipmitool over the simulator's LAN
// channel: mc info field by field, raw answers byte for byte, the SEL clock that the
// boot's synchronisation set. Bad addresses and an unreachable BMC are refused with
// the documented exit codes; a connected peer that never answers ends the boot quickly.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <map>
#include <sstream>
#include <thread>

#include "Peers/IpmiSimPeer.h"
#include "Simulator/ExternalBmc.h"
#include "Tool/ToolRunner.h"

namespace host {
namespace {

using peers::IpmiSimPeer;
using tooltest::RunTool;
using tooltest::ToolRun;
using Bytes = std::vector<uint8_t>;
using Fields = std::map<std::string, std::string>;

constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

std::string Trim(const std::string &Text) {
  size_t First = Text.find_first_not_of(" \t");
  size_t Last = Text.find_last_not_of(" \t");
  return First == std::string::npos ? "" : Text.substr(First, Last - First + 1);
}

// "Name<separator>value" lines; indented lines continue the field above, one item
// each, joined with "|". ipmitool separates with " : ", ipmi-smm with a column of spaces.
Fields ReadFields(const std::string &Output, bool ColonSeparated) {
  Fields Result;
  std::string Last;
  std::istringstream Lines(Output);
  std::string Line;
  while (std::getline(Lines, Line)) {
    if (Trim(Line).empty()) {
      continue;
    }
    if (Line[0] == ' ' && !Last.empty()) {
      std::string &Value = Result[Last];
      Value += (Value.empty() ? "" : "|") + Trim(Line);
      continue;
    }
    size_t Split = ColonSeparated ? Line.find(':') : Line.find("  ");
    if (Split == std::string::npos) {
      // ipmi-smm prints a list field's name alone (no trailing blanks) above its items.
      if (!ColonSeparated) {
        Last = Trim(Line);
        Result[Last] = "";
      }
      continue;
    }
    Last = Trim(Line.substr(0, Split));
    Result[Last] = Trim(Line.substr(Split + 1));
  }
  return Result;
}

// The mc info fields that Get Device ID determines, as ipmi-smm names them and as
// ipmitool does (the manufacturer's and product's names come from ipmitool's own
// tables, not from the BMC, and are left out).
const std::pair<const char *, const char *> kMcInfoNames[] = {
    {"Device ID", "Device ID"},
    {"Device Revision", "Device Revision"},
    {"Firmware Revision", "Firmware Revision"},
    {"IPMI Version", "IPMI Version"},
    {"Manufacturer ID", "Manufacturer ID"},
    {"Product ID", "Product ID"},
    {"Device Available", "Device Available"},
    {"Provides SDRs", "Provides Device SDRs"},
    {"Device Support", "Additional Device Support"},
    {"Aux Firmware Rev", "Aux Firmware Rev Info"},
};

// The bytes of ipmi-smm's "Data" field (it may run over several lines).
Bytes DataBytes(const std::string &Output) {
  Fields F = ReadFields(Output, false);
  std::string Data = F["Data"];
  for (char &C : Data) {
    C = C == '|' ? ' ' : C;
  }
  return peers::ParseHexBytes(Data);
}

// The seconds in ipmi-smm's "SEL time  YYYY-MM-DD HH:MM:SS (seconds)" line.
std::optional<int64_t> SelSeconds(const std::string &Output) {
  std::string Value = ReadFields(Output, false)["SEL time"];
  size_t Open = Value.find('(');
  if (Open == std::string::npos) {
    return std::nullopt;
  }
  return std::stoll(Value.substr(Open + 1));
}

struct InterfaceCase {
  const char *Name;
  const char *Example;     // the example platform of this interface
  const char *Interface;   // the same interface in a platform file of our own
};
void PrintTo(const InterfaceCase &Case, std::ostream *Out) { *Out << Case.Name; }

const InterfaceCase kInterfaces[] = {
    {"Kcs", "kcs.toml", "type = \"kcs\"\nbase = 0xCA2\noffset = 1\n"},
    {"Bt", "bt.toml", "type = \"bt\"\nbase = 0xE4\n"},
    {"Smic", "smic.toml", "type = \"smic\"\nbase = 0xCA9\n"},
    {"Ssif", "ssif.toml", "type = \"ssif\"\naddress = 0x12\n"},
};

class ToolOnPeerTest : public ::testing::TestWithParam<InterfaceCase> {
 protected:
  void SetUp() override {
    if (!IpmiSimPeer::Installed()) {
      GTEST_SKIP() << IpmiSimPeer::NotInstalled;
    }
    std::string Error;
    ASSERT_TRUE(Peer.Start(Error)) << Error;
    Address = "vm:127.0.0.1:" + std::to_string(Peer.VmPort);
  }

  // ipmi-smm on the example platform of this interface, its BMC replaced by the peer.
  ToolRun OnExample(std::vector<std::string> Command) {
    std::vector<std::string> Args = {"--platform", tooltest::Example(GetParam().Example), "--bmc", Address,
                                     "--quiet"};
    Args.insert(Args.end(), Command.begin(), Command.end());
    return RunTool(Args);
  }

  IpmiSimPeer Peer;
  std::string Address;
  tooltest::TempFolder Folder;
};

TEST_P(ToolOnPeerTest, McInfoAgreesWithIpmitoolFieldByField) {
  ToolRun Ours = OnExample({"mc", "info"});
  ASSERT_EQ(Ours.Exit, 0) << Ours.Out << Ours.Err;
  peers::CommandResult Lan = Peer.Ipmitool({"mc", "info"});
  ASSERT_EQ(Lan.ExitCode, 0) << Lan.Output;

  Fields Tool = ReadFields(Ours.Out, false);
  Fields Ipmitool = ReadFields(Lan.Output, true);
  for (const auto &[OurName, TheirName] : kMcInfoNames) {
    ASSERT_EQ(Ipmitool.count(TheirName), 1u) << TheirName << " missing from\n" << Lan.Output;
    EXPECT_EQ(Tool[OurName], Ipmitool[TheirName]) << OurName << "\n" << Ours.Out << "\n" << Lan.Output;
  }
  EXPECT_EQ(Tool["Product ID"], "22136 (0x5678)");  // the simulator's BMC (ours is product 1)
}

TEST_P(ToolOnPeerTest, RawGetDeviceIdIsIpmitoolsBytes) {
  ToolRun Ours = OnExample({"raw", "0x06", "0x01"});
  ASSERT_EQ(Ours.Exit, 0) << Ours.Out << Ours.Err;
  peers::CommandResult Lan = Peer.Ipmitool({"raw", "0x06", "0x01"});
  ASSERT_EQ(Lan.ExitCode, 0) << Lan.Output;
  EXPECT_EQ(ReadFields(Ours.Out, false)["Completion code"], "00");
  Bytes Expected = peers::ParseHexBytes(Lan.Output);
  ASSERT_EQ(Expected.size(), 15u) << Lan.Output;
  EXPECT_EQ(DataBytes(Ours.Out), Expected) << Ours.Out;
}

// The platform file names the peer; the boot sets its SEL clock from the RTC, and
// `sel time get` through the driver reads what ipmitool reads.
TEST_P(ToolOnPeerTest, PlatformFileBmcSelClockSetByTheBootAsIpmitoolSeesIt) {
  std::string File = Folder.Write("peer.toml", "[[bmc]]\nexternal = \"" + Address + "\"\n\n[[interface]]\n" +
                                                   GetParam().Interface +
                                                   "\n[settings]\nPcdSelTimeSyncMode = 1\n\n"
                                                   "[rtc]\ntime = 2024-02-29T12:34:56\n");
  ToolRun Ours = RunTool({"--platform", File, "--quiet", "sel", "time", "get"});
  ASSERT_EQ(Ours.Exit, 0) << Ours.Out << Ours.Err;
  constexpr int64_t kRtcSeconds = 1709210096;  // 2024-02-29 12:34:56 UTC
  std::optional<int64_t> Seen = SelSeconds(Ours.Out);
  ASSERT_TRUE(Seen.has_value()) << Ours.Out;
  EXPECT_GE(*Seen, kRtcSeconds) << Ours.Out;
  EXPECT_LE(*Seen, kRtcSeconds + 3) << Ours.Out;  // the boot's virtual seconds and the peer's real ones

  std::string Output;
  std::optional<int64_t> Lan = Peer.IpmitoolSelTime(Output);
  ASSERT_TRUE(Lan.has_value()) << Output;
  EXPECT_GE(*Lan, *Seen) << Output;
  EXPECT_LE(*Lan, *Seen + 2) << Output;
}

INSTANTIATE_TEST_SUITE_P(Peer, ToolOnPeerTest, ::testing::ValuesIn(kInterfaces),
                         [](const auto &Info) { return std::string(Info.param.Name); });

// The summary's SEL clock line reads the peer's clock, before and after the boot.
TEST(ToolOnPeer, BootSummaryShowsThePeersSelClock) {
  if (!IpmiSimPeer::Installed()) {
    GTEST_SKIP() << "ipmi_sim or ipmitool is not installed";
  }
  IpmiSimPeer Peer;
  std::string Error;
  ASSERT_TRUE(Peer.Start(Error)) << Error;
  ToolRun Ours = RunTool({"--bmc", "vm:127.0.0.1:" + std::to_string(Peer.VmPort), "--json", "boot"});
  ASSERT_EQ(Ours.Exit, 0) << Ours.Err;
  nlohmann::json Clocks = Ours.Json()["boot"]["clocks"];
  ASSERT_TRUE(Clocks["sel_after"].is_object()) << Clocks.dump();
  ASSERT_TRUE(Clocks["rtc_before"].is_object()) << Clocks.dump();
  // Set from the RTC (the host's time at the boot).
  int64_t Rtc = Clocks["rtc_before"]["seconds"].get<int64_t>();
  int64_t After = Clocks["sel_after"]["seconds"].get<int64_t>();
  EXPECT_GE(After, Rtc);
  EXPECT_LE(After, Rtc + 3);
  std::string Output;
  std::optional<int64_t> Lan = Peer.IpmitoolSelTime(Output);
  ASSERT_TRUE(Lan.has_value()) << Output;
  EXPECT_LE(*Lan - After, 2) << Output;
}

// Refused before anything runs: no peer needed.
struct RefusedCase {
  const char *Name;
  std::vector<std::string> Args;   // "@FILE@" is replaced by the platform file below
  const char *PlatformFile;        // written when not null
  int Exit;
  std::vector<const char *> ErrorHas;
};
void PrintTo(const RefusedCase &Case, std::ostream *Out) { *Out << Case.Name; }

const RefusedCase kRefused[] = {
    {"NotLoopback", {"--bmc", "vm:192.0.2.7:9002", "mc", "info"}, nullptr, kExitUsage,
     {"--bmc: 192.0.2.7 is not a loopback address", "accepted: vm:HOST:PORT"}},
    {"UnknownKind", {"--bmc", "lan:127.0.0.1:623", "mc", "info"}, nullptr, kExitUsage,
     {"--bmc: \"lan:127.0.0.1:623\" does not name a connection kind"}},
    {"NoPort", {"--bmc", "vm:127.0.0.1", "mc", "info"}, nullptr, kExitUsage, {"lacks a host or a port"}},
    {"PortOutOfRange", {"--bmc", "vm:127.0.0.1:65536", "mc", "info"}, nullptr, kExitUsage,
     {"\"65536\" is not a port from 1 to 65535"}},
    {"HostName", {"--bmc", "vm:bmc.example:9002", "mc", "info"}, nullptr, kExitUsage,
     {"\"bmc.example\" is not an IPv4 address"}},
    {"WithHardware", {"--hw", "--bmc", "vm:127.0.0.1:9002", "mc", "info"}, nullptr, kExitUsage,
     {"--bmc excludes --hw"}},
    {"FileNotLoopback", {"--platform", "@FILE@", "mc", "info"}, "[[bmc]]\nexternal = \"vm:10.1.2.3:9002\"\n",
     kExitUsage, {"@FILE@:2:", "bmc[0].external", "10.1.2.3 is not a loopback address", "accepted: vm:HOST:PORT"}},
    {"FileExternalWithSimulatedKeys", {"--platform", "@FILE@", "mc", "info"},
     "[[bmc]]\nexternal = \"vm:127.0.0.1:9002\"\ndevice_id = [0x20]\n", kExitUsage,
     {"@FILE@:3:", "bmc[0].device_id", "an external BMC answers for itself"}},
    {"FileSameExternalTwice", {"--platform", "@FILE@", "mc", "info"},
     "[[bmc]]\nexternal = \"vm:127.0.0.1:9002\"\n[[bmc]]\nexternal = \"vm:localhost:9002\"\n", kExitUsage,
     {"@FILE@:4:", "bmc[1].external", "the same BMC as bmc[0]", "accepted: another address, or bmc = 0"}},
    {"FileExternalNotAString", {"--platform", "@FILE@", "mc", "info"}, "[[bmc]]\nexternal = 9002\n", kExitUsage,
     {"@FILE@:2:", "bmc[0].external", "a string"}},
    {"RealWaitOutOfRange", {"--bmc", "vm:127.0.0.1:9002", "--bmc-real-wait", "0", "mc", "info"}, nullptr, kExitUsage,
     {"--bmc-real-wait"}},
    {"FileRealWaitOutOfRange", {"--platform", "@FILE@", "mc", "info"},
     "[[bmc]]\nexternal = \"vm:127.0.0.1:9002\"\nreal_wait_ms = 1001\n", kExitUsage,
     {"@FILE@:3:", "bmc[0].real_wait_ms"}},
    {"FileRealWaitWithoutExternal", {"--platform", "@FILE@", "mc", "info"}, "[[bmc]]\nreal_wait_ms = 50\n",
     kExitUsage, {"@FILE@:2:", "bmc[0].real_wait_ms", "only an external BMC waits in real time"}},
};

class ToolRefusesTest : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(ToolRefusesTest, WithAClearMessageAndItsExitCode) {
  const RefusedCase &Case = GetParam();
  tooltest::TempFolder Folder;
  std::string File = Case.PlatformFile != nullptr ? Folder.Write("bad.toml", Case.PlatformFile) : "";
  auto Substitute = [&File](std::string Text) {
    size_t At = Text.find("@FILE@");
    return At == std::string::npos ? Text : Text.replace(At, 6, File);
  };
  std::vector<std::string> Args;
  for (const std::string &Arg : Case.Args) {
    Args.push_back(Substitute(Arg));
  }
  ToolRun Ours = RunTool(Args);
  EXPECT_EQ(Ours.Exit, Case.Exit) << Ours.Err;
  for (const char *Part : Case.ErrorHas) {
    EXPECT_NE(Ours.Err.find(Substitute(Part)), std::string::npos) << Part << " not in: " << Ours.Err;
  }
  EXPECT_EQ(Ours.Out.find("Request"), std::string::npos) << Ours.Out;  // nothing ran
}

INSTANTIATE_TEST_SUITE_P(External, ToolRefusesTest, ::testing::ValuesIn(kRefused),
                         [](const auto &Info) { return std::string(Info.param.Name); });

// A loopback port where nothing listens: the driver or BMC failure code, at once, and
// the same in the JSON document.
TEST(ToolOnPeer, UnreachableBmcIsAFailureNotAHang) {
  std::string Address = "vm:127.0.0.1:" + std::to_string(peers::FreeLoopbackPort(SOCK_STREAM));
  auto Before = std::chrono::steady_clock::now();
  ToolRun Ours = RunTool({"--bmc", Address, "--json", "mc", "info"});
  EXPECT_LT(std::chrono::steady_clock::now() - Before, std::chrono::seconds(5));
  EXPECT_EQ(Ours.Exit, kExitFailure) << Ours.Err;
  EXPECT_NE(Ours.Err.find("cannot reach the external BMC: connect to 127.0.0.1:"), std::string::npos) << Ours.Err;
  EXPECT_NE(Ours.Err.find("Connection refused"), std::string::npos) << Ours.Err;
  nlohmann::json Document = Ours.Json();
  EXPECT_EQ(Document["exit_code"], kExitFailure);
  EXPECT_NE(Document["error"].get<std::string>().find("cannot reach the external BMC"), std::string::npos);
}

// A VM-serial peer on the loopback address that accepts, announces its protocol version
// and then reads every request without ever answering: connected, started, silent.
class SilentPeer {
 public:
  SilentPeer() {
    Listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in Address{};
    Address.sin_family = AF_INET;
    Address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t Length = sizeof(Address);
    if (::bind(Listener_, reinterpret_cast<sockaddr *>(&Address), sizeof(Address)) == 0 &&
        ::listen(Listener_, 1) == 0 && ::getsockname(Listener_, reinterpret_cast<sockaddr *>(&Address), &Length) == 0) {
      Port = ntohs(Address.sin_port);
    }
    Thread_ = std::thread([this] { Serve(); });
  }
  ~SilentPeer() {
    Stop_ = true;
    Thread_.join();
    ::close(Listener_);
  }
  uint16_t Port = 0;
  std::atomic<int> Requests{0};

 private:
  void Serve() {
    pollfd Accept{Listener_, POLLIN, 0};
    while (!Stop_ && ::poll(&Accept, 1, 50) == 0) {
    }
    if (Stop_) return;
    int Connection = ::accept4(Listener_, nullptr, nullptr, SOCK_CLOEXEC);
    const Bytes Version = vm::EncodeControl({vm::ControlVersion, vm::ProtocolVersion});
    ::send(Connection, Version.data(), Version.size(), MSG_NOSIGNAL);
    while (!Stop_) {
      pollfd Read{Connection, POLLIN, 0};
      if (::poll(&Read, 1, 50) != 1) continue;
      uint8_t Buffer[512];
      ssize_t Count = ::recv(Connection, Buffer, sizeof(Buffer), 0);
      if (Count <= 0) break;
      for (ssize_t Index = 0; Index < Count; Index++) {
        Requests += Buffer[Index] == vm::MessageEnd;
      }
    }
    ::close(Connection);
  }

  int Listener_ = -1;
  std::atomic<bool> Stop_{false};
  std::thread Thread_;
};

// A connected peer that never answers: the default boot waits only the short real wait
// per request, the rest of each request's time-out passes on the virtual clock, and it
// ends as a simulated BMC that never answers ends it (the entry fails, "BMC Failed (No
// Response)"), well within half a minute.
TEST(ToolOnPeer, SilentPeerEndsTheDefaultBootAsASilentBmcDoesWithinHalfAMinute) {
  SilentPeer Peer;
  ASSERT_NE(Peer.Port, 0);
  auto Before = std::chrono::steady_clock::now();
  ToolRun Silent = RunTool({"--json", "--bmc", "vm:127.0.0.1:" + std::to_string(Peer.Port), "boot"});
  auto Took = std::chrono::steady_clock::now() - Before;
  EXPECT_LT(Took, std::chrono::seconds(30));
  EXPECT_EQ(Silent.Exit, kExitFailure) << Silent.Err;
  const nlohmann::json B = Silent.Json()["boot"];
  EXPECT_EQ(B["post_errors"]["new"], nlohmann::json({{{"bit", 8}, {"name", "BMC Failed (No Response)"}}}));
  EXPECT_FALSE(B["protocol_published"].get<bool>());
  // Each request waited its whole time-out on the virtual clock: the warm-up ran out.
  EXPECT_GE(B["virtual_time_ns"].get<uint64_t>(), 180000000000ull);
  EXPECT_GT(Peer.Requests.load(), 100);

  // The real wait is the user's: --bmc-real-wait, or real_wait_ms in the file.
  for (bool FromFile : {false, true}) {
    SCOPED_TRACE(FromFile ? "real_wait_ms = 5" : "--bmc-real-wait 5");
    SilentPeer Quick;
    const std::string Address = "vm:127.0.0.1:" + std::to_string(Quick.Port);
    tooltest::TempFolder Files;
    const std::vector<std::string> Args =
        FromFile ? std::vector<std::string>{"--json", "--platform",
                                            Files.Write("quick.toml", "[[bmc]]\nexternal = \"" + Address +
                                                                          "\"\nreal_wait_ms = 5\n"),
                                            "boot"}
                 : std::vector<std::string>{"--json", "--bmc", Address, "--bmc-real-wait", "5", "boot"};
    Before = std::chrono::steady_clock::now();
    ToolRun Short = RunTool(Args);
    Took = std::chrono::steady_clock::now() - Before;
    EXPECT_EQ(Short.Exit, kExitFailure) << Short.Err;
    const int Sent = Quick.Requests.load();
    EXPECT_GT(Sent, 100);
    EXPECT_GE(Took, Sent * std::chrono::milliseconds(5));
    EXPECT_LT(Took, Sent * std::chrono::milliseconds(50)) << "the default 100 ms was waited";
    EXPECT_EQ(Short.Json()["boot"]["post_errors"], B["post_errors"]);
  }

  // The same default platform, its BMC simulated and silent, on a warping clock as the
  // external BMC's is.
  tooltest::TempFolder Folder;
  const std::string SilentBmc = "[[bmc]]\nfaults = { response_length = 0 }\n[time_base]\nwarp = true\n";
  ToolRun Simulated = RunTool({"--json", "--platform", Folder.Write("silent.toml", SilentBmc), "boot"});
  ASSERT_EQ(Simulated.Exit, kExitFailure) << Simulated.Err;
  const nlohmann::json S = Simulated.Json()["boot"];
  for (const char *Field : {"entry_status", "post_errors", "protocol_published", "interface", "candidates",
                            "handover_bmc_status"}) {
    EXPECT_EQ(B[Field], S[Field]) << Field;
  }
}

}  // namespace
}  // namespace host
