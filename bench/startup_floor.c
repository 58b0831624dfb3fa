// The floor of the start-up bench: what a full-screen program costs to start when it does
// nothing but set the terminal raw and write its screen (the file named, in one write), then
// wait to be told to end.
#include <fcntl.h>
#include <stdio.h>
#include <termios.h>
#include <unistd.h>

int main(int argc, char** argv) {
  static char screen[1 << 16];
  const int fd = argc > 1 ? open(argv[1], O_RDONLY) : -1;
  const ssize_t n = fd >= 0 ? read(fd, screen, sizeof screen) : -1;
  if (n <= 0) {
    perror("startup_floor");
    return 1;
  }
  close(fd);
  struct termios raw;
  if (tcgetattr(STDIN_FILENO, &raw) == 0) {
    cfmakeraw(&raw);
    tcsetattr(STDIN_FILENO, TCSANOW, &raw);
  }
  if (write(STDOUT_FILENO, screen, (size_t)n) != n) {
    return 1;
  }
  pause();
  return 0;
}
