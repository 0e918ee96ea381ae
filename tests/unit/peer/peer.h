// The lock_peer program, run as another process, for the tests that need
// a second program on a table.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

extern char** environ;

namespace fixture {

// The lock_peer program, run as another process: every ask() is one command
// of it and its answer, "result fallodb".
class Peer {
 public:
  Peer() {
    int to[2], from[2];
    if (pipe2(to, O_CLOEXEC) != 0 || pipe2(from, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, to[0], 0);
    posix_spawn_file_actions_adddup2(&actions, from[1], 1);
    char* argv[] = {const_cast<char*>(LOCK_PEER), nullptr};
    if (posix_spawn(&pid_, LOCK_PEER, &actions, nullptr, argv, environ) != 0)
      pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(to[0]);
    close(from[1]);
    commands_ = fdopen(to[1], "w");
    answers_ = fdopen(from[0], "r");
  }
  ~Peer() {
    if (commands_) std::fclose(commands_);  // end of input: the peer ends
    if (pid_ > 0) waitpid(pid_, nullptr, 0);
    if (answers_) std::fclose(answers_);
  }
  std::string ask(const std::string& command) {
    if (!commands_ || !answers_) return "no peer";
    std::fprintf(commands_, "%s\n", command.c_str());
    std::fflush(commands_);
    char line[64] = "";
    if (!std::fgets(line, sizeof line, answers_)) return "no answer";
    std::string answer(line);
    if (!answer.empty() && answer.back() == '\n') answer.pop_back();
    return answer;
  }

 private:
  pid_t pid_ = -1;
  std::FILE* commands_ = nullptr;
  std::FILE* answers_ = nullptr;
};

}  // namespace fixture
