// Interruptions on Windows: the desktop program has no console to be interrupted from, and
// closing its window keeps its own rule (the file being rewritten stays whole under its name), so
// a claim records nothing.
#include "platform/interrupt.h"

void RemoveTempFilesOnInterrupt() {}

void TempFileClaim::Claim(const FolderHandle&, const NativePath&) noexcept {}

void TempFileClaim::Release() noexcept {}
