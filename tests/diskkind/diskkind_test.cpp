// The exported functions against this machine's own file systems.
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "diskkind.h"
#include "temp_dir.h"

namespace {

// Lets Name release getVolumeName's string through freeVolumeName.
struct NameDeleter {
  void operator()(char *name) const { freeVolumeName(name); }
};
using Name = std::unique_ptr<char, NameDeleter>;

Name name_of(const char *path) { return Name(getVolumeName(path)); }

// A directory that is the root of a mount of its own (its device differs
// from its parent's).
bool is_mount_point(const char *path) {
  // Compares device ids with "<path>/..". For "/", ".." is "/" itself, so the root never counts.
  struct stat self, parent;
  const std::string up = std::string(path) + "/..";
  return stat(path, &self) == 0 && stat(up.c_str(), &parent) == 0 && self.st_dev != parent.st_dev;
}

bool has_labels() { return access("/dev/disk/by-label", F_OK) == 0; }

TEST(DiskKind, RootIsALocalVolume) {
  const Name name = name_of("/");
  ASSERT_NE(name, nullptr);
  // Without a by-label directory, the root's name must be "/". With labels, only a non-empty name
  // is required.
  if (!has_labels()) {
    EXPECT_STREQ(name.get(), "/");
  }
  EXPECT_GT(std::strlen(name.get()), 0u);
  EXPECT_STREQ(getVolumeType("/"), "Local Volume");
  EXPECT_STREQ(getVolumeType("/usr/bin"), "Local Volume");
}

TEST(DiskKind, ProcIsNamedByItsMountPoint) {
  // Per this test and the /dev/shm one, a volume found this way is named by the last component of
  // its mount point: "proc" for /proc and "shm" for /dev/shm.
  const Name name = name_of("/proc/self/status");
  ASSERT_NE(name, nullptr);
  EXPECT_STREQ(name.get(), "proc");
  EXPECT_STREQ(getVolumeType("/proc"), "Local Volume");
}

TEST(DiskKind, PathsWithSpacesAndNonAsciiOnATmpfs) {
  // Skipped when /dev/shm is only a directory of another volume, since its name would then not be
  // "shm".
  if (!is_mount_point("/dev/shm")) GTEST_SKIP() << "/dev/shm is not a mount here";
  TempDir temp("/dev/shm");
  ASSERT_TRUE(temp.ok());
  const std::string dir = temp.make_dir("clips été/caméra 1 \xE2\x82\xAC");
  const std::string file = dir + "/segment 01.mp4";
  std::ofstream(file) << "x";
  // The mount point itself, a nested directory and a file in it all resolve to the same volume.
  for (const std::string &path : {std::string("/dev/shm"), dir, file}) {
    const Name name = name_of(path.c_str());
    ASSERT_NE(name, nullptr) << path;
    EXPECT_STREQ(name.get(), "shm") << path;
    EXPECT_STREQ(getVolumeType(path.c_str()), "Local Volume") << path;
  }
}

TEST(DiskKind, PathsWithSpacesAndNonAsciiInTheTempDir) {
  TempDir temp;
  ASSERT_TRUE(temp.ok());
  const std::string dir = temp.make_dir("ça va/\xE6\x97\xA5\xE6\x9C\xAC \xE8\xAA\x9E");
  const std::string link = temp.path() + "/link to dir";
  ASSERT_EQ(symlink(dir.c_str(), link.c_str()), 0);
  // The expected values come from the temp dir itself, whatever volume holds it. The link and the
  // non-ASCII directory must agree with it.
  const Name base = name_of(temp.path().c_str());
  ASSERT_NE(base, nullptr);
  for (const std::string &path : {dir, link}) {
    const Name name = name_of(path.c_str());
    ASSERT_NE(name, nullptr) << path;
    EXPECT_STREQ(name.get(), base.get()) << path;
    EXPECT_STREQ(getVolumeType(path.c_str()), getVolumeType(temp.path().c_str())) << path;
  }
}

// Runs body in a child process that has a mount namespace of its own, so it
// can mount file systems that nobody else sees. Returns what body returned,
// or nothing when this machine allows no such namespace.
std::optional<std::string> in_own_mount_namespace(const std::function<std::string()> &body) {
  // The child tries a plain mount namespace first, then one inside a new user namespace for
  // unprivileged runs. Marking "/" recursively private keeps its mounts from reaching the parent's
  // view.
  int out[2];
  if (pipe(out) != 0) return std::nullopt;
  const pid_t child = fork();
  if (child == 0) {
    close(out[0]);
    const bool alone = unshare(CLONE_NEWNS) == 0 || unshare(CLONE_NEWUSER | CLONE_NEWNS) == 0;
    if (!alone || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) _exit(2);
    const std::string result = body();
    const bool written =
        write(out[1], result.data(), result.size()) == static_cast<ssize_t>(result.size());
    // _exit skips exit handlers and test teardown in the forked copy of the test process.
    _exit(written ? 0 : 1);
  }
  // The parent closes its write end so read() sees end of file once the child exits.
  close(out[1]);
  std::string result;
  char buffer[512];
  for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;)
    result.append(buffer, static_cast<size_t>(n));
  close(out[0]);
  int status = 0;
  // If fork failed, the write end is already closed, so the read loop ends at once and nothing is
  // returned.
  if (child < 0 || waitpid(child, &status, 0) != child) return std::nullopt;
  // Exit code 2 comes only from the namespace setup, so it means skip rather than fail.
  if (WIFEXITED(status) && WEXITSTATUS(status) == 2) return std::nullopt;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "child failed";
  return result;
}

// "name|kind" for a path, as the child reports it.
std::string describe(const std::string &path) {
  const Name name = name_of(path.c_str());
  // A null name shows as "(null)", so the mismatch appears in the compared string.
  return std::string(name ? name.get() : "(null)") + "|" + getVolumeType(path.c_str());
}

TEST(DiskKind, MountPointsWithSpacesAndNonAsciiNames) {
  TempDir temp;
  ASSERT_TRUE(temp.ok());
  const std::string outer = temp.make_dir("Caméra disk 2");
  // The literal "\\" is one backslash in the directory name.
  const std::string inner = temp.make_dir("Caméra disk 2/inner\\vol \xE2\x82\xAC");
  const std::optional<std::string> seen = in_own_mount_namespace([&] {
    std::string report;
    if (mount("tmpfs", outer.c_str(), "tmpfs", 0, "size=1m") != 0)
      return std::string("mount failed");
    // Mounting tmpfs on `outer` hides the directories made before, so the inner mount point is
    // made again inside it.
    mkdir((outer + "/inner\\vol \xE2\x82\xAC").c_str(), 0755);
    mkdir((outer + "/plain dir").c_str(), 0755);
    if (mount("tmpfs", inner.c_str(), "tmpfs", 0, "size=1m") != 0)
      return std::string("mount failed");
    std::ofstream(inner + "/clip 1.mp4") << "x";
    for (const std::string &path : {outer, outer + "/plain dir", inner, inner + "/clip 1.mp4"}) {
      report += describe(path) + "\n";
    }
    return report;
  });
  if (!seen) GTEST_SKIP() << "no mount namespaces here";
  // The outer mount and a plain directory in it take the outer name. The inner mount and its file
  // take the inner name, backslash and non-ASCII bytes intact.
  EXPECT_EQ(*seen,
            "Caméra disk 2|Local Volume\n"
            "Caméra disk 2|Local Volume\n"
            "inner\\vol \xE2\x82\xAC|Local Volume\n"
            "inner\\vol \xE2\x82\xAC|Local Volume\n");
}

TEST(DiskKind, MissingOrNullPathsAreUnknown) {
  TempDir temp;
  ASSERT_TRUE(temp.ok());
  const std::string missing = temp.path() + "/no such file";
  for (const char *path :
       {missing.c_str(), "", "/definitely/not/here", static_cast<const char *>(nullptr)}) {
    EXPECT_EQ(name_of(path), nullptr) << (path ? path : "(null)");
    EXPECT_STREQ(getVolumeType(path), "Unknown Volume") << (path ? path : "(null)");
  }
}

TEST(DiskKind, KindStringsAreTheSameConstantsOnEveryCall) {
  // Pointer equality: the kind strings are constants returned on each call, not allocated, so
  // callers do not free them.
  const char *local = getVolumeType("/");
  EXPECT_EQ(getVolumeType("/"), local);
  EXPECT_EQ(getVolumeType("/usr"), local);
  const char *unknown = getVolumeType("/definitely/not/here");
  EXPECT_EQ(getVolumeType(nullptr), unknown);
  EXPECT_NE(local, unknown);
}

TEST(DiskKind, FreeAcceptsNull) {
  // Null must be accepted; the test only requires that it does not crash.
  freeVolumeName(nullptr);
  char *name = getVolumeName("/");
  ASSERT_NE(name, nullptr);
  freeVolumeName(name);
}

TEST(DiskKind, ConcurrentCallsAgree) {
  const Name expected = name_of("/proc");
  ASSERT_NE(expected, nullptr);
  std::vector<std::thread> threads;
  // Each thread counts in its own slot, so the threads write no shared element; 4 threads make 50
  // calls each.
  std::vector<int> mismatches(4, 0);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 50; ++i) {
        const Name name = name_of("/proc");
        if (!name || std::strcmp(name.get(), expected.get()) != 0) ++mismatches[t];
        if (std::strcmp(getVolumeType("/proc"), "Local Volume") != 0) ++mismatches[t];
      }
    });
  }
  for (std::thread &t : threads) t.join();
  for (int m : mismatches) EXPECT_EQ(m, 0);
}

}  // namespace
