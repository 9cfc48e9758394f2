// The harness of the tests against OpenIPMI's BMC simulator: it finds two free
// loopback ports, writes the per-run configuration from the kept files next to this
// header, starts ipmi_sim in a temporary folder, waits (bounded) until it listens on
// both ports, and stops it by its process id when the harness goes away, whatever the
// test did. The child also dies with the test process (parent-death signal), so a
// crashed test leaves no simulator behind. ipmitool runs the same way, bounded.
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <arpa/inet.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char **environ;

namespace host::peers {

using namespace std::chrono_literals;

// The program's path when it is on PATH.
inline std::optional<std::string> FindProgram(const std::string &Name) {
  const char *Path = std::getenv("PATH");
  std::stringstream Folders(Path != nullptr ? Path : "/usr/bin:/bin");
  std::string Folder;
  while (std::getline(Folders, Folder, ':')) {
    std::filesystem::path Candidate = std::filesystem::path(Folder) / Name;
    if (::access(Candidate.c_str(), X_OK) == 0) {
      return Candidate.string();
    }
  }
  return std::nullopt;
}

// A port on 127.0.0.1 that nobody uses at this moment (Type: SOCK_STREAM or SOCK_DGRAM).
inline uint16_t FreeLoopbackPort(int Type) {
  int Socket = ::socket(AF_INET, Type | SOCK_CLOEXEC, 0);
  if (Socket < 0) {
    return 0;
  }
  sockaddr_in Address{};
  Address.sin_family = AF_INET;
  Address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t Length = sizeof(Address);
  uint16_t Port = 0;
  if (::bind(Socket, reinterpret_cast<sockaddr *>(&Address), sizeof(Address)) == 0 &&
      ::getsockname(Socket, reinterpret_cast<sockaddr *>(&Address), &Length) == 0) {
    Port = ntohs(Address.sin_port);
  }
  ::close(Socket);
  return Port;
}

// Whether /proc/net/<Table> lists a socket bound to Port in State (hex, as the kernel
// prints it: 0A a listening TCP socket, 07 a bound UDP socket).
inline bool ProcNetHas(const char *Table, uint16_t Port, const char *State) {
  std::ifstream In(std::string("/proc/net/") + Table);
  std::string Line;
  char Wanted[8];
  std::snprintf(Wanted, sizeof(Wanted), ":%04X", Port);
  std::getline(In, Line);  // heading
  while (std::getline(In, Line)) {
    std::istringstream Fields(Line);
    std::string Slot, Local, Remote, St;
    Fields >> Slot >> Local >> Remote >> St;
    if (Local.size() >= 5 && Local.compare(Local.size() - 5, 5, Wanted) == 0 && St == State) {
      return true;
    }
  }
  return false;
}

// Starts Argv[0] (a full path) with the environment plus Overrides ("NAME=value"),
// stdin from /dev/null and stdout/stderr to OutputFd (or /dev/null when -1). The
// child is killed when the test process dies.
inline pid_t Spawn(const std::vector<std::string> &Argv, const std::vector<std::string> &Overrides,
                   int OutputFd) {
  // Everything the child needs is built before fork: after it only exec-safe calls.
  std::vector<char *> Args;
  for (const std::string &Arg : Argv) {
    Args.push_back(const_cast<char *>(Arg.c_str()));
  }
  Args.push_back(nullptr);
  std::vector<std::string> Environment;
  auto Overridden = [&Overrides](const std::string &Item) {
    for (const std::string &Override : Overrides) {
      std::string Name = Override.substr(0, Override.find('=') + 1);  // "NAME="
      if (Item.rfind(Name, 0) == 0) {
        return true;
      }
    }
    return false;
  };
  for (char **Entry = environ; *Entry != nullptr; Entry++) {
    if (!Overridden(*Entry)) {
      Environment.emplace_back(*Entry);
    }
  }
  Environment.insert(Environment.end(), Overrides.begin(), Overrides.end());
  std::vector<char *> Envp;
  for (const std::string &Item : Environment) {
    Envp.push_back(const_cast<char *>(Item.c_str()));
  }
  Envp.push_back(nullptr);
  pid_t Parent = ::getpid();

  pid_t Child = ::fork();
  if (Child != 0) {
    return Child;  // the parent, or -1
  }
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (::getppid() != Parent) {
    ::_exit(127);  // the parent died before the signal was armed
  }
  int Null = ::open("/dev/null", O_RDWR);
  ::dup2(Null, 0);
  ::dup2(OutputFd >= 0 ? OutputFd : Null, 1);
  ::dup2(OutputFd >= 0 ? OutputFd : Null, 2);
  ::execve(Args[0], Args.data(), Envp.data());
  ::_exit(127);
}

// Ends Pid: SIGTERM, up to Grace for it to go, then SIGKILL; always reaped.
inline void Stop(pid_t Pid, std::chrono::milliseconds Grace = 2000ms) {
  if (Pid <= 0) {
    return;
  }
  ::kill(Pid, SIGTERM);
  auto Deadline = std::chrono::steady_clock::now() + Grace;
  while (std::chrono::steady_clock::now() < Deadline) {
    if (::waitpid(Pid, nullptr, WNOHANG) == Pid) {
      return;
    }
    std::this_thread::sleep_for(5ms);
  }
  ::kill(Pid, SIGKILL);
  ::waitpid(Pid, nullptr, 0);
}

struct CommandResult {
  int ExitCode = -1;       // -1 when it did not exit by itself
  bool TimedOut = false;
  std::string Output;      // stdout and stderr together
};

// Runs a program to its end, or kills it after Timeout.
inline CommandResult Run(const std::vector<std::string> &Argv, std::chrono::milliseconds Timeout,
                         const std::vector<std::string> &Overrides = {}) {
  CommandResult Result;
  int Pipe[2];
  if (::pipe2(Pipe, O_CLOEXEC) != 0) {
    Result.Output = "pipe failed";
    return Result;
  }
  pid_t Child = Spawn(Argv, Overrides, Pipe[1]);
  ::close(Pipe[1]);
  if (Child < 0) {
    ::close(Pipe[0]);
    Result.Output = "fork failed";
    return Result;
  }
  auto Deadline = std::chrono::steady_clock::now() + Timeout;
  for (;;) {
    auto Left = std::chrono::duration_cast<std::chrono::milliseconds>(Deadline - std::chrono::steady_clock::now());
    if (Left.count() <= 0) {
      Result.TimedOut = true;
      break;
    }
    pollfd Poll{Pipe[0], POLLIN, 0};
    if (::poll(&Poll, 1, static_cast<int>(Left.count())) <= 0) {
      continue;  // time-out (checked above) or a signal
    }
    char Buffer[4096];
    ssize_t Count = ::read(Pipe[0], Buffer, sizeof(Buffer));
    if (Count <= 0) {
      break;  // end of output
    }
    Result.Output.append(Buffer, static_cast<size_t>(Count));
  }
  ::close(Pipe[0]);
  if (Result.TimedOut) {
    ::kill(Child, SIGKILL);
  }
  // The output ended: the program is exiting; a bounded wait for its status.
  int Status = 0;
  auto ExitDeadline = std::chrono::steady_clock::now() + 2000ms;
  pid_t Reaped = 0;
  while ((Reaped = ::waitpid(Child, &Status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < ExitDeadline) {
    std::this_thread::sleep_for(1ms);
  }
  if (Reaped == 0) {
    Stop(Child, 0ms);
    Result.TimedOut = true;
  } else if (Reaped == Child && WIFEXITED(Status) && !Result.TimedOut) {
    Result.ExitCode = WEXITSTATUS(Status);
  }
  return Result;
}

// Bytes printed as hexadecimal pairs ("20 83 01 ..."), across lines.
inline std::vector<uint8_t> ParseHexBytes(const std::string &Text) {
  std::vector<uint8_t> Bytes;
  std::istringstream In(Text);
  std::string Word;
  while (In >> Word) {
    Bytes.push_back(static_cast<uint8_t>(std::stoul(Word, nullptr, 16)));
  }
  return Bytes;
}

class IpmiSimPeer {
 public:
  static constexpr const char *User = "peer";        // as in IpmiSim/lan.conf.in
  static constexpr const char *Password = "peerpass";
  static constexpr uint8_t BmcAddress = 0x20;         // as in IpmiSim/bmc.emu
  static constexpr uint8_t SatelliteAddress = 0x30;

  IpmiSimPeer() = default;
  IpmiSimPeer(const IpmiSimPeer &) = delete;
  IpmiSimPeer &operator=(const IpmiSimPeer &) = delete;
  ~IpmiSimPeer() {
    Stop(Pid_);
    if (!Folder_.empty()) {
      std::error_code Ignored;
      std::filesystem::remove_all(Folder_, Ignored);
    }
  }

  static bool Installed() { return FindProgram("ipmi_sim") && FindProgram("ipmitool"); }

  // Why a test that needs the peer was skipped, when Installed() is false.
  static constexpr const char *NotInstalled =
      "ipmi_sim or ipmitool is not installed (scripts/deps.sh openipmi ipmitool installs them)";

  // Starts the simulator and waits until both its ports listen; false with Error set
  // when it does not come up within Timeout. The ports are free when chosen, but a
  // test running alongside may take one before the simulator binds it: the simulator
  // then exits at once, and a few more tries with fresh ports follow.
  bool Start(std::string &Error, std::chrono::milliseconds Timeout = 5000ms) {
    std::optional<std::string> Program = FindProgram("ipmi_sim");
    if (!Program) {
      Error = "ipmi_sim is not on PATH";
      return false;
    }
    std::filesystem::path Kept = std::filesystem::path(__FILE__).parent_path() / "IpmiSim";
    std::ifstream In(Kept / "lan.conf.in");
    std::stringstream Text;
    Text << In.rdbuf();
    const std::string Template = Text.str();
    if (Template.empty()) {
      Error = "cannot read " + (Kept / "lan.conf.in").string();
      return false;
    }
    std::string Folder = (std::filesystem::temp_directory_path() / "ipmi-sim-XXXXXX").string();
    if (::mkdtemp(Folder.data()) == nullptr) {
      Error = "mkdtemp failed";
      return false;
    }
    Folder_ = Folder;
    std::filesystem::create_directory(Folder_ / "state");

    constexpr int Tries = 3;
    auto Deadline = std::chrono::steady_clock::now() + Timeout;
    for (int Try = 1; Try <= Tries; Try++) {
      LanPort = FreeLoopbackPort(SOCK_DGRAM);
      VmPort = FreeLoopbackPort(SOCK_STREAM);
      if (LanPort == 0 || VmPort == 0 || LanPort == VmPort) {
        Error = "no free loopback ports";
        continue;
      }
      std::string Config = Template;
      Replace(Config, "@LAN_PORT@", std::to_string(LanPort));
      Replace(Config, "@VM_PORT@", std::to_string(VmPort));
      std::ofstream(Folder_ / "lan.conf") << Config;

      int Log = ::open((Folder_ / "ipmi_sim.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
      Pid_ = Spawn({*Program, "-n", "-c", (Folder_ / "lan.conf").string(), "-f", (Kept / "bmc.emu").string(),
                    "-s", (Folder_ / "state").string()},
                   {}, Log);
      if (Log >= 0) {
        ::close(Log);
      }
      if (Pid_ < 0) {
        Error = "fork failed";
        return false;
      }
      bool Exited = false;
      while (!Exited && std::chrono::steady_clock::now() < Deadline) {
        if (::waitpid(Pid_, nullptr, WNOHANG) == Pid_) {
          Pid_ = -1;
          Exited = true;
          Error = "ipmi_sim exited (try " + std::to_string(Try) + "): " + LogText();
        } else if (ProcNetHas("tcp", VmPort, "0A") && ProcNetHas("udp", LanPort, "07")) {
          return true;
        } else {
          std::this_thread::sleep_for(10ms);
        }
      }
      if (!Exited) {
        Error = "ipmi_sim did not listen within " + std::to_string(Timeout.count()) + " ms: " + LogText();
        return false;  // the destructor stops it
      }
    }
    return false;
  }

  // ipmitool's answer bytes to a raw request (completion code 0, which it does not print).
  std::vector<uint8_t> IpmitoolRaw(std::vector<std::string> Arguments) const {
    Arguments.insert(Arguments.begin(), "raw");
    CommandResult Result = Ipmitool(Arguments);
    EXPECT_EQ(Result.ExitCode, 0) << Result.Output;
    return ParseHexBytes(Result.Output);
  }

  // ipmitool over the LAN interface to this simulator, with Arguments after the
  // connection options; times in UTC and the C locale so its output can be parsed.
  CommandResult Ipmitool(const std::vector<std::string> &Arguments, std::chrono::milliseconds Timeout = 10000ms) const {
    std::vector<std::string> Argv = {FindProgram("ipmitool").value_or("ipmitool"), "-I", "lan", "-H", "127.0.0.1",
                                     "-p", std::to_string(LanPort), "-U", User, "-P", Password};
    Argv.insert(Argv.end(), Arguments.begin(), Arguments.end());
    return Run(Argv, Timeout, {"TZ=UTC", "LC_ALL=C"});
  }

  // The SEL clock as `ipmitool sel time get` reads it (seconds since 1970, UTC);
  // nothing when ipmitool fails or prints no time, with its output in Output.
  std::optional<int64_t> IpmitoolSelTime(std::string &Output) const {
    CommandResult Result = Ipmitool({"sel", "time", "get"});
    Output = Result.Output;
    std::tm Calendar{};
    if (Result.ExitCode != 0 || ::strptime(Result.Output.c_str(), "%m/%d/%y %H:%M:%S", &Calendar) == nullptr) {
      return std::nullopt;
    }
    return static_cast<int64_t>(::timegm(&Calendar));
  }

  std::string LogText() const {
    std::ifstream In(Folder_ / "ipmi_sim.log");
    std::stringstream Text;
    Text << In.rdbuf();
    return Text.str();
  }

  pid_t Pid() const { return Pid_; }
  const std::filesystem::path &Folder() const { return Folder_; }
  // Ends the simulator now (the destructor does it otherwise).
  void StopNow() {
    Stop(Pid_);
    Pid_ = -1;
  }

  uint16_t LanPort = 0;
  uint16_t VmPort = 0;

 private:
  static void Replace(std::string &Text, const std::string &From, const std::string &To) {
    for (size_t At = Text.find(From); At != std::string::npos; At = Text.find(From, At + To.size())) {
      Text.replace(At, From.size(), To);
    }
  }

  std::filesystem::path Folder_;
  pid_t Pid_ = -1;
};

}  // namespace host::peers
