#!/usr/bin/env python3
"""Measures the calculator in a pseudo-terminal of 80 x 25 as a user runs it, standard library only.
(Its start-up is measured by bench/startup_bench.c.)

Every figure is taken in two ways, the runs interleaved: with a sound device available (the
program as started by a user whose desktop has a sound server) and with --mute. The figures:
  CPU and wake-ups per second while the program waits in the menu, in the operand dialog and in
  the about window (its tune playing), and again in the menu and the dialog after the about
  window was closed; wake-ups are the voluntary context switches of all the program's threads,
  CPU their run time (/proc/<pid>/task/*/schedstat), both summed over the threads;
  the sound server's CPU and wake-ups over the same windows (given --server-pid);
  peak resident memory; bytes and time per echoed digit; bytes to open and close a pop-up; then
  the engine benchmark.
Each figure is the median of the runs, with the spread (min-max).
"""
import argparse
import fcntl
import json
import math
import os
import pty
import re
import select
import signal
import statistics
import struct
import subprocess
import sys
import termios
import time

COLS, ROWS = 80, 25
MENU_TEXTS = ["Menu de Opciones", "Acerca", "[ ]"]  # the selection box is the menu's last text
DIALOG_TEXT = "Inserta el primer numero: "
LEAVE_TEXT = "Deseas Salir"
REPEAT_TEXT = "Deseas Repetir"
ABOUT_TEXT = "Pulse [Enter]"
QUIET = 0.2  # seconds of no output that end a screen change

CSI = re.compile(rb"\x1b\[([0-9;?<=>]*)([ -/]*)([@-~])")


class Screen:
    """Just enough of a terminal to read the program's text back: cursor moves, erases and
    printable characters; colours, modes and shapes are skipped."""

    def __init__(self):
        self.cells = [[" "] * COLS for _ in range(ROWS)]
        self.x = self.y = 0
        self.saved = (0, 0)
        self.wrap = True
        self.last_char = " "
        self.pending = b""

    def text(self):
        return "\n".join("".join(row) for row in self.cells)

    def has(self, needle):
        return any(needle in "".join(row) for row in self.cells)

    def row_with(self, needle):
        for row in self.cells:
            line = "".join(row)
            if needle in line:
                return line
        return None

    def _put(self, ch):
        if self.x >= COLS:
            if not self.wrap:
                self.x = COLS - 1
            else:
                self.x = 0
                self.y = min(self.y + 1, ROWS - 1)
        self.cells[self.y][self.x] = ch
        self.x += 1
        self.last_char = ch

    def _erase(self, y, x0, x1):
        for x in range(max(0, x0), min(COLS, x1)):
            self.cells[y][x] = " "

    def _csi(self, params, final):
        private = params.startswith(b"?")
        nums = [int(p) if p.isdigit() else 0 for p in params.lstrip(b"?<=>").split(b";")]
        n = nums[0] or 1
        x = min(self.x, COLS - 1)
        if private:
            if final in b"hl" and 7 in nums:
                self.wrap = final == ord("h")
        elif final in b"Hf":
            self.y = min(max((nums[0] or 1) - 1, 0), ROWS - 1)
            self.x = min(max((nums[1] if len(nums) > 1 else 0) or 1, 1) - 1, COLS - 1)
        elif final == ord("A"):
            self.y = max(self.y - n, 0)
        elif final == ord("B"):
            self.y = min(self.y + n, ROWS - 1)
        elif final == ord("C"):
            self.x = min(x + n, COLS - 1)
        elif final == ord("D"):
            self.x = max(x - n, 0)
        elif final == ord("G"):
            self.x = min(n, COLS) - 1
        elif final == ord("d"):
            self.y = min(n, ROWS) - 1
        elif final == ord("b"):  # the last character again
            for _ in range(n):
                self._put(self.last_char)
        elif final == ord("X"):
            self._erase(self.y, x, x + n)
        elif final == ord("K"):
            mode = nums[0]
            self._erase(self.y, *{0: (x, COLS), 1: (0, x + 1)}.get(mode, (0, COLS)))
        elif final == ord("J"):
            mode = nums[0]
            if mode == 0:
                self._erase(self.y, x, COLS)
                for y in range(self.y + 1, ROWS):
                    self._erase(y, 0, COLS)
            elif mode == 1:
                for y in range(self.y):
                    self._erase(y, 0, COLS)
                self._erase(self.y, 0, x + 1)
            else:
                for y in range(ROWS):
                    self._erase(y, 0, COLS)

    def feed(self, data):
        data = self.pending + data
        i, end = 0, len(data)
        text_start = None
        while i < end:
            b = data[i]
            if b == 0x1B:
                if i + 1 >= end:
                    break
                nxt = data[i + 1]
                if nxt == ord("["):
                    m = CSI.match(data, i)
                    if not m:
                        if len(data) - i < 64:
                            break  # the rest of the sequence is still to come
                        i += 2
                        continue
                    self._csi(m.group(1), m.group(3)[0])
                    i = m.end()
                elif nxt in b"()*+":
                    i += 3
                elif nxt == ord("7"):
                    self.saved = (self.x, self.y)
                    i += 2
                elif nxt == ord("8"):
                    self.x, self.y = self.saved
                    i += 2
                elif nxt == ord("]"):  # an operating system command, up to BEL or ST
                    ends = [p for p in (data.find(b"\x07", i), data.find(b"\x1b\\", i)) if p >= 0]
                    stop = min(ends, default=-1)
                    if stop < 0:
                        break
                    i = stop + (1 if data[stop] == 7 else 2)
                else:
                    i += 2
            elif b == 0x0D:
                self.x = 0
                i += 1
            elif b == 0x0A:
                self.y = min(self.y + 1, ROWS - 1)
                i += 1
            elif b == 0x08:
                self.x = max(min(self.x, COLS - 1) - 1, 0)
                i += 1
            elif b < 0x20 or b == 0x7F:
                i += 1
            else:
                # One UTF-8 character.
                length = 1 if b < 0x80 else 2 if b < 0xE0 else 3 if b < 0xF0 else 4
                if i + length > end:
                    break
                self._put(data[i:i + length].decode("utf-8", "replace"))
                i += length
        self.pending = data[i:]


class Threads:
    """CPU time and voluntary context switches of all the threads of a process, summed over a
    window. A thread started within the window counts from zero; one that ends within it keeps
    what it had at the last sample (the windows are sampled every quarter second)."""

    def __init__(self, pid):
        self.pid = pid
        self.last = {}
        self.cpu_ns = self.wakes = 0
        self.t0 = 0.0

    def read(self):
        now = {}
        try:
            tids = os.listdir(f"/proc/{self.pid}/task")
        except OSError:
            return now
        for tid in tids:
            try:
                with open(f"/proc/{self.pid}/task/{tid}/schedstat") as f:
                    cpu = int(f.read().split()[0])
                with open(f"/proc/{self.pid}/task/{tid}/status") as f:
                    wakes = next(int(line.split()[1]) for line in f
                                 if line.startswith("voluntary_ctxt_switches:"))
            except (OSError, StopIteration, ValueError, IndexError):
                continue
            now[tid] = (cpu, wakes)
        return now

    def start(self):
        self.last = self.read()
        self.cpu_ns = self.wakes = 0
        self.t0 = time.monotonic()

    def sample(self):
        now = self.read()
        for tid, (cpu, wakes) in now.items():
            cpu0, wakes0 = self.last.get(tid, (0, 0))
            self.cpu_ns += cpu - cpu0
            self.wakes += wakes - wakes0
        self.last.update(now)
        for tid in list(self.last):
            if tid not in now:
                del self.last[tid]

    def finish(self):
        """Returns (percent of a core, wake-ups per second) over the window."""
        self.sample()
        elapsed = time.monotonic() - self.t0
        return self.cpu_ns / 1e9 / elapsed * 100, self.wakes / elapsed


class Session:
    def __init__(self, binary, args, env):
        self.start = time.monotonic()
        pid, fd = pty.fork()
        if pid == 0:
            try:
                os.execve(binary, [binary, *args], env)
            finally:
                os._exit(127)
        fcntl.ioctl(fd, termios.TIOCSWINSZ, struct.pack("HHHH", ROWS, COLS, 0, 0))
        self.pid, self.fd = pid, fd
        self.screen = Screen()
        self.unparsed = bytearray()
        self.closed = False

    def _read_chunk(self, timeout):
        """One read, unparsed: (bytes, the time they came), or None when `timeout` passes."""
        r, _, _ = select.select([self.fd], [], [], timeout)
        if not r:
            return None
        try:
            chunk = os.read(self.fd, 65536)
        except OSError:
            chunk = b""
        when = time.monotonic()
        if not chunk:
            self.screen.feed(self.unparsed)
            raise EOFError("the program ended; its screen:\n" + self.screen.text())
        self.unparsed += chunk
        return chunk, when

    def read_for(self, seconds):
        """Reads until `seconds` pass with no output; returns (bytes, time of the last byte).
        The screen is brought up to date only then, so that reading keeps pace with the
        program and the times are those of the reads."""
        got = bytearray()
        last = None
        while True:
            got_chunk = self._read_chunk(seconds)
            if got_chunk is None:
                self.screen.feed(bytes(self.unparsed))
                self.unparsed = bytearray()
                return bytes(got), last
            chunk, last = got_chunk
            got += chunk

    def read_until(self, present=(), absent=(), timeout=10.0):
        """Reads until the screen shows every text of `present` and none of `absent` and the
        output goes quiet; returns (bytes, time of the last byte)."""
        got = bytearray()
        last = None
        deadline = time.monotonic() + timeout
        while True:
            chunk, chunk_last = self.read_for(QUIET)
            got += chunk
            last = chunk_last or last
            if (all(self.screen.has(t) for t in present)
                    and not any(self.screen.has(t) for t in absent)):
                return bytes(got), last
            if time.monotonic() > deadline:
                raise TimeoutError(f"waiting for {list(present)} without {list(absent)}; "
                                   f"the screen:\n{self.screen.text()}")

    def wait(self, seconds, samplers=()):
        """Lets the program wait for `seconds`, draining its output and sampling `samplers`."""
        end = time.monotonic() + seconds
        while True:
            left = end - time.monotonic()
            if left <= 0:
                return
            self._read_chunk(min(left, 0.25))
            self.screen.feed(bytes(self.unparsed))
            self.unparsed = bytearray()
            for s in samplers:
                s.sample()

    def write(self, data):
        os.write(self.fd, data)

    def peak_rss_kb(self):
        with open(f"/proc/{self.pid}/status") as f:
            for line in f:
                if line.startswith("VmHWM:"):
                    return int(line.split()[1])
        return 0

    def close(self):
        if self.closed:
            return
        self.closed = True
        try:
            os.kill(self.pid, signal.SIGTERM)
            deadline = time.monotonic() + 3
            while time.monotonic() < deadline:
                done, _ = os.waitpid(self.pid, os.WNOHANG)
                if done:
                    break
                try:
                    self._read_chunk(0.05)
                except EOFError:
                    pass
            else:
                os.kill(self.pid, signal.SIGKILL)
                os.waitpid(self.pid, 0)
        except (ProcessLookupError, ChildProcessError):
            pass
        os.close(self.fd)


class Modes:
    """The two ways the program is started: with the sound server of the environment, and with
    --mute."""

    def __init__(self):
        # A user's terminal: xterm's colours and a UTF-8 locale, whatever the bench runs under.
        base = dict(os.environ, TERM="xterm-256color", LC_ALL="C.UTF-8")
        # A day the program runs on: it refuses seven days of the year.
        day = "--date=2024-03-15"
        self.table = {"server": ([day], base), "mute": ([day, "--mute"], base)}

    def start(self, binary, mode):
        args, env = self.table[mode]
        return Session(binary, args, env)


STATES = ["menu", "dialog", "about", "menu_after", "dialog_after"]


def journey(binary, modes, mode, server, settle, window, figures):
    """One session through the menu, the dialog, the about window and back, measuring each
    wait; appends to figures[mode]."""
    out = figures[mode]
    s = modes.start(binary, mode)
    try:
        prog = Threads(s.pid)

        def measure(state, settle_s):
            s.wait(settle_s)
            samplers = [prog] + ([server] if server else [])
            for t in samplers:
                t.start()
            s.wait(window, samplers)
            out["cpu"][state].append(prog.finish())
            if server:
                out["server"][state].append(server.finish())

        s.read_until(MENU_TEXTS)
        measure("menu", settle)

        # The sum screen: its flash and tone are deliberate delays, then the dialog.
        s.write(b"1")
        s.read_until([DIALOG_TEXT])
        measure("dialog", settle)

        typed = ""
        for digit in "1234567":
            t0 = time.monotonic()
            s.write(digit.encode())
            got, last = s.read_for(0.1)
            typed += digit
            row = s.screen.row_with(DIALOG_TEXT) or ""
            if DIALOG_TEXT + typed not in row:
                raise RuntimeError(f"the typed {typed!r} is not on the screen:\n{s.screen.text()}")
            out["echo_bytes"].append(len(got))
            out["echo_ms"].append(((last or t0) - t0) * 1000)

        s.write(b"\x1b")  # Esc erases the typed digits
        s.read_for(0.1)
        s.write(b"\r")  # an empty line opens the exit pop-up
        got, _ = s.read_until([LEAVE_TEXT])
        out["popup_open"].append(len(got))
        s.write(b"n")
        got, _ = s.read_until([DIALOG_TEXT], [LEAVE_TEXT])
        out["popup_close"].append(len(got))
        s.write(b"\r")
        s.read_until([LEAVE_TEXT])
        s.write(b"s")
        s.read_until([REPEAT_TEXT])
        s.write(b"n")
        s.read_until(["Menu de Opciones"], [REPEAT_TEXT, DIALOG_TEXT])

        s.write(b"\x1bOS")  # F4: the about window, with its tune
        s.read_until([ABOUT_TEXT])
        measure("about", 0.5)
        s.write(b"\r")
        s.read_until(MENU_TEXTS, [ABOUT_TEXT])
        measure("menu_after", settle)

        s.write(b"1")
        s.read_until([DIALOG_TEXT])
        measure("dialog_after", settle)
        out["rss"].append(s.peak_rss_kb() / 1024)
    finally:
        s.close()


def typed_flood(binary, modes, megabytes=40):
    """Peak resident memory (MB) after `megabytes` of keys typed at the menu (keys it ignores),
    muted: what is typed costs the program nothing it keeps."""
    s = modes.start(binary, "mute")
    try:
        s.read_until(MENU_TEXTS)
        chunk = b"x" * 65536
        left = megabytes << 20
        while left > 0:
            readable, writable, _ = select.select([s.fd], [s.fd], [], 1.0)
            if readable:
                s._read_chunk(0)
            if writable:
                left -= os.write(s.fd, chunk[:min(len(chunk), left)])
        s.read_for(QUIET)
        return s.peak_rss_kb() / 1024
    finally:
        s.close()


def number(v, most):
    """Three significant digits, at most `most` decimals."""
    if v == 0:
        return "0"
    decimals = max(0, 2 - math.floor(math.log10(abs(v))))
    return f"{v:.{min(decimals, most)}f}"


def spread(values, unit, most=2):
    """The median, with the spread (min-max) when the runs differ."""
    if not values:
        return "-"
    med, lo, hi = statistics.median(values), min(values), max(values)
    text = f"{number(med, most)} {unit}"
    if number(lo, most) != number(hi, most):
        text += f" ({number(lo, most)}-{number(hi, most)})"
    return text


def cpu_wakes(pairs):
    if not pairs:
        return "-"
    return (spread([p[0] for p in pairs], "%", 3) + ", "
            + spread([p[1] for p in pairs], "/s", 1))


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("binary")
    parser.add_argument("bench", help="the engine benchmark (skipped when missing)")
    parser.add_argument("--server-pid", default="none",
                        help="the sound server's process, to measure it; or none")
    parser.add_argument("--idle-runs", type=int, default=3,
                        help="sessions through the waiting states, for each of the two modes")
    parser.add_argument("--settle", type=float, default=4.0,
                        help="seconds of quiet before a wait is measured (the device may close "
                             "after 2 s of silence)")
    parser.add_argument("--window", type=float, default=5.0, help="seconds each wait is measured")
    args = parser.parse_args()

    server = None
    if args.server_pid != "none":
        server = Threads(int(args.server_pid))
        if not server.read():
            sys.exit(f"no sound server process {args.server_pid}")

    modes = Modes()
    figures = {m: {"cpu": {k: [] for k in STATES}, "server": {k: [] for k in STATES},
                   "echo_bytes": [], "echo_ms": [], "popup_open": [], "popup_close": [],
                   "rss": []} for m in ("server", "mute")}
    for i in range(args.idle_runs):
        for mode in (("server", "mute") if i % 2 == 0 else ("mute", "server")):
            print(f"waiting states: run {i + 1} of {args.idle_runs}, {mode}...", file=sys.stderr)
            journey(args.binary, modes, mode, server, args.settle, args.window, figures)

    dev, mute = figures["server"], figures["mute"]
    if server:
        # The tune must have reached the server: else the runs "with the sound server" had none.
        tune = statistics.median(p[1] for p in dev["server"]["about"])
        quiet = statistics.median(p[1] for p in mute["server"]["about"])
        if tune <= quiet + 1:
            print("warning: the sound server was not woken by the tune; did the program find it?",
                  file=sys.stderr)
    col = "sound server" if server else "device available"
    rows = []

    def both(name, key_fn, target):
        rows.append((name, key_fn(dev), key_fn(mute), target))

    labels = {"menu": "menu", "dialog": "dialog", "about": "about window (tune)",
              "menu_after": "menu after the about window",
              "dialog_after": "dialog after the about window"}
    for state in STATES:
        target = "< 1 %" if state == "about" else "< 0.05 %, 0/s"
        both(f"{labels[state]}: CPU, wake-ups", lambda f, k=state: cpu_wakes(f["cpu"][k]),
             target)
    if server:
        for state in STATES:
            target = "" if state == "about" else "as with --mute"
            both(f"sound server, program in {labels[state]}",
                 lambda f, k=state: cpu_wakes(f["server"][k]), target)
    both("peak resident memory", lambda f: spread(f["rss"], "MB"), "< 4 MB muted")
    print("40 MB typed at the menu...", file=sys.stderr)
    flood = typed_flood(args.binary, modes)
    rows.append(("peak resident memory after 40 MB typed at the menu", "",
                 f"{number(flood, 2)} MB", "< 16 MB"))
    both("bytes per echoed digit", lambda f: spread(f["echo_bytes"], "B", 0), "<= 4 B")
    both("time to echo a digit", lambda f: spread(f["echo_ms"], "ms"), "")
    both("bytes to open a pop-up", lambda f: spread(f["popup_open"], "B", 0), "")
    both("bytes to close it", lambda f: spread(f["popup_close"], "B", 0), "")

    if os.path.exists(args.bench):
        out = subprocess.run([args.bench, "--benchmark_format=json", "--benchmark_repetitions=5",
                              "--benchmark_report_aggregates_only=true"],
                             capture_output=True, text=True, check=True).stdout
        for b in json.loads(out)["benchmarks"]:
            if b.get("aggregate_name") == "median":
                rows.append((f"engine: {b['run_name']}",
                             f"{b['real_time']:.1f} {b['time_unit']}", "", ""))

    header = ("measure (median, min-max)", col, "--mute", "target")
    widths = [max(len(r[i]) for r in rows + [header]) for i in range(4)]
    line = lambda r: "| " + " | ".join(c.ljust(w) for c, w in zip(r, widths)) + " |"
    print(line(header))
    print("|" + "|".join("-" * (w + 2) for w in widths) + "|")
    for r in rows:
        print(line(r))


if __name__ == "__main__":
    main()
