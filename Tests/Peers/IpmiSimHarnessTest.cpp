// The peer harness itself: whatever a test does, the simulator it started is gone
// afterwards, by its process id, and so is its temporary folder.
#include <gtest/gtest.h>


#include "Peers/IpmiSimPeer.h"

namespace host {
namespace {

using peers::IpmiSimPeer;
using namespace std::chrono_literals;

// Running or stopped; a zombie (dead, its exit status not yet collected) is not alive.
bool Alive(pid_t Pid) {
  std::ifstream Stat("/proc/" + std::to_string(Pid) + "/stat");
  std::string Line;
  if (!std::getline(Stat, Line)) {
    return false;
  }
  size_t Close = Line.rfind(')');  // the state follows the parenthesised name
  return Close != std::string::npos && Close + 2 < Line.size() && Line[Close + 2] != 'Z';
}

// Waits (bounded) until Pid, a process that came to us, has ended, and collects it.
bool GoneWithin(pid_t Pid, std::chrono::milliseconds Limit) {
  auto Deadline = std::chrono::steady_clock::now() + Limit;
  while (std::chrono::steady_clock::now() < Deadline) {
    if (::waitpid(Pid, nullptr, WNOHANG) == Pid || !Alive(Pid)) {
      return true;
    }
    std::this_thread::sleep_for(5ms);
  }
  return false;
}

class IpmiSimHarnessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!IpmiSimPeer::Installed()) {
      GTEST_SKIP() << IpmiSimPeer::NotInstalled;
    }
  }
};

TEST_F(IpmiSimHarnessTest, LeavingScopeStopsTheSimulatorAndRemovesItsFolder) {
  pid_t Pid = -1;
  std::filesystem::path Folder;
  {
    IpmiSimPeer Peer;
    std::string Error;
    ASSERT_TRUE(Peer.Start(Error)) << Error;
    Pid = Peer.Pid();
    Folder = Peer.Folder();
    ASSERT_GT(Pid, 0);
    EXPECT_TRUE(Alive(Pid));
    EXPECT_TRUE(std::filesystem::exists(Folder / "lan.conf"));
    EXPECT_EQ(Peer.Ipmitool({"raw", "0x06", "0x01"}).ExitCode, 0);  // it serves LAN
  }
  EXPECT_FALSE(Alive(Pid));  // reaped: not even a zombie is left
  EXPECT_FALSE(std::filesystem::exists(Folder));
}

// A test process that dies without running any destructor still takes its
// simulator with it. This process stands in for init: the orphaned simulator comes
// to it, so it can collect it.
TEST_F(IpmiSimHarnessTest, SimulatorDiesWithATestProcessThatCrashed) {
  ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  int Pipe[2];
  ASSERT_EQ(::pipe(Pipe), 0);
  pid_t Test = ::fork();
  ASSERT_GE(Test, 0);
  if (Test == 0) {
    ::close(Pipe[0]);
    auto *Peer = new IpmiSimPeer;  // never deleted: the "crash" skips every destructor
    std::string Error;
    pid_t Pid = Peer->Start(Error) ? Peer->Pid() : -1;
    std::string Folder = Peer->Folder().string();
    bool Written = ::write(Pipe[1], &Pid, sizeof(Pid)) == sizeof(Pid) &&
                   ::write(Pipe[1], Folder.data(), Folder.size()) == static_cast<ssize_t>(Folder.size());
    ::_exit(Written ? 0 : 1);
  }
  ::close(Pipe[1]);
  ::waitpid(Test, nullptr, 0);  // it exits as soon as it has written
  pid_t Simulator = -1;
  char Folder[4096] = {};
  ssize_t Count = ::read(Pipe[0], &Simulator, sizeof(Simulator));
  ssize_t FolderLength = ::read(Pipe[0], Folder, sizeof(Folder) - 1);
  ::close(Pipe[0]);
  if (FolderLength > 0) {
    std::error_code Ignored;
    std::filesystem::remove_all(Folder, Ignored);  // what the crashed test left behind
  }
  ASSERT_EQ(Count, static_cast<ssize_t>(sizeof(Simulator)));
  ASSERT_GT(Simulator, 0);
  EXPECT_TRUE(GoneWithin(Simulator, 2000ms));
  if (Alive(Simulator)) {
    ::kill(Simulator, SIGKILL);  // not left running when the check failed
    ::waitpid(Simulator, nullptr, 0);
  }
}

TEST_F(IpmiSimHarnessTest, CommandsThatHangAreKilledAtTheirTimeOut) {
  std::optional<std::string> Sleep = peers::FindProgram("sleep");
  ASSERT_TRUE(Sleep.has_value());
  auto Before = std::chrono::steady_clock::now();
  peers::CommandResult Result = peers::Run({*Sleep, "30"}, 200ms);
  EXPECT_TRUE(Result.TimedOut);
  EXPECT_EQ(Result.ExitCode, -1);
  EXPECT_LT(std::chrono::steady_clock::now() - Before, 2s);
}

}  // namespace
}  // namespace host
