#pragma once

// Runs the built program (or a tracer around it) as a child process: its standard output
// captured, its exit status and peak memory taken, optionally as another user or under a
// file-size limit. POSIX only.
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace romsift::reliability {

struct ChildOptions {
  std::string cwd = ".";
  /// RLIMIT_FSIZE for the child, in bytes.
  std::optional<rlim_t> file_size_limit;
  /// Run as the unprivileged user nobody (the caller must be root).
  bool as_nobody = false;
  /// A child still running after this many seconds is killed (a hang shows as 128 + SIGALRM).
  unsigned timeout_seconds = 300;
  /// Standard output goes to this file instead of a pipe; the result still holds what it got.
  std::string stdout_file;
};

struct ChildResult {
  /// The exit status, or 128 + the signal that ended the child.
  int status = -1;
  std::string out;
  /// Peak resident memory in KiB.
  long max_rss_kb = 0;
};

/// The uid and gid of nobody, if the system has that user.
inline std::optional<std::pair<uid_t, gid_t>> nobody() {
  const passwd* pw = ::getpwnam("nobody");
  if (pw == nullptr) return std::nullopt;
  gid_t gid = pw->pw_gid;
  if (const group* gr = ::getgrnam("nogroup")) gid = gr->gr_gid;
  return std::pair{pw->pw_uid, gid};
}

inline ChildResult run_child(const std::vector<std::string>& argv,
                             const ChildOptions& options = {}) {
  ChildResult result;
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) return result;
  const auto user = options.as_nobody ? nobody() : std::nullopt;
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int out_fd = options.stdout_file.empty() ? pipe_fds[1]
                                                   : ::open(options.stdout_file.c_str(),
                                                            O_WRONLY | O_CREAT | O_TRUNC, 0666);
    ::dup2(out_fd, STDOUT_FILENO);
    const int null_fd = ::open("/dev/null", O_RDWR);
    ::dup2(null_fd, STDIN_FILENO);
    ::dup2(null_fd, STDERR_FILENO);
    ::close(pipe_fds[0]);
    ::close(pipe_fds[1]);
    if (::chdir(options.cwd.c_str()) != 0) ::_exit(126);
    if (options.file_size_limit) {
      const rlimit limit{*options.file_size_limit, *options.file_size_limit};
      if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(126);
    }
    if (options.as_nobody) {
      if (!user || ::setgroups(0, nullptr) != 0 || ::setgid(user->second) != 0 ||
          ::setuid(user->first) != 0) {
        ::_exit(126);
      }
    }
    ::alarm(options.timeout_seconds);
    // A leak check at exit would trace the child itself, which a tracer around it forbids.
    ::setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  ::close(pipe_fds[1]);
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(pipe_fds[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    result.out.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(pipe_fds[0]);
  int wstatus = 0;
  rusage usage{};
  while (::wait4(pid, &wstatus, 0, &usage) < 0 && errno == EINTR) {
  }
  result.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
  if (!options.stdout_file.empty()) {
    std::ifstream in(options.stdout_file, std::ios::binary);
    result.out.assign(std::istreambuf_iterator<char>(in), {});
  }
  result.max_rss_kb = usage.ru_maxrss;
  return result;
}

/// A directory of its own under the system's temporary directory, removed with everything in
/// it at the end; open to every user, so that an unprivileged child may work in it.
class ScratchDirectory {
 public:
  ScratchDirectory() {
    std::string pattern = (std::filesystem::temp_directory_path() / "romsift-XXXXXX").string();
    if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
    ::chmod(path_.c_str(), 0777);
  }
  ~ScratchDirectory() {
    std::error_code ignored;
    // Make every entry removable again first: tests take permissions away.
    for (auto it = std::filesystem::recursive_directory_iterator(path_, ignored);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
      if (!it->is_symlink()) ::chmod(it->path().c_str(), 0777);
    }
    std::filesystem::remove_all(path_, ignored);
  }
  ScratchDirectory(const ScratchDirectory&) = delete;
  ScratchDirectory& operator=(const ScratchDirectory&) = delete;

  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

inline void write_file(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

inline std::optional<std::vector<std::uint8_t>> read_file(const std::string& path) {
  std::error_code ignored;
  if (!std::filesystem::is_regular_file(path, ignored)) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::vector<std::uint8_t>((std::istreambuf_iterator<char>(in)), {});
}

/// The plain-mode lines of a captured output, CR LF removed.
inline std::vector<std::string> plain_lines(const std::string& out) {
  std::vector<std::string> lines;
  std::size_t from = 0;
  for (std::size_t end; (end = out.find("\r\n", from)) != std::string::npos; from = end + 2) {
    lines.push_back(out.substr(from, end - from));
  }
  if (from < out.size()) lines.push_back(out.substr(from));
  return lines;
}

/// The full path of an executable found on PATH, or empty.
inline std::string find_on_path(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
  std::size_t from = 0;
  while (from <= dirs.size()) {
    const std::size_t end = std::min(dirs.find(':', from), dirs.size());
    const std::string candidate = dirs.substr(from, end - from) + "/" + name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    from = end + 1;
  }
  return {};
}

}  // namespace romsift::reliability
