/*
 * Compares the first argument with a fixed table of words; None sends the caller on to the
 * ordinary parsing.
 */
#include "cli/help_request.h"

#include <cstring>

namespace {

struct HelpWord {
  const char* word;
  HelpRequest request;
};

constexpr HelpWord HELP_WORDS[] = {
    {"-h", HelpRequest::Usage},         {"--help", HelpRequest::Usage}, {"-?", HelpRequest::Usage},
    {"help", HelpRequest::Usage},       {"--version", HelpRequest::Version},
    {"-V", HelpRequest::Version},
};

}  // namespace

HelpRequest findHelpRequest(int argc, const char* const* argv) {
  // Without a first argument there is nothing to compare, and strcmp must not be given a null
  // pointer.
  if (argc < 2 || argv[1] == nullptr) return HelpRequest::None;
  for (const HelpWord& h : HELP_WORDS)
    if (std::strcmp(argv[1], h.word) == 0) return h.request;
  return HelpRequest::None;
}
