// The test programs' main. The driver keeps module variables for the life of its
// image, so every test must start with a freshly loaded image: run by hand without
// a filter, the program runs each test in a child process of its own (as CTest does
// with one process per test); with --gtest_filter or --gtest_list_tests it behaves
// as a plain GoogleTest program.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

bool WantsPlainRun(int argc, char **argv) {
  for (int Index = 1; Index < argc; Index++) {
    if (std::strncmp(argv[Index], "--gtest_filter", 14) == 0 || std::strncmp(argv[Index], "--gtest_list_tests", 18) == 0) {
      return true;
    }
  }
  return false;
}

}  // namespace

int main(int argc, char **argv) {
  const bool Plain = WantsPlainRun(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  if (Plain) {
    return RUN_ALL_TESTS();
  }

  std::vector<std::string> Names;
  const ::testing::UnitTest &Unit = *::testing::UnitTest::GetInstance();
  for (int Suite = 0; Suite < Unit.total_test_suite_count(); Suite++) {
    const ::testing::TestSuite &TestSuite = *Unit.GetTestSuite(Suite);
    for (int Test = 0; Test < TestSuite.total_test_count(); Test++) {
      const ::testing::TestInfo &Info = *TestSuite.GetTestInfo(Test);
      // No filter was given, so every test but the disabled ones runs.
      if (std::strncmp(Info.test_suite_name(), "DISABLED_", 9) != 0 && std::strncmp(Info.name(), "DISABLED_", 9) != 0) {
        Names.push_back(std::string(Info.test_suite_name()) + "." + Info.name());
      }
    }
  }

  int Passed = 0;
  std::vector<std::string> Failed;
  for (const std::string &Name : Names) {
    std::fflush(nullptr);
    const pid_t Child = fork();
    if (Child == 0) {
      GTEST_FLAG_SET(filter, Name);
      GTEST_FLAG_SET(brief, true);
      _exit(RUN_ALL_TESTS());
    }
    int Status = 0;
    if (Child < 0 || waitpid(Child, &Status, 0) != Child || !WIFEXITED(Status) || WEXITSTATUS(Status) != 0) {
      Failed.push_back(Name);
      std::printf("[  FAILED  ] %s (in its own process)\n", Name.c_str());
    } else {
      Passed++;
    }
  }
  for (const std::string &Name : Failed) {
    std::printf("failed: %s\n", Name.c_str());
  }
  std::printf("%d passed, %zu failed\n", Passed, Failed.size());
  return Failed.empty() ? 0 : 1;
}
