// cmake --install puts the tool, the driver core as a static library with its headers,
// the examples and the documents in the usual places, and the installed tool runs.
#include "ToolRunner.h"

namespace tooltest {
namespace {

namespace fs = std::filesystem;

TEST(ToolInstall, InstallsTheToolTheCoreAndTheExamples) {
  TempFolder Prefix;
  const std::string Command = "cmake --install " + std::string(IPMI_SMM_BUILD_DIR) + " --prefix " + Prefix.Path() +
                              " > " + (Prefix / "install.log") + " 2>&1";
  ASSERT_EQ(std::system(Command.c_str()), 0) << ReadFile(Prefix / "install.log");

  for (const char *File : {"bin/ipmi-smm", "lib/libIpmiCore.a", "include/IpmiInterfaceSmm/IpmiInterface.h",
                           "include/IpmiInterfaceSmm/Library/PcdLib.h",
                           "include/IpmiInterfaceSmm/Library/PostErrorRecord/PostErrorRecord.h",
                           "include/IpmiInterfaceSmm/Interface/IpmiInterfaceDxeSmm/Common/IpmiInterfaceCommon.h",
                           "share/ipmi-smm/examples/kcs.toml", "share/ipmi-smm/examples/ssif.toml",
                           "share/doc/IpmiInterfaceSmm/platform-file.md"}) {
    EXPECT_TRUE(fs::exists(Prefix / File)) << File;
  }
  EXPECT_FALSE(fs::exists(Prefix / "include/IpmiInterfaceSmm/Interface/IpmiInterfaceDxeSmm/Common/IpmiKcs.cpp"))
      << "sources stay out";

  setenv("IPMI_SMM_TOOL", (Prefix / "bin/ipmi-smm").c_str(), 1);
  ToolRun Run = RunTool({"--json", "--platform", Prefix / "share/ipmi-smm/examples/bt.toml", "mc", "info"});
  unsetenv("IPMI_SMM_TOOL");
  ASSERT_EQ(Run.Exit, 0) << Run.Err;
  EXPECT_EQ(Run.Json()["boot"]["interface"]["type"], "BT");
}

}  // namespace
}  // namespace tooltest
