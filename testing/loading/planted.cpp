// A library planted where a user stands: once loaded, its constructor leaves a line in
// "planted-ran" in the current folder naming the program that loaded it.
#include <fcntl.h>
#include <unistd.h>

#include <cstring>

namespace {

__attribute__((constructor)) void LeaveMark() {
  char name[64] = {};
  int comm = open("/proc/self/comm", O_RDONLY);
  ssize_t n = comm >= 0 ? read(comm, name, sizeof name - 1) : -1;
  if (comm >= 0) close(comm);
  if (n <= 0) std::strcpy(name, "?\n");
  int mark = open("planted-ran", O_WRONLY | O_CREAT | O_APPEND, 0644);
  if (mark < 0) return;
  ssize_t written = write(mark, name, std::strlen(name));
  (void)written;
  close(mark);
}

}  // namespace
