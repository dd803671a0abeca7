// Whether the libraries behind real drives may print their own diagnostics.
// They never print on standard output, which may carry the audio; when
// shown, each message is one line on standard error.
#pragma once

// Shows the messages (for -debug) or keeps them back, the default.
void showDriverMessages(bool shown);

// Whether they are shown.
bool driverMessagesShown();
