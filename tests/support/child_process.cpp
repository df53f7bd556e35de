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
#include <filesystem>
#include <fstream>
#include <iterator>

namespace romsift::testing {

namespace {

/// In the child: the standard descriptors, the directory, the limits, the user, the environment
/// and the alarm that ends a hang. error_pipe is the writing end for Errors::Pipe.
void set_up_child(const ChildOptions& options, int error_pipe) {
  using Output = ChildOptions::Output;
  using Errors = ChildOptions::Errors;
  if (options.output == Output::Closed) {
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) ::close(fd);
  } else if (options.output != Output::Terminal) {
    const int null_fd = ::open("/dev/null", O_RDWR);
    ::dup2(null_fd, STDIN_FILENO);
    ::dup2(null_fd, STDERR_FILENO);
    // If the caller had a standard descriptor closed, open may have returned that very number, and
    // closing it would undo the redirection.
    if (null_fd > STDERR_FILENO) ::close(null_fd);
  }
  if (options.input) {
    int fds[2];
    if (::pipe(fds) != 0) ::_exit(126);
    // Small enough for the pipe's buffer.
    if (::write(fds[1], options.input->data(), options.input->size()) < 0) ::_exit(126);
    ::close(fds[1]);
    ::dup2(fds[0], STDIN_FILENO);
    ::close(fds[0]);
  }
  // Comes before the output file is opened, so a relative stdout_file is resolved in cwd;
  // run_in_child builds the same path to read it back.
  if (::chdir(options.cwd.c_str()) != 0) ::_exit(126);
  if (options.output == Output::File) {
    // O_RDONLY is 0, so O_APPEND alone would open the file for reading; O_WRONLY is added unless
    // O_RDWR is there.
    const int flags = options.stdout_flags;
    const int fd = ::open(options.stdout_file.c_str(),
                          flags | ((flags & O_RDWR) != 0 ? 0 : O_WRONLY) | O_CREAT, 0666);
    if (fd < 0) ::_exit(126);
    ::dup2(fd, STDOUT_FILENO);
    ::close(fd);
  }
  if (options.errors == Errors::Pipe) {
    ::dup2(error_pipe, STDERR_FILENO);
    ::close(error_pipe);
  } else if (options.errors == Errors::AsOutput) {
    ::dup2(STDOUT_FILENO, STDERR_FILENO);
  }
  // A signal whose default dumps core (SIGQUIT, SIGXCPU) must not leave a core file in the
  // folder a test compares, nor one of a tracer that ends itself the same way.
  const rlimit no_core{0, 0};
  ::setrlimit(RLIMIT_CORE, &no_core);
  if (options.file_size_limit) {
    const rlimit limit{*options.file_size_limit, *options.file_size_limit};
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(126);
  }
  // The user changes last, because after setuid the process no longer has the right to change its
  // groups.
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
  if (options.term) ::setenv("TERM", options.term->c_str(), 1);
  // A leak check at exit would trace the child itself, which a tracer around it forbids.
  ::setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
  ::alarm(options.timeout_seconds);
}

/// Reads both descriptors (-1: none) to their ends (or EIO, when a terminal's other side is
/// closed), whichever has bytes first, so that neither side of the child blocks.
void drain(int out_fd, std::string& out, int err_fd, std::string& err) {
  char buffer[65536];
  while (out_fd >= 0 || err_fd >= 0) {
    // poll skips a negative descriptor, so a stream that has ended is marked with -1 and the loop
    // runs until both are. Only local copies change; run_in_child still closes the real
    // descriptors.
    pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      int& fd = i == 0 ? out_fd : err_fd;
      if (fd < 0 || fds[i].revents == 0) continue;
      const ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        fd = -1;
        continue;
      }
      (i == 0 ? out : err).append(buffer, static_cast<std::size_t>(n));
    }
  }
}

}  // namespace

ChildResult run_in_child(const std::function<void()>& body, const ChildOptions& options) {
  using Output = ChildOptions::Output;
  ChildResult result;
  int reader = -1;
  int errors[2] = {-1, -1};
  if (options.errors == ChildOptions::Errors::Pipe && ::pipe(errors) != 0) return result;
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
    if (errors[0] >= 0) ::close(errors[0]);
    set_up_child(options, errors[1]);
    try {
      body();
    } catch (...) {
      ::_exit(125);
    }
    ::_exit(0);
  }
  if (errors[1] >= 0) ::close(errors[1]);
  drain(reader, result.out, errors[0], result.err);
  if (reader >= 0) ::close(reader);
  if (errors[0] >= 0) ::close(errors[0]);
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
    // A device (/dev/full) has nothing to read back, and may never end.
    if (std::filesystem::is_regular_file(name)) {
      std::ifstream in(name, std::ios::binary);
      result.out.assign(std::istreambuf_iterator<char>(in), {});
    }
  }
  return result;
}

ChildResult run_child(const std::vector<std::string>& argv, const ChildOptions& options) {
  return run_in_child(
      [&argv] {
        std::signal(SIGPIPE, SIG_DFL);
        std::signal(SIGXFSZ, SIG_DFL);
        exec_or_exit(argv);
      },
      options);
}

void exec_or_exit(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  ::execv(args[0], args.data());
  ::_exit(127);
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
    // find gives npos for the last entry, which min turns into the length. For /usr/bin:/bin, end
    // is 8 and then 13, and from becomes 14, past the length of 13, which ends the loop.
    const std::size_t end = std::min(dirs.find(':', from), dirs.size());
    std::string candidate = dirs.substr(from, end - from) + "/" + name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    from = end + 1;
  }
  return {};
}

// Being installed is not enough, as a host may forbid tracing, so a trial run on /bin/true
// decides. why is written only when the result is empty.
std::string usable_strace(std::string& why) {
  std::string strace = find_on_path("strace");
  if (strace.empty()) {
    why = "strace is not installed";
  } else if (run_child({strace, "-o", "/dev/null", "/bin/true"}).status != 0) {
    why = "strace cannot trace here";
    return {};
  }
  return strace;
}

bool have_pseudo_terminal() {
  const int probe = ::posix_openpt(O_RDWR | O_NOCTTY);
  if (probe < 0) return false;
  ::close(probe);
  return true;
}

}  // namespace romsift::testing
