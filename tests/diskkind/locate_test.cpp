/*
 * Tests locate_volume on mountinfo text built in the fixture around a real temporary directory.
 * The share's real device numbers appear in the made-up table, so the real stat data and the fixed
 * text agree. Both the / line and the share line use that same device, so the share must be picked
 * by its mount point, as an nfs4 volume. The label directory given is a path that is never
 * created. A last test runs locate_volume_on_system on this machine's own table.
 */
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <fstream>

#include <gtest/gtest.h>

#include "temp_dir.h"
#include "volume_lookup.h"

namespace diskkind {
namespace {

// Escapes a path the way mountinfo does.
std::string mountinfo_escape(const std::string &path) {
  // Writes the octal escapes mountinfo uses for space, tab, newline and backslash. For example, "a
  // b" becomes "a\040b".
  std::string out;
  for (char c : path) {
    switch (c) {
      case ' ':
        out += "\\040";
        break;
      case '\t':
        out += "\\011";
        break;
      case '\n':
        out += "\\012";
        break;
      case '\\':
        out += "\\134";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string device_of(const std::string &path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return "?";
  // Formats the device as "major:minor", as in mountinfo's third field. "?" on failure matches no
  // line.
  return std::to_string(major(st.st_dev)) + ":" + std::to_string(minor(st.st_dev));
}

// A real directory with spaces and non-ASCII characters, described by a
// fixture mountinfo that mounts it as a volume of its own.
class Locate : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(temp_.ok());
    share_ = temp_.make_dir("Caméra share \xE2\x82\xAC");
    std::ofstream(share_ + "/clip 1.mp4") << "x";
    ASSERT_EQ(symlink((share_ + "/clip 1.mp4").c_str(), (temp_.path() + "/link").c_str()), 0);
    const std::string dev = device_of(share_);
    // The share line carries an optional "shared:3" field before the "-" separator, so the parser
    // must skip it.
    root_line_ = "1 0 " + dev + " / / rw - ext4 /dev/vda rw\n";
    share_line_ =
        "2 1 " + dev + " / " + mountinfo_escape(share_) + " rw shared:3 - nfs4 srv:/x rw\n";
    // Never created, so no label lookup can rename a volume.
    no_labels_ = temp_.path() + "/no-labels";
  }

  TempDir temp_;
  std::string share_, root_line_, share_line_, no_labels_;
};

TEST_F(Locate, NamesAndClassifiesTheMountHoldingThePath) {
  const std::string text = root_line_ + share_line_;
  // The share itself, a file in it, and a link outside the share pointing into it all land on the
  // share. The link is resolved before the lookup.
  for (const std::string &path : {share_, share_ + "/clip 1.mp4", temp_.path() + "/link"}) {
    const std::optional<Volume> v = locate_volume(path.c_str(), text, no_labels_);
    ASSERT_TRUE(v.has_value()) << path;
    EXPECT_EQ(v->name, "Caméra share \xE2\x82\xAC") << path;
    EXPECT_TRUE(v->remote) << path;
  }
  // The temp dir itself lies outside the share: the root volume.
  const std::optional<Volume> root = locate_volume(temp_.path().c_str(), text, no_labels_);
  ASSERT_TRUE(root.has_value());
  EXPECT_EQ(root->name, "/");
  EXPECT_FALSE(root->remote);
}

TEST_F(Locate, RelativePathsResolveFromTheWorkingDirectory) {
  char previous[4096];
  ASSERT_NE(getcwd(previous, sizeof previous), nullptr);
  // The working directory is restored right after the call, before any assertion can end the test.
  ASSERT_EQ(chdir(share_.c_str()), 0);
  const std::optional<Volume> v = locate_volume("clip 1.mp4", root_line_ + share_line_, no_labels_);
  ASSERT_EQ(chdir(previous), 0);
  ASSERT_TRUE(v.has_value());
  EXPECT_EQ(v->name, "Caméra share \xE2\x82\xAC");
}

TEST_F(Locate, MissingPathsAndUnmountedPathsHaveNoVolume) {
  const std::string text = root_line_ + share_line_;
  // Cases with no volume: missing files (with or without a parent), empty or null paths, an empty
  // table, and a table whose only mount holds none of the paths.
  EXPECT_FALSE(locate_volume((share_ + "/missing").c_str(), text, no_labels_));
  EXPECT_FALSE(locate_volume((temp_.path() + "/missing/clip").c_str(), text, no_labels_));
  EXPECT_FALSE(locate_volume("", text, no_labels_));
  EXPECT_FALSE(locate_volume(nullptr, text, no_labels_));
  EXPECT_FALSE(locate_volume(share_.c_str(), "", no_labels_));
  EXPECT_FALSE(locate_volume(share_.c_str(), "21 27 0:20 / /proc rw - proc proc rw\n", no_labels_));
}

TEST(LocateOnSystem, ReadsThisMachinesMountTable) {
  // Only assumes a non-empty root name and that /proc is a local "proc" mount.
  const std::optional<Volume> root = locate_volume_on_system("/");
  ASSERT_TRUE(root.has_value());
  EXPECT_FALSE(root->name.empty());
  const std::optional<Volume> proc = locate_volume_on_system("/proc/self");
  ASSERT_TRUE(proc.has_value());
  EXPECT_EQ(proc->name, "proc");
  EXPECT_FALSE(proc->remote);
}

}  // namespace
}  // namespace diskkind
