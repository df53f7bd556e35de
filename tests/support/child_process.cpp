#include "support/child_process.h"

#include <grp.h>
#include <poll.h>
#include <pty.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iterator>

namespace romsift::testing {

namespace {

/// In the child: every standard descriptor but the output to /dev/null, the directory, the
/// limits, the user, the environment and the alarm that ends a hang.
void set_up_child(const ChildOptions& options) {
  using Output = ChildOptions::Output;
  if (options.output == Output::Closed) {
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) ::close(fd);
  } else if (options.output != Output::Terminal) {
    const int null_fd = ::open("/dev/null", O_RDWR);
    ::dup2(null_fd, STDIN_FILENO);
    ::dup2(null_fd, STDERR_FILENO);
    if (null_fd > STDERR_FILENO) ::close(null_fd);
  }
  if (::chdir(options.cwd.c_str()) != 0) ::_exit(126);
  if (options.output == Output::File) {
    const int fd =
        ::open(options.stdout_file.c_str(), options.stdout_flags | O_WRONLY | O_CREAT, 0666);
    if (fd < 0) ::_exit(126);
    ::dup2(fd, STDOUT_FILENO);
    ::close(fd);
  }
  if (options.file_size_limit) {
    const rlimit limit{*options.file_size_limit, *options.file_size_limit};
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(126);
  }
  if (options.as_nobody) {
    const auto user = nobody();
    if (!user || ::setgroups(0, nullptr) != 0 || ::setgid(user->second) != 0 ||
        ::setuid(user->first) != 0) {
      ::_exit(126);
    }
  }
  if (options.no_color) {
    ::setenv("NO_COLOR", options.no_color->c_str(), 1);
  } else {
    ::unsetenv("NO_COLOR");
  }
  // A leak check at exit would trace the child itself, which a tracer around it forbids.
  ::setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
  ::alarm(options.timeout_seconds);
}

/// Reads fd to its end (or EIO, when a terminal's other side is closed).
std::string drain(int fd) {
  std::string out;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out.append(buffer, static_cast<std::size_t>(n));
  }
  return out;
}

}  // namespace

ChildResult run_in_child(const std::function<void()>& body, const ChildOptions& options) {
  using Output = ChildOptions::Output;
  ChildResult result;
  int reader = -1;
  pid_t pid = -1;
  if (options.output == Output::Terminal) {
    winsize size{};
    size.ws_row = 25;
    size.ws_col = 80;
    pid = ::forkpty(&reader, nullptr, nullptr, &size);
  } else {
    int fds[2] = {-1, -1};
    const bool piped = options.output == Output::Pipe || options.output == Output::UnreadPipe;
    if (piped && ::pipe(fds) != 0) return result;
    // Without a reader every write to the pipe fails (EPIPE, and SIGPIPE unless ignored).
    if (options.output == Output::UnreadPipe) ::close(fds[0]);
    pid = ::fork();
    if (pid == 0 && piped) {
      if (options.output == Output::Pipe) ::close(fds[0]);
      ::dup2(fds[1], STDOUT_FILENO);
      ::close(fds[1]);
    }
    if (pid != 0 && piped) ::close(fds[1]);
    if (options.output == Output::Pipe) reader = fds[0];
  }
  if (pid < 0) return result;
  if (pid == 0) {
    set_up_child(options);
    try {
      body();
    } catch (...) {
      ::_exit(125);
    }
    ::_exit(0);
  }
  if (reader >= 0) {
    result.out = drain(reader);
    ::close(reader);
  }
  int wstatus = 0;
  rusage usage{};
  while (::wait4(pid, &wstatus, 0, &usage) < 0 && errno == EINTR) {
  }
  result.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
  result.max_rss_kb = usage.ru_maxrss;
  if (options.output == Output::File) {
    const std::string name = options.stdout_file.starts_with('/')
                                 ? options.stdout_file
                                 : options.cwd + "/" + options.stdout_file;
    std::ifstream in(name, std::ios::binary);
    result.out.assign(std::istreambuf_iterator<char>(in), {});
  }
  return result;
}

ChildResult run_child(const std::vector<std::string>& argv, const ChildOptions& options) {
  return run_in_child(
      [&argv] {
        std::signal(SIGPIPE, SIG_DFL);
        std::signal(SIGXFSZ, SIG_DFL);
        std::vector<char*> args;
        args.reserve(argv.size() + 1);
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        ::execv(args[0], args.data());
        ::_exit(127);
      },
      options);
}

std::optional<std::pair<uid_t, gid_t>> nobody() {
  const passwd* pw = ::getpwnam("nobody");
  if (pw == nullptr) return std::nullopt;
  gid_t gid = pw->pw_gid;
  if (const group* gr = ::getgrnam("nogroup")) gid = gr->gr_gid;
  return std::pair{pw->pw_uid, gid};
}

std::string find_on_path(const std::string& name) {
  const char* path = std::getenv("PATH");
  const std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
  std::size_t from = 0;
  while (from <= dirs.size()) {
    const std::size_t end = std::min(dirs.find(':', from), dirs.size());
    std::string candidate = dirs.substr(from, end - from) + "/" + name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    from = end + 1;
  }
  return {};
}

bool have_pseudo_terminal() {
  const int probe = ::posix_openpt(O_RDWR | O_NOCTTY);
  if (probe < 0) return false;
  ::close(probe);
  return true;
}

}  // namespace romsift::testing
