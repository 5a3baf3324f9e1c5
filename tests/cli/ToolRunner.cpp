/*
 * Starts the tool with its output connected to pipes and turns what comes back into a ToolResult.
 * Both RunTool overloads build the argument list through CommandLine, start a child, close their
 * own write ends and leave reading and waiting to Collect. The overload with limits uses fork,
 * because it must change resource limits and the environment inside the child before execve; the
 * plain one uses posix_spawn.
 */
#include "ToolRunner.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace quillmark::test {

std::vector<std::string> ToolResult::errLines() const {
  std::vector<std::string> lines;
  std::istringstream in(err);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

namespace {

std::vector<std::string> CommandLine(const std::vector<std::string>& arguments) {
  // A cross build's tool runs under the target's emulator, as the test program itself does.
  std::vector<std::string> all;
  // An empty emulator string adds nothing; otherwise the emulator becomes argv[0] and the tool its
  // first argument.
  if (*QUILLMARK_EMULATOR) all.push_back(QUILLMARK_EMULATOR);
  all.push_back(QUILLMARK_TOOL_PATH);
  all.insert(all.end(), arguments.begin(), arguments.end());
  return all;
}

// Reads both pipes to their ends and waits for the tool.
ToolResult Collect(pid_t pid, int out, int err) {
  ToolResult result;
  // Both pipes are polled together, since a tool blocked on one full pipe would never close the
  // other.
  pollfd fds[2] = {{out, POLLIN, 0}, {err, POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  int open = 2;
  while (open > 0) {
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      // poll skips negative descriptors, so a pipe marked closed below stays in the array without
      // effect.
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buffer[4096];
      ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        // End of file and real errors close the pipe; an interrupted read is left for the next
        // round.
        close(fds[i].fd);
        fds[i].fd = -1;
        --open;
      }
    }
  }
  int wstatus = 0;
  while (waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
  }
  // A tool killed by signal 9 reports 137.
  result.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
  return result;
}

}  // namespace

ToolResult RunTool(const std::vector<std::string>& arguments, const ToolLimits& limits) {
  int out[2], err[2];
  if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0)
    throw std::runtime_error("pipe failed");
  std::vector<std::string> all = CommandLine(arguments);
  std::vector<char*> argv;
  for (auto& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    int in = open("/dev/null", O_RDONLY);
    int stdoutFd = limits.standardOutput.empty()
                       ? out[1]
                       : open(limits.standardOutput.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // dup2 clears close-on-exec on the copies, so 0, 1 and 2 survive execve while the original
    // pipe ends close.
    if (in < 0 || stdoutFd < 0 || dup2(in, 0) < 0 || dup2(stdoutFd, 1) < 0 || dup2(err[1], 2) < 0)
      _exit(127);
    if (limits.addressSpace > 0) {
      rlimit limit{limits.addressSpace, limits.addressSpace};
      if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(127);
    }
    if (limits.fileSize > 0) {
      // An ignored signal stays ignored across execve, so a write past the limit fails with an
      // error instead of killing the tool.
      signal(SIGXFSZ, SIG_IGN);
      rlimit limit{limits.fileSize, limits.fileSize};
      if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(127);
    }
    // putenv keeps the pointer, which stays valid because the child still holds limits when execve
    // runs.
    for (const std::string& entry : limits.environment) putenv(const_cast<char*>(entry.c_str()));
    execve(argv[0], argv.data(), environ);
    _exit(127);
  }
  // Without closing these write ends, Collect would never see end of file.
  close(out[1]);
  close(err[1]);
  return Collect(pid, out[0], err[0]);
}

ToolResult RunTool(const std::vector<std::string>& arguments) {
  int out[2], err[2];
  if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0)
    throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);

  std::vector<std::string> all = CommandLine(arguments);
  std::vector<char*> argv;
  for (auto& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);

  pid_t pid = 0;
  int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  close(err[1]);
  if (spawned != 0) throw std::runtime_error("cannot run " + all[0]);
  return Collect(pid, out[0], err[0]);
}

}  // namespace quillmark::test
