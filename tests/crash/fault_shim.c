// Preloaded into a program that changes tables (LD_PRELOAD), it counts the
// calls that change files under one directory, and can stop the program
// with SIGKILL right after one of them, or make one of them fail.
//
//   SHIM_DIR=path         only files under this directory count
//   SHIM_KILL_AFTER=k     SIGKILL right after the k-th counted call (0: as
//                         soon as armed, before the command)
//   SHIM_STOP_AFTER=k     SIGSTOP right after the k-th counted call (0:
//                         before the command), for a parent that acts
//                         meanwhile and then sends SIGCONT
//   SHIM_FAIL=kind:errno:n  the n-th call of that kind fails with errno,
//                         doing nothing ("n+": that one and every later
//                         one); kinds: write (write, pwrite),
//                         sync (fsync, fdatasync of a file), dirsync (fsync
//                         of a directory), rename (rename, renameat,
//                         renameat2), link (link, linkat), truncate,
//                         unlink (unlink, unlinkat), other (fchmod,
//                         fchown, fsetxattr)
//   SHIM_COUNT=path       at exit, writes "kind=count" lines of the calls made
//
// Nothing counts until the program calls shim_arm(), which it finds with
// dlsym, so that opening the table is not part of what is stopped.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/xattr.h>
#include <unistd.h>

enum Kind {
  kWrite,
  kSync,
  kDirSync,
  kRename,
  kLink,
  kTruncate,
  kUnlink,
  kOther,
  kKinds
};
static const char* const kNames[kKinds] = {"write",  "sync", "dirsync",
                                           "rename", "link", "truncate",
                                           "unlink", "other"};

static int armed;
static long calls;
static long per_kind[kKinds];
static long kill_after = -1;
static long stop_after = -1;
static int fail_kind = -1, fail_errno;
static long fail_nth;
static int fail_onwards;  // "n+": the n-th and every later one
static const char* dir;

void shim_arm(void) {
  dir = getenv("SHIM_DIR");
  const char* k = getenv("SHIM_KILL_AFTER");
  if (k) kill_after = atol(k);
  if (kill_after == 0) kill(getpid(), SIGKILL);  // before the command
  const char* s = getenv("SHIM_STOP_AFTER");
  if (s) stop_after = atol(s);
  if (stop_after == 0) raise(SIGSTOP);
  const char* f = getenv("SHIM_FAIL");
  if (f) {
    char kind[32] = "";
    if (sscanf(f, "%31[^:]:%d:%ld", kind, &fail_errno, &fail_nth) == 3)
      for (int i = 0; i < kKinds; ++i)
        if (strcmp(kind, kNames[i]) == 0) fail_kind = i;
    fail_onwards = f[strlen(f) - 1] == '+';
  }
  armed = 1;
}

static int under_dir(const char* path) {
  if (!dir || !path) return 0;
  char resolved[4096];
  const char* p = path;
  if (path[0] != '/') {
    if (!getcwd(resolved, sizeof resolved - 2)) return 0;
    size_t n = strlen(resolved);
    snprintf(resolved + n, sizeof resolved - n, "/%s", path);
    p = resolved;
  }
  return strncmp(p, dir, strlen(dir)) == 0;
}

// A name relative to a directory descriptor, as the *at calls take it.
static int at_under_dir(int at, const char* path) {
  if (!path) return 0;
  if (path[0] == '/' || at == AT_FDCWD) return under_dir(path);
  char link[64], folder[4096], whole[8192];
  snprintf(link, sizeof link, "/proc/self/fd/%d", at);
  ssize_t n = readlink(link, folder, sizeof folder - 1);
  if (n <= 0) return 0;
  folder[n] = '\0';
  snprintf(whole, sizeof whole, "%s/%s", folder, path);
  return under_dir(whole);
}

static int fd_under_dir(int fd, int* is_dir) {
  char link[64], path[4096];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  ssize_t n = readlink(link, path, sizeof path - 1);
  if (n <= 0) return 0;
  path[n] = '\0';
  struct stat st;
  *is_dir = fstat(fd, &st) == 0 && S_ISDIR(st.st_mode);
  return under_dir(path);
}

// Whether the call goes ahead; a failing one sets errno.
static int before(int kind, int counted) {
  if (!armed || !counted) return 1;
  ++per_kind[kind];
  if (kind == fail_kind && (per_kind[kind] == fail_nth ||
                            (fail_onwards && per_kind[kind] > fail_nth))) {
    ++calls;
    errno = fail_errno;
    return 0;
  }
  return 1;
}

static void after(int counted) {
  if (!armed || !counted) return;
  if (++calls == kill_after) kill(getpid(), SIGKILL);
  if (calls == stop_after) raise(SIGSTOP);
}

__attribute__((destructor)) static void report(void) {
  const char* out = getenv("SHIM_COUNT");
  if (!armed || !out) return;
  FILE* f = fopen(out, "w");
  if (!f) return;
  for (int i = 0; i < kKinds; ++i)
    fprintf(f, "%s=%ld\n", kNames[i], per_kind[i]);
  fprintf(f, "calls=%ld\n", calls);
  fclose(f);
}

#define REAL(name)                      \
  static __typeof__(name)* real_##name; \
  if (!real_##name) real_##name = (__typeof__(name)*)dlsym(RTLD_NEXT, #name)

ssize_t write(int fd, const void* data, size_t size) {
  REAL(write);
  int is_dir = 0;
  const int counted = armed && fd > 2 && fd_under_dir(fd, &is_dir);
  if (!before(kWrite, counted)) return -1;
  ssize_t r = real_write(fd, data, size);
  after(counted);
  return r;
}

static ssize_t shim_pwrite(int fd, const void* data, size_t size, off_t at) {
  REAL(pwrite);
  int is_dir = 0;
  const int counted = armed && fd_under_dir(fd, &is_dir);
  if (!before(kWrite, counted)) return -1;
  ssize_t r = real_pwrite(fd, data, size, at);
  after(counted);
  return r;
}

ssize_t pwrite(int fd, const void* data, size_t size, off_t at) {
  return shim_pwrite(fd, data, size, at);
}

ssize_t pwrite64(int fd, const void* data, size_t size, off_t at) {
  return shim_pwrite(fd, data, size, at);
}

static int shim_sync(int fd, int data_only) {
  REAL(fsync);
  REAL(fdatasync);
  int is_dir = 0;
  const int counted = armed && fd_under_dir(fd, &is_dir);
  if (!before(is_dir ? kDirSync : kSync, counted)) return -1;
  int r = data_only ? real_fdatasync(fd) : real_fsync(fd);
  after(counted);
  return r;
}

int fsync(int fd) { return shim_sync(fd, 0); }
int fdatasync(int fd) { return shim_sync(fd, 1); }

static int shim_truncate(int fd, off_t size) {
  REAL(ftruncate);
  int is_dir = 0;
  const int counted = armed && fd_under_dir(fd, &is_dir);
  if (!before(kTruncate, counted)) return -1;
  int r = real_ftruncate(fd, size);
  after(counted);
  return r;
}

int ftruncate(int fd, off_t size) { return shim_truncate(fd, size); }
int ftruncate64(int fd, off_t size) { return shim_truncate(fd, size); }

int rename(const char* from, const char* to) {
  REAL(rename);
  const int counted = armed && under_dir(to);
  if (!before(kRename, counted)) return -1;
  int r = real_rename(from, to);
  after(counted);
  return r;
}

int renameat(int a, const char* from, int b, const char* to) {
  REAL(renameat);
  const int counted = armed && at_under_dir(b, to);
  if (!before(kRename, counted)) return -1;
  int r = real_renameat(a, from, b, to);
  after(counted);
  return r;
}

int renameat2(int a, const char* from, int b, const char* to, unsigned flags) {
  REAL(renameat2);
  const int counted = armed && at_under_dir(b, to);
  if (!before(kRename, counted)) return -1;
  int r = real_renameat2(a, from, b, to, flags);
  after(counted);
  return r;
}

int link(const char* from, const char* to) {
  REAL(link);
  const int counted = armed && under_dir(to);
  if (!before(kLink, counted)) return -1;
  int r = real_link(from, to);
  after(counted);
  return r;
}

int linkat(int a, const char* from, int b, const char* to, int flags) {
  REAL(linkat);
  const int counted = armed && at_under_dir(b, to);
  if (!before(kLink, counted)) return -1;
  int r = real_linkat(a, from, b, to, flags);
  after(counted);
  return r;
}

int unlink(const char* path) {
  REAL(unlink);
  const int counted = armed && under_dir(path);
  if (!before(kUnlink, counted)) return -1;
  int r = real_unlink(path);
  after(counted);
  return r;
}

int unlinkat(int at, const char* path, int flags) {
  REAL(unlinkat);
  const int counted = armed && at_under_dir(at, path);
  if (!before(kUnlink, counted)) return -1;
  int r = real_unlinkat(at, path, flags);
  after(counted);
  return r;
}

static int other_fd_call(int fd) {
  int is_dir = 0;
  return armed && fd_under_dir(fd, &is_dir);
}

int fchmod(int fd, mode_t mode) {
  REAL(fchmod);
  const int counted = other_fd_call(fd);
  if (!before(kOther, counted)) return -1;
  int r = real_fchmod(fd, mode);
  after(counted);
  return r;
}

int fchown(int fd, uid_t uid, gid_t gid) {
  REAL(fchown);
  const int counted = other_fd_call(fd);
  if (!before(kOther, counted)) return -1;
  int r = real_fchown(fd, uid, gid);
  after(counted);
  return r;
}

int fsetxattr(int fd, const char* name, const void* value, size_t size,
              int flags) {
  REAL(fsetxattr);
  const int counted = other_fd_call(fd);
  if (!before(kOther, counted)) return -1;
  int r = real_fsetxattr(fd, name, value, size, flags);
  after(counted);
  return r;
}
