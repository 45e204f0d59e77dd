#include "testing/docker_cli.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <functional>

extern char** environ;

namespace velmora::testing {
namespace {

// Runs `docker` with args, its standard output as actions say (which it consumes), and waits for
// it once while_running has returned; whether it ran and exited with status 0.
bool run_docker(const std::vector<std::string>& args, posix_spawn_file_actions_t& actions,
                const std::function<void()>& while_running) {
  std::vector<char*> argv = {const_cast<char*>("docker")};
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  pid_t child = 0;
  const bool spawned =
      posix_spawnp(&child, "docker", &actions, nullptr, argv.data(), environ) == 0;
  posix_spawn_file_actions_destroy(&actions);
  while_running();
  int status = 0;
  return spawned && waitpid(child, &status, 0) == child && WIFEXITED(status) &&
         WEXITSTATUS(status) == 0;
}

}  // namespace

bool run_docker_cli(const std::vector<std::string>& args) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  return run_docker(args, actions, [] {});
}

std::optional<std::string> docker_cli_output(const std::vector<std::string>& args) {
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) return std::nullopt;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  std::string output;
  const bool ran = run_docker(args, actions, [&] {
    close(out[1]);  // the child's copy is its own: the read ends when the child closes it
    char buffer[4096];
    for (ssize_t got; (got = read(out[0], buffer, sizeof buffer)) != 0;) {
      if (got > 0) {
        output.append(buffer, static_cast<std::size_t>(got));
      } else if (errno != EINTR) {
        break;
      }
    }
    close(out[0]);
  });
  if (!ran) return std::nullopt;
  return output;
}

}  // namespace velmora::testing
