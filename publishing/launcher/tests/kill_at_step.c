/* Preloaded into a host the tests kill in the middle of its work: every call that changes a
   folder entry or an attribute under TW_KILL_PREFIX counts as one step, and the process
   kills itself with SIGKILL just before step TW_KILL_AT would run. Nothing else changes. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <signal.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

static long g_step;

static void Step(const char* path) {
  const char* prefix = getenv("TW_KILL_PREFIX");
  const char* at = getenv("TW_KILL_AT");
  if (!prefix || !at || !path || strncmp(path, prefix, strlen(prefix)) != 0) return;
  if (++g_step == atol(at)) kill(getpid(), SIGKILL);
}

#define NEXT(name) ((__typeof__(&name))dlsym(RTLD_NEXT, #name))

int rename(const char* a, const char* b) {
  Step(a);
  return NEXT(rename)(a, b);
}
int renameat(int fa, const char* a, int fb, const char* b) {
  Step(a);
  return NEXT(renameat)(fa, a, fb, b);
}
int renameat2(int fa, const char* a, int fb, const char* b, unsigned flags) {
  Step(a);
  return NEXT(renameat2)(fa, a, fb, b, flags);
}
int unlink(const char* p) {
  Step(p);
  return NEXT(unlink)(p);
}
int unlinkat(int fd, const char* p, int flags) {
  Step(p);
  return NEXT(unlinkat)(fd, p, flags);
}
int mkdir(const char* p, mode_t m) {
  Step(p);
  return NEXT(mkdir)(p, m);
}
int rmdir(const char* p) {
  Step(p);
  return NEXT(rmdir)(p);
}
int chmod(const char* p, mode_t m) {
  Step(p);
  return NEXT(chmod)(p, m);
}
int setxattr(const char* p, const char* n, const void* v, size_t s, int f) {
  Step(p);
  return NEXT(setxattr)(p, n, v, s, f);
}
int lsetxattr(const char* p, const char* n, const void* v, size_t s, int f) {
  Step(p);
  return NEXT(lsetxattr)(p, n, v, s, f);
}
int removexattr(const char* p, const char* n) {
  Step(p);
  return NEXT(removexattr)(p, n);
}
int lremovexattr(const char* p, const char* n) {
  Step(p);
  return NEXT(lremovexattr)(p, n);
}
long syscall(long number, ...) {
  va_list ap;
  long a[6];
  va_start(ap, number);
  for (int i = 0; i < 6; ++i) a[i] = va_arg(ap, long);
  va_end(ap);
  if (number == SYS_renameat2 || number == SYS_renameat) Step((const char*)a[1]);
  if (number == SYS_rename || number == SYS_unlink || number == SYS_mkdir || number == SYS_rmdir)
    Step((const char*)a[0]);
  return NEXT(syscall)(number, a[0], a[1], a[2], a[3], a[4], a[5]);
}
