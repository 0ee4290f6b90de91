// A child program for the tests that start programs: writes each of its arguments after
// the first, each followed by a NUL byte, to the file its first argument names.
#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  std::FILE* f = std::fopen(argv[1], "wb");
  if (!f) return 3;
  for (int i = 2; i < argc; ++i) std::fwrite(argv[i], 1, std::strlen(argv[i]) + 1, f);
  return std::fclose(f) == 0 ? 7 : 4;
}
