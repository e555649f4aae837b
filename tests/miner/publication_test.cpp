// New-file publication and bounded input: no overwrite, no temporary file left behind, exact
// messages, and inputs that cannot block.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "miner/publication.h"
#include "support/temp_dir.h"

namespace vask::miner {
namespace {

namespace fs = std::filesystem;
using test_support::TempDir;

constexpr std::string_view kLabel = "ProductionV4 template";

std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::vector<std::string> entries(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

Bytes bytes_of(std::string_view text) { return Bytes(text.begin(), text.end()); }

template <class T>
std::string report(const CommandResult<T>& result) {
  return result.ok() ? "ok" : format_report(result.error());
}

TEST(EnsureNewOutput, Refusals) {
  TempDir dir("vask-publish");
  const auto existing = dir / "existing.json";
  std::ofstream(existing) << "x";
  fs::create_symlink(dir / "nowhere", dir / "dangling");
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"relative/out.json", "ProductionV4 template output must be an absolute path"},
      {existing.string(), "ProductionV4 template output already exists: " + existing.string()},
      {(dir / "missing" / "out.json").string(),
       "ProductionV4 template output parent does not exist: " + (dir / "missing").string()},
      {(existing / "out.json").string(), "ProductionV4 template output parent does not exist: " + existing.string()},
      // A link is refused wherever it points, even nowhere: the hard link of the publication
      // could not replace it, so a tool must stop before it writes any output.
      {(dir / "dangling").string(), "ProductionV4 template output already exists: " + (dir / "dangling").string()},
  };
  for (const auto& [path, message] : cases) {
    SCOPED_TRACE(path);
    const auto result = ensure_new_absolute_output(path, kLabel);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().message(), message);
  }
  EXPECT_TRUE(ensure_new_absolute_output((dir / "new.json").string(), kLabel).ok());
  // A link that appears after the check still stops the publication, at the hard link, and
  // nothing is written through it.
  const auto published = write_new_file((dir / "dangling").string(), bytes_of("x"), kLabel);
  ASSERT_FALSE(published.ok());
  EXPECT_EQ(published.error().message(), "failed to publish ProductionV4 template " + (dir / "dangling").string());
  EXPECT_FALSE(fs::exists(dir / "nowhere"));
}

TEST(WriteNewFile, PublishesExactlyTheBytes) {
  TempDir dir("vask-publish");
  const auto target = dir / "template.json";
  std::string content = "{\"a\":1}\n";
  content += std::string(100000, 'z');
  ASSERT_TRUE(write_new_file(target.string(), bytes_of(content), kLabel).ok());
  EXPECT_EQ(read_all(target), content);
  EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"template.json"});

  const auto empty = dir / "empty.bin";
  ASSERT_TRUE(write_new_file(empty.string(), {}, kLabel).ok());
  EXPECT_EQ(fs::file_size(empty), 0u);
  EXPECT_EQ(entries(dir.path()), (std::vector<std::string>{"empty.bin", "template.json"}));
}

TEST(WriteNewFile, ExistingTargetUntouched) {
  TempDir dir("vask-publish");
  const auto target = dir / "template.json";
  std::ofstream(target) << "original bytes";
  const auto result = write_new_file(target.string(), bytes_of("replacement"), kLabel);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().message(), "failed to publish ProductionV4 template " + target.string());
  // The cause is the operating-system error of the hard link.
  EXPECT_EQ(report(result), "Error: failed to publish ProductionV4 template " + target.string() +
                                "\n\nCaused by:\n    File exists (os error 17)");
  EXPECT_EQ(read_all(target), "original bytes");
  EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"template.json"});
}

// The temporary names of two publications differ in their last number.
TEST(WriteNewFile, TemporaryNamesDifferInTheSequence) {
  TempDir dir("vask-publish");
  // A file already at the first temporary name makes that publication fail at its exclusive
  // create, which shows the name it chose; the next one takes the following number.
  const std::uint64_t next = QUALIFIED_OUTPUT_SEQUENCE.load();
  const std::string pid = std::to_string(::getpid());
  const auto first_temp = dir / (".a.bin." + pid + "." + std::to_string(next) + ".tmp");
  std::ofstream(first_temp) << "someone else's";
  const auto first = write_new_file((dir / "a.bin").string(), bytes_of("1"), kLabel);
  ASSERT_FALSE(first.ok());
  EXPECT_EQ(report(first),
            "Error: failed to create temporary ProductionV4 template\n\nCaused by:\n    File exists (os error 17)");
  EXPECT_EQ(read_all(first_temp), "someone else's");  // a file the call did not create stays
  const auto second_temp = dir / (".b.bin." + pid + "." + std::to_string(next + 1) + ".tmp");
  std::ofstream(second_temp) << "blocker";
  EXPECT_FALSE(write_new_file((dir / "b.bin").string(), bytes_of("2"), kLabel).ok());
  ::unlink(second_temp.c_str());
  ::unlink(first_temp.c_str());
  ASSERT_TRUE(write_new_file((dir / "c.bin").string(), bytes_of("3"), kLabel).ok());
  EXPECT_EQ(QUALIFIED_OUTPUT_SEQUENCE.load(), next + 3);
  EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"c.bin"});
}

// Every name the file system takes can be published, although ".NAME.PID.SEQ.tmp" is longer
// than the name itself.
TEST(WriteNewFile, LongNamesArePublished) {
  TempDir dir("vask-publish");
  std::string accents;
  for (int i = 0; i < 127; ++i) accents += "\xc3\xa9";  // 254 bytes of two-byte characters
  const std::vector<std::pair<std::string, std::string>> names = {
      {"200 characters", std::string(200, 'a')},
      {"250 characters", std::string(250, 'b')},
      {"255 characters", std::string(255, 'c')},
      {"255 bytes of two-byte characters", accents + "d"},
      {"255 bytes that are not UTF-8 (765 bytes as text)", std::string(255, '\xff')},
  };
  for (const auto& [what, name] : names) {
    SCOPED_TRACE(what);
    const auto target = dir / name;
    ASSERT_TRUE(ensure_new_absolute_output(target.string(), kLabel).ok());
    const auto result = write_new_file(target.string(), bytes_of(what), kLabel);
    ASSERT_TRUE(result.ok()) << report(result);
    EXPECT_EQ(read_all(target), what);
    fs::remove(target);
    EXPECT_TRUE(entries(dir.path()).empty());  // no temporary name left behind
  }

  // The temporary name keeps its form with the name part cut to fit the 255-byte limit: a file
  // already there makes the publication fail at its exclusive create.
  const std::string name(255, 'e');
  const std::string suffix =
      "." + std::to_string(::getpid()) + "." + std::to_string(QUALIFIED_OUTPUT_SEQUENCE.load()) + ".tmp";
  const std::string temp = "." + name.substr(0, 255 - 1 - suffix.size()) + suffix;
  ASSERT_EQ(temp.size(), 255u);
  std::ofstream(dir / temp) << "someone else's";
  const auto blocked = write_new_file((dir / name).string(), bytes_of("x"), kLabel);
  ASSERT_FALSE(blocked.ok());
  EXPECT_EQ(blocked.error().message(), "failed to create temporary ProductionV4 template");
  EXPECT_EQ(entries(dir.path()), std::vector<std::string>{temp});
}

TEST(WriteNewFile, PathsWithoutParentOrName) {
  EXPECT_EQ(write_new_file("/", bytes_of("x"), kLabel).error().message(),
            "ProductionV4 template output has no parent directory");
  EXPECT_EQ(write_new_file("/tmp/..", bytes_of("x"), kLabel).error().message(),
            "ProductionV4 template output has no file name");
}

TEST(ReadBoundedFile, LimitsAndKinds) {
  TempDir dir("vask-bounded");
  const auto file = dir / "in.bin";
  std::ofstream(file) << "0123456789";
  EXPECT_EQ(*read_bounded_file(file.string(), 10, kLabel), bytes_of("0123456789"));
  EXPECT_EQ(read_bounded_file(file.string(), 9, kLabel).error().message(),
            "ProductionV4 template exceeds its 9-byte limit");
  const auto empty = dir / "empty.bin";
  std::ofstream(empty).close();
  EXPECT_TRUE(read_bounded_file(empty.string(), 0, kLabel)->empty());
  EXPECT_EQ(read_bounded_file(dir.path().string(), 10, kLabel).error().message(),
            "ProductionV4 template is not a regular file");
  EXPECT_EQ(read_bounded_file("/dev/null", 10, kLabel).error().message(),
            "ProductionV4 template is not a regular file");
  const auto missing = read_bounded_file((dir / "absent").string(), 10, kLabel);
  EXPECT_EQ(report(missing), "Error: failed to open ProductionV4 template " + (dir / "absent").string() +
                                 "\n\nCaused by:\n    No such file or directory (os error 2)");
}

// A named pipe at an input path is refused at once (a blocking open would hang until the CTest
// time-out).
TEST(ReadBoundedFile, NamedPipeRefusedAtOnce) {
  TempDir dir("vask-bounded");
  const auto fifo = dir / "pipe";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(read_bounded_file(fifo.string(), 10, kLabel).error().message(),
            "ProductionV4 template is not a regular file");
}

TEST(SyncOutputParent, PlainSystemError) {
  TempDir dir("vask-sync");
  EXPECT_TRUE(sync_output_parent(dir.path().string()).ok());
  EXPECT_EQ(report(sync_output_parent((dir / "absent").string())), "Error: No such file or directory (os error 2)");
}

}  // namespace
}  // namespace vask::miner
