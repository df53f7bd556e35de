#pragma once

// Child processes for the tests that need a POSIX host: a piece of the test run in a child of its
// own, or the built program (or a tracer around it) run as one, with its standard output
// captured, its exit status and peak memory taken, in a directory, under a file-size limit or as
// another user. A child never writes a core file.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace romsift::testing {

struct ChildOptions {
  /// Where the child's standard output goes.
  enum class Output {
    Pipe,        // a pipe the parent reads to the end
    UnreadPipe,  // a pipe whose reading end is closed: every write fails
    Terminal,    // a pseudo-terminal of 80 columns and 25 rows
    File,        // the file stdout_file, opened with stdout_flags (the parent reads a regular
                 // file after)
    Closed,      // standard input, output and error are all closed
  };
  Output output = Output::Pipe;
  std::string stdout_file;
  /// Open flags besides O_CREAT, and O_WRONLY unless they hold O_RDWR.
  int stdout_flags = O_TRUNC;
  /// Where the child's standard error goes: /dev/null, a pipe the parent reads into
  /// ChildResult::err, or wherever standard output goes.
  enum class Errors { Null, Pipe, AsOutput };
  Errors errors = Errors::Null;
  /// Standard input: a pipe that holds these bytes, its writing end closed (as behind a finished
  /// cat); /dev/null when none.
  std::optional<std::string> input;
  /// The child's working directory.
  std::string cwd = ".";
  /// NO_COLOR for the child; unset when none.
  std::optional<std::string> no_color;
  /// TERM for the child; as inherited when none.
  std::optional<std::string> term;
  /// RLIMIT_FSIZE for the child, in bytes.
  std::optional<rlim_t> file_size_limit;
  /// Run as the unprivileged user nobody (the caller must be root).
  bool as_nobody = false;
  /// A child still running after this many seconds is killed (a hang shows as 128 + SIGALRM).
  unsigned timeout_seconds = 300;
};

struct ChildResult {
  /// The exit status, or 128 + the signal that ended the child.
  int status = -1;
  std::string out;
  /// Standard error, with Errors::Pipe.
  std::string err;
  /// Peak resident memory in KiB.
  long max_rss_kb = 0;
};

/// Runs body in a child process set up as options say; the child ends with status 0 when body
/// returns. Standard input and error are as options say (the terminal's, for Output::Terminal).
ChildResult run_in_child(const std::function<void()>& body, const ChildOptions& options = {});

/// Runs the program argv[0] with its arguments as a child process; status 127 when it cannot
/// be run. SIGPIPE and SIGXFSZ have their default dispositions in it.
ChildResult run_child(const std::vector<std::string>& argv, const ChildOptions& options = {});

/// In a child: runs the program argv[0] with the arguments argv, or ends with 127.
[[noreturn]] void exec_or_exit(const std::vector<std::string>& argv);

/// The uid and gid of nobody, if the system has that user.
std::optional<std::pair<uid_t, gid_t>> nobody();

/// The full path of an executable found on PATH, or empty.
std::string find_on_path(const std::string& name);

/// strace's full path, or empty with the reason why it cannot be used here in why.
std::string usable_strace(std::string& why);

/// True when the host can hand out a pseudo-terminal.
bool have_pseudo_terminal();

}  // namespace romsift::testing
