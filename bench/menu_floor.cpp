// menu_floor: the floor of menu_bench's first-menu figure. A small static
// program that does the least a program showing listdel's first screen can
// do: it reads that screen's bytes (as listdel sent them, from the file
// named by its argument), puts the terminal in raw mode, writes them in one
// write, and exits on the first key.
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

int main(int argc, char** argv) {
  static char screen[1 << 16];
  ssize_t size = 0;
  if (argc > 1) {
    int fd = open(argv[1], O_RDONLY);
    if (fd >= 0) {
      size = read(fd, screen, sizeof screen);
      close(fd);
    }
  }
  termios found{};
  termios raw{};
  bool tty = tcgetattr(0, &found) == 0;
  if (tty) {
    raw = found;
    cfmakeraw(&raw);
    tcsetattr(0, TCSANOW, &raw);
  }
  if (size > 0 && write(1, screen, static_cast<size_t>(size)) < 0) return 1;
  char key;
  while (read(0, &key, 1) < 0) {
  }
  if (tty) tcsetattr(0, TCSANOW, &found);
  return 0;
}
