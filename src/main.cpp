#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
  if (argc >= 2 && std::strcmp(argv[1], "version") == 0) {
    std::printf("quorrin 0.1.0\n");
    return 0;
  }
  std::fprintf(stderr, "error: the desktop window is not available in this build\n");
  return 1;
}
