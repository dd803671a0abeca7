// Every exit code of the program. 0 to 240 are results (a finished grab or
// analysis, or the track count of -toc); 241 and up are failures, and
// 128 + a signal's number is a grab ended by that signal.
#pragma once

constexpr int EXIT_OK = 0;                   // a grab or the drive analysis finished
constexpr int EXIT_TRACK_COUNT_CAP = 240;    // -toc: 240 tracks or more
constexpr int EXIT_SYSTEM_FAILURE = 241;     // drive, system, memory or output failure
constexpr int EXIT_COMMAND_LINE = 242;       // bad command line (after the usage text)
constexpr int EXIT_OUT_OF_DISC = 243;        // a track or start outside the disc
constexpr int EXIT_WRITE_FAILED = 244;       // a block of audio could not be written
constexpr int EXIT_SYNC_GIVEN_UP = 245;      // -exit: a chunk could not be aligned
constexpr int EXIT_SECTORS_UNREAD = 246;     // the grab finished, but sectors could not be read
constexpr int EXIT_SECTORS_DOUBTFUL = 247;   // the grab finished, but some sectors' reads never agreed, or
                                             // were read once on C2 pointers later seen to miss
constexpr int EXIT_SIGNAL_BASE = 128;        // plus the number of the signal that ended a grab

// vostrel2-rip shares 241 to 244 and adds, apart from the grab's own, what a whole rip can end with.
constexpr int EXIT_RIP_UNCLEAN = 250;          // some track had sync errors or unreadable sectors
constexpr int EXIT_RIP_NOT_ACCURATE = 251;     // some track's checksums match no pressing
constexpr int EXIT_RIP_NOT_IN_DATABASE = 252;  // --verify none: some track has no rips in the dBAR file
constexpr int EXIT_RIP_SUSPICIOUS = 253;       // some track has sectors whose reads never agreed
constexpr int EXIT_LOG_CHANGED = 254;          // --check-log: the log's digest does not match, or it has none
