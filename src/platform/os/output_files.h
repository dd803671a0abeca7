// The files a rip writes, made so that none looks whole before it is: new
// files created exclusively and never through a link, renamed into place
// when complete, and every failure given with the system's reason.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

// What stands at a path, without following a last link.
enum class PathKind {
  Nothing,  // nothing there
  File,     // a regular file
  Folder,   // a directory
  Link,     // a symbolic link, whatever it points to
  Other,    // a device, FIFO or socket
};

PathKind pathKind(const std::string& path);

// The system's reason for an error number with its name, such as
// "No space left on device (ENOSPC)".
std::string systemReason(int error);

// Makes the folder and every missing folder above it (mode 0777 less the
// umask). False with *reason when one cannot be made or a part of the path
// is not a folder.
bool makeFolders(const std::string& path, std::string* reason);

// The names in a folder, "." and ".." left out, in no set order. False with
// *reason when it cannot be read.
bool folderNames(const std::string& path, std::vector<std::string>* names, std::string* reason);

// Creates a file that does not exist yet, for buffered binary writing
// (mode 0666 less the umask); fails on anything already at path, a link
// included. nullptr with *error set to the error number when it cannot.
std::FILE* createNewFile(const std::string& path, int* error);

// Renames from to to, replacing a file (not a folder) at to. False with *error.
bool renameFile(const std::string& from, const std::string& to, int* error);

// Removes a file or link (never a folder). False with *error.
bool removeFile(const std::string& path, int* error);

// From here on a write past the process's file size limit fails with EFBIG
// instead of the process ending on SIGXFSZ.
void ignoreFileSizeSignal();
