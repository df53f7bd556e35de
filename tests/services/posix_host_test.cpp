/*
 * Checks how arguments are joined into one command tail, which two names are cut from it, and what
 * a prepared process writes to its terminal when a signal hits it. The name test passes each tail
 * from command_tail through typed_command_tail into split_command_tail, so it covers the path from
 * argv to names. The signal test forks a child per case behind a pseudo-terminal: the child sets
 * its environment and signal disposition, calls prepare_process and raises the signal, while the
 * parent collects the output and then the exit status.
 */
#include "services/posix_host.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "frontend/command_tail.h"

namespace romsift {
namespace {

// The order of the rules shows in the argument a a, CR, double quote: the CR cuts it to a a first,
// so the quote behind it does not count as one of its own, and the inner space still calls for
// quotes.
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
    // argv[0] is the program name and must not show up in the tail; without further arguments the
    // tail is empty.
    std::vector<const char*> argv{"romsift"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    EXPECT_EQ(command_tail(static_cast<int>(argv.size()), argv.data()), c.tail)
        << '"' << c.tail << '"';
  }
}

// The first name ends at a space outside quotes, and whatever follows that space is the second
// name. So fw.exe out bin gives fw.exe and out bin, and a "b c" d keeps the quotes in its second
// name, because they do not enclose all of it.
TEST(HostCommandTail, NamesTheStartUpCutsFromTheArguments) {
  const struct {
    std::vector<const char*> args;
    // The separating space is enough to be complete: "my fw.exe" with a space behind it has an
    // empty second name, while fw.exe fw.bin passed as one argument stays one name.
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

TEST(PrepareProcess, InterruptingSignalResetsTheTerminalFirst) {
  const int probe = ::posix_openpt(O_RDWR | O_NOCTTY);
  if (probe < 0) GTEST_SKIP() << "no pseudo-terminal on this host";
  ::close(probe);
  const struct {
    int signal_number;
    std::optional<const char*> no_color;
    bool ignored_before;  // the caller already ignores the signal
    std::string_view out;
    int killed_by;  // 0: the process survives the signal
    const char* term = "xterm";
  } cases[] = {
      {SIGTERM, std::nullopt, false, "\x1b[0m", SIGTERM},
      {SIGINT, std::nullopt, false, "\x1b[0m", SIGINT},
      {SIGHUP, std::nullopt, false, "\x1b[0m", SIGHUP},
      {SIGTERM, "1", false, "", SIGTERM},                   // no colours, nothing to reset
      {SIGTERM, std::nullopt, false, "", SIGTERM, "dumb"},  // no escape sequence at all
      {SIGINT, std::nullopt, true, "", 0},
  };
  for (const auto& c : cases) {
    int master = -1;
    // forkpty makes the terminal the child's standard input, output and error, so the parent reads
    // through master what the child writes.
    const pid_t child = ::forkpty(&master, nullptr, nullptr, nullptr);
    ASSERT_GE(child, 0);
    if (child == 0) {
      if (c.no_color) {
        ::setenv("NO_COLOR", *c.no_color, 1);
      } else {
        ::unsetenv("NO_COLOR");
      }
      ::setenv("TERM", c.term, 1);
      // Set before prepare_process, which has to meet the disposition of the case, not one
      // inherited from the test runner. When the signal is ignored, raise returns and _exit(0) is
      // reached.
      std::signal(c.signal_number, c.ignored_before ? SIG_IGN : SIG_DFL);
      prepare_process();
      ::raise(c.signal_number);
      ::_exit(0);
    }
    std::string out;
    char buffer[256];
    pollfd p{master, POLLIN, 0};
    // Linux reports EIO, not an end of file, once the child's side is closed, so 0 and errors both
    // end the loop. The ten seconds apply to each wait.
    while (::poll(&p, 1, 10000) > 0) {
      const ssize_t n = ::read(master, buffer, sizeof buffer);
      if (n <= 0) break;
      out.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(master);
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_EQ(out, c.out) << c.signal_number;
    if (c.killed_by != 0) {
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.killed_by) << c.signal_number;
    } else {
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << c.signal_number;
    }
  }
}

}  // namespace
}  // namespace romsift
