// Text from outside the program (arguments, file names, lines of a file)
// as a message shows it: every control byte written as \xNN, so that a name
// cannot move the cursor or set the terminal's colours.
#pragma once

// The text with its control bytes (below 0x20, and 0x7F) escaped. A text
// without any is given back as it is, whatever its length; an escaped one
// lives in one of a few buffers that later calls reuse, so that several can
// stand in one message, and is cut with "..." when too long for one.
const char* shownText(const char* text);
