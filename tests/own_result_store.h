// Every test of a binary that links own_result_store.cpp runs with a result store of its own:
// XDG_CACHE_HOME is set to a fresh folder when the test starts and the folder is removed when it
// ends, so the commands a test runs (which inherit the variable) never see another test's store
// and never write to the real home. A test that passes --cache or --no-cache chooses for itself.
#pragma once

#include <filesystem>

// The current test's XDG_CACHE_HOME (mode 0755: other users a test runs as may enter it).
const std::filesystem::path& TestCacheHome();

// Where pelagor keeps its store by default in the current test.
std::filesystem::path TestStoreFile();
