/*
 * Tests label lookup and volume naming against a fake udev by-label directory built inside a
 * temporary directory. In that directory, plain files stand in for device nodes, and symlinks
 * named with hex-escaped labels point at them. find_label is expected to match a mount's source by
 * the file it names, or a real block device by its major and minor number. volume_name is expected
 * to prefer the label, fall back to the mount point's last component, and replace invalid UTF-8.
 * decode_hex_escapes and to_valid_utf8 are also tested on their own.
 */
#include <dirent.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <fstream>

#include <gtest/gtest.h>

#include "temp_dir.h"
#include "volume_lookup.h"

namespace diskkind {
namespace {

// Fixes the device number at 0:999, so a match has to come from the source path; only
// MatchesABlockDeviceByItsNumber overwrites major and minor with a real device's number.
MountEntry mount_at(const std::string &mount_point, const std::string &source = "none") {
  MountEntry m;
  m.major = 0;
  m.minor = 999;
  m.mount_point = mount_point;
  m.fs_type = "ext4";
  m.source = source;
  return m;
}

// A by-label directory as udev lays it out: links named by escaped labels,
// pointing at device files (here plain files standing in for them).
class LabelDir : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal assertion here stops the test before any path is built on an empty temporary
    // directory.
    ASSERT_TRUE(temp_.ok());
    devices_ = temp_.make_dir("dev");
    labels_ = temp_.make_dir("disk/by-label");
    // The files get content so they exist as regular files; "unlabelled" gets no link, so it stays
    // a source without a label.
    for (const char *device : {"sdx1", "sdy1", "sdz1", "unlabelled"}) {
      std::ofstream(devices_ + "/" + device) << "device";
    }
    // Names hold literal backslash escapes as udev writes them; the second is raw UTF-8 with no
    // escape, and the third escapes both a backslash and a slash.
    link("../../dev/sdz1", "Data\\x20Disk");
    link("../../dev/sdy1", "Caf\xC3\xA9");
    link("../../dev/sdx1", "Back\\x5cslash\\x2fSlash");
    // Dangling points at a dev file that is never created, so the lookup has to tolerate a broken
    // link.
    link("../../dev/missing", "Dangling");
  }

  void link(const std::string &target, const std::string &name) {
    // Targets are relative to the by-label directory: ../../dev/x from disk/by-label reaches the
    // fixture's dev directory.
    ASSERT_EQ(symlink(target.c_str(), (labels_ + "/" + name).c_str()), 0) << name;
  }

  TempDir temp_;
  std::string devices_;
  std::string labels_;
};

TEST_F(LabelDir, FindsTheLabelOfTheMountSource) {
  EXPECT_EQ(find_label(labels_, mount_at("/mnt/a", devices_ + "/sdz1")), "Data Disk");
  EXPECT_EQ(find_label(labels_, mount_at("/mnt/a", devices_ + "/sdy1")), "Caf\xC3\xA9");
  // \x5c decodes to a backslash and \x2f to a slash, giving Back\slash/Slash.
  EXPECT_EQ(find_label(labels_, mount_at("/mnt/a", devices_ + "/sdx1")), "Back\\slash/Slash");
  // The source reached through another path to the same file.
  EXPECT_EQ(find_label(labels_, mount_at("/mnt/a", temp_.path() + "/disk/../dev/sdz1")),
            "Data Disk");
}

TEST_F(LabelDir, NoLabelForOtherSourcesOrDirectories) {
  EXPECT_EQ(find_label(labels_, mount_at("/mnt/a", devices_ + "/unlabelled")), std::nullopt);
  // This source spells the same path as Dangling's target, yet no file exists there, so a textual
  // match alone must not count.
  EXPECT_EQ(find_label(labels_, mount_at("/mnt/a", devices_ + "/missing")), std::nullopt);
  // Neither "tmpfs" nor the empty string names a file.
  EXPECT_EQ(find_label(labels_, mount_at("/mnt/a", "tmpfs")), std::nullopt);
  EXPECT_EQ(find_label(labels_, mount_at("/mnt/a", "")), std::nullopt);
  // A labels directory that does not exist gives no label rather than an error.
  EXPECT_EQ(find_label(temp_.path() + "/no-such-dir", mount_at("/mnt/a", devices_ + "/sdz1")),
            std::nullopt);
}

TEST_F(LabelDir, NameIsTheLabelElseTheMountPointsLastComponent) {
  EXPECT_EQ(volume_name(mount_at("/media/usb", devices_ + "/sdz1"), labels_), "Data Disk");
  EXPECT_EQ(volume_name(mount_at("/media/usb", devices_ + "/unlabelled"), labels_), "usb");
  // The labels directory does not exist, and "/" has no last component, so the name is "/" itself.
  EXPECT_EQ(volume_name(mount_at("/", "/dev/vda"), temp_.path() + "/none"), "/");
  EXPECT_EQ(volume_name(mount_at("/mnt/My Share"), labels_), "My Share");
  EXPECT_EQ(volume_name(mount_at("/mnt/caf\xC3\xA9"), labels_), "caf\xC3\xA9");
  // The lone \xFF byte becomes U+FFFD (EF BF BD) while the valid bytes around it stay.
  EXPECT_EQ(volume_name(mount_at("/mnt/bad\xFFname"), labels_), "bad\xEF\xBF\xBDname");
}

// A block device of this machine, to match a label by device number.
std::optional<std::pair<std::string, dev_t>> any_block_device() {
  // Takes the first /dev entry that stat reports as a block device; stat follows links, so a link
  // to a block device also counts.
  DIR *dir = opendir("/dev");
  if (dir == nullptr) return std::nullopt;
  std::optional<std::pair<std::string, dev_t>> found;
  while (const dirent *e = readdir(dir)) {
    const std::string path = std::string("/dev/") + e->d_name;
    struct stat st;
    if (stat(path.c_str(), &st) == 0 && S_ISBLK(st.st_mode)) {
      found = {path, st.st_rdev};
      break;
    }
  }
  // Reached both after a match and at the end of the listing.
  closedir(dir);
  return found;
}

TEST_F(LabelDir, MatchesABlockDeviceByItsNumber) {
  const auto device = any_block_device();
  // Machines or containers without a block device in /dev skip the test instead of failing it.
  if (!device) GTEST_SKIP() << "no block device in /dev";
  link(device->first, "System");
  // The mount names its source differently (as /dev/root does); the number matches.
  MountEntry m = mount_at("/", "/dev/root-alias-that-does-not-exist");
  m.major = major(device->second);
  m.minor = minor(device->second);
  EXPECT_EQ(find_label(labels_, m), "System");
  // After this shift the number no longer matches the linked device.
  m.minor += 1000;
  EXPECT_EQ(find_label(labels_, m), std::nullopt);
}

TEST(LabelEscapes, DecodesUdevHexEscapes) {
  // An escape needs a backslash, x and exactly two hex digits of either case. Short, non-hex or
  // trailing escapes pass through unchanged, and consecutive escapes build multi-byte UTF-8.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"My\\x20Disk", "My Disk"}, {"a\\x2Fb", "a/b"},
      {"plain", "plain"},         {"\\x", "\\x"},
      {"\\x2", "\\x2"},           {"\\xZZ", "\\xZZ"},
      {"end\\", "end\\"},         {"\\xc3\\xa9", "\xC3\xA9"},
  };
  for (const auto &[in, out] : cases) EXPECT_EQ(decode_hex_escapes(in), out) << in;
}

// n replacement characters (U+FFFD).
std::string replaced(int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += "\xEF\xBF\xBD";
  return out;
}

TEST(Utf8, KeepsValidTextAndReplacesInvalidBytes) {
  // Each byte of a rejected sequence gets its own replacement: C0 AF gives 2, and F4 90 80 80
  // gives 4. F4 8F BF BF, the highest code point, is kept.
  const std::pair<std::string, std::string> cases[] = {
      {"plain", "plain"},
      {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x93\xB7", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x93\xB7"},
      {"a\xFF"
       "b",
       "a" + replaced(1) + "b"},
      {"\xC3", replaced(1)},  // cut short
      {"\xE2\x82", replaced(2)},
      {"\xC0\xAF", replaced(2)},          // overlong
      {"\xE0\x80\xAF", replaced(3)},      // overlong
      {"\xED\xA0\x80", replaced(3)},      // surrogate
      {"\xF4\x90\x80\x80", replaced(4)},  // past U+10FFFF
      {"\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},
      {"", ""},
  };
  for (const auto &[in, out] : cases) EXPECT_EQ(to_valid_utf8(in), out) << in;
}

}  // namespace
}  // namespace diskkind
