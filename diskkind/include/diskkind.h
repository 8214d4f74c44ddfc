/* diskkind: the name of the volume (mounted file system) holding a path, and
 * whether that volume is local or reached over a network. No state is kept;
 * every function may be called from any thread. */
#ifndef DISKKIND_H
#define DISKKIND_H

#define DISKKIND_API __attribute__((visibility("default")))

#ifdef __cplusplus
extern "C" {
#endif

/* Name of the volume holding path (a NUL-terminated UTF-8 path to an existing
 * file or directory): its label where the system has one, otherwise the last
 * component of its mount point ("/" for the root file system). Returns a new
 * UTF-8 string that the caller releases with freeVolumeName, or null when the
 * path is null, does not exist or lies on no known volume. */
DISKKIND_API char *getVolumeName(const char *path);

/* Kind of the volume holding path: "Local Volume", "Remote Volume" for a
 * network file system, or "Unknown Volume" when the path is null, does not
 * exist or lies on no known volume. The string is a constant owned by the
 * library: never release it. */
DISKKIND_API const char *getVolumeType(const char *path);

/* Releases a name returned by getVolumeName. A null name is accepted and
 * ignored. Never pass the string from getVolumeType. */
DISKKIND_API void freeVolumeName(char *name);

#ifdef __cplusplus
}
#endif

#endif /* DISKKIND_H */
