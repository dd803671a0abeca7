// The files an open drive reads its disc from, so that a grab never writes
// its output over them.
#pragma once

#include <cstddef>

#include "platform/os/dos_calls.h"

// Whether the file at path (followed through symbolic links; a hard link or
// another path to the same file counts as that file) is one the open drive
// behind handle reads its disc from. When it is, what receives a description
// of it, such as "the virtual drive 'd.vdrive'", cut to whatSize bytes with
// its zero. False when nothing exists at path, the handle is not open, or
// memory runs out.
bool driveReadsFile(HFile handle, const char* path, char* what, size_t whatSize) noexcept;
