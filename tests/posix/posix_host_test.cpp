#include "services/posix_host.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "frontend/command_tail.h"
#include "services/posix_file_system.h"
#include "support/child_process.h"
#include "support/real_files.h"

namespace romsift::testing {
namespace {

TEST(HostCommandTail, ArgumentsJoinedBySingleSpaces) {
  const struct {
    std::vector<const char*> args;
    std::string tail;
  } cases[] = {
      {{}, ""},
      {{"fw.exe"}, "fw.exe"},
      {{"fw.exe", "out.bin"}, "fw.exe out.bin"},
      {{"Fw.Exe", "Out.Bin"}, "Fw.Exe Out.Bin"},  // case is kept here
      {{"fw.exe", "out", "bin"}, "fw.exe out bin"},
      // An argument that holds a space is one name: it goes in double quotes.
      {{"fw.exe out.bin"}, "\"fw.exe out.bin\""},
      {{"my fw.exe", "fw.bin"}, "\"my fw.exe\" fw.bin"},
      {{" my fw.exe", "fw.bin"}, "\" my fw.exe\" fw.bin"},
      {{"a", "b c", "d"}, "a \"b c\" d"},
      {{"my fw.exe", ""}, "\"my fw.exe\" "},
      // Spaces only at its ends: no quotes, as before.
      {{"fw.exe", "  out.bin  "}, "fw.exe   out.bin  "},
      {{"", "fw.exe"}, " fw.exe"},
      {{"fw.exe", ""}, "fw.exe "},
      {{"   "}, "   "},
      // An argument with a double quote of its own is taken as it is.
      {{"\"fw.exe\"", "\"fw.bin\""}, "\"fw.exe\" \"fw.bin\""},
      {{"fw.exe", "\" out.bin\""}, "fw.exe \" out.bin\""},
      {{"\"\"", "fw.bin"}, "\"\" fw.bin"},
      {{"\"\" "}, "\"\" "},
      {{"\"fw.exe", "fw.bin"}, "\"fw.exe fw.bin"},
      {{"\"fw.exe\"x", "fw.bin"}, "\"fw.exe\"x fw.bin"},
      {{"my \"fw\".exe", "fw.bin"}, "my \"fw\".exe fw.bin"},
      // A CR ends the tail: nothing behind it is used, a quoted part is closed first.
      {{"fw.exe", "fw.bin\rjunk more"}, "fw.exe fw.bin"},
      {{"fw.exe", "my out.bin\rjunk"}, "fw.exe \"my out.bin\""},
      {{"a a\r\""}, "\"a a\""},
      {{"fw.exe\r", "out.bin"}, "fw.exe"},
      {{"fw.exe\tout.bin"}, "fw.exe\tout.bin"},  // a tab is an ordinary byte
      {{"/thanx"}, "/thanx"},
  };
  for (const auto& c : cases) {
    std::vector<const char*> argv{"romsift"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    EXPECT_EQ(command_tail(static_cast<int>(argv.size()), argv.data()), c.tail)
        << '"' << c.tail << '"';
  }
}

TEST(HostCommandTail, NamesTheStartUpCutsFromTheArguments) {
  const struct {
    std::vector<const char*> args;
    bool complete;  // false: error 6, one parameter only
    std::string exefile;
    std::string epromfile;
  } cases[] = {
      {{"my fw.exe", "fw.bin"}, true, "my fw.exe", "fw.bin"},
      {{"fw.exe fw.bin"}, false, "fw.exe fw.bin", ""},
      {{"\"fw.exe\"", "\"fw.bin\""}, true, "fw.exe", "fw.bin"},
      {{"fw.exe", "\" out.bin\""}, true, "fw.exe", " out.bin"},
      {{"\"\"", "fw.bin"}, true, "", "fw.bin"},
      {{"\"fw.exe", "fw.bin"}, true, "\"fw.exe", "fw.bin"},
      {{"\"fw.exe\"x", "fw.bin"}, true, "\"fw.exe\"x", "fw.bin"},
      {{"my fw.exe", ""}, true, "my fw.exe", ""},
      {{"fw.exe", "fw.bin\rjunk more"}, true, "fw.exe", "fw.bin"},
      {{"fw.exe", "my out.bin\rjunk"}, true, "fw.exe", "my out.bin"},
      {{" my fw.exe", "fw.bin"}, true, " my fw.exe", "fw.bin"},
      {{"a a\r\""}, false, "a a", ""},
      {{"\"\" "}, true, "", ""},
      {{"my fw.exe", "my fw.bin"}, true, "my fw.exe", "my fw.bin"},
      {{"fw.exe", "out", "bin"}, true, "fw.exe", "out bin"},
      {{"a", "b c", "d"}, true, "a", "\"b c\" d"},
  };
  for (const auto& c : cases) {
    std::vector<const char*> argv{"romsift"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const std::string tail = command_tail(static_cast<int>(argv.size()), argv.data());
    const TailSplit split = split_command_tail(typed_command_tail(tail));
    EXPECT_EQ(split.complete, c.complete) << tail;
    EXPECT_EQ(split.exefile.typed, c.exefile) << tail;
    EXPECT_EQ(split.epromfile.typed, c.epromfile) << tail;
  }
}

TEST(PosixHelp, EndsWithTheManualPage) {
  EXPECT_EQ(host_manual_line(),
            "The manual: man romsift, or the README that comes with the program.");
}

TEST(PrepareProcess, InterruptingSignalResetsTheTerminalFirst) {
  if (!have_pseudo_terminal()) GTEST_SKIP() << "no pseudo-terminal on this host";
  struct Case {
    int signal_number;
    std::optional<std::string> no_color;
    bool ignored_before;  // the caller already ignores the signal
    std::string_view out;
    int status;  // 128 + the signal that ends the process, 0 when it survives the signal
    const char* term = "xterm";
  };
  std::vector<Case> cases = {
      {SIGTERM, "1", false, "", 128 + SIGTERM},                   // no colours, nothing to reset
      {SIGTERM, std::nullopt, false, "", 128 + SIGTERM, "dumb"},  // no escape sequence at all
      {SIGINT, std::nullopt, true, "", 0},
      {SIGQUIT, std::nullopt, true, "", 0},
  };
  // Every signal whose default ends the process resets the terminal on its way.
  for (const int signal_number : kEndingSignals) {
    cases.push_back({signal_number, std::nullopt, false, "\x1b[0m", 128 + signal_number});
  }
  for (const auto& c : cases) {
    ChildOptions options;
    options.output = ChildOptions::Output::Terminal;
    options.no_color = c.no_color;
    options.timeout_seconds = 10;
    const ChildResult r = run_in_child(
        [&c] {
          ::setenv("TERM", c.term, 1);
          std::signal(c.signal_number, c.ignored_before ? SIG_IGN : SIG_DFL);
          prepare_process();
          ::raise(c.signal_number);
        },
        options);
    EXPECT_EQ(r.out, c.out) << c.signal_number;
    EXPECT_EQ(r.status, c.status) << c.signal_number;
  }
}

/// The disposition of a signal, as a comparable value.
std::uintptr_t disposition(int signal_number) {
  struct sigaction current {};
  ::sigaction(signal_number, nullptr, &current);
  return (current.sa_flags & SA_SIGINFO) != 0
             ? reinterpret_cast<std::uintptr_t>(current.sa_sigaction)
             : reinterpret_cast<std::uintptr_t>(current.sa_handler);
}

TEST(PrepareProcess, OnlyTheEndingSignalsGetTheCleanUp) {
  // In a child, so that the test process keeps its own handlers; it ends with the number of the
  // first signal whose disposition is wrong, 0 when none is.
  ChildOptions options;
  options.timeout_seconds = 10;
  const ChildResult r = run_in_child(
      [] {
        std::signal(SIGUSR2, SIG_IGN);  // the caller's choice
        // The faults keep whatever they had (the sanitizers' handlers, or the default), and so
        // do the real-time signals.
        const std::vector<int> kept = {SIGSEGV, SIGBUS,   SIGILL,       SIGFPE,   SIGABRT, SIGTRAP,
                                       SIGSYS,  SIGRTMIN, SIGRTMIN + 1, SIGRTMAX, SIGCHLD, SIGUSR2};
        std::vector<std::uintptr_t> before(kept.size());
        std::transform(kept.begin(), kept.end(), before.begin(), disposition);
        prepare_process();
        for (std::size_t i = 0; i < kept.size(); ++i) {
          if (disposition(kept[i]) != before[i]) ::_exit(kept[i]);
        }
        for (const int signal_number : {SIGPIPE, SIGXFSZ}) {
          if (disposition(signal_number) != reinterpret_cast<std::uintptr_t>(SIG_IGN))
            ::_exit(signal_number);
        }
        for (const int signal_number : kEndingSignals) {
          if (signal_number == SIGUSR2) continue;
          const std::uintptr_t now = disposition(signal_number);
          if (now == reinterpret_cast<std::uintptr_t>(SIG_DFL) ||
              now == reinterpret_cast<std::uintptr_t>(SIG_IGN))
            ::_exit(signal_number);
        }
      },
      options);
  EXPECT_EQ(r.status, 0) << "the disposition of signal " << r.status << " is wrong";
}

TEST(PrepareProcess, EachEndingSignalRemovesTheTemporaryFileAndEndsTheRun) {
  struct Case {
    int signal_number;
    bool ignored_before;  // the caller already ignores the signal
    bool removed;
    int status;  // 128 + the signal that ends the process, 0 when it survives the signal
  };
  std::vector<Case> cases = {
      {SIGUSR1, true, false, 0},                 // ignored by the caller: the run goes on
      {SIGPIPE, false, false, 0},                // ignored by the program
      {SIGRTMIN, false, false, 128 + SIGRTMIN},  // the default, as for the faults
  };
  for (const int signal_number : kEndingSignals) {
    cases.push_back({signal_number, false, true, 128 + signal_number});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "signal " << c.signal_number);
    ScratchDirectory dir;
    ChildOptions options;
    options.timeout_seconds = 10;
    const ChildResult r = run_in_child(
        [&c, &dir] {
          std::signal(c.signal_number, c.ignored_before ? SIG_IGN : SIG_DFL);
          prepare_process();
          PosixFileSystem host;
          static_cast<void>(host.create_temporary(host.open_place(dir / "out.bin")));
          ::raise(c.signal_number);
        },
        options);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(entries(dir.path()).empty(), c.removed);
  }
}

TEST(PrepareProcess, ClosedStandardDescriptorThatCannotBeFilledEndsAtOnce) {
  // Standard input and error closed, and no descriptor may be opened: /dev/null cannot take
  // their place, so the process ends with 57 before anything could land on them.
  ChildOptions options;
  options.timeout_seconds = 10;
  const ChildResult r = run_in_child(
      [] {
        ::close(STDIN_FILENO);
        ::close(STDERR_FILENO);
        const rlimit none{0, 0};
        if (::setrlimit(RLIMIT_NOFILE, &none) != 0) ::_exit(126);
        prepare_process();
        static constexpr char kWentOn[] = "went on";
        [[maybe_unused]] const ssize_t n = ::write(STDOUT_FILENO, kWentOn, sizeof kWentOn - 1);
      },
      options);
  EXPECT_EQ(r.status, 57);
  EXPECT_EQ(r.out, "");
  // With room for them, the closed descriptors are filled and the process goes on.
  const ChildResult filled = run_in_child(
      [] {
        ::close(STDIN_FILENO);
        ::close(STDERR_FILENO);
        prepare_process();
        if (::fcntl(STDIN_FILENO, F_GETFD) < 0 || ::fcntl(STDERR_FILENO, F_GETFD) < 0) ::_exit(1);
      },
      options);
  EXPECT_EQ(filled.status, 0);
}

}  // namespace
}  // namespace romsift::testing
