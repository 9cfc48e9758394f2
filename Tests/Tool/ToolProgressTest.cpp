// A command that waits in real time shows what it waits for on the terminal, and
// nothing of it with --json or when standard error is no terminal. The wait comes from
// an external BMC (--bmc) that answers Get Device ID and leaves one command unanswered.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <pty.h>
#include <sys/socket.h>

#include <atomic>
#include <thread>

#include "Simulator/ExternalBmc.h"
#include "ToolRunner.h"

namespace tooltest {
namespace {

// A VM-serial peer on the loopback address: it greets with its protocol version,
// answers Get Device ID with an identity, leaves NetFn 06h command 99h unanswered and
// answers anything else with completion code 0.
class SlowPeer {
 public:
  SlowPeer() {
    Listener_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in Address{};
    Address.sin_family = AF_INET;
    Address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(Listener_, (sockaddr *)&Address, sizeof(Address));
    socklen_t Size = sizeof(Address);
    getsockname(Listener_, (sockaddr *)&Address, &Size);
    Port_ = ntohs(Address.sin_port);
    listen(Listener_, 4);
    Thread_ = std::thread([this] { Serve(); });
  }
  ~SlowPeer() {
    Stop_ = true;
    shutdown(Listener_, SHUT_RDWR);
    close(Listener_);
    Thread_.join();
  }
  std::string Address() const { return "vm:127.0.0.1:" + std::to_string(Port_); }

 private:
  void Serve() {
    while (!Stop_) {
      int Connection = accept(Listener_, nullptr, nullptr);
      if (Connection < 0) return;
      Send(Connection, host::vm::EncodeControl({host::vm::ControlVersion, host::vm::ProtocolVersion}));
      host::vm::FrameReader Reader;
      uint8_t Byte;
      while (read(Connection, &Byte, 1) == 1) {
        std::optional<host::vm::Frame> Frame = Reader.Take(Byte);
        if (!Frame || Frame->Control || Frame->Bytes.size() < 4) continue;
        const std::vector<uint8_t> &M = Frame->Bytes;  // sequence, NetFn/LUN, command, data, checksum
        uint8_t NetFn = M[1] >> 2, Command = M[2];
        uint8_t Answer = (uint8_t)(((NetFn | 1) << 2) | (M[1] & 3));
        if (NetFn == 0x06 && Command == 0x99) continue;
        std::vector<uint8_t> Data = {0x00};
        if (NetFn == 0x06 && Command == 0x01) {
          Data = {0x00, 0x20, 0x01, 0x02, 0x10, 0x02, 0xBF, 0xD9, 0x7E, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00};
        }
        Send(Connection, host::vm::EncodeMessage(M[0], Answer, Command, Data));
      }
      close(Connection);
    }
  }
  static void Send(int Connection, const std::vector<uint8_t> &Bytes) {
    ssize_t Ignored = write(Connection, Bytes.data(), Bytes.size());
    (void)Ignored;
  }

  int Listener_ = -1;
  uint16_t Port_ = 0;
  std::atomic<bool> Stop_{false};
  std::thread Thread_;
};

// Runs the tool with its standard output and error on a terminal; returns the screen.
std::string OnTerminal(const std::vector<std::string> &Args, int *Exit) {
  int Master = -1;
  pid_t Child = forkpty(&Master, nullptr, nullptr, nullptr);
  if (Child == 0) {
    unsetenv("NO_COLOR");
    std::string Path = ToolPath();
    std::vector<char *> Argv = {Path.data()};
    std::vector<std::string> Copy = Args;
    for (std::string &A : Copy) Argv.push_back(A.data());
    Argv.push_back(nullptr);
    execv(Path.c_str(), Argv.data());
    _exit(127);
  }
  std::string Screen;
  char Buffer[4096];
  ssize_t N;
  while ((N = read(Master, Buffer, sizeof(Buffer))) > 0) Screen.append(Buffer, (size_t)N);
  close(Master);
  int Status = 0;
  waitpid(Child, &Status, 0);
  *Exit = WIFEXITED(Status) ? WEXITSTATUS(Status) : -1;
  return Screen;
}

TEST(ToolProgress, AnUnansweredRequestShowsWhatItWaitsForOnTheTerminalOnly) {
  SlowPeer Peer;
  int Exit = -1;

  std::string Screen = OnTerminal({"-q", "--bmc", Peer.Address(), "raw", "06", "99"}, &Exit);

  EXPECT_EQ(Exit, 1);
  EXPECT_NE(Screen.find("raw 06 99: waiting 1."), std::string::npos) << Screen;
  EXPECT_EQ(Screen.find("booting the driver: waiting"), std::string::npos) << "the boot itself is quick";
  // The line is cleared before the result is printed.
  EXPECT_NE(Screen.find("\r\033[K"), std::string::npos);

  std::string Json = OnTerminal({"--json", "--bmc", Peer.Address(), "raw", "06", "99"}, &Exit);
  EXPECT_EQ(Exit, 1);
  EXPECT_EQ(Json.find("waiting"), std::string::npos) << Json;

  ToolRun Piped = RunTool({"-q", "--bmc", Peer.Address(), "raw", "06", "99"});
  EXPECT_EQ(Piped.Exit, 1);
  EXPECT_EQ(Piped.Err.find("waiting"), std::string::npos) << Piped.Err;
}

}  // namespace
}  // namespace tooltest
