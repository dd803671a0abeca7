/*
 * Keeps one process-wide flag, off until set, for showing driver messages.
 */
#include "platform/device/driver_messages.h"

namespace {

bool shownNow = false;

}  // namespace

void showDriverMessages(bool shown) { shownNow = shown; }

bool driverMessagesShown() { return shownNow; }
