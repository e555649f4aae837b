// The pool command's GPU and scratch locks: one holder each, private directories, lower-case lock
// names, descriptors no child inherits.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <fstream>
#include <functional>

#include "common/error.h"
#include "miner/pool_lock.h"
#include "support/temp_dir.h"

namespace vask::miner {
namespace {

namespace fs = std::filesystem;

// kUpper spells its UUID in upper case so the tests can check that the lock name is lower-cased.
// kOther differs only in its first group, so it names a lock of its own.
const SelectedGpu kUpper{"GPU-ABCDEF01-1111-2222-3333-444444444444", 1, true};
const SelectedGpu kOther{"GPU-00000000-1111-2222-3333-444444444444", 0, false};

// The 07777 mask keeps the setuid, setgid and sticky bits as well as the permissions, so any extra
// bit fails a comparison with 0700. A failed stat is a non-fatal failure, and the zeroed mode then
// fails the comparison as well.
mode_t mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

// FD_CLOEXEC set means a program the command execs does not inherit the lock descriptor.
bool close_on_exec(int fd) { return (::fcntl(fd, F_GETFD) & FD_CLOEXEC) != 0; }

TEST(PoolLock, OneMinerPerGpu) {
  test_support::TempDir home("pool-lock");
  auto first = lock_pool_gpu(kUpper, home.path().string());
  ASSERT_TRUE(first.ok()) << format_chain(first.error());
  const fs::path directory = home / ".local/state/LanternHollow/gpu-locks";
  // The expected path is built from the canonical directory, so the lock reports the resolved
  // path, and its name lower-cases the UUID: "GPU-ABCDEF01-…" becomes "gpu-abcdef01-…".
  EXPECT_EQ(first->path(), fs::canonical(directory) / ".pool-miner-gpu-abcdef01-1111-2222-3333-444444444444.lock");
  EXPECT_EQ(mode_of(directory), 0700u);
  EXPECT_TRUE(close_on_exec(first->fd()));

  // The same GPU named in lower case is the same lock.
  SelectedGpu lower = kUpper;
  // Only the letters' case differs, so this resolves to the file that `first` still holds and must
  // be refused. The message below quotes the UUID as it was given, not lower-cased.
  lower.uuid = "GPU-abcdef01-1111-2222-3333-444444444444";
  auto second = lock_pool_gpu(lower, home.path().string());
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.error().message(),
            "GPU GPU-abcdef01-1111-2222-3333-444444444444 is already assigned to another pool miner process");

  // A different UUID has its own file, so a held lock on another GPU does not block it.
  auto other = lock_pool_gpu(kOther, home.path().string());
  EXPECT_TRUE(other.ok()) << format_chain(other.error());

  // Assigning an error destroys the held LockFile, and the lock goes with it.
  first = CommandResult<LockFile>(Err{CommandError::plain("released")});  // closing the file frees the GPU
  EXPECT_TRUE(lock_pool_gpu(lower, home.path().string()).ok());
}

TEST(PoolLock, GpuLockRefusals) {
  test_support::TempDir home("pool-lock");
  EXPECT_EQ(lock_pool_gpu(kUpper, std::nullopt).error().message(), "HOME is required for the GPU process lock");
  EXPECT_EQ(lock_pool_gpu(kUpper, std::string("relative/home")).error().message(),
            "GPU process lock directory must be under an absolute user-state path");
  SelectedGpu short_uuid = kUpper;
  // Dropping the last character leaves the UUID one character short of complete.
  short_uuid.uuid.pop_back();
  EXPECT_EQ(lock_pool_gpu(short_uuid, home.path().string()).error().message(),
            "GPU lock requires a complete UUID and absolute user-state directory");
  test_support::TempDir blocked_home("pool-lock");
  // A regular file named .local blocks the directory chain, and the error names the whole lock
  // directory, not the component that failed.
  std::ofstream(blocked_home / ".local") << "a file where a directory belongs";
  auto blocked = lock_pool_gpu(kUpper, blocked_home.path().string());
  ASSERT_FALSE(blocked.ok());
  EXPECT_EQ(blocked.error().message(),
            "create GPU process lock directory " + (blocked_home / ".local/state/LanternHollow/gpu-locks").string());
}

TEST(PoolLock, OneMinerPerScratchDirectory) {
  test_support::TempDir dir("pool-lock");
  EXPECT_EQ(lock_pool_scratch("relative/scratch").error().message(),
            "ProductionV4 pool scratch directory must be absolute");

  const fs::path scratch = dir / "new/scratch";
  // With a zero umask the 0700 modes checked below must come from the code itself, not from the
  // process mask. The old mask is restored at once so later tests keep it.
  const mode_t old_mask = ::umask(0);
  auto first = lock_pool_scratch(scratch.string());
  ::umask(old_mask);
  ASSERT_TRUE(first.ok()) << format_chain(first.error());
  // The parent "new" is created too, and it gets the same 0700 as the scratch directory.
  EXPECT_EQ(mode_of(dir / "new"), 0700u);
  EXPECT_EQ(mode_of(scratch), 0700u);
  EXPECT_EQ(first->path(), fs::canonical(scratch) / ".vask-pool-miner.lock");
  EXPECT_TRUE(close_on_exec(first->fd()));

  // "new/../new/scratch" resolves to the same canonical directory, so it meets the held lock. The
  // message names the canonical path, not the one given.
  auto second = lock_pool_scratch((dir / "new/../new/scratch").string());
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.error().message(),
            "scratch directory " + fs::canonical(scratch).string() + " is already in use by another miner");

  std::ofstream(dir / "file") << "x";
  // A path under a regular file cannot be created, and the error names the path as given.
  auto not_directory = lock_pool_scratch((dir / "file/sub").string());
  ASSERT_FALSE(not_directory.ok());
  EXPECT_EQ(not_directory.error().message(), "create " + (dir / "file/sub").string());
}

// A name planted in a shared scratch directory is never a lock: a link is not followed (its
// target is neither created nor locked) and nothing but a regular file is opened as one.
TEST(PoolLock, PlantedScratchLockNamesAreRefused) {
  // plant creates something at the lock's name, optionally using a second path. cause is the text
  // expected after "open <lock>: " in the formatted error chain.
  struct Case {
    const char* name;
    std::function<void(const fs::path& lock, const fs::path& elsewhere)> plant;
    std::string cause;
  };
  // Both link cases expect the ELOOP text, whether or not the link's target exists.
  const Case cases[] = {
      {"link to a missing file", [](const fs::path& lock, const fs::path& target) { fs::create_symlink(target, lock); },
       "Too many levels of symbolic links (os error 40)"},
      {"link to a regular file",
       [](const fs::path& lock, const fs::path& target) {
         std::ofstream(target) << "someone else's file";
         fs::create_symlink(target, lock);
       },
       "Too many levels of symbolic links (os error 40)"},
      {"FIFO", [](const fs::path& lock, const fs::path&) { ASSERT_EQ(::mkfifo(lock.c_str(), 0666), 0); },
       "not a regular file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test_support::TempDir dir("pool-lock");
    const fs::path scratch = dir / "scratch";
    fs::create_directories(scratch);
    const fs::path target = dir / "target";
    // The lock path is built from the canonical scratch, so it matches the path in the error text.
    const fs::path lock = fs::canonical(scratch) / ".vask-pool-miner.lock";
    c.plant(lock, target);
    // The flag is read after planting. The missing-file link must still have no target afterwards,
    // which shows the link was not followed to create a file. The regular-file target must still
    // exist.
    const bool target_existed = fs::exists(target);
    auto planted = lock_pool_scratch(scratch.string());
    ASSERT_FALSE(planted.ok());
    EXPECT_EQ(format_chain(planted.error()), "open " + lock.string() + ": " + c.cause);
    EXPECT_EQ(fs::exists(target), target_existed);
  }
}

}  // namespace
}  // namespace vask::miner
