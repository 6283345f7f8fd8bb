#include "support/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <stdexcept>

namespace tallyhaven::testing {
namespace {

// macOS has no pipe2, so a pipe is made first and then marked close-on-exec;
// run_binary holds this lock from the pipes to its fork, so that a run in
// another thread never forks in between and hands them to its child.
std::mutex pipes_and_fork;

void make_pipe(int fds[2]) {
  if (pipe(fds) != 0) throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
  fcntl(fds[0], F_SETFD, FD_CLOEXEC);
  fcntl(fds[1], F_SETFD, FD_CLOEXEC);
}

// A pseudo-terminal pair: [0] the side the test reads, [1] the side the
// program writes to.
void make_terminal(int fds[2], unsigned short columns) {
  const int reader = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (reader < 0 || grantpt(reader) != 0 || unlockpt(reader) != 0) {
    throw std::runtime_error(std::string("posix_openpt: ") + std::strerror(errno));
  }
  const char* name = ptsname(reader);
  const int writer = name != nullptr ? open(name, O_RDWR | O_NOCTTY | O_CLOEXEC) : -1;
  if (writer < 0) throw std::runtime_error(std::string("open pts: ") + std::strerror(errno));
  termios raw{};
  tcgetattr(writer, &raw);
  cfmakeraw(&raw);
  tcsetattr(writer, TCSANOW, &raw);
  winsize size{};
  size.ws_col = columns;
  size.ws_row = 24;
  ioctl(writer, TIOCSWINSZ, &size);
  fds[0] = reader;
  fds[1] = writer;
}

std::vector<std::string> environment_of(const RunOptions& options) {
  std::vector<std::string> env;
  for (const auto& [key, value] : options.env) env.push_back(key + "=" + value);
  if (!options.env.contains("PATH")) {
    const char* path = std::getenv("PATH");
    env.push_back(std::string("PATH=") + (path != nullptr ? path : "/usr/bin:/bin"));
  }
  return env;
}

std::vector<char*> pointers_to(std::vector<std::string>& strings) {
  std::vector<char*> pointers;
  for (auto& s : strings) pointers.push_back(s.data());
  pointers.push_back(nullptr);
  return pointers;
}

// Only async-signal-safe calls between fork and exec.
[[noreturn]] void exec_child(const std::string& binary, const RunOptions& options, char* const argv[],
                             char* const envp[], int in_fd, int out_fd, int err_fd) {
  dup2(in_fd, 0);
  dup2(out_fd, 1);
  dup2(err_fd, 2);
  if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0) _exit(126);
  execve(binary.c_str(), argv, envp);
  _exit(127);
}

int wait_status(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

// Feeds stdin and drains both output pipes together so that no side can block the other.
void pump(pid_t pid, int in_fd, int out_fd, int err_fd, const RunOptions& options, RunResult& result) {
  const std::string& input = options.stdin_bytes;
  bool killed = false;
  int signals_sent = 0;
  auto next_signal = std::chrono::steady_clock::now();
  size_t written = 0;
  if (input.empty()) {
    close(in_fd);
    in_fd = -1;
  }
  char buffer[65536];
  while (out_fd >= 0 || err_fd >= 0 || in_fd >= 0) {
    pollfd fds[3] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}, {in_fd, POLLOUT, 0}};
    if (options.kill_when && !killed && options.kill_when()) {
      kill(pid, SIGKILL);
      killed = true;
    }
    // Apart, so that the kernel does not merge a second signal into a first
    // one still pending.
    const auto now = std::chrono::steady_clock::now();
    if (options.signal_when && signals_sent < options.signal_count && now >= next_signal &&
        options.signal_when()) {
      kill(pid, options.signal_number);
      ++signals_sent;
      next_signal = now + std::chrono::milliseconds(100);
    }
    const bool polling = (options.kill_when && !killed) || (options.signal_when && signals_sent < options.signal_count);
    if (poll(fds, 3, polling ? 20 : -1) < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error(std::string("poll: ") + std::strerror(errno));
    }
    for (int i = 0; i < 2; ++i) {
      int& fd = i == 0 ? out_fd : err_fd;
      if (fd < 0 || fds[i].revents == 0) continue;
      ssize_t n = read(fd, buffer, sizeof buffer);
      if (n > 0) {
        (i == 0 ? result.out : result.err).append(buffer, static_cast<size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        close(fd);
        fd = -1;
      }
    }
    if (in_fd >= 0 && fds[2].revents != 0) {
      ssize_t n = (fds[2].revents & POLLOUT) ? write(in_fd, input.data() + written, input.size() - written) : -1;
      if (n > 0) written += static_cast<size_t>(n);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0 || written == input.size()) {
        close(in_fd);
        in_fd = -1;
      }
    }
  }
}

}  // namespace

RunResult run_binary(const std::string& binary, const RunOptions& options) {
  // A child that exits before reading its input must not kill the test with SIGPIPE.
  signal(SIGPIPE, SIG_IGN);
  int in[2], out[2], err[2];
  std::unique_lock lock(pipes_and_fork);
  make_pipe(in);
  make_pipe(out);
  if (options.stderr_to_terminal) {
    make_terminal(err, options.terminal_columns);
  } else {
    make_pipe(err);
  }

  std::vector<std::string> args{binary};
  args.insert(args.end(), options.args.begin(), options.args.end());
  std::vector<std::string> env = environment_of(options);
  std::vector<char*> argv = pointers_to(args);
  std::vector<char*> envp = pointers_to(env);

  if (options.stdout_to_closed_pipe) {
    close(out[0]);
    out[0] = -1;
  }
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
  if (pid == 0) exec_child(binary, options, argv.data(), envp.data(), in[0], out[1], err[1]);
  lock.unlock();

  close(in[0]);
  close(out[1]);
  close(err[1]);
  RunResult result;
  pump(pid, in[1], out[0], err[0], options, result);
  result.status = wait_status(pid);
  return result;
}

}  // namespace tallyhaven::testing
