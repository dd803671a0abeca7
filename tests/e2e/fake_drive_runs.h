// Runs of the built programs on the fake CD drive (tests/fake_cdrom), a
// CD-ROM device made of a .vdrive description and loaded with LD_PRELOAD,
// and what a run made of the disc.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "check/grab_check.h"
#include "e2e_support.h"

// A disc in a fake drive: the .vdrive text of the disc and its read model,
// and the fake's own keys for the faults of real drives and hosts.
struct FakeDisc {
  std::string disc;
  std::string faults;
};

using Environment = std::vector<std::pair<std::string, std::string>>;

// The environment that makes folder/sr0 the fake drive D: of the disc.
Environment fakeDriveEnvironment(const std::string& folder, const FakeDisc& d);

// Runs vostrel2 on drive D:, a fake device in folder; more adds to the environment.
ProgramRun runOnFakeDrive(const std::string& folder, const FakeDisc& d, const std::vector<std::string>& args,
                          const Environment& more = {});

// Runs vostrel2-rip the same way.
ProgramRun ripOnFakeDrive(const std::string& folder, const FakeDisc& d, const std::vector<std::string>& args,
                          const Environment& more = {});

// What a grab wrote, compared with the disc from its first sector.
GrabComparison compareWithDisc(const std::string& disc, const std::string& path, int32_t first);

// The fake's counts of a run with VOSTREL2_FAKE_CDROM_COUNTS=path, by name.
std::map<std::string, uint32_t> fakeCounts(const std::string& path);
