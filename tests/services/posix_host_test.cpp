#include "services/posix_host.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace romsift {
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
      // An argument that holds spaces keeps them; the start-up splits at the first one.
      {{"fw.exe out.bin"}, "fw.exe out.bin"},
      {{"fw.exe", "  out.bin  "}, "fw.exe   out.bin  "},
      {{"", "fw.exe"}, " fw.exe"},
      {{"fw.exe", ""}, "fw.exe "},
      {{"fw.exe\tout.bin"}, "fw.exe\tout.bin"},
      {{"/thanx"}, "/thanx"},
  };
  for (const auto& c : cases) {
    std::vector<const char*> argv{"romsift"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    EXPECT_EQ(command_tail(static_cast<int>(argv.size()), argv.data()), c.tail)
        << '"' << c.tail << '"';
  }
}

}  // namespace
}  // namespace romsift
