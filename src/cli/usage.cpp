/*
 * Writes the command-line help to stderr as one block of text and returns, leaving the exit code
 * to its caller. The defaults quoted in the text are plain characters tied to no constant, so a
 * changed default has to be edited here as well.
 */
#include "cli/usage.h"

#include <cstdio>

void printUsage() {
  // fputs takes the text literally, so the % in "15%" needs no doubling as in a printf format.
  std::fputs(
      "Usage:\n"
      "Vostrel2 <CD Drive Letter> [options]\n"
      "where options are:\n"
      "  -info        -- show CD information\n"
      "  -toc         -- show table of contents and return number of tracks in rc\n"
      "  -track No    -- select track number\n"
      "  -start No    -- select sector number to start reading\n"
      "  -len qty     -- select sectors quantity to read\n"
      "  -preread N   -- set preread sectors for synchronization (def=0, 0=auto)\n"
      "  -wait N      -- set drive spinup time to N*0.1 sec (def=1, i.e. 0.1 sec)\n"
      "  -spinup N    -- spinup reads N times before grabbing (def=10)\n"
      "  -accurate N  -- set possible jitter errors in data to N% (def=15%)\n"
      "  -retry N     -- set max synchronize rereading count to N (def=50)\n"
      "  -file name   -- file to save CD-DA data ('-' means stdout)\n"
      "  -raw         -- save RAW data (default RIFF WAV format)\n"
      "  -exit        -- exit on synchronization error\n"
      "  -noprogress  -- no progress report while working\n"
      "  -debug       -- debug output\n"
      "for more info see documentation.\n",
      stderr);
}
