// The atomic write on Windows (FlushFileBuffers, then ReplaceFileW or
// MoveFileExW): a process that saves the configuration in a loop is killed at
// random moments, and the file it leaves is always whole and valid.

#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>

#include "config/app_config.hpp"
#include "config/config_store.hpp"
#include "support/test_context.hpp"

namespace pn {
namespace {

constexpr const wchar_t* kLoopVariable = L"PN_TEST_SAVE_LOOP_DIR";

// The child's part: started by the test below with the data directory in the
// environment, it saves until it is killed. Skipped in an ordinary run.
TEST(AtomicWriteChild, SavesUntilKilled) {
  const wchar_t* dir = _wgetenv(kLoopVariable);
  if (dir == nullptr) GTEST_SKIP() << "runs only as the child of KilledMidSaveLeavesTheFileWhole";
  Context ctx;
  ctx.data_dir = std::filesystem::path(dir);
  auto config = config::load_config(ctx);
  for (std::uint32_t i = 0;; ++i) {
    config.retention_days = i;
    config.language = std::string(1000 + (i % 7) * 5000, 'x');
    (void)config::save_config(ctx, config);
  }
}

std::wstring self_path() {
  std::wstring path(32768, L'\0');
  path.resize(::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size())));
  return path;
}

TEST(AtomicWrite, KilledMidSaveLeavesTheFileWhole) {
  test::TestBackend b;
  ASSERT_TRUE(config::save_config(b.ctx, config::load_config(b.ctx)));
  const std::wstring dir = b.ctx.data_dir.wstring();
  ASSERT_TRUE(::SetEnvironmentVariableW(kLoopVariable, dir.c_str()));
  std::mt19937 random(7);
  for (int round = 0; round < 10; ++round) {
    ASSERT_TRUE(config::save_config(b.ctx, config::AppConfig{}));
    std::wstring command =
        L"\"" + self_path() + L"\" --gtest_filter=AtomicWriteChild.SavesUntilKilled";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION child{};
    ASSERT_TRUE(::CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW,
                                 nullptr, nullptr, &startup, &child));
    // Once it is saving (a process takes a while to start under an
    // emulator), kill it at a random moment of its loop.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!config::load_config(b.ctx).language.starts_with("xxx") &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(random() % 80));
    ::TerminateProcess(child.hProcess, 9);
    ::WaitForSingleObject(child.hProcess, INFINITE);
    ::CloseHandle(child.hThread);
    ::CloseHandle(child.hProcess);

    const auto text = test::read_file(b.config_file());
    ASSERT_TRUE(text) << "round " << round;
    ASSERT_TRUE(text->find("\"language\": \"xxx") != std::string::npos)
        << "round " << round << ": the child never saved";
    const auto parsed = config::parse_config(*text);
    ASSERT_TRUE(parsed) << "round " << round << ": " << text->substr(0, 200);
  }
  ::SetEnvironmentVariableW(kLoopVariable, nullptr);
}

}  // namespace
}  // namespace pn
