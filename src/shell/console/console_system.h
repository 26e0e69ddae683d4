// The console's own handling of descriptors 0-2: closed ones are taken by the null device before
// anything else is opened, and output goes out whole or reports why not.
#pragma once

#include <string_view>

// Opens the null device on each of descriptors 0, 1 and 2 that is closed, so that no file the
// program opens later can get one of them and receive log text. Call first thing in main. False
// when a closed descriptor could not be filled (nothing may be written then).
bool OpenClosedStandardStreams();

// Writes all of `bytes` to descriptor `fd`, resuming after signals and short writes. False on
// the first failure, with errno telling why.
bool WriteAllTo(int fd, std::string_view bytes);
