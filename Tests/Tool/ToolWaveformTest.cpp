// --vcd read back by GTKWave's own converters (vcd2fst, then fst2vcd): the KCS status
// register's IBF and OBF rise and fall during a request, and SSIF transactions show on
// the SMBus signals. --trace: one JSON object a line, in time order.
#include <algorithm>
#include <optional>
#include <set>

#include "ToolRunner.h"

namespace tooltest {
namespace {

using nlohmann::json;

// Value changes of one signal, by "scope.name", as a VCD reader sees them.
struct Waveform {
  std::map<std::string, std::vector<std::pair<uint64_t, std::string>>> Changes;
};

Waveform ParseVcd(const std::string &Text) {
  Waveform W;
  std::map<std::string, std::string> Names;  // id -> scope.name
  std::vector<std::string> Scopes;
  std::istringstream In(Text);
  std::string Word;
  uint64_t Time = 0;
  while (In >> Word) {
    if (Word == "$scope") {
      std::string Kind, Name;
      In >> Kind >> Name;
      Scopes.push_back(Name);
    } else if (Word == "$upscope") {
      Scopes.pop_back();
    } else if (Word == "$var") {
      std::string Kind, Width, Id, Name;
      In >> Kind >> Width >> Id >> Name;
      Names[Id] = (Scopes.empty() ? "" : Scopes.back()) + "." + Name;
    } else if (Word[0] == '#') {
      Time = std::stoull(Word.substr(1));
    } else if (Word[0] == 'b' || Word[0] == 'B') {
      std::string Id;
      In >> Id;
      if (Names.count(Id)) W.Changes[Names[Id]].push_back({Time, Word.substr(1)});
    } else if (Word.size() >= 2 && std::string("01xXzZ").find(Word[0]) != std::string::npos) {
      std::string Id = Word.substr(1);
      if (Names.count(Id)) W.Changes[Names[Id]].push_back({Time, Word.substr(0, 1)});
    }
  }
  return W;
}

size_t Edges(const Waveform &W, const std::string &Signal, const std::string &From, const std::string &To) {
  auto Found = W.Changes.find(Signal);
  if (Found == W.Changes.end()) return 0;
  size_t Count = 0;
  for (size_t I = 1; I < Found->second.size(); I++) {
    Count += Found->second[I - 1].second == From && Found->second[I].second == To ? 1 : 0;
  }
  return Count;
}

// A vector value as a number; nothing while it has unknown bits.
std::optional<uint64_t> Number(const std::string &Bits) {
  uint64_t Value = 0;
  for (char C : Bits) {
    if (C != '0' && C != '1') return std::nullopt;
    Value = Value << 1 | (uint64_t)(C - '0');
  }
  return Value;
}

// The known values a signal took, in order.
std::vector<uint64_t> Values(Waveform &W, const std::string &Signal) {
  std::vector<uint64_t> Known;
  for (const auto &[Time, Bits] : W.Changes[Signal]) {
    if (std::optional<uint64_t> V = Number(Bits)) Known.push_back(*V);
  }
  return Known;
}

// Our file, converted by vcd2fst and back by fst2vcd: what GTKWave would show.
std::string ThroughGtkWave(const TempFolder &Folder, const std::string &Vcd) {
  const std::string Fst = Folder / "wave.fst", Back = Folder / "back.vcd";
  EXPECT_EQ(std::system(("vcd2fst " + Vcd + " " + Fst + " >/dev/null 2>&1").c_str()), 0) << "vcd2fst refused it";
  EXPECT_EQ(std::system(("fst2vcd " + Fst + " > " + Back + " 2>/dev/null").c_str()), 0);
  return ReadFile(Back);
}

bool HaveGtkWave() { return std::system("command -v vcd2fst >/dev/null && command -v fst2vcd >/dev/null") == 0; }

TEST(ToolWaveform, KcsStatusBitsChangeDuringARequest) {
  ASSERT_TRUE(HaveGtkWave()) << "vcd2fst and fst2vcd come with Debian's gtkwave package";
  TempFolder Folder;
  ToolRun Run = RunTool({"-q", "--vcd", Folder / "kcs.vcd", "raw", "06", "01"});
  ASSERT_EQ(Run.Exit, 0) << Run.Err;

  Waveform W = ParseVcd(ThroughGtkWave(Folder, Folder / "kcs.vcd"));

  // Every byte written sets IBF until the BMC takes it; every byte offered sets OBF
  // until the driver reads it: many edges each way for a Get Device ID and more.
  EXPECT_GE(Edges(W, "kcs_ca2.ibf", "0", "1"), 3u);
  EXPECT_GE(Edges(W, "kcs_ca2.ibf", "1", "0"), 3u);
  EXPECT_GE(Edges(W, "kcs_ca2.obf", "0", "1"), 16u);
  EXPECT_GE(Edges(W, "kcs_ca2.obf", "1", "0"), 16u);
  // The state field passes through WRITE (2) and READ (1) and ends IDLE (0).
  std::vector<uint64_t> States = Values(W, "kcs_ca2.state");
  ASSERT_FALSE(States.empty());
  EXPECT_NE(std::find(States.begin(), States.end(), 2u), States.end()) << "WRITE";
  EXPECT_NE(std::find(States.begin(), States.end(), 1u), States.end()) << "READ";
  EXPECT_EQ(States.back(), 0u) << "IDLE at the end";
  // The control codes reach the command register: WRITE_START 61h first.
  std::vector<uint64_t> Commands = Values(W, "kcs_ca2.status_command_wr");
  ASSERT_FALSE(Commands.empty());
  EXPECT_EQ(Commands[0], 0x61u);
}

TEST(ToolWaveform, SsifTransactionsOnTheSmbusSignals) {
  ASSERT_TRUE(HaveGtkWave());
  TempFolder Folder;
  ToolRun Run = RunTool({"--json", "--vcd", Folder / "ssif.vcd", "--platform", Example("ssif.toml"), "boot"});
  ASSERT_EQ(Run.Exit, 0) << Run.Err;
  size_t Transactions = Run.Json()["boot"]["smbus_transactions"];

  Waveform W = ParseVcd(ThroughGtkWave(Folder, Folder / "ssif.vcd"));

  EXPECT_GE(Edges(W, "smbus.active", "0", "1"), 1u);
  EXPECT_GE(Edges(W, "smbus.active", "1", "0"), 1u);
  EXPECT_EQ(Values(W, "smbus.address"), std::vector<uint64_t>{0x12});
  // The read starts the BMC NACKs while it works show as errors that clear again.
  EXPECT_GE(Edges(W, "smbus.error", "0", "1") + Edges(W, "smbus.error", "x", "1"), 1u);
  EXPECT_GE(Edges(W, "smbus.error", "1", "0"), 1u);
  EXPECT_LE(Edges(W, "smbus.active", "0", "1"), Transactions);
}

TEST(ToolWaveform, OurVcdHeaderAndTimesAreInOrder) {
  TempFolder Folder;
  ASSERT_EQ(RunTool({"-q", "--vcd", Folder / "kcs.vcd", "boot"}).Exit, 0);
  std::istringstream In(ReadFile(Folder / "kcs.vcd"));
  std::string Line;
  std::vector<std::string> Head;
  uint64_t Last = 0;
  bool Ordered = true, Definitions = false;
  while (std::getline(In, Line)) {
    if (Head.size() < 3) Head.push_back(Line);
    Definitions = Definitions || Line == "$enddefinitions $end";
    if (!Line.empty() && Line[0] == '#') {
      uint64_t Time = std::stoull(Line.substr(1));
      Ordered = Ordered && Time >= Last;
      Last = Time;
    }
  }
  EXPECT_EQ(Head[1], "$timescale 1ns $end");
  EXPECT_TRUE(Definitions);
  EXPECT_TRUE(Ordered);
  EXPECT_GT(Last, 0u);
}

TEST(ToolTrace, JsonLinesInTimeOrderWithRegisterNames) {
  TempFolder Folder;
  ToolRun Run = RunTool({"-q", "--trace", Folder / "trace.jsonl", "raw", "06", "01"});
  ASSERT_EQ(Run.Exit, 0);

  std::istringstream In(ReadFile(Folder / "trace.jsonl"));
  std::string Line;
  uint64_t Last = 0;
  size_t Writes = 0, StatusReads = 0, Rtc = 0;
  std::vector<std::string> Kinds;
  std::vector<std::pair<unsigned, unsigned>> Received;
  while (std::getline(In, Line)) {
    json L = json::parse(Line);
    ASSERT_GE(L["time_ns"].get<uint64_t>(), Last) << Line;
    Last = L["time_ns"];
    if (Kinds.empty() || Kinds.back() != L["kind"]) Kinds.push_back(L["kind"]);
    if (L["kind"] == "bmc") {
      EXPECT_EQ(L["interface"], "KCS");
      Received.emplace_back(L["netfn"], L["cmd"]);
      continue;
    }
    if (L["kind"] != "port") continue;
    if (L["port"] == 0xCA3 && L["access"] == "read") {
      EXPECT_EQ(L["model"], "kcs_ca2");
      EXPECT_EQ(L["register"], "status_command");
      StatusReads++;
    }
    Writes += L["access"] == "write" ? 1 : 0;
    Rtc += L.value("model", "") == "rtc" ? 1 : 0;
  }
  EXPECT_GT(StatusReads, 10u);
  EXPECT_GT(Writes, 4u);
  EXPECT_GT(Rtc, 0u) << "the SEL synchronisation read the RTC";
  // The capture line first, the outcome last, debug lines between the accesses.
  ASSERT_GE(Kinds.size(), 4u);
  EXPECT_EQ(Kinds.front(), "capture");
  EXPECT_EQ(Kinds.back(), "outcome");
  EXPECT_NE(std::find(Kinds.begin(), Kinds.end(), "debug"), Kinds.end());
  // What reached the BMC, among the accesses: the boot's Get Device ID and Set SEL
  // Time, then the request's Get Device ID.
  using Message = std::pair<unsigned, unsigned>;
  EXPECT_EQ(Received, (std::vector<Message>{{0x06, 0x01}, {0x0A, 0x49}, {0x06, 0x01}}));
}

TEST(ToolTrace, UnwritableFilesAreRefusedBeforeTheBoot) {
  ToolRun Trace = RunTool({"--trace", "/nonexistent/trace.jsonl", "boot"});
  ToolRun Vcd = RunTool({"--vcd", "/nonexistent/wave.vcd", "boot"});

  EXPECT_EQ(Trace.Exit, 2);
  EXPECT_EQ(Trace.Err, "ipmi-smm: /nonexistent/trace.jsonl: cannot write the trace file\n");
  EXPECT_EQ(Vcd.Exit, 2);
  EXPECT_EQ(Vcd.Err, "ipmi-smm: /nonexistent/wave.vcd: cannot write the VCD file\n");
  EXPECT_EQ(Trace.Out + Vcd.Out, "");
}

}  // namespace
}  // namespace tooltest
