// The driver on real (virtual) hardware: one QEMU guest (q35, software emulation, a
// Debian kernel and a busybox initramfs, no network device) boots the driver with the
// Linux hardware backend against QEMU's own IPMI device models and, through
// ipmi-bmc-extern, against the host's ipmi_sim; the guest prints its results on the
// serial console (Tests/Guest/scenarios.sh), and this test checks them, with ipmitool
// over LAN as a second client of the same simulator.
//
// One boot serves every check, so they are one test case: each behaviour below is a
// section with its own trace.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>

#include "Peers/IpmiSimPeer.h"
#include "Platform/StatusCode.h"
#include "Simulator/PlatformDescription.h"
#include "Support/PortTrace.h"

// Set by Tests/Guest/CMakeLists.txt where the static programs are built.
#ifndef IPMI_GUEST_PROGRAM
#define IPMI_GUEST_PROGRAM ""
#define IPMI_GUEST_TOOL ""
#define IPMI_GUEST_SOURCE ""
#define IPMI_GUEST_IMAGE ""
#endif

namespace host {
namespace {

using namespace std::chrono_literals;
using peers::IpmiSimPeer;
using Bytes = std::vector<uint8_t>;

// One "RESULT <run> <step> key=value ..." line.
struct ResultLine {
  std::map<std::string, std::string> Fields;
  std::string Text;
  std::string operator[](const std::string &Key) const {
    auto It = Fields.find(Key);
    return It == Fields.end() ? std::string() : It->second;
  }
  int64_t Number(const std::string &Key) const { return std::strtoll((*this)[Key].c_str(), nullptr, 10); }
};

struct Console {
  std::map<std::string, std::vector<ResultLine>> Results;  // by "<run> <step>", in order
  std::map<std::string, std::vector<std::string>> Debug;   // the driver's debug lines by run
  std::map<std::string, std::string> Tool;                 // ipmi-smm's output by run, lines joined
  std::map<std::string, std::string> Captures;             // ipmi-smm --hw --trace files by run
  std::map<std::string, std::string> Vcd;                  // ipmi-smm --hw --vcd files by run
  std::string Text;

  // The Index-th line of a run's step (an empty line when there is none).
  const ResultLine &At(const std::string &Key, size_t Index = 0) const {
    static const ResultLine Missing;
    auto It = Results.find(Key);
    return It == Results.end() || Index >= It->second.size() ? Missing : It->second[Index];
  }
  size_t DebugCount(const std::string &Run, const std::string &Prefix) const {
    size_t Count = 0;
    auto It = Debug.find(Run);
    if (It != Debug.end()) {
      for (const std::string &Line : It->second) {
        Count += Line.rfind(Prefix, 0) == 0 ? 1 : 0;
      }
    }
    return Count;
  }
};

Console ParseConsole(const std::string &Text) {
  Console C;
  C.Text = Text;
  std::istringstream Lines(Text);
  std::string Line;
  while (std::getline(Lines, Line)) {
    if (!Line.empty() && Line.back() == '\r') {
      Line.pop_back();
    }
    std::istringstream Words(Line);
    std::string Tag, Run, Step;
    Words >> Tag >> Run;
    if (Tag == "TOOL") {
      std::string Rest;
      std::getline(Words, Rest);
      C.Tool[Run] += (Rest.empty() ? Rest : Rest.substr(1)) + "\n";
      continue;
    }
    if (Tag == "CAPTURE" || Tag == "VCD") {
      std::string Rest;
      std::getline(Words, Rest);
      (Tag == "VCD" ? C.Vcd : C.Captures)[Run] += (Rest.empty() ? Rest : Rest.substr(1)) + "\n";
      continue;
    }
    if (Tag == "DEBUG") {
      std::string Rest;
      std::getline(Words, Rest);
      C.Debug[Run].push_back(Rest.empty() ? Rest : Rest.substr(1));
      continue;
    }
    if (Tag != "RESULT" || !(Words >> Step)) {
      continue;
    }
    ResultLine Result;
    Result.Text = Line;
    std::string Field;
    while (Words >> Field) {
      size_t Equals = Field.find('=');
      if (Equals != std::string::npos) {
        Result.Fields[Field.substr(0, Equals)] = Field.substr(Equals + 1);
      }
    }
    C.Results[Run + " " + Step].push_back(Result);
  }
  return C;
}

// "00:20:83" -> {0x00, 0x20, 0x83}; "-" -> {}.
Bytes ColonHex(const std::string &Text) {
  Bytes Out;
  std::istringstream In(Text);
  std::string Byte;
  while (std::getline(In, Byte, ':')) {
    if (Byte != "-" && !Byte.empty()) {
      Out.push_back(static_cast<uint8_t>(std::stoul(Byte, nullptr, 16)));
    }
  }
  return Out;
}

std::string ReadFile(const std::filesystem::path &Path) {
  std::ifstream In(Path);
  std::stringstream Text;
  Text << In.rdbuf();
  return Text.str();
}

// A port trace as the guest prints it ("w1:ca3:61,r1:ca3:2,..."), or as our models saw it.
std::vector<PortOp> ParseTrace(const std::string &Text) {
  std::vector<PortOp> Ops;
  std::istringstream In(Text);
  std::string Item;
  while (std::getline(In, Item, ',')) {
    unsigned Width = 0, Port = 0, Value = 0;
    char Kind = 0;
    if (std::sscanf(Item.c_str(), "%c%u:%x:%x", &Kind, &Width, &Port, &Value) == 4) {
      Ops.push_back({static_cast<uint16_t>(Port), static_cast<uint8_t>(Width), Kind == 'w', Value});
    }
  }
  return Ops;
}

// The trace without polls: of consecutive reads of one port only the last, the one
// that ended the wait, stays. What remains is each step of the handshake and the
// register state that let it go on, whatever the two sides' speeds.
std::vector<PortOp> WithoutPolls(const std::vector<PortOp> &Ops) {
  std::vector<PortOp> Kept;
  for (size_t I = 0; I < Ops.size(); I++) {
    const bool Poll = !Ops[I].IsWrite && I + 1 < Ops.size() && !Ops[I + 1].IsWrite && Ops[I + 1].Port == Ops[I].Port;
    if (!Poll) {
      Kept.push_back(Ops[I]);
    }
  }
  return Kept;
}

// A KCS request as the steps of its handshake: the bytes the host wrote and where, the
// interface state (status bits 7..6) at each status read, and the bytes of the read
// phase. QEMU's KCS model departs from the published interface in two ways that the
// driver rides over and this leaves out: its status never shows C/D# set after a
// write to the command register, and during the write phase it raises OBF with a
// byte that the host's "clear OBF" step reads.
struct KcsHandshake {
  std::vector<PortOp> Writes;
  std::vector<uint8_t> States;
  Bytes ReadPhase;
  bool operator==(const KcsHandshake &) const = default;
};

KcsHandshake KcsSteps(const std::vector<PortOp> &Ops, uint16_t Base) {
  KcsHandshake H;
  uint8_t State = 0;
  for (const PortOp &Op : WithoutPolls(Ops)) {
    if (Op.IsWrite) {
      H.Writes.push_back(Op);
    } else if (Op.Port == Base + 1) {
      State = static_cast<uint8_t>(Op.Value >> 6);
      H.States.push_back(State);
    } else if (State == 1) {  // READ state: response bytes and the dummy byte
      H.ReadPhase.push_back(static_cast<uint8_t>(Op.Value));
    }
  }
  return H;
}

std::ostream &operator<<(std::ostream &Out, const KcsHandshake &H) {
  Out << "writes:";
  for (const PortOp &Op : H.Writes) Out << " " << Op;
  Out << "\nstates:";
  for (uint8_t State : H.States) Out << " " << unsigned{State};
  Out << "\nread phase:";
  for (uint8_t Byte : H.ReadPhase) Out << " " << std::hex << unsigned{Byte} << std::dec;
  return Out;
}

// What Work returns, computed in a child process: the driver keeps module variables for
// as long as its process lives, so each boot on our models gets a process of its own.
std::string InChildProcess(const std::function<std::string()> &Work) {
  int Pipe[2];
  if (::pipe(Pipe) != 0) {
    return "pipe failed";
  }
  const pid_t Child = ::fork();
  if (Child == 0) {
    ::close(Pipe[0]);
    const std::string Text = Work();
    size_t Done = 0;
    while (Done < Text.size()) {
      const ssize_t Wrote = ::write(Pipe[1], Text.data() + Done, Text.size() - Done);
      if (Wrote <= 0) {
        break;
      }
      Done += static_cast<size_t>(Wrote);
    }
    ::_exit(0);
  }
  ::close(Pipe[1]);
  std::string Text;
  char Buffer[4096];
  ssize_t Count = 0;
  while (Child > 0 && (Count = ::read(Pipe[0], Buffer, sizeof(Buffer))) > 0) {
    Text.append(Buffer, static_cast<size_t>(Count));
  }
  ::close(Pipe[0]);
  if (Child > 0) {
    ::waitpid(Child, nullptr, 0);
  }
  return Text;
}

std::string TraceText(const std::vector<PortOp> &Ops) {
  std::string Text;
  char Op[32];
  for (const PortOp &O : Ops) {
    std::snprintf(Op, sizeof(Op), "%s%c%u:%x:%x", Text.empty() ? "" : ",", O.IsWrite ? 'w' : 'r', unsigned{O.Width},
                  unsigned{O.Port}, O.Value);
    Text += Op;
  }
  return Text;
}

// One Get Device ID through our own model of an interface, in front of our simulated
// BMC answering with DeviceId: the port trace it made.
std::vector<PortOp> TraceOnOurModel(InterfaceModelDescription Model, const Bytes &DeviceId) {
  return ParseTrace(InChildProcess([&] {
    PlatformDescription D;
    AddCandidates(D, {Model});
    D.Bmcs[0].DeviceId = DeviceId;
    D.ReadyPad = BmcReadyPad::StuckReady;
    BuiltPlatform P(D);
    if (P.Boot() != EFI_SUCCESS || P.Protocol() == nullptr) {
      return std::string();
    }
    PortTrace Trace(P.Platform.Ports, Model.Base, 4);
    uint8_t Data[IPMI_RESPONSE_BUFFER_SIZE] = {};
    uint8_t Size = 255;
    IPMI_INTERFACE_PROTOCOL *Protocol = P.Protocol();
    Protocol->ExecuteIpmiCmd(Protocol, IPMI_NETFN_LUN_CMD(0x06, 0, 0x01), nullptr, 0, Data, &Size, nullptr);
    return TraceText(Trace.Ops());
  }));
}

// The SMBus transactions of a request that went through ("op:cmd:written:read"), as the
// guest prints them or as our controller logged them; failed tries (a target not yet
// ready) are left out, since the two sides' speeds differ.
std::vector<std::string> SmbusSteps(const std::string &Text) {
  std::vector<std::string> Steps;
  std::istringstream In(Text);
  std::string Item;
  while (std::getline(In, Item, ',')) {
    if (Item.size() > 3 && Item.compare(Item.size() - 3, 3, ":ok") == 0) {
      Steps.push_back(Item.substr(0, Item.size() - 3));
    }
  }
  return Steps;
}

std::string ColonHexText(const Bytes &Data) {
  std::string Text;
  char Byte[4];
  for (size_t I = 0; I < Data.size(); I++) {
    std::snprintf(Byte, sizeof(Byte), I == 0 ? "%02x" : ":%02x", Data[I]);
    Text += Byte;
  }
  return Text.empty() ? "-" : Text;
}

std::vector<std::string> SsifStepsOnOurModel(const Bytes &DeviceId) {
  return SmbusSteps(InChildProcess([&] {
    PlatformDescription D;
    AddCandidates(D, {SsifAt(0x12)});
    D.Bmcs[0].DeviceId = DeviceId;
    D.ReadyPad = BmcReadyPad::StuckReady;
    D.FixedAtBuild.SsifPecCheck = FALSE;  // as the guest's run
    BuiltPlatform P(D);
    const EFI_STATUS Boot = P.Boot();
    if (Boot != EFI_SUCCESS || P.Protocol() == nullptr) {
      return "boot-on-our-model:" + StatusName(Boot) + ":ok";
    }
    P.Smbus.ClearLog();
    uint8_t Data[IPMI_RESPONSE_BUFFER_SIZE] = {};
    uint8_t Size = 255;
    IPMI_INTERFACE_PROTOCOL *Protocol = P.Protocol();
    Protocol->ExecuteIpmiCmd(Protocol, IPMI_NETFN_LUN_CMD(0x06, 0, 0x01), nullptr, 0, Data, &Size, nullptr);
    std::string Text;
    for (const SmbusTransactionRecord &R : P.Smbus.Log()) {
      char Head[24];
      std::snprintf(Head, sizeof(Head), "%s%d:%x:", Text.empty() ? "" : ",", static_cast<int>(R.Operation), R.Command);
      Text += Head + ColonHexText(R.Written) + ":" + ColonHexText(R.Read) + ":" +
              (R.Status == EFI_SUCCESS ? "ok" : "failed");
    }
    return Text;
  }));
}

constexpr int64_t kSelSet = 1709210096;      // 2024-02-29 12:34:56, set on every BMC
constexpr int64_t kSelIntoRtc = 1893553445;  // 2030-01-02 03:04:05, the simulator's clock for BMC to RTC

class QemuGuestTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::string(IPMI_GUEST_PROGRAM).empty()) {
      GTEST_SKIP() << "the static guest programs are not built in this configuration (sanitizer build)";
    }
    for (const char *Program : {"qemu-system-x86_64", "cpio", "dpkg-deb", "ipmi_sim", "ipmitool"}) {
      if (!peers::FindProgram(Program)) {
        GTEST_SKIP() << Program << " is not installed (scripts/deps.sh qemu-system-x86 busybox-static cpio)";
      }
    }
    if (!std::filesystem::exists("/bin/busybox")) {
      GTEST_SKIP() << "/bin/busybox is not installed (package busybox-static)";
    }
    // The image: kernel from its Debian package (downloaded once into the build folder).
    peers::CommandResult Image = peers::Run(
        {"/bin/bash", IPMI_GUEST_SOURCE "/build-image.sh", IPMI_GUEST_IMAGE, IPMI_GUEST_PROGRAM, IPMI_GUEST_TOOL},
        300000ms);
    ASSERT_EQ(Image.ExitCode, 0) << Image.Output;

    std::string Error;
    ASSERT_TRUE(Sim.Start(Error)) << Error;

    const std::filesystem::path Image_(IPMI_GUEST_IMAGE);
    ConsolePath = Sim.Folder() / "console.log";
    const std::string Chardev = "socket,id=extern0,host=127.0.0.1,port=" + std::to_string(Sim.VmPort) + ",reconnect=1";
    // Each QEMU BMC carries its own product ID, so an answer shows which one it came from.
    peers::CommandResult Qemu = peers::Run({*peers::FindProgram("qemu-system-x86_64"),
                                            "-M",
                                            "q35",
                                            "-accel",
                                            "tcg",
                                            "-m",
                                            "512",
                                            "-smp",
                                            "1",
                                            "-nodefaults",
                                            "-no-reboot",
                                            "-display",
                                            "none",
                                            "-monitor",
                                            "none",
                                            "-serial",
                                            "file:" + ConsolePath.string(),
                                            "-kernel",
                                            (Image_ / "vmlinuz").string(),
                                            "-initrd",
                                            (Image_ / "initramfs.gz").string(),
                                            "-append",
                                            "console=ttyS0 quiet panic=-1",
                                            "-device",
                                            "ipmi-bmc-sim,id=bmc0,mfg_id=0x1234,product_id=0x21",
                                            "-device",
                                            "isa-ipmi-kcs,bmc=bmc0,ioport=0xca2,irq=0",
                                            "-device",
                                            "ipmi-bmc-sim,id=bmc1,mfg_id=0x1234,product_id=0x22",
                                            "-device",
                                            "isa-ipmi-bt,bmc=bmc1,ioport=0xe4,irq=0",
                                            "-device",
                                            "ipmi-bmc-sim,id=bmc2,mfg_id=0x1234,product_id=0x23",
                                            "-device",
                                            "smbus-ipmi,bmc=bmc2,address=0x12",
                                            "-chardev",
                                            Chardev,
                                            "-device",
                                            "ipmi-bmc-extern,id=bmc3,chardev=extern0",
                                            "-device",
                                            "isa-ipmi-kcs,bmc=bmc3,ioport=0xca8,irq=0"},
                                           240000ms);
    C = ParseConsole(ReadFile(ConsolePath));
    ASSERT_FALSE(Qemu.TimedOut) << "the guest did not power off within 240 s\n" << C.Text;
    ASSERT_EQ(Qemu.ExitCode, 0) << Qemu.Output;
    ASSERT_NE(C.Text.find("GUEST end"), std::string::npos) << C.Text;
  }

  IpmiSimPeer Sim;
  std::filesystem::path ConsolePath;
  Console C;
};

TEST_F(QemuGuestTest, ScenariosOfOneGuestBoot) {
  struct BootCase {
    const char *Run;
    const char *Type;
    const char *Base;
  };
  const BootCase kBoots[] = {{"kcs", "1", "0ca2"}, {"bt", "3", "00e4"}, {"ssif", "4", "0000"}, {"extern", "1", "0ca8"}};
  for (const BootCase &Case : kBoots) {
    SCOPED_TRACE(std::string("bring-up over ") + Case.Run);
    const ResultLine &Boot = C.At(std::string(Case.Run) + " boot");
    EXPECT_EQ(Boot["status"], "Success") << Boot.Text;
    EXPECT_EQ(Boot["published"], "yes");
    EXPECT_EQ(Boot["type"], Case.Type);
    EXPECT_EQ(Boot["base"], Case.Base);
    EXPECT_EQ(Boot["table"], "published");
    EXPECT_GT(Boot.Number("tsc_hz"), 100000000);
    EXPECT_EQ(Boot["tsc_from"], "kernel_log");  // the guest kernel's own calibration
    EXPECT_EQ(C.At(std::string(Case.Run) + " exit")["code"], "0");
  }
  {
    SCOPED_TRACE("the published frequency is taken as found: no calibration");
    EXPECT_EQ(C.DebugCount("kcs", "[CalibrateTscFrequency]"), 0u);
    EXPECT_GT(C.DebugCount("kcs", "[IpmiInterfaceSmm] InitialIpmiInterfaceContent Success"), 0u);
  }

  // mc info: QEMU's BMCs answer Get Device ID with the product ID each was given.
  struct McInfoCase {
    const char *Run;
    uint8_t Product;
  };
  for (const McInfoCase &Case : {McInfoCase{"kcs", 0x21}, McInfoCase{"bt", 0x22}, McInfoCase{"ssif", 0x23}}) {
    SCOPED_TRACE(std::string("mc info over ") + Case.Run);
    const ResultLine &Info = C.At(std::string(Case.Run) + " mc-info");
    EXPECT_EQ(Info["status"], "Success") << Info.Text;
    Bytes Data = ColonHex(Info["data"]);
    ASSERT_GE(Data.size(), 12u) << Info.Text;
    EXPECT_EQ(Data[0], 0x00);                                   // completion code
    EXPECT_EQ(Data[5], 0x02);                                   // IPMI 2.0
    EXPECT_EQ(Data[7] | Data[8] << 8 | Data[9] << 16, 0x1234);  // manufacturer
    EXPECT_EQ(Data[10] | Data[11] << 8, Case.Product);
  }
  {
    SCOPED_TRACE("mc info through ipmi-bmc-extern: byte for byte what ipmitool reads over LAN");
    const ResultLine &Info = C.At("extern mc-info");
    EXPECT_EQ(Info["status"], "Success") << Info.Text;
    Bytes Guest = ColonHex(Info["data"]);
    peers::CommandResult Lan = Sim.Ipmitool({"raw", "0x06", "0x01"});
    ASSERT_EQ(Lan.ExitCode, 0) << Lan.Output;
    Bytes Expected = {0x00};
    Bytes Answer = peers::ParseHexBytes(Lan.Output);
    Expected.insert(Expected.end(), Answer.begin(), Answer.end());
    EXPECT_EQ(Guest, Expected);
  }

  const int64_t Start = C.At("clock start").Number("seconds");
  const int64_t End = C.At("clock end").Number("seconds");
  ASSERT_GT(Start, 0) << C.Text;
  {
    SCOPED_TRACE("RTC to BMC at boot: the SEL clock takes the guest's RTC time");
    EXPECT_EQ(C.DebugCount("kcs", "[IpmiSyncSelTimeLib] IpmiLibSetSelTime Success"), 1u);
    // Set at boot from the RTC, which the guest's clock also started from; read at once.
    const int64_t Sel = C.At("kcs sel-get", 0).Number("seconds");
    EXPECT_GE(Sel, Start - 2);
    EXPECT_LE(Sel, End + 2);
  }
  {
    SCOPED_TRACE("SEL time set and read back through the host's simulator");
    EXPECT_EQ(C.At("extern sel-set")["status"], "Success");
    const int64_t Read = C.At("extern sel-get").Number("seconds");
    EXPECT_GE(Read, kSelSet);
    EXPECT_LE(Read, kSelSet + 2);
  }
  for (const char *Run : {"kcs", "bt"}) {
    SCOPED_TRACE(std::string("SEL time set and read back on QEMU's BMC over ") + Run);
    EXPECT_EQ(C.At(std::string(Run) + " sel-set")["status"], "Success");
    const int64_t Read = C.At(std::string(Run) + " sel-get", std::string(Run) == "kcs" ? 1 : 0).Number("seconds");
    // QEMU 7.2's simulated BMC keeps the set time with the wrong sign: it reads back
    // as 2 * now - set. Either that or the set time itself shows the bytes arrived.
    const bool AsSet = Read >= kSelSet && Read <= kSelSet + 2;
    const int64_t Now2 = Read + kSelSet;  // 2 * now under QEMU's reading
    const bool Mirrored = Now2 >= 2 * Start - 2 && Now2 <= 2 * End + 2;
    EXPECT_TRUE(AsSet || Mirrored) << "read " << Read << " after setting " << kSelSet << ", guest clock " << Start
                                   << ".." << End;
  }
  {
    SCOPED_TRACE("BMC to RTC: the simulator's SEL clock lands in the CMOS RTC");
    EXPECT_EQ(C.At("extern-sel sel-set")["status"], "Success");
    EXPECT_EQ(C.At("bmc2rtc boot")["status"], "Success");
    const int64_t Rtc = C.At("bmc2rtc hwclock").Number("seconds");  // the kernel's RTC driver
    EXPECT_GE(Rtc, kSelIntoRtc);
    EXPECT_LE(Rtc, kSelIntoRtc + 5);
    EXPECT_EQ(C.At("bmc2rtc rtc")["raw"].substr(0, 16), "2030-01-02_03:04");
    // And ipmitool over LAN sees the clock the guest's driver set, running on since.
    std::string Output;
    std::optional<int64_t> Lan = Sim.IpmitoolSelTime(Output);
    ASSERT_TRUE(Lan) << Output;
    EXPECT_GE(*Lan, kSelIntoRtc);
    EXPECT_LE(*Lan, kSelIntoRtc + 300);
  }
  {
    SCOPED_TRACE("bridged requests: to a controller behind the BMC, and to an address with nothing");
    const ResultLine &Satellite = C.At("extern bridge", 0);
    EXPECT_EQ(Satellite["target"], "30");
    EXPECT_EQ(Satellite["status"], "Success") << Satellite.Text;
    Bytes Answer = ColonHex(Satellite["data"]);  // bridged completion code, data, closing checksum
    ASSERT_GE(Answer.size(), 3u) << Satellite.Text;
    EXPECT_EQ(Answer[0], 0x00);
    peers::CommandResult Lan = Sim.Ipmitool({"-b", "0", "-t", "0x30", "raw", "0x06", "0x01"});
    ASSERT_EQ(Lan.ExitCode, 0) << Lan.Output;
    EXPECT_EQ(Bytes(Answer.begin() + 1, Answer.end() - 1), peers::ParseHexBytes(Lan.Output));
    // QEMU's BMC emulates one controller, at 40h, that answers Get Device ID.
    const ResultLine &Qemu = C.At("kcs bridge", 0);
    EXPECT_EQ(Qemu["target"], "40");
    EXPECT_EQ(Qemu["status"], "Success") << Qemu.Text;
    EXPECT_EQ(ColonHex(Qemu["data"]).at(0), 0x00);
    // Nobody at 44h behind the simulator or 42h behind QEMU's BMC: both BMCs refuse
    // the Send Message at once (a non-zero completion code), nothing waits.
    for (const ResultLine *Nobody : {&C.At("extern bridge", 1), &C.At("kcs bridge", 1)}) {
      EXPECT_EQ(Nobody->operator[]("status"), "Load_Error") << Nobody->Text;
      EXPECT_LE(Nobody->Number("ms"), 1000);
    }
  }
  {
    SCOPED_TRACE("nothing answers at 0xCB0: every try ends at the 5 s budget, six within the short warm-up");
    const ResultLine &Dead = C.At("dead boot");
    EXPECT_NE(Dead["status"], "Success") << Dead.Text;
    EXPECT_EQ(Dead["published"], "no");
    EXPECT_EQ(C.DebugCount("dead", "[IpmiInterfaceDxeSmm] KcsExecuteIpmiCmd End. Status: Time out"), 6u);
    // The budgets run on the counter at the frequency the guest's kernel measured, the
    // elapsed time on the kernel's clock: they agree to well within 5 %.
    EXPECT_GE(Dead.Number("ms"), 6 * 5000 * 95 / 100);
    EXPECT_LE(Dead.Number("ms"), 6 * 5000 * 105 / 100 + 1000);
  }
  {
    SCOPED_TRACE("no published frequency on q35: the bounded calibration gives up and falls back");
    const ResultLine &Boot = C.At("calibrate boot");
    EXPECT_EQ(Boot["status"], "Success") << Boot.Text;
    EXPECT_EQ(Boot["table"], "none");
    EXPECT_EQ(C.DebugCount("calibrate", "[CalibrateTscFrequency] ACPI PM timer at port 0008 did not pass its target"),
              1u);
    EXPECT_EQ(C.DebugCount("calibrate", "[FallbackTscFrequency] TSC frequency"), 1u);
    EXPECT_LE(Boot.Number("ms"), 3000);  // 2^30 counter ticks at most, then the fallback
    EXPECT_EQ(C.At("calibrate mc-info")["status"], "Success");
  }
  {
    SCOPED_TRACE("benchmark over KCS: requests per second and the cost of one port access");
    const ResultLine &Bench = C.At("kcs bench");
    EXPECT_EQ(Bench["failed"], "0") << Bench.Text;
    EXPECT_GT(std::strtod(Bench["requests_per_s"].c_str(), nullptr), 0.0);
    EXPECT_GT(Bench.Number("port_access_ns"), 0);
    EXPECT_GT(Bench.Number("accesses_per_request"), 12);  // at least one byte each way per data byte
    std::printf("guest benchmark: %s\n", Bench.Text.c_str());
    RecordProperty("requests_per_s", Bench["requests_per_s"]);
    RecordProperty("port_access_ns", Bench["port_access_ns"]);
    RecordProperty("overhead_ratio", Bench["overhead_ratio"]);
  }
  for (const char *Run : {"kcs", "kcs-quiet"}) {
    SCOPED_TRACE(std::string("requests split into port I/O and the driver, back to back and after own work: ") + Run);
    const ResultLine &Bench = C.At(std::string(Run) + " bench");
    const auto Figure = [&Bench](const std::string &Key) { return std::strtod(Bench[Key].c_str(), nullptr); };
    // Back to back ("hot") and with the program's own work between the requests ("cold").
    for (const std::string Split : {"hot_", "cold_"}) {
      EXPECT_GT(Figure(Split + "port_io_ns"), 0.0) << Bench.Text;
      EXPECT_NEAR(Figure(Split + "port_io_ns") + Figure(Split + "timing_ns") + Figure(Split + "driver_ns"),
                  Figure(Split + "real_ns"), 2.0)
          << Bench.Text;
      EXPECT_GT(Figure(Split + "ratio"), 1.0) << Bench.Text;
    }
    // The library's read is the instruction and more; a wait that ends at once is a read
    // and a counter read.
    EXPECT_GT(Figure("ioread8_ns"), Figure("inb_ns")) << Bench.Text;
    EXPECT_GT(Figure("wait_ns"), Figure("ioread8_ns")) << Bench.Text;
    std::printf("guest back-to-back requests (%s): %s\n", Run, Bench.Text.c_str());
    RecordProperty(std::string(Run) + "_hot_ratio", Bench["hot_ratio"]);
    RecordProperty(std::string(Run) + "_cold_ratio", Bench["cold_ratio"]);
  }
  struct ToolCase {
    const char *Run;
    const char *Product;
  };
  for (const ToolCase &Case :
       {ToolCase{"kcs", "33 (0x0021)"}, ToolCase{"bt", "34 (0x0022)"}, ToolCase{"ssif", "35 (0x0023)"}}) {
    SCOPED_TRACE(std::string("ipmi-smm --hw mc info in the guest over ") + Case.Run);
    const std::string &Text = C.Tool[Case.Run];
    EXPECT_EQ(C.At(std::string("tool ") + Case.Run)["code"], "0") << Text;
    EXPECT_NE(Text.find("Status              Success"), std::string::npos) << Text;
    EXPECT_NE(Text.find("Manufacturer ID     4660"), std::string::npos) << Text;  // 0x1234
    EXPECT_NE(Text.find(std::string("Product ID          ") + Case.Product), std::string::npos) << Text;
  }
  for (const char *Run : {"time-default", "time-filtered"}) {
    SCOPED_TRACE(std::string("ipmi-smm --hw splits a request's time into port I/O and the driver: ") + Run);
    EXPECT_EQ(C.At(std::string("tool ") + Run)["code"], "0") << C.Tool[Run];
    const nlohmann::json Document = nlohmann::json::parse(C.Tool[Run], nullptr, false);
    ASSERT_FALSE(Document.is_discarded()) << C.Tool[Run];
    const nlohmann::json &T = Document["requests"][0]["hardware_time"];
    ASSERT_TRUE(T.is_object()) << C.Tool[Run];
    EXPECT_GE(T["accesses"].get<uint64_t>(), 64u);  // the least a KCS Get Device ID needs
    EXPECT_GT(T["port_io_ns"].get<uint64_t>(), 0u);
    EXPECT_GT(T["real_ns"].get<uint64_t>(), T["port_io_ns"].get<uint64_t>());
    EXPECT_LE(T["port_io_ns"].get<uint64_t>() + T["timing_ns"].get<uint64_t>() + T["driver_ns"].get<uint64_t>(),
              T["real_ns"].get<uint64_t>() + 2);
    EXPECT_TRUE(Document["boot"]["hardware_time"].is_object());
    std::printf("guest request time (%s): %s\n", Run, T.dump().c_str());
    RecordProperty(std::string(Run) + "_ratio", std::to_string(T["ratio"].get<double>()));
  }
  {
    SCOPED_TRACE("the backend refuses without the privilege and without the device");
    EXPECT_EQ(C.At("tool refused")["code"], "2");
    EXPECT_NE(C.Tool["refused"].find("ipmi-smm: --hw: port I/O needs root or CAP_SYS_RAWIO"), std::string::npos)
        << C.Tool["refused"];
    EXPECT_EQ(C.At("nodevice hardware")["status"], "refused");
    EXPECT_EQ(C.At("nodevice exit")["code"], "2");
    EXPECT_NE(C.Text.find("ipmi-guest: cannot open the SMBus adapter /dev/i2c-9"), std::string::npos);
  }
  // Our interface models against QEMU's: the same request (Get Device ID, our BMC
  // answering with QEMU's BMC's bytes), handshake for handshake.
  for (const char *Run : {"kcs", "bt"}) {
    SCOPED_TRACE(std::string("our ") + Run + " model and QEMU's make the same register handshake");
    const ResultLine &Trace = C.At(std::string(Run) + " trace");
    EXPECT_EQ(Trace["status"], "Success") << Trace.Text;
    Bytes Answer = ColonHex(C.At(std::string(Run) + " mc-info")["data"]);
    ASSERT_GE(Answer.size(), 12u);
    const Bytes DeviceId(Answer.begin() + 1, Answer.end());
    const std::vector<PortOp> Qemu = ParseTrace(Trace["ops"]);
    ASSERT_FALSE(Qemu.empty());
    if (std::string(Run) == "kcs") {
      EXPECT_EQ(KcsSteps(TraceOnOurModel(KcsAt(0xCA2), DeviceId), 0xCA2),
                KcsSteps(Qemu, 0xCA2));
    } else {
      EXPECT_EQ(WithoutPolls(TraceOnOurModel(BtAt(0xE4), DeviceId)), WithoutPolls(Qemu));
    }
  }
  {
    SCOPED_TRACE("our SSIF model and QEMU's smbus-ipmi carry the same transactions");
    const ResultLine &Trace = C.At("ssif smbus-trace");
    EXPECT_EQ(Trace["status"], "Success") << Trace.Text;
    Bytes Answer = ColonHex(C.At("ssif mc-info")["data"]);
    ASSERT_GE(Answer.size(), 12u);
    const std::vector<std::string> Qemu = SmbusSteps(Trace["ops"]);
    ASSERT_FALSE(Qemu.empty()) << Trace.Text;
    EXPECT_EQ(SsifStepsOnOurModel(Bytes(Answer.begin() + 1, Answer.end())), Qemu);
  }
  {
    SCOPED_TRACE("SSIF through the I801 adapter");
    EXPECT_EQ(C.At("ssif smbus")["adapter"].rfind("/dev/i2c-", 0), 0u);
    EXPECT_EQ(C.At("ssifpec mc-info")["status"], "Success");
  }
  // Captures of the tool on the guest's hardware, replayed here on the host, without
  // QEMU: each ends as it did in the guest. IPMI_GUEST_CAPTURES=DIR keeps them
  // (Tests/Captures/ holds such a set).
  struct CaptureCase {
    const char *Run;
    const char *Platform;  // a platform file of the examples; "" the embedded default
  };
  const std::filesystem::path Examples = std::filesystem::path(IPMI_GUEST_SOURCE) / ".." / ".." / "examples";
  const std::string Extern = (Sim.Folder() / "extern.toml").string();
  std::ofstream(Extern) << "[[interface]]\ntype = \"kcs\"\nbase = 0xCA8\n[settings]\nPcdSelTimeSyncMode = 0\n";
  for (const CaptureCase &Case : {CaptureCase{"kcs", ""}, CaptureCase{"bt", "bt.toml"},
                                  CaptureCase{"ssif", "ssif.toml"}, CaptureCase{"extern", ""}}) {
    SCOPED_TRACE(std::string("ipmi-smm --hw --trace in the guest over ") + Case.Run + ", replayed on the host");
    EXPECT_EQ(C.At(std::string("capture ") + Case.Run)["code"], "0") << C.Tool[std::string("capture-") + Case.Run];
    const std::string &Tool = C.Tool[std::string("capture-") + Case.Run];
    const size_t Cost = Tool.find("accesses captured, recording took ");
    ASSERT_NE(Cost, std::string::npos) << Tool;
    std::printf("guest capture %s: %s", Case.Run, Tool.substr(Tool.rfind('\n', Cost) + 1).c_str());
    const std::string File = (Sim.Folder() / (std::string(Case.Run) + ".jsonl")).string();
    std::ofstream(File) << C.Captures[Case.Run];
    if (const char *Keep = std::getenv("IPMI_GUEST_CAPTURES")) {
      std::filesystem::copy_file(File, std::filesystem::path(Keep) / ("qemu-" + std::string(Case.Run) + ".jsonl"),
                                 std::filesystem::copy_options::overwrite_existing);
    }
    std::vector<std::string> Replay = {IPMI_GUEST_TOOL, "-q", "--replay", File};
    const std::string Platform = std::string(Case.Run) == "extern" ? Extern
                                 : *Case.Platform == 0          ? std::string()
                                                                : (Examples / Case.Platform).string();
    if (!Platform.empty()) Replay.insert(Replay.end(), {"--platform", Platform});
    peers::CommandResult Replayed = peers::Run(Replay, 60000ms);
    EXPECT_EQ(Replayed.ExitCode, 0) << Replayed.Output;
    EXPECT_NE(Replayed.Output.find("replay: the outcome matches the capture " + File), std::string::npos)
        << Replayed.Output;
  }
  {
    SCOPED_TRACE("ipmi-smm --hw --vcd in the guest: the KCS registers' traffic as a waveform");
    const std::string &Vcd = C.Vcd["kcs"];
    for (const char *Signal : {" data_rd $end", " data_wr $end", " status_command_rd $end", " status_command_wr $end"}) {
      EXPECT_NE(Vcd.find(Signal), std::string::npos) << Signal << "\n" << Vcd.substr(0, 2000);
    }
    size_t Changes = 0;
    std::istringstream Lines(Vcd);
    for (std::string Line; std::getline(Lines, Line);) Changes += Line.rfind("b", 0) == 0 ? 1 : 0;
    EXPECT_GT(Changes, 50u);
    const std::string File = (Sim.Folder() / "kcs.vcd").string();
    std::ofstream(File) << Vcd;
    if (const char *Keep = std::getenv("IPMI_GUEST_CAPTURES")) {
      std::filesystem::copy_file(File, std::filesystem::path(Keep) / "qemu-kcs.vcd",
                                 std::filesystem::copy_options::overwrite_existing);
    }
    if (std::optional<std::string> Converter = peers::FindProgram("vcd2fst")) {
      peers::CommandResult Converted = peers::Run({*Converter, File, File + ".fst"}, 60000ms);
      EXPECT_EQ(Converted.ExitCode, 0) << "GTKWave's converter reads it: " << Converted.Output;
    }
  }
  if (HasFailure()) {
    std::printf("console:\n%s\n", C.Text.c_str());
  }
}

}  // namespace
}  // namespace host
