/*
 * Tests read_bounded_file and open_regular_file against real files in a temporary directory. It
 * covers the size limit at its bound and one byte past it, and the refusal of FIFOs, directories
 * and missing paths with their error kinds. It also checks the exact message and debug text, and
 * the flags of an opened descriptor.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "common/bounded_file.h"
#include "support/temp_dir.h"

namespace vask {
namespace {

namespace fs = std::filesystem;

class BoundedFile : public ::testing::Test {
 protected:
  // Creates a file of n 'x' bytes in the test directory and returns its path as a string.
  std::string write(const std::string& name, size_t n) {
    auto p = dir_ / name;
    std::ofstream f(p, std::ios::binary);
    std::string data(n, 'x');
    f << data;
    return p.string();
  }
  test_support::TempDir tmp_{"vask-bounded"};
  // Declared after tmp_, so it is bound only once the temporary directory exists; swapping the two
  // members would bind it to an unconstructed object.
  const fs::path& dir_ = tmp_.path();
};

// The limit is inclusive: a file of exactly 100 bytes is read whole, and an empty file gives an
// empty buffer.
TEST_F(BoundedFile, ReadsUpToTheBound) {
  auto p = write("exact", 100);
  auto r = read_bounded_file(p, 100);
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(r->size(), 100u);
  auto empty = read_bounded_file(write("empty", 0), 100);
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty->empty());
}

TEST_F(BoundedFile, RefusesOneByteOver) {
  auto p = write("over", 101);
  auto r = read_bounded_file(p, 100);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind, BoundedReadErrorKind::TooLarge);
  // The error reports the file's actual size, not the limit.
  EXPECT_EQ(r.error().size, 101u);
  EXPECT_EQ(r.error().message(), p + " exceeds its 100-byte limit");
}

TEST_F(BoundedFile, RefusesFifoWithoutBlocking) {
  auto p = (dir_ / "pipe").string();
  ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0);
  auto r = read_bounded_file(p, 100);  // would hang forever with a blocking open
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind, BoundedReadErrorKind::NotRegular);
  EXPECT_EQ(r.error().message(), p + " is not a regular file");
}

// A directory fails as NotRegular, while a missing path fails at open with ENOENT.
TEST_F(BoundedFile, RefusesDirectoriesAndMissingFiles) {
  auto d = read_bounded_file(dir_.string(), 100);
  ASSERT_FALSE(d.ok());
  EXPECT_EQ(d.error().kind, BoundedReadErrorKind::NotRegular);
  auto m = read_bounded_file((dir_ / "missing").string(), 100);
  ASSERT_FALSE(m.ok());
  EXPECT_EQ(m.error().kind, BoundedReadErrorKind::Open);
  EXPECT_EQ(m.error().sys_errno, ENOENT);
}

TEST_F(BoundedFile, OpenAndReadFailuresGiveTheirOperatingSystemError) {
  const std::string missing = (dir_ / "missing").string();
  auto m = read_bounded_file(missing, 100);
  ASSERT_FALSE(m.ok());
  EXPECT_EQ(m.error().message(), "open " + missing + ": No such file or directory");
  // The debug form shows the raw errno, 2, the same ENOENT checked in the previous test.
  EXPECT_EQ(m.error().debug(), "Open { path: \"" + missing + "\", errno: 2 }");
  EXPECT_EQ(m.error().limit, 100u);
  ASSERT_TRUE(m.error().io_error().has_value());
  EXPECT_EQ(m.error().io_error()->kind(), IoErrorKind::NotFound);
  EXPECT_EQ(m.error().io_error()->message(), "open " + missing + ": No such file or directory (os error 2)");
  auto over = read_bounded_file(write("over", 101), 100);
  ASSERT_FALSE(over.ok());
  // A size failure carries no operating-system error.
  EXPECT_FALSE(over.error().io_error().has_value());
  EXPECT_EQ(over.error().debug(), "TooLarge { path: \"" + (dir_ / "over").string() + "\", limit: 100, size: 101 }");
}

TEST_F(BoundedFile, DescriptorIsCloseOnExec) {
  auto fd = open_regular_file(write("f", 3));
  ASSERT_TRUE(fd.ok());
  // The returned descriptor must be close-on-exec and in blocking mode; the test closes it itself.
  EXPECT_TRUE(::fcntl(*fd, F_GETFD) & FD_CLOEXEC);
  EXPECT_FALSE(::fcntl(*fd, F_GETFL) & O_NONBLOCK);
  ::close(*fd);
}

}  // namespace
}  // namespace vask
