// Asking the program about itself: a first argument that asks for the usage
// text or the version. The words are matched whole, so "h" or "h:" names
// drive H; only the whole word "help" asks for the usage text.
#pragma once

enum class HelpRequest {
  None,     // an ordinary command line: a drive letter and options
  Usage,    // -h, --help, -? or help: the banner and the usage text, exit 0
  Version,  // --version or -V: one line with the name and version, exit 0
};

// What the first argument after the program name asks for; compared as a
// whole word and case-sensitively. The arguments after it are not looked at.
HelpRequest findHelpRequest(int argc, const char* const* argv);
