// What the dBAR file says of one track beyond the verdict: which checksum
// (AR1 or AR2) matched which pressing, with what confidence, out of what
// total; and the database's checksums when none matched.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "verify/accuraterip.h"

// "AR2 matches pressing 2 of 3 (confidence 12); confidence 19 in all", with
// each match named when there are several; "no match; the database has
// 12345678 (pressing 1, confidence 2), ..." when the disc's pressings hold
// other checksums; empty when they hold none for the track. Pressings are
// counted among the disc's own, from 1, in the file's order.
std::string accurateRipDetail(const std::vector<DbarPressing>& pressings, const AccurateRipIds& ids, size_t track,
                              uint32_t ar1, uint32_t ar2);
