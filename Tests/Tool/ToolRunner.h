// Runs the built ipmi-smm as a user would: a child process with arguments, optional
// standard input and environment, its exit code and both outputs captured.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace tooltest {

struct ToolRun {
  int Exit = -1;
  std::string Out;
  std::string Err;
  nlohmann::json Json() const { return nlohmann::json::parse(Out); }
};

inline std::string ToolPath() {
  const char *Override = std::getenv("IPMI_SMM_TOOL");
  return Override != nullptr ? Override : IPMI_SMM_TOOL;
}

inline std::string Example(const std::string &Name) { return std::string(IPMI_SMM_EXAMPLES) + "/" + Name; }

// Runs the tool with Args; Input goes to its standard input; Env entries ("NAME=value")
// are added to the environment (NO_COLOR is cleared unless given).
inline ToolRun RunTool(const std::vector<std::string> &Args, const std::string &Input = "",
                       const std::vector<std::string> &Env = {}) {
  int In[2], Out[2], Err[2];
  if (pipe(In) != 0 || pipe(Out) != 0 || pipe(Err) != 0) {
    ADD_FAILURE() << "pipe failed";
    return {};
  }
  const std::string Path = ToolPath();
  pid_t Child = fork();
  if (Child == 0) {
    dup2(In[0], 0);
    dup2(Out[1], 1);
    dup2(Err[1], 2);
    for (int Fd : {In[0], In[1], Out[0], Out[1], Err[0], Err[1]}) close(Fd);
    unsetenv("NO_COLOR");
    for (const std::string &E : Env) putenv(const_cast<char *>(E.c_str()));
    std::vector<char *> Argv = {const_cast<char *>(Path.c_str())};
    for (const std::string &A : Args) Argv.push_back(const_cast<char *>(A.c_str()));
    Argv.push_back(nullptr);
    execv(Path.c_str(), Argv.data());
    _exit(127);
  }
  close(In[0]);
  close(Out[1]);
  close(Err[1]);
  // Feed the input, then read both outputs until the child closes them.
  size_t Written = 0;
  while (Written < Input.size()) {
    ssize_t N = write(In[1], Input.data() + Written, Input.size() - Written);
    if (N <= 0) break;
    Written += (size_t)N;
  }
  close(In[1]);
  ToolRun Run;
  pollfd Fds[2] = {{Out[0], POLLIN, 0}, {Err[0], POLLIN, 0}};
  std::string *Sinks[2] = {&Run.Out, &Run.Err};
  int Open = 2;
  while (Open > 0) {
    if (poll(Fds, 2, 60000) <= 0) {
      ADD_FAILURE() << "the tool did not finish within a minute";
      kill(Child, SIGKILL);
      break;
    }
    for (int I = 0; I < 2; I++) {
      if (Fds[I].fd >= 0 && (Fds[I].revents & (POLLIN | POLLHUP)) != 0) {
        char Buffer[65536];
        ssize_t N = read(Fds[I].fd, Buffer, sizeof(Buffer));
        if (N <= 0) {
          close(Fds[I].fd);
          Fds[I].fd = -1;
          Open--;
        } else {
          Sinks[I]->append(Buffer, (size_t)N);
        }
      }
    }
  }
  int Status = 0;
  waitpid(Child, &Status, 0);
  Run.Exit = WIFEXITED(Status) ? WEXITSTATUS(Status) : 128 + WTERMSIG(Status);
  return Run;
}

// A fresh folder for one test, removed at the end.
class TempFolder {
 public:
  TempFolder() {
    std::string Template = (std::filesystem::temp_directory_path() / "ipmi-smm-test-XXXXXX").string();
    Path_ = mkdtemp(Template.data());
  }
  ~TempFolder() { std::filesystem::remove_all(Path_); }
  std::string operator/(const std::string &Name) const { return Path_ + "/" + Name; }
  const std::string &Path() const { return Path_; }
  std::string Write(const std::string &Name, const std::string &Text) const {
    std::ofstream(*this / Name, std::ios::binary) << Text;
    return *this / Name;
  }

 private:
  std::string Path_;
};

inline std::string ReadFile(const std::string &Path) {
  std::ifstream In(Path, std::ios::binary);
  std::ostringstream Text;
  Text << In.rdbuf();
  return Text.str();
}

// Every file under a folder with its bytes, to show that nothing changed.
inline std::map<std::string, std::string> FolderContents(const std::string &Path) {
  std::map<std::string, std::string> Files;
  if (!std::filesystem::exists(Path)) return Files;
  for (const auto &Entry : std::filesystem::recursive_directory_iterator(Path)) {
    Files[Entry.path().string()] = Entry.is_regular_file() ? ReadFile(Entry.path().string()) : "<folder>";
  }
  return Files;
}

}  // namespace tooltest
