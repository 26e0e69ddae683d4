// Interruptions on Windows: the desktop program has no console to be interrupted from, and
// closing its window keeps its own rule (the file being rewritten stays whole under its name), so
// a claim records nothing and every step may be taken.
#include "platform/interrupt.h"

void RemoveTempFilesOnInterrupt() {}

OwnedFileStep::OwnedFileStep() noexcept : begun_(true) {}

OwnedFileStep::~OwnedFileStep() = default;

void TempFileClaim::Claim(const FolderHandle&, const NativePath&) noexcept {}

void TempFileClaim::Release() noexcept {}
