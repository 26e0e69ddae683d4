// A gtest listener, registered when the binary starts, that gives each test its own
// XDG_CACHE_HOME.
#include "tests/own_result_store.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <memory>
#include <optional>

#include "tests/temp_folder.h"

namespace {

class OwnCacheHome : public testing::EmptyTestEventListener {
 public:
  void OnTestStart(const testing::TestInfo&) override {
    folder_ = std::make_unique<TempFolder>();
    chmod(folder_->path().c_str(), 0755);
    setenv("XDG_CACHE_HOME", folder_->path().c_str(), 1);
  }
  void OnTestEnd(const testing::TestInfo&) override {
    unsetenv("XDG_CACHE_HOME");
    folder_.reset();
  }
  const std::filesystem::path& Path() const { return folder_->path(); }

 private:
  std::unique_ptr<TempFolder> folder_;
};

OwnCacheHome* Listener() {
  static OwnCacheHome* const listener = [] {
    auto* made = new OwnCacheHome;  // owned by gtest's list of listeners
    testing::UnitTest::GetInstance()->listeners().Append(made);
    return made;
  }();
  return listener;
}

// Registered before main runs the tests.
[[maybe_unused]] const OwnCacheHome* const g_registered = Listener();

}  // namespace

const std::filesystem::path& TestCacheHome() {
  return Listener()->Path();
}

std::filesystem::path TestStoreFile() {
  return TestCacheHome() / "pelagor" / "results.sqlite";
}
