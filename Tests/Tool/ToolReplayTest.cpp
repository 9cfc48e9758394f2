// --replay: a capture that --trace wrote stands in for the devices. A replay of every
// transport, a failing warm-up included, ends as the live run did; the differences it
// tolerates (poll counts, time jitter) pass and real divergences stop it; a changed
// setting makes the right replay fail at the access it changes; bad capture files are
// refused naming their line.
#include <algorithm>

#include "ToolRunner.h"

namespace tooltest {
namespace {

using nlohmann::json;

bool Contains(const std::string &Text, const std::string &Part) { return Text.find(Part) != std::string::npos; }

std::vector<json> CaptureLines(const std::string &Path) {
  std::istringstream In(ReadFile(Path));
  std::vector<json> Lines;
  std::string Line;
  while (std::getline(In, Line)) Lines.push_back(json::parse(Line));
  return Lines;
}

std::string WriteCapture(const TempFolder &Folder, const std::string &Name, const std::vector<json> &Lines) {
  std::string Text;
  for (const json &L : Lines) Text += L.dump() + "\n";
  return Folder.Write(Name, Text);
}

// Records Command on Platform (an example's name; "" for the embedded default) into
// Folder/live.jsonl and returns the live run's JSON document.
json RecordLive(const TempFolder &Folder, const std::string &Platform, const std::vector<std::string> &Command) {
  std::vector<std::string> Args = {"--json", "--trace", Folder / "live.jsonl"};
  if (!Platform.empty()) Args.insert(Args.end(), {"--platform", Example(Platform)});
  Args.insert(Args.end(), Command.begin(), Command.end());
  ToolRun Run = RunTool(Args);
  EXPECT_TRUE(Run.Exit == 0 || Run.Exit == 1) << Run.Err;
  return Run.Json();
}

ToolRun Replay(const std::string &Capture, const std::string &Platform, std::vector<std::string> Extra = {}) {
  std::vector<std::string> Args = {"--replay", Capture};
  if (!Platform.empty()) Args.insert(Args.end(), {"--platform", Platform});
  Args.insert(Args.end(), Extra.begin(), Extra.end());
  return RunTool(Args);
}

struct TransportRow {
  const char *Name;
  const char *Platform;
  std::vector<std::string> Command;
};

class ReplayOfEveryTransport : public ::testing::TestWithParam<TransportRow> {};

TEST_P(ReplayOfEveryTransport, EndsAsTheLiveRunDid) {
  const TransportRow &Row = GetParam();
  TempFolder Folder;
  const json Live = RecordLive(Folder, Row.Platform, Row.Command);

  ToolRun Run = Replay(Folder / "live.jsonl", Example(Row.Platform), {"--json"});
  ASSERT_EQ(Run.Exit, 0) << Run.Err << Run.Out;
  const json Replayed = Run.Json();

  EXPECT_EQ(Replayed["replay"]["matches"], true);
  EXPECT_EQ(Replayed["replay"]["differences"], json::array());
  EXPECT_EQ(Replayed["command"], Live["command"]) << "without a command the replay runs the recorded one";
  EXPECT_EQ(Replayed["boot"]["entry_status"], Live["boot"]["entry_status"]);
  EXPECT_EQ(Replayed["boot"]["variable"]["after"], Live["boot"]["variable"]["after"]);
  EXPECT_EQ(Replayed["boot"]["tries"], Live["boot"]["tries"]);
  EXPECT_EQ(Replayed["boot"]["post_errors"], Live["boot"]["post_errors"]);
  // The messages a BMC received and the faults that fired are the models' side: a
  // replay has no models, so it has none; the rest of each result is the driver's.
  json LiveRequests = Live["requests"], ReplayedRequests = Replayed["requests"];
  for (json &R : ReplayedRequests) {
    EXPECT_EQ(R["bmc_log"], json::array());
    EXPECT_EQ(R["faults_fired"], json::array());
    R.erase("bmc_log");
    R.erase("faults_fired");
  }
  for (json &R : LiveRequests) {
    R.erase("bmc_log");
    R.erase("faults_fired");
  }
  EXPECT_EQ(ReplayedRequests, LiveRequests);
  // The clock followed the recording: every debug line at its recorded time.
  EXPECT_EQ(Replayed["debug_lines"], Live["debug_lines"]);
  EXPECT_EQ(Replayed["replay"]["driver_accesses"], Replayed["replay"]["recorded_accesses"]);
  EXPECT_GT(Replayed["replay"]["recorded_accesses"].get<size_t>(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Tool, ReplayOfEveryTransport,
    ::testing::Values(TransportRow{"Kcs", "kcs.toml", {"mc", "info"}},
                      TransportRow{"Bt", "bt.toml", {"raw", "06", "01"}},
                      TransportRow{"Smic", "smic.toml", {"mc", "info"}},
                      TransportRow{"Ssif", "ssif.toml", {"mc", "info"}},
                      TransportRow{"BmcNeverReady", "bmc-never-ready.toml", {"boot"}},
                      TransportRow{"DeadCandidateThenBackup", "dead-candidate-with-backup.toml", {"mc", "info"}},
                      TransportRow{"Bridged", "bridged-controller.toml", {"bridge", "0", "0x72", "0x06", "0x01"}},
                      TransportRow{"FaultsAfterTheBoot", "after-the-boot.toml", {"mc", "info"}}),
    [](const ::testing::TestParamInfo<TransportRow> &Info) { return std::string(Info.param.Name); });

// The models' own lines (a message that reached the BMC, a fault that fired) are in
// the capture, where they happened; the replay of that capture is the row above.
TEST(ToolReplay, ACaptureHoldsTheBmcAndFaultLinesAmongTheAccesses) {
  TempFolder Folder;
  const json Live = RecordLive(Folder, "after-the-boot.toml", {"mc", "info"});
  ASSERT_EQ(Live["requests"].size(), 1u);
  ASSERT_EQ(Live["requests"][0]["faults_fired"].size(), 1u);
  std::istringstream In(ReadFile(Folder / "live.jsonl"));
  std::string Line;
  json Faults = json::array(), Bmc = json::array();
  while (std::getline(In, Line)) {
    json L = json::parse(Line);
    const std::string Kind = L["kind"];
    L.erase("kind");
    if (Kind == "fault") Faults.push_back(L);
    if (Kind == "bmc") Bmc.push_back(L);
  }
  // The same records as the JSON document's, each once.
  EXPECT_EQ(Bmc, Live["bmc_log"]);
  EXPECT_EQ(Faults, Live["faults_fired"]);
  EXPECT_NE(std::find(Faults.begin(), Faults.end(), Live["requests"][0]["faults_fired"][0]), Faults.end());
}

TEST(ToolReplay, AFailingWarmUpReplaysToTheSameFailureAndTheReplayItselfSucceeds) {
  TempFolder Folder;
  const json Live = RecordLive(Folder, "bmc-never-ready.toml", {"boot"});
  ASSERT_EQ(Live["exit_code"], 1);
  ASSERT_EQ(Live["boot"]["post_errors"]["new"][0]["name"], "BMC Failed (No Response)");

  ToolRun Run = Replay(Folder / "live.jsonl", Example("bmc-never-ready.toml"), {"-q"});
  EXPECT_EQ(Run.Exit, 0) << Run.Err;
  EXPECT_TRUE(Contains(Run.Out, "replay: the outcome matches the capture " + (Folder / "live.jsonl") +
                                    " (entry status, variable, "))
      << Run.Out;
}

// A run of identical status reads in a capture, and the read of the same register that ends it.
struct StatusRun {
  size_t First = 0;  // line index of the run's first read
  size_t End = 0;    // line index of the read that ends it
};

StatusRun LongestStatusRun(const std::vector<json> &Lines, unsigned Port) {
  StatusRun Best;
  for (size_t I = 0; I < Lines.size(); I++) {
    auto IsRead = [&](size_t J) {
      return Lines[J]["kind"] == "port" && Lines[J]["port"] == Port && Lines[J]["access"] == "read";
    };
    if (!IsRead(I)) continue;
    size_t J = I + 1;
    while (J < Lines.size() && IsRead(J) && Lines[J]["value"] == Lines[I]["value"]) J++;
    if (J < Lines.size() && IsRead(J) && J - I > Best.End - Best.First) Best = {I, J};
    I = J - 1;
  }
  return Best;
}

// One way of editing a capture, and whether its replay must still pass.
struct EditRow {
  const char *Name;
  bool MustPass;
  // Edits the capture; returns the index of the line a failing replay must name as
  // the recorded next access.
  size_t (*Edit)(std::vector<json> &Lines, const StatusRun &R);
  const char *Named;  // the driver's access a failing replay's message names
};

class ReplayTolerance : public ::testing::TestWithParam<EditRow> {};

TEST_P(ReplayTolerance, PassesOrStopsAtTheFirstRealDivergence) {
  const EditRow &Row = GetParam();
  TempFolder Folder;
  RecordLive(Folder, "", {"mc", "info"});
  std::vector<json> Lines = CaptureLines(Folder / "live.jsonl");
  const StatusRun R = LongestStatusRun(Lines, 0xCA3);
  ASSERT_GE(R.End - R.First, 10u) << "the KCS capture holds a long run of status reads";
  const size_t Recorded = Row.Edit(Lines, R);
  const std::string Edited = WriteCapture(Folder, "edited.jsonl", Lines);

  ToolRun Run = Replay(Edited, "", {"-q"});
  if (Row.MustPass) {
    EXPECT_EQ(Run.Exit, 0) << Run.Err;
    EXPECT_TRUE(Contains(Run.Out, "replay: the outcome matches the capture")) << Run.Out;
    EXPECT_EQ(Run.Err, "");
    return;
  }
  EXPECT_EQ(Run.Exit, 1) << Run.Out;
  EXPECT_TRUE(Contains(Run.Err, "ipmi-smm: replay diverged at the driver's access ")) << Run.Err;
  EXPECT_TRUE(Contains(Run.Err, std::string(Row.Named) + "\n  recorded next (" + Edited + ":" +
                                    std::to_string(Recorded + 1) + ", "))
      << Run.Err;
  EXPECT_TRUE(Contains(Run.Err, "  the last accesses met before it:\n    " + Edited + ":")) << Run.Err;
  EXPECT_FALSE(Contains(Run.Out, "replay: the outcome")) << "the run stopped at the divergence";
}

INSTANTIATE_TEST_SUITE_P(
    Tool, ReplayTolerance,
    ::testing::Values(
        // The driver polls more often than recorded: the run's value again until the
        // ending read's time has come.
        EditRow{"FewerRecordedPolls", true,
                [](std::vector<json> &L, const StatusRun &R) {
                  L.erase(L.begin() + (long)R.First + 1, L.begin() + (long)R.End - 1);
                  return size_t{0};
                },
                ""},
        // The driver polls less often than recorded: it leaves the run for its end.
        EditRow{"MoreRecordedPolls", true,
                [](std::vector<json> &L, const StatusRun &R) {
                  std::vector<json> Copies(25, L[R.First + 1]);
                  L.insert(L.begin() + (long)R.First + 1, Copies.begin(), Copies.end());
                  return size_t{0};
                },
                ""},
        // Everything from the run on happened later than the driver's own clock says.
        EditRow{"LaterTimes", true,
                [](std::vector<json> &L, const StatusRun &R) {
                  for (size_t I = R.First; I < L.size(); I++) L[I]["time_ns"] = L[I]["time_ns"].get<uint64_t>() + 700;
                  return size_t{0};
                },
                ""},
        // A write the recording does not have.
        EditRow{"AnotherWrittenValue", false,
                [](std::vector<json> &L, const StatusRun &) {
                  for (size_t I = 0; I < L.size(); I++) {
                    if (L[I]["kind"] == "port" && L[I]["access"] == "write" && L[I]["port"] == 0xCA3) {
                      L[I]["value"] = L[I]["value"].get<unsigned>() ^ 0x01;
                      return I;
                    }
                  }
                  return L.size();
                },
                "port write 0xCA3 (1 byte) <- 0x61"},
        // The data register read where the status register was recorded: out of order.
        EditRow{"ReadOutOfOrder", false,
                [](std::vector<json> &L, const StatusRun &R) {
                  L[R.End]["port"] = 0xCA2;
                  return R.End;
                },
                "port read 0xCA3 (1 byte)"},
        // The status never ends its run: the driver waits it out and moves on where the
        // recording read the data.
        EditRow{"RunNeverEnds", false,
                [](std::vector<json> &L, const StatusRun &R) {
                  L[R.End]["value"] = L[R.First]["value"];
                  size_t Next = R.End + 1;
                  while (L[Next]["kind"] == "debug") Next++;
                  return Next;
                },
                "port read 0xCA3 (1 byte)"}),
    [](const ::testing::TestParamInfo<EditRow> &Info) { return std::string(Info.param.Name); });

TEST(ToolReplay, AChangedSettingFailsTheReplayAtTheAccessItChanges) {
  TempFolder Folder;
  RecordLive(Folder, "ssif.toml", {"mc", "info"});
  std::string Platform = ReadFile(Example("ssif.toml"));
  const size_t At = Platform.find("SsifPecCheck = true");
  ASSERT_NE(At, std::string::npos);
  Platform.replace(At, std::string("SsifPecCheck = true").size(), "SsifPecCheck = false");
  const std::string NoPec = Folder.Write("no-pec.toml", Platform);

  ToolRun Same = Replay(Folder / "live.jsonl", Example("ssif.toml"), {"-q"});
  ToolRun Changed = Replay(Folder / "live.jsonl", NoPec, {"-q"});

  EXPECT_EQ(Same.Exit, 0) << Same.Err;
  EXPECT_EQ(Changed.Exit, 1);
  EXPECT_TRUE(Contains(Changed.Err, "smbus write block address 0x12 command 0x02 writing [18 01]\n"
                                    "  recorded next (" + (Folder / "live.jsonl") + ":"))
      << Changed.Err;
  EXPECT_TRUE(Contains(Changed.Err, "smbus write block address 0x12 command 0x02 with PEC writing [18 01] -> Success"))
      << Changed.Err;
}

TEST(ToolReplay, ADivergenceInJsonNamesTheAccessTheRecordedOneAndItsLine) {
  TempFolder Folder;
  RecordLive(Folder, "", {"mc", "info"});
  const std::string Sync = Folder.Write("rtc-from-sel.toml", "[settings]\nPcdSelTimeSyncMode = 2\n");

  ToolRun Run = Replay(Folder / "live.jsonl", Sync, {"--json"});

  ASSERT_EQ(Run.Exit, 1);
  const json J = Run.Json();
  const json &D = J["replay"]["diverged"];
  const std::vector<json> Lines = CaptureLines(Folder / "live.jsonl");
  const size_t Line = D["line"].get<size_t>();
  ASSERT_GE(Line, 2u);
  ASSERT_LE(Line, Lines.size());
  // The recorded access named is the one on that line of the capture.
  const json &Recorded = Lines[Line - 1];
  EXPECT_EQ(Recorded["kind"], "port");
  EXPECT_TRUE(Contains(D["recorded"].get<std::string>(), "port " + Recorded["access"].get<std::string>()));
  EXPECT_NE(D["access"], nullptr);
  EXPECT_FALSE(D["before"].empty());
  EXPECT_LT(D["before"].back()["line"].get<size_t>(), Line);
  EXPECT_EQ(J["exit_code"], 1);
  EXPECT_TRUE(Contains(J["error"].get<std::string>(), "replay diverged at the driver's access"));
}

TEST(ToolReplay, AnOutcomeOtherThanTheCapturesIsNamedAndFails) {
  TempFolder Folder;
  RecordLive(Folder, "", {"mc", "info"});
  std::vector<json> Lines = CaptureLines(Folder / "live.jsonl");
  Lines.back()["entry_status"] = "Device Error";
  for (json &L : Lines) {
    if (L["kind"] == "debug") {
      L["text"] = "a line the driver never wrote";
      break;
    }
  }
  const std::string Edited = WriteCapture(Folder, "edited.jsonl", Lines);

  ToolRun Run = Replay(Edited, "", {"-q"});

  EXPECT_EQ(Run.Exit, 1);
  EXPECT_TRUE(Contains(Run.Out, "replay: the outcome differs from the capture " + Edited + ":\n")) << Run.Out;
  EXPECT_TRUE(Contains(Run.Out, "  entry status: recorded \"Device Error\" (" + Edited + ":" +
                                    std::to_string(Lines.size()) + "), replayed \"Success\"\n"))
      << Run.Out;
  EXPECT_TRUE(Contains(Run.Out, "  debug line 1: recorded \"a line the driver never wrote\"")) << Run.Out;
}

struct BadCaptureRow {
  const char *Name;
  std::string (*Make)(const std::string &Good);
  const char *Error;  // after "ipmi-smm: --replay: FILE"
};

std::string Lines(const std::string &Text, size_t From, size_t Count) {
  std::istringstream In(Text);
  std::string Line, Out;
  for (size_t I = 0; std::getline(In, Line); I++) {
    if (I >= From && I < From + Count) Out += Line + "\n";
  }
  return Out;
}

class BadCapture : public ::testing::TestWithParam<BadCaptureRow> {};

TEST_P(BadCapture, IsRefusedNamingTheLine) {
  const BadCaptureRow &Row = GetParam();
  TempFolder Folder;
  RecordLive(Folder, "", {"mc", "info"});
  const std::string Bad = Folder.Write("bad.jsonl", Row.Make(ReadFile(Folder / "live.jsonl")));

  ToolRun Run = Replay(Bad, "", {"--json"});

  EXPECT_EQ(Run.Exit, 2);
  EXPECT_EQ(Run.Err, "ipmi-smm: --replay: " + Bad + Row.Error + "\n");
  EXPECT_EQ(Run.Json()["error"], "--replay: " + Bad + Row.Error);
}

INSTANTIATE_TEST_SUITE_P(
    Tool, BadCapture,
    ::testing::Values(
        BadCaptureRow{"WithoutItsOutcome", [](const std::string &Good) { return Lines(Good, 0, 30); },
                      ":30: truncated: the capture ends without its outcome line"},
        BadCaptureRow{"NotJsonLines",
                      [](const std::string &Good) { return Lines(Good, 0, 5) + "port read 0xCA3\n" + Lines(Good, 5, 1000); },
                      ":6: not a JSON object: a capture holds one JSON object a line"},
        BadCaptureRow{"NoCaptureLine", [](const std::string &Good) { return Lines(Good, 1, 1000); },
                      ":1: not a capture: the first line must be the capture line (\"kind\":\"capture\"), not \"debug\""},
        BadCaptureRow{"UnknownKind",
                      [](const std::string &Good) {
                        return Lines(Good, 0, 3) + "{\"time_ns\":0,\"kind\":\"dma\"}\n" + Lines(Good, 3, 1000);
                      },
                      ":4: unknown kind \"dma\"; accepted: port, pci, smbus, gpio, debug, bmc, fault, outcome"},
        BadCaptureRow{"BadWidth",
                      [](const std::string &Good) {
                        return Lines(Good, 0, 3) +
                               "{\"time_ns\":0,\"kind\":\"port\",\"port\":3235,\"width\":3,\"access\":\"read\","
                               "\"value\":0}\n" +
                               Lines(Good, 3, 1000);
                      },
                      ":4: port: \"width\" must be 1, 2 or 4"},
        BadCaptureRow{"Empty", [](const std::string &) { return std::string(); }, ": empty: not a capture"}),
    [](const ::testing::TestParamInfo<BadCaptureRow> &Info) { return std::string(Info.param.Name); });

// The two rows whose message depends on the capture's own lines, checked by what they must say.
TEST(ToolReplay, ACutOrReorderedCaptureNamesItsLine) {
  TempFolder Folder;
  RecordLive(Folder, "", {"mc", "info"});
  const std::string Good = ReadFile(Folder / "live.jsonl");
  // About halfway, inside a line: the capture's length varies with the clock it read,
  // and a cut at a line's end would leave whole lines without the outcome instead.
  size_t CutAt = Good.size() / 2;
  while (Good[CutAt] == '\n' || Good[CutAt - 1] == '\n') CutAt--;
  const std::string Cut = Folder.Write("cut.jsonl", Good.substr(0, CutAt));
  const size_t LastLine = (size_t)std::count(Good.begin(), Good.begin() + (long)CutAt, '\n') + 1;

  ToolRun Truncated = Replay(Cut, "");
  EXPECT_EQ(Truncated.Exit, 2);
  EXPECT_EQ(Truncated.Err, "ipmi-smm: --replay: " + Cut + ":" + std::to_string(LastLine) +
                               ": truncated: the last line is cut off\n");

  json Late = json::parse(Lines(Good, 20, 1));
  const uint64_t Before = json::parse(Lines(Good, 19, 1))["time_ns"];
  ASSERT_GT(Before, 5u);
  Late["time_ns"] = 5;
  const std::string Reordered =
      Folder.Write("late.jsonl", Lines(Good, 0, 20) + Late.dump() + "\n" + Lines(Good, 21, 1000));
  ToolRun OutOfOrder = Replay(Reordered, "");
  EXPECT_EQ(OutOfOrder.Exit, 2);
  EXPECT_EQ(OutOfOrder.Err, "ipmi-smm: --replay: " + Reordered + ":21: out of order: time 5 ns comes after " +
                                std::to_string(Before) + " ns (line 20)\n");
}

TEST(ToolReplay, ACaptureOfAnotherPlatformIsRefusedBeforeAnythingRuns) {
  TempFolder Folder;
  RecordLive(Folder, "", {"mc", "info"});

  ToolRun Run = Replay(Folder / "live.jsonl", Example("bt.toml"));

  EXPECT_EQ(Run.Exit, 2);
  EXPECT_EQ(Run.Out, "");
  EXPECT_EQ(Run.Err, "ipmi-smm: --replay: " + (Folder / "live.jsonl") +
                         ":1: recorded on another platform: its hand-over interfaces are type 1 base 0xCA2 offset 1; "
                         "this platform's are type 3 base 0xE4 offset 0\n");
}

TEST(ToolReplay, ExcludesTheOptionsThatBringOtherDevices) {
  for (const char *Other : {"--hw", "--bmc=vm:127.0.0.1:9", "--trace=/tmp/ipmi-smm-unwritten", "--vcd=/tmp/ipmi-smm-unwritten"}) {
    SCOPED_TRACE(Other);
    ToolRun Run = RunTool({"--replay", "/nonexistent.jsonl", Other, "boot"});
    EXPECT_EQ(Run.Exit, 2);
    EXPECT_TRUE(Contains(Run.Err, "excludes")) << Run.Err;
  }
  EXPECT_FALSE(std::filesystem::exists("/tmp/ipmi-smm-unwritten"));
}

// A capture in the place of one interface model, beside a live one: the replayed KCS
// answers as the recorded BMC did (its own Get Device ID bytes), the rest of the
// machine is simulated; another RTC time changes the SEL clock's bytes on the wire.
TEST(ToolReplay, ACaptureStandsForOneInterfaceModelBesideLiveOnes) {
  TempFolder Folder;
  const std::string Recorded = Folder.Write(
      "board.toml",
      "[[bmc]]\ndevice_id = [0x51, 0x02, 0x03, 0x04, 0x02, 0xBF, 0x57, 0x01, 0x00, 0x99, 0x00, 0x00, 0x00, 0x00, "
      "0x00]\n[[interface]]\ntype = \"kcs\"\n[rtc]\ntime = \"2026-12-22 10:30:15\"\n");
  ASSERT_EQ(RunTool({"-q", "--platform", Recorded, "--trace", Folder / "board.jsonl", "mc", "info"}).Exit, 0);
  auto Mixed = [&Folder](const std::string &Name, const std::string &Time) {
    return Folder.Write(Name, "[[interface]]\ntype = \"kcs\"\nreplay = \"board.jsonl\"\n[[interface]]\ntype = \"bt\"\n"
                              "[rtc]\ntime = \"" + Time + "\"\n");
  };

  ToolRun Run = RunTool({"--json", "--platform", Mixed("mixed.toml", "2026-12-22 10:30:15"), "mc", "info"});

  ASSERT_EQ(Run.Exit, 0) << Run.Err;
  const json J = Run.Json();
  EXPECT_EQ(J["requests"][0]["data"], json({0x51, 2, 3, 4, 2, 0xBF, 0x57, 1, 0, 0x99, 0, 0, 0, 0, 0}))
      << "the recorded BMC's identity, not the simulated one's";
  ASSERT_EQ(J["interface_replays"].size(), 1u);
  EXPECT_EQ(J["interface_replays"][0]["interface"], 0);
  EXPECT_EQ(J["interface_replays"][0]["driver_accesses"], J["interface_replays"][0]["recorded_accesses"]);
  EXPECT_GT(J["interface_replays"][0]["recorded_accesses"].get<size_t>(), 100u);
  EXPECT_EQ(J["boot"]["interface"]["type"], "KCS");

  ToolRun Later = RunTool({"-q", "--platform", Mixed("later.toml", "2026-12-22 10:30:16"), "mc", "info"});
  EXPECT_EQ(Later.Exit, 1);
  EXPECT_TRUE(Contains(Later.Err, "ipmi-smm: replay diverged at the driver's access ")) << Later.Err;
  EXPECT_TRUE(Contains(Later.Err, ": port write 0xCA2 (1 byte) <- 0x")) << Later.Err;
  EXPECT_TRUE(Contains(Later.Err, "  recorded next (" + (Folder / "board.jsonl") + ":")) << Later.Err;
}

TEST(ToolReplay, AnInterfaceReplayIsRefusedWithoutItsCaptureOrWhereNoModelRuns) {
  TempFolder Folder;
  const std::string Missing = Folder.Write("missing.toml", "[[interface]]\ntype = \"kcs\"\nreplay = \"none.jsonl\"\n");
  ToolRun Run = RunTool({"-q", "--platform", Missing, "boot"});
  EXPECT_EQ(Run.Exit, 2);
  EXPECT_EQ(Run.Err, "ipmi-smm: interface[0].replay: " + (Folder / "none.jsonl") + ": cannot read the capture\n");

  RecordLive(Folder, "bt.toml", {"boot"});
  const std::string Elsewhere =
      Folder.Write("elsewhere.toml", "[[interface]]\ntype = \"kcs\"\nreplay = \"live.jsonl\"\n");
  ToolRun NoAccess = RunTool({"-q", "--platform", Elsewhere, "boot"});
  EXPECT_EQ(NoAccess.Exit, 2);
  EXPECT_EQ(NoAccess.Err, "ipmi-smm: interface[0].replay: " + (Folder / "live.jsonl") +
                              ": no access of this interface's registers in the capture\n");

  ToolRun Both = RunTool({"-q", "--platform", Elsewhere, "--hw", "boot"});
  EXPECT_EQ(Both.Exit, 2);
  EXPECT_EQ(Both.Err, "ipmi-smm: --hw: the platform file's interface[0].replay stands for a model, and this option "
                      "leaves the models out\n");
}

}  // namespace
}  // namespace tooltest
