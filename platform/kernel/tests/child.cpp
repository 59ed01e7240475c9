// A child program for the process tests.
//   exit N          ends with exit code N
//   sleep MS        sleeps, then ends with 0
//   report FILE     writes its arguments, current folder and KCHILD_ENV to FILE
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

int main(int argc, char** argv) {
  if (argc >= 3 && !strcmp(argv[1], "exit")) return atoi(argv[2]);
  if (argc >= 3 && !strcmp(argv[1], "sleep")) {
    std::this_thread::sleep_for(std::chrono::milliseconds(atoi(argv[2])));
    return 0;
  }
  if (argc >= 3 && !strcmp(argv[1], "report")) {
    FILE* f = fopen(argv[2], "w");
    if (!f) return 2;
    for (int i = 3; i < argc; ++i) fprintf(f, "arg=%s\n", argv[i]);
    char cwd[4096];
    fprintf(f, "cwd=%s\n", getcwd(cwd, sizeof cwd) ? cwd : "?");
    const char* env = getenv("KCHILD_ENV");
    fprintf(f, "env=%s\n", env ? env : "(none)");
    fclose(f);
    return 0;
  }
  return 1;
}
