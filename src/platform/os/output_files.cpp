/*
 * Wraps the POSIX file calls and reports a failure in one of two forms. The folder calls hand back
 * a finished text built with systemReason; the file calls hand back the bare errno, which the
 * caller can pass to systemReason itself.
 */
#include "platform/os/output_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

// The names of the errors a rip's files meet, so that a message gives the
// one a script or a search can find.
const char* errorName(int error) {
  switch (error) {
    case ENOSPC: return "ENOSPC";
    case EISDIR: return "EISDIR";
    case EFBIG: return "EFBIG";
    case EACCES: return "EACCES";
    case EPERM: return "EPERM";
    case EROFS: return "EROFS";
    case EEXIST: return "EEXIST";
    case ENOENT: return "ENOENT";
    case ENOTDIR: return "ENOTDIR";
    case ELOOP: return "ELOOP";
    case EDQUOT: return "EDQUOT";
    case EIO: return "EIO";
    case ENAMETOOLONG: return "ENAMETOOLONG";
    case EXDEV: return "EXDEV";
    default: return nullptr;
  }
}

}  // namespace

PathKind pathKind(const std::string& path) {
  struct stat st;
  // A failed lstat of any kind lands here, an unsearchable parent folder included, so Nothing does
  // not prove that the path is free.
  if (lstat(path.c_str(), &st) != 0) return PathKind::Nothing;
  if (S_ISLNK(st.st_mode)) return PathKind::Link;
  if (S_ISDIR(st.st_mode)) return PathKind::Folder;
  if (S_ISREG(st.st_mode)) return PathKind::File;
  return PathKind::Other;
}

std::string systemReason(int error) {
  const char* name = errorName(error);
  const std::string text = std::strerror(error);
  return name == nullptr ? text : text + " (" + name + ")";
}

bool makeFolders(const std::string& path, std::string* reason) {
  if (path.empty()) {
    *reason = "no folder named";
    return false;
  }
  // Each folder from the top down; one that exists already is passed over.
  for (size_t at = path.find('/', 1);; at = path.find('/', at + 1)) {
    // "a/b/c" gives "a", then "a/b", then the whole path once at is npos; searching from 1 skips
    // the slash of an absolute path.
    const std::string part = path.substr(0, at);
    if (!part.empty() && mkdir(part.c_str(), 0777) != 0 && errno != EEXIST) {
      *reason = "cannot create folder '" + part + "': " + systemReason(errno);
      return false;
    }
    // mkdir gives EEXIST for a plain file too, so the kind is checked here; stat follows links, so
    // a link to a folder passes.
    struct stat st;
    if (!part.empty() && (stat(part.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))) {
      *reason = "'" + part + "' is not a folder";
      return false;
    }
    if (at == std::string::npos) return true;
  }
}

bool folderNames(const std::string& path, std::vector<std::string>* names, std::string* reason) {
  DIR* dir = opendir(path.c_str());
  if (dir == nullptr) {
    *reason = systemReason(errno);
    return false;
  }
  names->clear();
  while (const dirent* entry = readdir(dir)) {
    if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
      names->push_back(entry->d_name);
  }
  closedir(dir);
  return true;
}

std::FILE* createNewFile(const std::string& path, int* error) {
  // O_CREAT with O_EXCL makes the check and the creation one step, so a file that appears at the
  // last moment is not overwritten.
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0666);
  if (fd < 0) {
    *error = errno;
    return nullptr;
  }
  std::FILE* file = fdopen(fd, "wb");
  if (file == nullptr) {
    *error = errno;
    // Without a stream the descriptor is still ours to close; errno is saved first because close
    // may change it.
    close(fd);
  }
  return file;
}

bool renameFile(const std::string& from, const std::string& to, int* error) {
  // rename would let a folder replace an empty one, so a folder at to is refused beforehand.
  if (pathKind(to) == PathKind::Folder) {
    *error = EISDIR;
    return false;
  }
  if (rename(from.c_str(), to.c_str()) != 0) {
    *error = errno;
    return false;
  }
  return true;
}

bool removeFile(const std::string& path, int* error) {
  if (unlink(path.c_str()) != 0) {
    *error = errno;
    return false;
  }
  return true;
}

// This holds for the whole process and, unlike a handler, is kept across exec.
void ignoreFileSizeSignal() { signal(SIGXFSZ, SIG_IGN); }
