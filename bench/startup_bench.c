// Start-up of terminal programs under a pseudo-terminal of 80 x 25: the time from the fork to
// the arrival of the last byte of each one's first complete screen, for the calculator and, in
// the same interleaved runs, for the floor (a tiny program that sets the terminal raw, writes
// the calculator's very bytes in one write and waits) and for an ncurses program that draws a
// screen and waits in getch.
//
// A program's complete screen is what it writes until it goes quiet, taken once before the
// timed runs; a timed run ends at the read that brings its byte count, and counts only when the
// bytes are the same. Each round runs every subject once, in an order shuffled afresh, so that
// no subject always comes after the same one (after a heavy one a start-up measured 8 % slower).
// Prints a table of medians with the spread (min-max) and the ratios, and the shuffle's seed.
//
// Usage: startup_bench [--runs N] [--seed S] [--no-server-dir DIR] --floor FLOOR --curses CURSES
//                      PROGRAM [ARGUMENT...]
//   --seed S: the shuffle's seed, to repeat an order (by default one from the clock).
//   PROGRAM is started three ways: as given (with whatever sound server the environment has),
//   with --mute added, and, given --no-server-dir, with no sound server to be found (the
//   directory as its runtime directory; it must hold an empty pulse/ and a client.conf).
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char** environ;

enum { kColumns = 80, kRows = 25, kMaxScreen = 1 << 16, kMaxSubjects = 5, kMaxArgs = 64 };

// Quiet that ends a program's first screen when it is taken, and the longest a screen may take.
static const int kQuietMs = 500;
static const int kTimeoutMs = 10000;

typedef struct {
  const char* label;
  char* argv[kMaxArgs];
  char** envp;
  unsigned char screen[kMaxScreen];
  size_t screenSize;
  double* ms;
  int timed;
  int differed;
} Subject;

static double NowMs(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (double)t.tv_sec * 1e3 + (double)t.tv_nsec / 1e6;
}

static void Fail(const char* what) {
  fprintf(stderr, "startup_bench: %s: %s\n", what, strerror(errno));
  exit(1);
}

// The environment with the variables named in drop left out and those of add put in.
static char** Environment(const char* const* drop, char* const* add) {
  size_t n = 0;
  while (environ[n] != NULL) {
    ++n;
  }
  size_t extra = 0;
  while (add[extra] != NULL) {
    ++extra;
  }
  char** env = calloc(n + extra + 1, sizeof *env);
  if (env == NULL) {
    Fail("calloc");
  }
  size_t k = 0;
  for (size_t i = 0; i < n; ++i) {
    int dropped = 0;
    for (const char* const* d = drop; *d != NULL; ++d) {
      const size_t len = strlen(*d);
      if (strncmp(environ[i], *d, len) == 0 && environ[i][len] == '=') {
        dropped = 1;
      }
    }
    if (!dropped) {
      env[k++] = environ[i];
    }
  }
  for (size_t i = 0; i < extra; ++i) {
    env[k++] = add[i];
  }
  env[k] = NULL;
  return env;
}

typedef struct {
  pid_t pid;
  int fd;
  double startMs;
} Run;

static Run Start(const Subject* s) {
  struct winsize size = {.ws_row = kRows, .ws_col = kColumns};
  Run r;
  r.startMs = NowMs();
  r.pid = forkpty(&r.fd, NULL, NULL, &size);
  if (r.pid < 0) {
    Fail("forkpty");
  }
  if (r.pid == 0) {
    execve(s->argv[0], s->argv, s->envp);
    _exit(127);
  }
  return r;
}

// Reads into buffer until want bytes have come (want > 0) or, for want 0, until kQuietMs pass
// with nothing; returns the count, and in lastMs the time of the read that brought the last
// bytes. -1 when the program ended or the time ran out first.
static long ReadScreen(const Run* r, unsigned char* buffer, size_t want, double* lastMs) {
  size_t got = 0;
  const double deadline = r->startMs + kTimeoutMs;
  while (1) {
    const double now = NowMs();
    if (now > deadline) {
      return -1;
    }
    int waitMs = (int)(deadline - now) + 1;
    if (want == 0 && got > 0 && waitMs > kQuietMs) {
      waitMs = kQuietMs;
    }
    struct pollfd p = {.fd = r->fd, .events = POLLIN};
    const int ready = poll(&p, 1, waitMs);
    if (ready < 0 && errno == EINTR) {
      continue;
    }
    if (ready < 0) {
      Fail("poll");
    }
    if (ready == 0) {
      if (want == 0 && got > 0) {
        return (long)got;
      }
      continue;
    }
    const ssize_t n = read(r->fd, buffer + got, kMaxScreen - got);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      return -1;  // EIO: the program has ended and the terminal is closed
    }
    *lastMs = NowMs();
    got += (size_t)n;
    if ((want > 0 && got >= want) || got == kMaxScreen) {
      return (long)got;
    }
  }
}

// Asks the program to end, drains what it writes meanwhile, and waits for it; kills it when it
// has not ended within 3 s.
static void Stop(const Run* r) {
  kill(r->pid, SIGTERM);
  const double deadline = NowMs() + 3000;
  int status;
  while (waitpid(r->pid, &status, WNOHANG) == 0) {
    if (NowMs() > deadline) {
      kill(r->pid, SIGKILL);
      waitpid(r->pid, &status, 0);
      break;
    }
    struct pollfd p = {.fd = r->fd, .events = POLLIN};
    if (poll(&p, 1, 10) > 0) {
      unsigned char sink[4096];
      if (read(r->fd, sink, sizeof sink) <= 0) {
        waitpid(r->pid, &status, 0);
        break;
      }
    }
  }
  close(r->fd);
}

static void TakeScreen(Subject* s) {
  const Run r = Start(s);
  double lastMs = 0;
  const long n = ReadScreen(&r, s->screen, 0, &lastMs);
  Stop(&r);
  if (n <= 0) {
    fprintf(stderr, "startup_bench: %s: no screen within %d ms\n", s->label, kTimeoutMs);
    exit(1);
  }
  s->screenSize = (size_t)n;
}

static void TimeOnce(Subject* s) {
  static unsigned char buffer[kMaxScreen];
  const Run r = Start(s);
  double lastMs = 0;
  const long n = ReadScreen(&r, buffer, s->screenSize, &lastMs);
  Stop(&r);
  if (n != (long)s->screenSize || memcmp(buffer, s->screen, s->screenSize) != 0) {
    ++s->differed;
    return;
  }
  s->ms[s->timed++] = lastMs - r.startMs;
}

// splitmix64: a small generator of the bench's own, the same order from the same seed anywhere.
static uint64_t NextRandom(uint64_t* state) {
  uint64_t z = (*state += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

// Fisher-Yates.
static void Shuffle(int* order, int count, uint64_t* state) {
  for (int k = count - 1; k > 0; --k) {
    const int j = (int)(NextRandom(state) % (uint64_t)(k + 1));
    const int t = order[k];
    order[k] = order[j];
    order[j] = t;
  }
}

static int Ascending(const void* a, const void* b) {
  const double x = *(const double*)a, y = *(const double*)b;
  return (x > y) - (x < y);
}

static double Median(const Subject* s) {
  const int n = s->timed;
  return n % 2 == 1 ? s->ms[n / 2] : (s->ms[n / 2 - 1] + s->ms[n / 2]) / 2;
}

static void Usage(void) {
  fputs(
      "usage: startup_bench [--runs N] [--seed S] [--no-server-dir DIR] --floor FLOOR "
      "--curses CURSES PROGRAM [ARGUMENT...]\n",
      stderr);
  exit(2);
}

static void SetArgs(Subject* s, char* program, char** args, int argCount, const char* extra) {
  int k = 0;
  s->argv[k++] = program;
  for (int i = 0; i < argCount && k < kMaxArgs - 2; ++i) {
    s->argv[k++] = args[i];
  }
  if (extra != NULL) {
    s->argv[k++] = (char*)extra;
  }
  s->argv[k] = NULL;
}

int main(int argc, char** argv) {
  int runs = 100;
  unsigned long long seed = (unsigned long long)time(NULL) ^ ((unsigned long long)getpid() << 32);
  const char* noServerDir = NULL;
  char* floorProgram = NULL;
  char* cursesProgram = NULL;
  int i = 1;
  for (; i < argc && strncmp(argv[i], "--", 2) == 0; ++i) {
    if (strcmp(argv[i], "--runs") == 0 && i + 1 < argc) {
      runs = atoi(argv[++i]);
    } else if (strcmp(argv[i], "--seed") == 0 && i + 1 < argc) {
      seed = strtoull(argv[++i], NULL, 10);
    } else if (strcmp(argv[i], "--no-server-dir") == 0 && i + 1 < argc) {
      noServerDir = argv[++i];
    } else if (strcmp(argv[i], "--floor") == 0 && i + 1 < argc) {
      floorProgram = argv[++i];
    } else if (strcmp(argv[i], "--curses") == 0 && i + 1 < argc) {
      cursesProgram = argv[++i];
    } else {
      Usage();
    }
  }
  if (i >= argc || runs < 1 || floorProgram == NULL || cursesProgram == NULL) {
    Usage();
  }
  char* program = argv[i];
  char** programArgs = argv + i + 1;
  const int programArgCount = argc - i - 1;

  // A user's terminal: xterm's colours and a UTF-8 locale, whatever the bench runs under.
  static const char* const kTerminal[] = {"TERM", "LC_ALL", NULL};
  static char* kTerminalValues[] = {"TERM=xterm-256color", "LC_ALL=C.UTF-8", NULL};
  char** userEnv = Environment(kTerminal, kTerminalValues);

  static Subject subjects[kMaxSubjects];
  int count = 0;
  Subject* server = &subjects[count++];
  server->label = "the program";
  SetArgs(server, program, programArgs, programArgCount, NULL);
  server->envp = userEnv;
  Subject* mute = &subjects[count++];
  mute->label = "the program, --mute";
  SetArgs(mute, program, programArgs, programArgCount, "--mute");
  mute->envp = userEnv;
  if (noServerDir != NULL) {
    static const char* const kSound[] = {
        "TERM",         "LC_ALL", "XDG_RUNTIME_DIR", "PULSE_RUNTIME_PATH", "PULSE_CLIENTCONFIG",
        "PULSE_SERVER", NULL};
    static char values[3][4096];
    snprintf(values[0], sizeof values[0], "XDG_RUNTIME_DIR=%s", noServerDir);
    snprintf(values[1], sizeof values[1], "PULSE_RUNTIME_PATH=%s/pulse", noServerDir);
    snprintf(values[2], sizeof values[2], "PULSE_CLIENTCONFIG=%s/client.conf", noServerDir);
    char* add[] = {"TERM=xterm-256color", "LC_ALL=C.UTF-8", values[0], values[1], values[2], NULL};
    Subject* none = &subjects[count++];
    none->label = "the program, no sound server at all";
    SetArgs(none, program, programArgs, programArgCount, NULL);
    none->envp = Environment(kSound, add);
  }

  fprintf(stderr, "start-up: taking each program's screen...\n");
  for (int k = 0; k < count; ++k) {
    TakeScreen(&subjects[k]);
  }
  // The floor reads the program's screen from a file: one read of a few kilobytes, its share of
  // what any program does to start.
  char screenFile[] = "/tmp/calc-startup-screen.XXXXXX";
  const int screenFd = mkstemp(screenFile);
  if (screenFd < 0) {
    Fail("mkstemp");
  }
  if (write(screenFd, mute->screen, mute->screenSize) != (ssize_t)mute->screenSize) {
    Fail("write");
  }
  close(screenFd);
  Subject* floor = &subjects[count++];
  floor->label = "the floor: the same bytes from a tiny program";
  floor->argv[0] = floorProgram;
  floor->argv[1] = screenFile;
  floor->argv[2] = NULL;
  floor->envp = userEnv;
  Subject* curses = &subjects[count++];
  curses->label = "an ncurses program waiting in getch";
  curses->argv[0] = cursesProgram;
  curses->argv[1] = NULL;
  curses->envp = userEnv;
  TakeScreen(floor);
  TakeScreen(curses);
  if (floor->screenSize != mute->screenSize ||
      memcmp(floor->screen, mute->screen, mute->screenSize) != 0) {
    fprintf(stderr, "startup_bench: the floor wrote %zu bytes, not the program's %zu\n",
            floor->screenSize, mute->screenSize);
  }

  for (int k = 0; k < count; ++k) {
    subjects[k].ms = calloc((size_t)runs, sizeof(double));
    if (subjects[k].ms == NULL) {
      Fail("calloc");
    }
  }
  fprintf(stderr, "start-up: %d runs of each, interleaved in a shuffled order (seed %llu)...\n",
          runs, seed);
  uint64_t state = seed;
  int order[kMaxSubjects];
  for (int k = 0; k < count; ++k) {
    order[k] = k;
  }
  for (int round = 0; round < runs; ++round) {
    Shuffle(order, count, &state);
    for (int k = 0; k < count; ++k) {
      TimeOnce(&subjects[order[k]]);
    }
  }
  unlink(screenFile);

  printf(
      "| start-up to the complete screen, %d runs interleaved, shuffled (seed %llu) | bytes | "
      "median | min-max | x floor |\n",
      runs, seed);
  printf("|---|---|---|---|---|\n");
  for (int k = 0; k < count; ++k) {
    if (subjects[k].timed == 0) {
      fprintf(stderr, "startup_bench: %s wrote other bytes in every run\n", subjects[k].label);
      return 1;
    }
    qsort(subjects[k].ms, (size_t)subjects[k].timed, sizeof(double), Ascending);
  }
  for (int k = 0; k < count; ++k) {
    const Subject* s = &subjects[k];
    printf("| %s | %zu | %.2f ms | %.2f-%.2f ms | %.2f |", s->label, s->screenSize, Median(s),
           s->ms[0], s->ms[s->timed - 1], Median(s) / Median(floor));
    if (s->differed > 0) {
      printf(" (%d of %d runs wrote other bytes and are left out)", s->differed, runs);
    }
    printf("\n");
  }
  printf(
      "\nThe program against ncurses: %.2f times its start-up; the program's own cost above "
      "the floor: %.2f ms (ncurses: %.2f ms).\n",
      Median(server) / Median(curses), Median(server) - Median(floor),
      Median(curses) - Median(floor));
  return 0;
}
