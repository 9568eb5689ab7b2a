/*
 * Exercises the file helpers under the logger against a real temporary directory: testing for
 * missing paths, creating directories and opening a log file for appending. Expected failures are
 * set up on disk, with a regular file or a directory in the way or a directory without
 * permissions, and the error text is checked. Tests that compare modes fix the umask first, since
 * it would otherwise change the result.
 */
#include "log/file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "support/support.h"

namespace rd::log {
namespace {

namespace fs = std::filesystem;

// compare clips the range to the length of s, so a string shorter than the prefix gives false and
// doesn't throw.
bool StartsWith(const std::string& s, const std::string& prefix) {
  return s.compare(0, prefix.size(), prefix) == 0;
}

// Sets the process umask for one scope so file modes are predictable.
class ScopedUmask {
 public:
  // umask sets the new mask and returns the old one, which the destructor puts back. The mask
  // belongs to the whole process, not to one thread.
  explicit ScopedUmask(mode_t mask) : old_(::umask(mask)) {}
  ~ScopedUmask() { ::umask(old_); }

 private:
  mode_t old_;
};

mode_t ModeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  // Drops the file type bits and keeps the permissions, including setuid, setgid and sticky.
  return st.st_mode & 07777;
}

TEST(FileTest, CheckNotExistTellsMissingPaths) {
  test::TempDir dir;
  test::WriteFile(dir.path() + "plain", "x");
  const struct {
    std::string path;
    bool missing;
  } cases[] = {
      {dir.path(), false},
      {dir.path() + "plain", false},
      {dir.path() + "nothing", true},
      {dir.path() + "nothing/below", true},
      // Nothing can exist below a regular file.
      {dir.path() + "plain/below", true},
  };
  for (const auto& c : cases) EXPECT_EQ(CheckNotExist(c.path), c.missing) << c.path;
}

TEST(FileTest, IsNotExistMkDirCreatesAllParents) {
  test::TempDir dir;
  ScopedUmask mask(0);
  const std::string deep = dir.path() + "a/b/c/";
  ASSERT_TRUE(IsNotExistMkDir(deep).ok());
  for (const char* sub : {"a", "a/b", "a/b/c"}) {
    const std::string path = dir.path() + sub;
    EXPECT_TRUE(fs::is_directory(path)) << path;
    EXPECT_EQ(ModeOf(path), 0777u) << path;
  }
  // An existing directory is left alone.
  EXPECT_TRUE(IsNotExistMkDir(deep).ok());
  EXPECT_TRUE(IsNotExistMkDir(dir.path() + "a/b").ok());
}

TEST(FileTest, MustOpenCreatesDirectoryAndAppends) {
  test::TempDir dir;
  // 022 clears write for group and others, bits that neither 0640 nor 0750 contains. Directories
  // requested with 0777 would show up as 0755 below.
  ScopedUmask mask(022);
  const std::string logs = dir.path() + "runtime/logs/";
  // The second round finds the file already there and must add to it, not truncate it. Both texts
  // are 4 bytes, the length passed to write.
  for (const char* text : {"one\n", "two\n"}) {
    Result<int> fd = MustOpen("app.log", logs);
    ASSERT_TRUE(fd.ok()) << fd.status().message();
    // Close-on-exec keeps the descriptor from leaking into programs the process starts.
    EXPECT_NE(::fcntl(*fd, F_GETFD) & FD_CLOEXEC, 0);
    EXPECT_EQ(::write(*fd, text, 4), 4);
    ::close(*fd);
  }
  EXPECT_EQ(test::ReadFile(logs + "app.log"), "one\ntwo\n");
  // Log lines may hold what users sent: nobody outside the group reads them.
  EXPECT_EQ(ModeOf(logs + "app.log"), 0640u);
  EXPECT_EQ(ModeOf(dir.path() + "runtime/logs"), 0750u);
  EXPECT_EQ(ModeOf(dir.path() + "runtime"), 0750u);
}

TEST(FileTest, MustOpenReportsWhyItFailed) {
  test::TempDir dir;
  test::WriteFile(dir.path() + "plain", "x");
  fs::create_directory(dir.path() + "taken");
  const struct {
    std::string file, dir, prefix;
  } cases[] = {
      // The directory cannot be created below a regular file.
      {"app.log", dir.path() + "plain/logs/",
       "file.IsNotExistMkDir src: " + dir.path() + "plain/logs/, err: "},
      // The file name is taken by a directory.
      {"taken", dir.path(), "Fail to OpenFile :"},
  };
  for (const auto& c : cases) {
    Result<int> fd = MustOpen(c.file, c.dir);
    ASSERT_FALSE(fd.ok()) << c.dir << c.file;
    const std::string& message = fd.status().message();
    EXPECT_TRUE(StartsWith(message, c.prefix)) << message;
    // Only the presence of a cause after the prefix is checked, not its wording.
    EXPECT_GT(message.size(), c.prefix.size()) << "no cause given: " << message;
  }
}

TEST(FileTest, CheckPermissionNeedsAnUnsearchableDirectory) {
  test::TempDir dir;
  // True means access was denied, so a path that is merely missing gives false.
  EXPECT_FALSE(CheckPermission(dir.path()));
  EXPECT_FALSE(CheckPermission(dir.path() + "missing/x"));
  if (::geteuid() == 0) GTEST_SKIP() << "root may look up any path";

  const std::string locked = dir.path() + "locked";
  // Without the search bit, looking up any name below this directory fails with EACCES.
  ASSERT_EQ(::mkdir(locked.c_str(), 0), 0);
  // Searchable again afterwards, so the temporary directory can be removed.
  struct Unlock {
    std::string path;
    // Runs even when an ASSERT leaves the test early, and before dir is destroyed, because unlock
    // is declared later.
    ~Unlock() { ::chmod(path.c_str(), 0700); }
  } unlock{locked};
  const std::string logs = locked + "/logs/";
  EXPECT_TRUE(CheckPermission(logs));
  Result<int> fd = MustOpen("app.log", logs);
  ASSERT_FALSE(fd.ok());
  // The message names CheckPermission, so MustOpen stops there and does not go on to create
  // directories.
  EXPECT_EQ(fd.status().message(), "file.CheckPermission Permission denied src: " + logs);
}

}  // namespace
}  // namespace rd::log
