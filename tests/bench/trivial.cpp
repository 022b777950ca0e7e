// The smallest C++ program that prints a line, against which --version is
// measured.
#include <cstdio>

int main() {
  std::puts("trivial 1.0");
  return 0;
}
