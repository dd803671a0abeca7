/*
 * Keeps the log's file and a copy of its text in step, and remembers the first write error until
 * the close reports it.
 */
#include "rip/rip_log_file.h"

#include <cerrno>

#include "platform/os/output_files.h"

bool openRipLog(RipLogFile* log, const std::string& path, std::string* errorLine) {
  int error = 0;
  log->path = path;
  log->file = createNewFile(path, &error);
  if (log->file == nullptr) *errorLine = "Err: cannot create '" + path + "': " + systemReason(error);
  return log->file != nullptr;
}

bool appendToLog(RipLogFile* log, const std::string& text) {
  log->text += text;
  if (log->file == nullptr || log->error != 0) return false;
  // Cleared first, so that an older error is not taken for this one; EIO stands in when the
  // failure sets none.
  errno = 0;
  const bool written = std::fputs(text.c_str(), log->file) >= 0 && std::fflush(log->file) == 0;
  if (!written) log->error = errno != 0 ? errno : EIO;
  return written;
}

bool closeRipLog(RipLogFile* log, std::string* errorLine) {
  if (log->file == nullptr) return true;
  errno = 0;
  const bool closed = std::fclose(log->file) == 0;
  if (!closed && log->error == 0) log->error = errno != 0 ? errno : EIO;
  // The pointer is dropped even after a failed close, so a second call does nothing.
  log->file = nullptr;
  if (log->error == 0) return true;
  *errorLine = "Err: '" + log->path + "': the log could not be written: " + systemReason(log->error);
  return false;
}
