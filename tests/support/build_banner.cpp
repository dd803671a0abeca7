/*
 * Joins the expected texts during static initialisation, so other files' static initialisers must
 * not rely on them.
 */
#include "build_banner.h"

// Starting from a std::string makes each + join text, since two literals cannot be added.
const std::string BANNER = std::string("Vostrel/2 - deJitter CD-DA grabber, ver ") + VOSTREL2_VERSION + " (" +
                           VOSTREL2_RELEASE_DATE + ").\n" +
                           "Linux edition: exact CD digital audio from jittery drives.\n"
                           "\n";

const std::string VERSION_LINE = std::string("vostrel2 ") + VOSTREL2_VERSION + " (" + VOSTREL2_RELEASE_DATE + ")\n";
