// rip.log on disk as the rip goes: each part is written and flushed when it
// is known (the header before the first read, each track's line when its
// file is done, the summary last), so that an interrupt or a full disk
// leaves the truth so far. The text written is kept for the closing digest.
#pragma once

#include <cstdio>
#include <string>

struct RipLogFile {
  std::FILE* file = nullptr;
  std::string path;
  std::string text;   // everything written so far
  int error = 0;      // errno of the first write that failed; 0 while none has
};

// Creates the log at path, a new file (an earlier one must be gone). False
// with *errorLine, one "Err: " line without its end.
bool openRipLog(RipLogFile* log, const std::string& path, std::string* errorLine);

// Writes text and flushes it. False once a write has failed; the text is
// then still kept, and later writes are not tried.
bool appendToLog(RipLogFile* log, const std::string& text);

// Closes the log. False with *errorLine naming the file and the reason when
// a write or the close failed; nothing happens for a log never opened.
bool closeRipLog(RipLogFile* log, std::string* errorLine);
