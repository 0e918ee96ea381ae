// Runs table_command under the fault shim, for the crash, fault and
// shared-folder tests.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace crash {

struct Child {
  bool killed = false;
  int status = -1;
  std::string err;
  int result = 99;
  int failure = 0;
  long long usec = 0;  // how long the command took
  int state = -1;      // estadocopiadb
  std::string note;    // avisodb
};

// A user to run as (through setpriv), and what to do while the command is
// stopped by SHIM_STOP_AFTER.
struct As {
  std::vector<std::string> setpriv;  // setpriv's options; none: as we are
  std::function<void()> while_stopped;
};

// table_command DIR COMMAND (or `program` DIR COMMAND) under the shim,
// with `env` added; with `kill_after_us` >= 0, killed that long after the
// command starts.
inline Child run_command(const std::string& dir, const std::string& command,
                         const std::map<std::string, std::string>& env,
                         long kill_after_us = -1, const As& as = As(),
                         const char* program = TABLE_COMMAND) {
  int pipe_fds[2], ready[2];
  if (pipe(pipe_fds) != 0 || pipe(ready) != 0) return Child();
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(pipe_fds[1], 2);
    close(pipe_fds[0]);
    close(pipe_fds[1]);
    close(ready[0]);
    if (kill_after_us >= 0)
      setenv("CRASH_READY_FD", std::to_string(ready[1]).c_str(), 1);
    setenv("LD_PRELOAD", FAULT_SHIM, 1);
    setenv("SHIM_DIR", dir.c_str(), 1);
    // A sanitizer build's runtime need not come first.
    setenv("ASAN_OPTIONS", "verify_asan_link_order=0:detect_leaks=0", 1);
    for (const auto& [name, value] : env)
      setenv(name.c_str(), value.c_str(), 1);
    std::vector<std::string> words;
    if (!as.setpriv.empty()) {
      words.push_back("/usr/bin/setpriv");
      words.insert(words.end(), as.setpriv.begin(), as.setpriv.end());
      words.push_back("--");
    }
    words.insert(words.end(), {program, dir, command});
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  close(pipe_fds[1]);
  close(ready[1]);
  if (kill_after_us >= 0) {
    char byte;
    if (read(ready[0], &byte, 1) == 1) {
      usleep(static_cast<useconds_t>(kill_after_us));
      kill(pid, SIGKILL);  // too late when it is done already
    }
  }
  close(ready[0]);
  Child child;
  int status = 0;
  while (waitpid(pid, &status, WUNTRACED) == pid && WIFSTOPPED(status)) {
    if (as.while_stopped) as.while_stopped();
    kill(pid, SIGCONT);
  }
  char chunk[512];
  for (ssize_t n; (n = read(pipe_fds[0], chunk, sizeof chunk)) > 0;)
    child.err.append(chunk, n);
  close(pipe_fds[0]);
  child.killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
  child.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  std::sscanf(child.err.c_str(), "result %d fallodb %d usec %lld estado %d",
              &child.result, &child.failure, &child.usec, &child.state);
  const auto note = child.err.find("aviso ");
  if (note != std::string::npos)
    child.note = child.err.substr(note + 6, child.err.find('\n', note) - note - 6);
  return child;
}

inline std::map<std::string, long> counts_of(const std::string& path) {
  std::map<std::string, long> counts;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    const auto eq = line.find('=');
    if (eq != std::string::npos)
      counts[line.substr(0, eq)] = std::stol(line.substr(eq + 1));
  }
  return counts;
}

inline std::vector<std::string> temporaries(const std::string& dir) {
  std::vector<std::string> found;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    if (name.find(".fichavista-") != std::string::npos) found.push_back(name);
  }
  return found;
}

}  // namespace crash
