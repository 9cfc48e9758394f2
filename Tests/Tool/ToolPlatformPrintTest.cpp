// `ipmi-smm platform`: the effective platform printed as a platform file loads back to
// the same platform, shown by an equal boot (the whole JSON document) and an equal
// second printout, for every example and for files with every key away from its
// default; nothing is booted to print it.
#include <algorithm>
#include <regex>

#include "ToolRunner.h"

namespace tooltest {
namespace {

using nlohmann::json;

const std::string kPlatforms = std::string(IPMI_SMM_EXAMPLES) + "/../Tests/Tool/Platforms";

// The printout without its first line, which names the file it came from.
std::string PrintedBody(const std::string &Printed) { return Printed.substr(Printed.find('\n') + 1); }

// The boot's JSON document without the file's name.
json BootDocument(const std::string &File) {
  ToolRun Run = RunTool({"--json", "--platform", File, "boot"});
  json J = Run.Json();
  if (J.contains("boot")) J["boot"].erase("platform");
  return J;
}

// The platform file's text with an RTC that starts at a fixed time instead of the host's,
// so that two boots of it do not differ by the second they ran in.
std::string WithFixedRtcTime(std::string Text) {
  const std::string Fixed = "time = 2026-12-22T10:30:15";
  const std::regex Now("^time = \"now\".*$", std::regex::multiline);
  if (std::regex_search(Text, Now)) return std::regex_replace(Text, Now, Fixed);
  const size_t Rtc = Text.rfind("[rtc]\n", 0) == 0 ? 0 : Text.find("\n[rtc]\n");
  if (Rtc == std::string::npos) return Text + "\n[rtc]\n" + Fixed + "\n";
  const size_t Body = Text.find('\n', Rtc + (Rtc == 0 ? 0 : 1)) + 1;
  return Text.insert(Body, Fixed + "\n");
}

// Prints File, loads the printout back, and shows both are the same platform.
void ExpectRoundTrip(const std::string &File) {
  TempFolder Folder;
  ToolRun First = RunTool({"--platform", File, "platform"});
  ASSERT_EQ(First.Exit, 0) << First.Err;
  EXPECT_EQ(First.Out.rfind("# The effective platform of " + File + ",", 0), 0u) << First.Out;
  const std::string Printed = Folder.Write("printed.toml", First.Out);

  ToolRun Second = RunTool({"--platform", Printed, "platform"});
  ASSERT_EQ(Second.Exit, 0) << Second.Err;
  EXPECT_EQ(PrintedBody(Second.Out), PrintedBody(First.Out));

  // An RTC at the host's time puts the host's second into the boot (its debug lines, the
  // SEL time it sets). Both printouts say "now" alike; the boots run with one fixed time.
  if (First.Out.find("\ntime = \"now\"\n") == std::string::npos) {
    EXPECT_EQ(BootDocument(Printed), BootDocument(File));
    return;
  }
  const std::string FixedFile = Folder.Write("file-fixed.toml", WithFixedRtcTime(ReadFile(File)));
  const std::string FixedPrinted = Folder.Write("printed-fixed.toml", WithFixedRtcTime(First.Out));
  ToolRun Fixed = RunTool({"--platform", FixedFile, "platform"});
  ASSERT_EQ(Fixed.Exit, 0) << Fixed.Err;
  ASSERT_NE(Fixed.Out.find("\ntime = 2026-12-22T10:30:15\n"), std::string::npos) << Fixed.Out;
  EXPECT_EQ(BootDocument(FixedPrinted), BootDocument(FixedFile));
}

std::vector<std::string> TomlFilesIn(const std::string &Folder) {
  std::vector<std::string> Files;
  for (const auto &Entry : std::filesystem::directory_iterator(Folder)) {
    if (Entry.path().extension() == ".toml") Files.push_back(Entry.path().string());
  }
  std::sort(Files.begin(), Files.end());
  return Files;
}

TEST(ToolPlatformPrint, EveryExampleLoadsBackToTheSamePlatform) {
  const std::vector<std::string> Examples = TomlFilesIn(IPMI_SMM_EXAMPLES);
  ASSERT_GE(Examples.size(), 11u);
  for (const std::string &File : Examples) {
    SCOPED_TRACE(File);
    ExpectRoundTrip(File);
  }
}

// Each file holds every key away from its default (the keys that exclude each other in
// one file of their own) in the form the printer writes: its printout is itself.
TEST(ToolPlatformPrint, FilesWithEveryKeySetPrintAsThemselvesAndBootTheSame) {
  for (const char *Name : {"every-key-set.toml", "other-forms.toml"}) {
    const std::string File = kPlatforms + "/" + Name;
    SCOPED_TRACE(File);
    ToolRun Run = RunTool({"--platform", File, "platform"});
    ASSERT_EQ(Run.Exit, 0) << Run.Err;
    EXPECT_EQ(PrintedBody(Run.Out), ReadFile(File));
    ExpectRoundTrip(File);
  }
}

TEST(ToolPlatformPrint, TheDefaultIsTheKcsExampleWithEveryValueWrittenOut) {
  ToolRun Default = RunTool({"platform"});
  ToolRun Kcs = RunTool({"--platform", Example("kcs.toml"), "platform"});

  ASSERT_EQ(Default.Exit, 0) << Default.Err;
  EXPECT_EQ(Default.Out.rfind("# The effective platform of (embedded default),", 0), 0u);
  EXPECT_EQ(PrintedBody(Default.Out), PrintedBody(Kcs.Out));
  for (const char *Line :
       {"\n[[interface]]\ntype = \"kcs\"\nbase = 0xCA2\noffset = 1\n", "\nPcdSelTimeSyncMode = 1\n",
        "\n[controller_hub]\nacpi_enabled = false\n", "\ntime = \"now\"\n", "\nfrequency_table = true\n"}) {
    EXPECT_NE(Default.Out.find(Line), std::string::npos) << Line;
  }
}

TEST(ToolPlatformPrint, TheBmcOptionIsPartOfTheEffectivePlatform) {
  ToolRun Run = RunTool({"--json", "--bmc", "vm:127.0.0.1:9002", "platform"});

  ASSERT_EQ(Run.Exit, 0) << Run.Err;
  const json J = Run.Json();
  EXPECT_EQ(J["platform"], "(embedded default)");
  const std::string Text = J["text"];
  EXPECT_NE(Text.find("\n[[bmc]]\nexternal = \"vm:127.0.0.1:9002\"\n"), std::string::npos) << Text;
}

struct RefusedCase {
  const char *Name;
  std::vector<std::string> Args;
  const char *Error;
};

class ToolPlatformPrintRefused : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(ToolPlatformPrintRefused, PrintsNothing) {
  const RefusedCase &C = GetParam();
  TempFolder Folder;
  std::vector<std::string> Args;
  for (const std::string &A : C.Args) Args.push_back(A == "BAD" ? Folder.Write("bad.toml", "[rtc]\nhours = 13\n") : A);

  ToolRun Run = RunTool(Args);

  EXPECT_EQ(Run.Exit, 2);
  EXPECT_EQ(Run.Out, "");
  EXPECT_NE(Run.Err.find(C.Error), std::string::npos) << Run.Err;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ToolPlatformPrintRefused,
    ::testing::Values(RefusedCase{"Arguments", {"platform", "kcs"}, "ipmi-smm: platform: takes no arguments"},
                      RefusedCase{
                          "BadFile", {"--platform", "BAD", "platform"}, "bad.toml:2:9: rtc.hours: out of range"},
                      RefusedCase{"BadBmc", {"--bmc", "vm:10.0.0.1:9002", "platform"}, "--bmc: "}),
    [](const ::testing::TestParamInfo<RefusedCase> &Info) { return Info.param.Name; });

}  // namespace
}  // namespace tooltest
