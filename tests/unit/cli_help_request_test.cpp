/*
 * Checks which first argument makes findHelpRequest report a wish for the usage text or the
 * version. Each row gives the arguments after the program name, which request puts in front, and
 * the expected answer; the two are compared by name.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/help_request.h"

namespace {

HelpRequest request(std::vector<const char*> args) {
  args.insert(args.begin(), "vostrel2");
  return findHelpRequest(static_cast<int>(args.size()), args.data());
}

// Turns the answer into a word so that a failed comparison prints "usage" instead of a bare
// enumerator value. A new enumerator needs its own case here, or it shows as "?".
const char* nameOf(HelpRequest r) {
  switch (r) {
    case HelpRequest::None: return "none";
    case HelpRequest::Usage: return "usage";
    case HelpRequest::Version: return "version";
  }
  return "?";
}

}  // namespace

TEST(HelpRequest, OnlyTheWholeFirstArgumentAsks) {
  struct Case {
    std::vector<const char*> args;
    HelpRequest expected;
  };
  const Case cases[] = {
      {{"-h"}, HelpRequest::Usage},
      {{"--help"}, HelpRequest::Usage},
      {{"-?"}, HelpRequest::Usage},
      {{"help"}, HelpRequest::Usage},
      {{"--version"}, HelpRequest::Version},
      {{"-V"}, HelpRequest::Version},
      {{"-h", "-toc"}, HelpRequest::Usage},            // what follows is not looked at
      {{"--version", "-bogus"}, HelpRequest::Version},
      {{}, HelpRequest::None},                         // no argument: the usage text with 242, a command-line error
      {{"h"}, HelpRequest::None},                      // drive H
      {{"h:"}, HelpRequest::None},
      {{"d", "-h"}, HelpRequest::None},                // an unknown parameter after a letter
      {{"d", "--version"}, HelpRequest::None},
      {{"-H"}, HelpRequest::None},                     // case matters
      {{"-v"}, HelpRequest::None},
      {{"HELP"}, HelpRequest::None},
      {{"-help"}, HelpRequest::None},
      {{"--help=all"}, HelpRequest::None},
      {{"--"}, HelpRequest::None},
      {{""}, HelpRequest::None},
  };
  for (const Case& c : cases) {
    // The arguments are quoted one by one in the trace, so the row with an empty argument can be
    // told from the row with none.
    std::string shown;
    for (const char* a : c.args) shown += std::string(" '") + a + "'";
    SCOPED_TRACE(shown);
    EXPECT_STREQ(nameOf(request(c.args)), nameOf(c.expected));
  }
}
