/*
 * Tests the mountinfo parser, the octal unescaper, find_mount and the remote type check on fixed
 * text. kMountInfo mixes valid lines with a non-mount line, a line lacking the "-" separator, a
 * malformed device, an empty line and a last line without a newline. Those four bad lines are
 * dropped, so indexes into the parsed list count only kept lines. The same parsed table is
 * searched by device numbers and path to check how stacked mounts, bind mounts, repeated mount
 * points and unknown devices are resolved.
 */
#include <gtest/gtest.h>

#include "volume_lookup.h"

namespace diskkind {
namespace {

// Shaped like /proc/self/mountinfo, with optional fields, escapes, stacked and
// bind mounts, and lines that are not mount lines.
constexpr std::string_view kMountInfo =
    "21 27 0:20 / /proc rw,relatime - proc proc rw\n"
    "27 1 254:0 / / rw,relatime shared:1 - ext4 /dev/vda rw\n"
    "30 27 0:27 / /dev/shm rw,relatime shared:5 master:2 - tmpfs tmpfs rw\n"
    "31 27 0:40 / /mnt/My\\040Share rw - nfs4 server:/export\\040dir rw,vers=4.2\n"
    "32 27 0:41 /sub /mnt/tab\\011and\\134back rw - cifs //srv/share rw\n"
    "33 27 0:42 / /media/caf\xC3\xA9 rw - fuse.sshfs me@host: rw\n"
    "34 27 8:17 / /mnt/data rw - ext4 /dev/sdb1 rw\n"
    "35 27 8:18 / /mnt/data2 rw - ext4 /dev/sdb2 rw\n"
    "36 34 8:17 /x /mnt/data/bind rw - ext4 /dev/sdb1 rw\n"
    "not a mount line\n"
    "37 27 0:50 / /mnt/nosep rw shared:1 ext4 /dev/x rw\n"
    "38 27 0:51 / /dev/shm rw - tmpfs tmpfs rw\n"
    "39 27 0:60 / /srv rw - ext4 /dev/sdc1 rw\n"
    "40 39 0:60 / /srv rw - xfs /dev/sdc1 rw\n"
    "41 27 x:1 / /bad rw - ext4 /dev/y rw\n"
    "\n"
    "42 27 0:61 / /last rw - 9p trans=virtio rw";  // no final newline

// 17 lines, minus the non-mount line, the "nosep" line, the "x:1" device line and the empty line,
// leave 13. mounts[12] is the final "/last" line.
TEST(MountInfo, ParsesMountLinesAndSkipsOthers) {
  const std::vector<MountEntry> mounts = parse_mountinfo(kMountInfo);
  ASSERT_EQ(mounts.size(), 13u);
  EXPECT_EQ(mounts[1].mount_point, "/");
  EXPECT_EQ(mounts[1].fs_type, "ext4");
  EXPECT_EQ(mounts[1].source, "/dev/vda");
  EXPECT_EQ(mounts[1].major, 254u);
  EXPECT_EQ(mounts[1].minor, 0u);
  EXPECT_EQ(mounts[2].mount_point, "/dev/shm");  // past two optional fields
  EXPECT_EQ(mounts[2].fs_type, "tmpfs");
  // \040 is decoded in the source field as well as the mount point.
  EXPECT_EQ(mounts[3].mount_point, "/mnt/My Share");
  EXPECT_EQ(mounts[3].source, "server:/export dir");
  EXPECT_EQ(mounts[4].mount_point, "/mnt/tab\tand\\back");
  EXPECT_EQ(mounts[5].mount_point, "/media/caf\xC3\xA9");
  EXPECT_EQ(mounts[5].fs_type, "fuse.sshfs");
  EXPECT_EQ(mounts[12].mount_point, "/last");
  EXPECT_EQ(mounts[12].fs_type, "9p");
  for (const MountEntry &m : mounts) {
    EXPECT_NE(m.mount_point, "/mnt/nosep");
    EXPECT_NE(m.mount_point, "/bad");
  }
}

TEST(MountInfo, EmptyOrGarbageTextHasNoMounts) {
  EXPECT_TRUE(parse_mountinfo("").empty());
  EXPECT_TRUE(parse_mountinfo("\n\n").empty());
  // A line with a colonless device and nothing after the separator is rejected. So is one whose
  // mount point is not absolute.
  EXPECT_TRUE(parse_mountinfo("1 2 3 4 5 6 - \n").empty());
  EXPECT_TRUE(parse_mountinfo("1 2 0:1 / relative rw - ext4 /dev/a rw\n").empty());
}

TEST(MountInfo, DecodesOctalEscapes) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"/mnt/a\\040b", "/mnt/a b"}, {"\\011\\012", "\t\n"}, {"back\\134slash", "back\\slash"},
      {"plain", "plain"},           {"end\\", "end\\"},     {"short\\04", "short\\04"},
      {"\\08x", "\\08x"},           {"\\400", "\\400"},     {"\\303\\251", "\xC3\xA9"},
  };
  // Only complete three-digit escapes of at most \377 are decoded. A trailing backslash, two
  // digits, the digit 8 and \400 stay as written, and \303\251 gives two bytes.
  for (const auto &[in, out] : cases) EXPECT_EQ(decode_octal_escapes(in), out) << in;
}

TEST(MountInfo, FindsTheMountHoldingAPath) {
  const std::vector<MountEntry> mounts = parse_mountinfo(kMountInfo);
  struct Case {
    unsigned int major, minor;
    const char *path;
    const char *mount_point;
    const char *fs_type;
  };
  // The device picks among mounts holding the path: 0:27 and 0:51 select the lower and the stacked
  // /dev/shm mount. A bind mount on the same device wins by being deeper, /mnt/data does not hold
  // /mnt/data2, and a mount point listed twice on one device takes the later line.
  const Case cases[] = {
      {254, 0, "/", "/", "ext4"},
      {254, 0, "/home/me/file", "/", "ext4"},
      {0, 27, "/dev/shm/x", "/dev/shm", "tmpfs"},
      {0, 51, "/dev/shm/x", "/dev/shm", "tmpfs"},  // the mount stacked on top
      {8, 17, "/mnt/data/file", "/mnt/data", "ext4"},
      {8, 17, "/mnt/data/bind/file", "/mnt/data/bind", "ext4"},  // bind mount, same device
      {8, 18, "/mnt/data2/file", "/mnt/data2", "ext4"},          // a prefix by characters only
      {0, 60, "/srv/www", "/srv", "xfs"},  // same mount point twice: the later
      {0, 40, "/mnt/My Share/clips", "/mnt/My Share", "nfs4"},
      {0, 99, "/mnt/data2/file", "/mnt/data2", "ext4"},  // unknown device: longest prefix
      {0, 99, "/mnt/My Share", "/mnt/My Share", "nfs4"},
  };
  for (const Case &c : cases) {
    const MountEntry *m = find_mount(mounts, c.major, c.minor, c.path);
    ASSERT_NE(m, nullptr) << c.path;
    EXPECT_EQ(m->mount_point, c.mount_point) << c.path;
    EXPECT_EQ(m->fs_type, c.fs_type) << c.path;
    // Minor numbers are not compared for the 0:99 cases, since those matches come from the path
    // alone.
    if (c.major != 0 || c.minor != 99) {
      EXPECT_EQ(m->minor, c.minor) << c.path;
    }
  }
}

TEST(MountInfo, NothingHoldsARelativePathOrAnEmptyTable) {
  const std::vector<MountEntry> mounts = parse_mountinfo(kMountInfo);
  // Relative and empty paths never match, nor does an empty table.
  EXPECT_EQ(find_mount(mounts, 254, 0, "relative/path"), nullptr);
  EXPECT_EQ(find_mount(mounts, 254, 0, ""), nullptr);
  EXPECT_EQ(find_mount({}, 254, 0, "/"), nullptr);
  const std::vector<MountEntry> only_proc =
      parse_mountinfo("21 27 0:20 / /proc rw - proc proc rw\n");
  // A device match alone is not enough: /home is not under /proc.
  EXPECT_EQ(find_mount(only_proc, 0, 20, "/home"), nullptr);
}

TEST(MountInfo, NetworkFileSystemTypesAreRemote) {
  // Matching is exact and case-sensitive: "fuse.sshfs" and "sshfs" are remote, while plain "fuse",
  // "nfsd", "NFS" and "" are not.
  for (std::string_view type : {"nfs", "nfs4", "cifs", "smb3", "smbfs", "sshfs", "fuse.sshfs", "9p",
                                "ceph", "glusterfs", "afs", "davfs", "lustre"}) {
    EXPECT_TRUE(is_remote_fs_type(type)) << type;
  }
  for (std::string_view type :
       {"ext4", "xfs", "btrfs", "tmpfs", "proc", "vfat", "fuse", "overlay", "nfsd", "", "NFS"}) {
    EXPECT_FALSE(is_remote_fs_type(type)) << type;
  }
}

}  // namespace
}  // namespace diskkind
