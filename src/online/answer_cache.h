// Answers of the online services kept on disk, keyed by what they answer
// (a disc ID), so that a second rip of a disc asks nothing again.
#pragma once

#include <cstddef>
#include <string>

// Reads the answer kept under key (a relative path such as
// "accuraterip/dBAR-...bin") in folder; false when there is none, it is not
// a regular file, or it is longer than limit.
bool cacheRead(const std::string& folder, const std::string& key, size_t limit, std::string* bytes);

// Keeps bytes under key, making the folders; written beside and renamed, so
// that a reader sees the whole answer or none. False with *reason when it
// could not be written.
bool cacheWrite(const std::string& folder, const std::string& key, const std::string& bytes, std::string* reason);
