// Platforms described with an external BMC (OpenIPMI's ipmi_sim over its VM serial
// connection) behind their interface models: the description builds the connection
// in place of our simulated BMC, for the whole platform or for one BMC of several; a
// connection that cannot be made is a clear error within a bounded wait and leaves a
// BMC that does not answer; the BMC-ready pad follows the connection.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "Peers/IpmiSimPeer.h"
#include "Simulator/PlatformDescription.h"
#include "Support/RowName.h"

namespace host {
namespace {

using peers::IpmiSimPeer;
using Bytes = std::vector<uint8_t>;

struct InterfaceCase {
  const char *Name;
  InterfaceModelDescription Model;
  IPMI_INTERFACE_ENTRY Entry;
};
void PrintTo(const InterfaceCase &Case, std::ostream *Out) { *Out << Case.Name; }

const InterfaceCase kInterfaces[] = {
    {"Kcs", KcsAt(0xCA2), SmmCandidate(IPMI_INTERFACE_TYPE_KCS, 0xCA2, 1)},
    {"Bt", BtAt(0xE4), SmmCandidate(IPMI_INTERFACE_TYPE_BT, 0xE4, 0)},
    {"Smic", SmicAt(0xCA9), SmmCandidate(IPMI_INTERFACE_TYPE_SMIC, 0xCA9, 0)},
    {"Ssif", SsifAt(), SmmCandidate(IPMI_INTERFACE_TYPE_SSIF, 0, 0)},
};

// Coarse counter reads and pauses: a BMC that never answers costs little real time.
PlatformDescription Board(const InterfaceCase &Case) {
  PlatformDescription D;
  D.Interfaces = {Case.Model};
  D.HandOver.Entries = {Case.Entry};
  D.TscReadCostNs = 100000;
  D.PauseCostNs = 1000000;
  return D;
}

Bytes GetDeviceId(IPMI_INTERFACE_PROTOCOL *This, EFI_STATUS *Status) {
  UINT8 Reply[64];
  UINT8 Size = sizeof(Reply);
  *Status = This->ExecuteIpmiCmd(This, IPMI_NETFN_LUN_CMD(0x06, 0, 0x01), nullptr, 0, Reply, &Size, nullptr);
  return Bytes(Reply, Reply + (EFI_ERROR(*Status) ? 0 : Size));
}

class ExternalPlatformTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!IpmiSimPeer::Installed()) {
      GTEST_SKIP() << IpmiSimPeer::NotInstalled;
    }
    std::string Error;
    ASSERT_TRUE(Peer.Start(Error)) << Error;
  }

  ExternalBmcDescription PeerAddress() const {
    ExternalBmcDescription External;
    External.Port = Peer.VmPort;
    return External;
  }

  // ipmitool's Get Device ID over LAN, with the completion code it does not print.
  Bytes IpmitoolDeviceId() const {
    peers::CommandResult Result = Peer.Ipmitool({"raw", "0x06", "0x01"});
    EXPECT_EQ(Result.ExitCode, 0) << Result.Output;
    Bytes Answer = peers::ParseHexBytes(Result.Output);
    Answer.insert(Answer.begin(), 0x00);
    return Answer;
  }

  IpmiSimPeer Peer;
};

class EachInterfaceTest : public ExternalPlatformTest, public ::testing::WithParamInterface<InterfaceCase> {};

TEST_P(EachInterfaceTest, WholePlatformOnThePeerBootsAndAnswersAsIpmitoolDoes) {
  PlatformDescription D = Board(GetParam());
  D.RtcTime = RtcDateTime{2024, 2, 29, 12, 34, 56};
  D.SelTimeSyncMode = 1;  // the SEL clock from the RTC
  UseExternalBmc(D, PeerAddress());
  BuiltPlatform P(D);
  ASSERT_EQ(P.ConnectError(), "");
  ASSERT_NE(P.ExternalBmcs.at(0), nullptr);
  EXPECT_TRUE(P.Backend(0).Started());

  ASSERT_EQ(P.Boot(), EFI_SUCCESS) << P.ExternalBmcs[0]->LastError();
  EFI_STATUS Status = EFI_NOT_STARTED;
  Bytes Ours = GetDeviceId(P.Protocol(), &Status);
  ASSERT_EQ(Status, EFI_SUCCESS);
  EXPECT_EQ(Ours, IpmitoolDeviceId());

  // The boot set the peer's SEL clock; the platform reads it from the peer, as ipmitool does.
  constexpr int64_t kRtcSeconds = 1709210096;  // 2024-02-29 12:34:56 UTC
  std::optional<uint32_t> Seen = P.SelTime(0);
  ASSERT_TRUE(Seen.has_value());
  EXPECT_GE(*Seen, kRtcSeconds);
  EXPECT_LE(*Seen, kRtcSeconds + 3);
  std::string Output;
  std::optional<int64_t> Lan = Peer.IpmitoolSelTime(Output);
  ASSERT_TRUE(Lan.has_value()) << Output;
  EXPECT_LE(*Lan - *Seen, 2) << Output;
  EXPECT_GE(*Lan, *Seen) << Output;
}

// A soak on the real peer: a mix of commands it knows (Get Device ID, Get BMC Global
// Enables, Get SEL Time, Get SEL Info) and one it does not, through the interface model,
// each answered as the first answer to it was (the device ID and global enables do not
// change; the SEL clock only moves on), the unknown one refused with a completion code;
// the pool ends as the boot left it. IPMI_PEER_SOAK_REQUESTS sets the count (scripts/
// bench.sh runs 10000); the test prints one "peer soak" line.
TEST_P(EachInterfaceTest, ManyMixedRequestsOnThePeerAnswerAlikeAndLeakNothing) {
  const char *Text = std::getenv("IPMI_PEER_SOAK_REQUESTS");
  const uint64_t Count = (Text != nullptr && *Text != 0) ? std::strtoull(Text, nullptr, 0) : 200;
  PlatformDescription D = Board(GetParam());
  UseExternalBmc(D, PeerAddress());
  BuiltPlatform P(D);
  const EFI_STATUS Booted = P.Boot();
  ASSERT_EQ(Booted, EFI_SUCCESS) << StatusName(Booted) << "; " << P.ExternalBmcs[0]->LastError();
  IPMI_INTERFACE_PROTOCOL *This = P.Protocol();
  ASSERT_NE(This, nullptr);
  const uint64_t PoolAfterBoot = P.Platform.Services.SmmPool.BytesInUse;

  struct Command {
    uint8_t NetFn, Cmd;
    bool Stable;  // the same answer every time
  };
  const Command kMix[] = {{0x06, 0x01, true}, {0x06, 0x2F, true}, {0x0A, 0x48, false}, {0x0A, 0x40, false}};
  std::vector<Bytes> First(std::size(kMix));
  uint64_t Failures = 0;
  const auto Start = std::chrono::steady_clock::now();
  for (uint64_t Index = 0; Index < Count; Index++) {
    const size_t Pick = Index % (std::size(kMix) + 1);
    UINT8 Reply[255];
    UINT8 Size = sizeof(Reply);
    if (Pick == std::size(kMix)) {
      // A command the peer does not know: refused with a completion code.
      const EFI_STATUS Status =
          This->ExecuteIpmiCmd(This, IPMI_NETFN_LUN_CMD(0x06, 0, 0xEE), nullptr, 0, Reply, &Size, nullptr);
      Failures += (Status == EFI_LOAD_ERROR && Size == 1 && Reply[0] != 0) ? 0 : 1;
      continue;
    }
    const Command &C = kMix[Pick];
    const EFI_STATUS Status =
        This->ExecuteIpmiCmd(This, IPMI_NETFN_LUN_CMD(C.NetFn, 0, C.Cmd), nullptr, 0, Reply, &Size, nullptr);
    const Bytes Answer(Reply, Reply + (EFI_ERROR(Status) ? 0 : Size));
    if (EFI_ERROR(Status) || Answer.empty() || Answer[0] != 0) {
      Failures++;
      ADD_FAILURE() << "request " << Index << " (NetFn " << int{C.NetFn} << ", command " << int{C.Cmd}
                    << "): " << StatusName(Status) << "; " << P.ExternalBmcs[0]->LastError();
      continue;
    }
    if (First[Pick].empty()) {
      First[Pick] = Answer;
    } else if (C.Stable ? Answer != First[Pick] : Answer.size() != First[Pick].size()) {
      Failures++;
      ADD_FAILURE() << "request " << Index << ": the answer changed";
    }
  }
  const double Seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - Start).count();
  EXPECT_EQ(Failures, 0u);
  EXPECT_EQ(P.Platform.Services.SmmPool.BytesInUse, PoolAfterBoot);
  std::printf("peer soak %s: %llu requests, %llu failures, pool %llu bytes after the boot and %llu at the end, "
              "%.1f real s, %.0f requests/s\n",
              GetParam().Name, (unsigned long long)Count, (unsigned long long)Failures,
              (unsigned long long)PoolAfterBoot, (unsigned long long)P.Platform.Services.SmmPool.BytesInUse, Seconds,
              Count / Seconds);
}

INSTANTIATE_TEST_SUITE_P(Peer, EachInterfaceTest, ::testing::ValuesIn(kInterfaces),
                         NamedRow);

// One BMC of two is external: the KCS model answers through the peer, the BT model
// through our simulated BMC, each as its own BMC description says.
TEST_F(ExternalPlatformTest, OneInterfaceOnThePeerTheOtherOnOurBmc) {
  PlatformDescription D = Board(kInterfaces[0]);
  D.Bmcs.resize(2);
  D.Bmcs[0].External = PeerAddress();
  D.Interfaces.push_back(BtAt(0xE4, 1));
  D.HandOver.Entries.push_back(SmmBackup(IPMI_INTERFACE_TYPE_BT, 0xE4, 0, 1));
  BuiltPlatform P(D);
  ASSERT_EQ(P.ConnectError(), "");
  EXPECT_TRUE(P.HasExternalBmc());
  EXPECT_NE(P.ExternalBmcs.at(0), nullptr);
  EXPECT_EQ(&P.Backend(1), P.Bmcs.at(1).get());
  EXPECT_EQ(P.ExternalBmcs.at(1), nullptr);

  ASSERT_EQ(P.Boot(), EFI_SUCCESS);
  EFI_STATUS Status = EFI_NOT_STARTED;
  EXPECT_EQ(GetDeviceId(P.Protocol(), &Status), IpmitoolDeviceId());
  EXPECT_EQ(P.Protocol()->GetIpmiInterfaceType(P.Protocol()), IPMI_INTERFACE_TYPE_KCS);
  EXPECT_TRUE(P.Bmcs[1]->Requests.empty());  // our BMC behind BT heard nothing
  EXPECT_EQ(P.SelTime(1), P.Bmcs[1]->SelTimeNow());
}

// The pad reads ready (0) while the peer is connected, and not ready once it is gone.
TEST_F(ExternalPlatformTest, ReadyPadFollowsTheConnection) {
  PlatformDescription D = Board(kInterfaces[0]);
  UseExternalBmc(D, PeerAddress());
  BuiltPlatform P(D);
  ASSERT_EQ(P.Boot(), EFI_SUCCESS);
  const GPIO_PAD Pad = D.FixedAtBuild.BmcReadyGpioPad;
  EXPECT_EQ(P.Gpio.LevelOf(Pad), 0u);

  Peer.StopNow();
  EFI_STATUS Status = EFI_NOT_STARTED;
  GetDeviceId(P.Protocol(), &Status);
  EXPECT_EQ(Status, EFI_TIMEOUT);
  EXPECT_FALSE(P.Backend(0).Started());
  EXPECT_EQ(P.Gpio.LevelOf(Pad), 1u);
  EXPECT_EQ(P.SelTime(0), std::nullopt);
}

// A loopback listener that accepts connections and never says anything.
class SilentListener {
 public:
  SilentListener() {
    Socket_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in Address{};
    Address.sin_family = AF_INET;
    Address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t Length = sizeof(Address);
    if (Socket_ >= 0 && ::bind(Socket_, reinterpret_cast<sockaddr *>(&Address), sizeof(Address)) == 0 &&
        ::listen(Socket_, 4) == 0 && ::getsockname(Socket_, reinterpret_cast<sockaddr *>(&Address), &Length) == 0) {
      Port = ntohs(Address.sin_port);
    }
  }
  ~SilentListener() {
    if (Socket_ >= 0) {
      ::close(Socket_);
    }
  }
  int Socket() const { return Socket_; }
  uint16_t Port = 0;

 private:
  int Socket_ = -1;
};

// A peer that takes one connection, announces protocol version 1 and then answers
// nothing: connected, started, silent.
class HandshakeOnlyPeer {
 public:
  HandshakeOnlyPeer() {
    Thread_ = std::thread([this] {
      pollfd Poll{Listener_.Socket(), POLLIN, 0};
      if (::poll(&Poll, 1, 2000) == 1) {
        Connection_ = ::accept(Listener_.Socket(), nullptr, nullptr);
        const uint8_t Version[] = {0xFF, 0x01, 0xA1};
        ::send(Connection_, Version, sizeof(Version), MSG_NOSIGNAL);
      }
    });
  }
  ~HandshakeOnlyPeer() {
    Thread_.join();
    if (Connection_ >= 0) {
      ::close(Connection_);
    }
  }
  uint16_t Port() const { return Listener_.Port; }

 private:
  SilentListener Listener_;
  int Connection_ = -1;
  std::thread Thread_;
};

// The time spent waiting for the peer passes on the platform's clock: here a whole
// response time-out of a peer that never answers, of which only the real wait is waited.
TEST(ExternalPeerTime, WaitingForThePeerPassesOnThePlatformClock) {
  HandshakeOnlyPeer Silent;
  ExternalBmcDescription External;
  External.Port = Silent.Port();
  External.Options.ResponseTimeout = std::chrono::milliseconds(2000);
  External.Options.RealWait = std::chrono::milliseconds(50);
  PlatformDescription D = Board(kInterfaces[0]);
  UseExternalBmc(D, External);
  BuiltPlatform P(D);
  ASSERT_EQ(P.ConnectError(), "");

  IpmiMessage Request;
  Request.NetFn = ipmi::NetFnApp;
  Request.Command = ipmi::CmdGetDeviceId;
  uint64_t Before = P.Platform.Clock.NowNs();
  auto RealBefore = std::chrono::steady_clock::now();
  IpmiMessage Answer = P.Backend(0).Handle(Request);
  auto Waited = std::chrono::steady_clock::now() - RealBefore;
  uint64_t Passed = P.Platform.Clock.NowNs() - Before;
  EXPECT_TRUE(Answer.Data.empty());
  EXPECT_TRUE(P.Backend(0).Started());  // silent, still connected
  EXPECT_EQ(Passed, 2000000000u);
  EXPECT_GE(Waited, std::chrono::milliseconds(50));
  EXPECT_LT(Waited, std::chrono::milliseconds(1000));
}

struct UnreachableCase {
  const char *Name;
  std::string Address;
  bool UseSilentListener;  // else a loopback port where nothing listens
  const char *ErrorHas;
};
void PrintTo(const UnreachableCase &Case, std::ostream *Out) { *Out << Case.Name; }

class UnreachableTest : public ::testing::TestWithParam<UnreachableCase> {};

// Needs no peer: nothing answers, and the boot behind it meets a silent BMC.
TEST_P(UnreachableTest, ConnectErrorWithinItsBoundAndASilentBmc) {
  const UnreachableCase &Case = GetParam();
  SilentListener Silent;
  ASSERT_NE(Silent.Port, 0);
  ExternalBmcDescription External;
  External.Address = Case.Address;
  External.Port = Case.UseSilentListener ? Silent.Port : peers::FreeLoopbackPort(SOCK_STREAM);
  External.Options.ConnectTimeout = std::chrono::milliseconds(300);
  PlatformDescription D = Board(kInterfaces[0]);
  UseExternalBmc(D, External);

  auto Before = std::chrono::steady_clock::now();
  BuiltPlatform P(D);
  auto Waited = std::chrono::steady_clock::now() - Before;
  EXPECT_NE(P.ConnectError().find("cannot reach the external BMC"), std::string::npos) << P.ConnectError();
  EXPECT_NE(P.ConnectError().find(Case.ErrorHas), std::string::npos) << P.ConnectError();
  EXPECT_LT(Waited, std::chrono::milliseconds(1500));
  EXPECT_EQ(P.ExternalBmcs.at(0), nullptr);
  EXPECT_FALSE(P.Backend(0).Started());
  EXPECT_EQ(P.SelTime(0), std::nullopt);

  EXPECT_TRUE(EFI_ERROR(P.Boot()));
  EXPECT_EQ(P.Protocol(), nullptr);
  EXPECT_EQ(P.Gpio.LevelOf(D.FixedAtBuild.BmcReadyGpioPad), 1u);  // never ready
}

const UnreachableCase kUnreachable[] = {
    {"NothingListens", "127.0.0.1", false, "Connection refused"},
    {"ListenerNeverAnswersTheHandshake", "127.0.0.1", true, "no protocol version from the peer within 300 ms"},
    {"NotLoopbackRefusedBeforeAnyTraffic", "192.0.2.1", true, "only loopback addresses"},
    {"NotAnAddress", "bmc.example", true, "not an IPv4 address"},
};
INSTANTIATE_TEST_SUITE_P(External, UnreachableTest, ::testing::ValuesIn(kUnreachable),
                         NamedRow);

}  // namespace
}  // namespace host
