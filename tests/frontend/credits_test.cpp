/*
 * Types command tails into whole program runs and checks which of them bring up the credits
 * screen. The switch is recognised before any file is touched; a tail that misses it is treated as
 * file names and ends in the usual errors. The recorded console events tell the two apart, as the
 * credits begin by clearing the screen and the other runs here don't.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/harness.h"

namespace romsift::testing {
namespace {

using namespace std::string_view_literals;
using Op = MemoryFileSystem::Op;

// Spaces before the switch don't count, and a carriage return or a 00 byte ends the tail, so the
// "more" behind it is ignored. The 13 events are the clearing and 12 lines.
TEST(Credits, SwitchInAnyCaseShowsTheScreen) {
  for (std::string_view tail : {"/thanx"sv, "/THANX"sv, "/ThAnX"sv, "   /thanx"sv, " /tHANx"sv,
                                "/thanx\r"sv, "/thanx\r more"sv, "/thanx\0 more"sv}) {
    ProgramRun p;
    EXPECT_EQ(p.run(tail), 0) << tail;
    const std::vector<ConsoleEvent>& events = p.console.events;
    ASSERT_EQ(events.size(), 13u) << tail;
    // Cleared first, so nothing printed before stays visible; nothing else goes before it.
    EXPECT_EQ(events[0].kind, ConsoleEvent::Kind::Clear);
    const struct {
      Colour colour;
      std::string_view text;  // empty view for a contributor line of free wording
    } expected[] = {
        {Colour::White, ""},
        {Colour::White, "****************************** CREDITS ******************************"},
        {Colour::LightGrey,
         "This software has been developed with valuable help from these people:"},
        {Colour::LightCyan, {}},
        {Colour::LightCyan, {}},
        {Colour::LightCyan, {}},
        {Colour::LightCyan, {}},
        {Colour::LightCyan, {}},
        {Colour::LightCyan, {}},
        {Colour::LightCyan, {}},
        {Colour::LightCyan, {}},
        {Colour::LightGreen, "...and all the other unknown PC modders!"},
    };
    for (std::size_t i = 0; i < 12; ++i) {
      const ConsoleEvent& e = events[i + 1];
      EXPECT_EQ(e.kind, ConsoleEvent::Kind::Line) << i;
      EXPECT_EQ(e.colour, expected[i].colour) << "line " << i + 1;
      // A null data pointer marks a row whose wording is left open. The first row's "" is empty
      // too, but its pointer isn't null, so that line is compared and must be blank.
      if (expected[i].text.data() != nullptr) {
        EXPECT_EQ(e.text, expected[i].text) << "line " << i + 1;
      } else {
        EXPECT_FALSE(e.text.empty()) << "line " << i + 1;
        EXPECT_LE(e.text.size(), 80u) << "line " << i + 1;  // one screen line each
      }
    }
    EXPECT_EQ(events[2].text.size(), 69u);
    EXPECT_EQ(p.console.colour, Colour::LightGrey);
    EXPECT_EQ(p.console.finishes, 1);
    EXPECT_EQ(p.fs.calls(Op::TestOpen) + p.fs.calls(Op::Create), 0);
  }
}

// Even one space behind the switch is enough to make it a source name. The run then looks for that
// file and ends in error 53, not in the error 6 that "/thanxx" gets below.
TEST(Credits, AnythingBehindTheSwitchMakesItASourceName) {
  for (std::string_view tail : {"/thanx "sv, "/thanx x"sv, "/THANX out.bin"sv, "  /thanx  "sv}) {
    ProgramRun p;
    EXPECT_EQ(p.run(tail), 53) << tail;
    const std::vector<std::string> lines = p.lines();
    ASSERT_GT(lines.size(), 6u) << tail;
    EXPECT_EQ(lines[0], "ROMSIFT. Reanimate Your CD-RW") << tail;
    EXPECT_EQ(lines[6], "Error 53 has occured. ") << tail;
    EXPECT_EQ(p.fs.calls(Op::TestOpen), 1) << tail;
    for (const ConsoleEvent& e : p.console.events) EXPECT_EQ(e.kind, ConsoleEvent::Kind::Line);
  }
  // A file of that name is a source like any other, opened as typed.
  ProgramRun p;
  p.fs.add_file("/thanx", std::vector<std::uint8_t>(100, 0x90));
  EXPECT_EQ(p.run("/thanx x"), 1);
  EXPECT_EQ(p.lines().back(), "The file /THANX doesn't contain any Lite-ON Firmware. Sorry...");
}

// The leading tab isn't skipped as spaces are. With no space behind the name, these tails count as
// one name, and two are needed.
TEST(Credits, LookalikesAreNotTheSwitch) {
  for (std::string_view tail : {"/thanxx"sv, "/thank"sv, "thanx"sv, "\t/thanx"sv, "-thanx"sv}) {
    ProgramRun p;
    EXPECT_EQ(p.run(tail), 6) << tail;
    EXPECT_EQ(p.console.events.front().kind, ConsoleEvent::Kind::Line) << tail;
  }
}

}  // namespace
}  // namespace romsift::testing
