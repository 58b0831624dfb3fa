#!/usr/bin/env python3
"""Measures build/calculadora in a pseudo-terminal of 80 x 25, standard library only.

Start-up, key echo, CPU while idle, peak memory and bytes sent to the terminal; then the
engine benchmark. Each figure is the median of several runs, with the spread (min-max).
"""
import argparse
import fcntl
import json
import os
import pty
import select
import signal
import statistics
import struct
import subprocess
import sys
import termios
import time

CLK_TCK = os.sysconf("SC_CLK_TCK")
MENU_LAST_TEXT = b"[ ]"  # the selection box is the menu's last text
MENU_TEXTS = [b"Menu de Opciones", b"Acerca", MENU_LAST_TEXT]


class Session:
    def __init__(self, binary, args=()):
        pid, fd = pty.fork()
        if pid == 0:
            os.environ["TERM"] = "xterm-256color"
            os.execv(binary, [binary, "--mute", *args])
        fcntl.ioctl(fd, termios.TIOCSWINSZ, struct.pack("HHHH", 25, 80, 0, 0))
        self.pid, self.fd = pid, fd
        self.start = time.monotonic()
        self.output = bytearray()

    def read_for(self, seconds):
        """Reads until `seconds` pass with no output; returns (bytes, time of the last byte)."""
        got = bytearray()
        last = None
        while True:
            r, _, _ = select.select([self.fd], [], [], seconds)
            if not r:
                return bytes(got), last
            try:
                chunk = os.read(self.fd, 65536)
            except OSError:
                return bytes(got), last
            if not chunk:
                return bytes(got), last
            last = time.monotonic()
            got += chunk
            self.output += chunk

    def read_until(self, needles, timeout=10.0):
        got = bytearray()
        deadline = time.monotonic() + timeout
        while not all(n in got for n in needles):
            left = deadline - time.monotonic()
            if left <= 0:
                raise TimeoutError(f"waiting for {needles!r}; got {bytes(got[-200:])!r}")
            r, _, _ = select.select([self.fd], [], [], left)
            if r:
                chunk = os.read(self.fd, 65536)
                got += chunk
                self.output += chunk
        return bytes(got), time.monotonic()

    def write(self, data):
        os.write(self.fd, data)

    def cpu_seconds(self):
        with open(f"/proc/{self.pid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / CLK_TCK

    def peak_rss_kb(self):
        with open(f"/proc/{self.pid}/status") as f:
            for line in f:
                if line.startswith("VmHWM:"):
                    return int(line.split()[1])
        return 0

    def close(self):
        try:
            os.kill(self.pid, signal.SIGTERM)
            deadline = time.monotonic() + 3
            while time.monotonic() < deadline:
                done, _ = os.waitpid(self.pid, os.WNOHANG)
                if done:
                    break
                self.read_for(0.05)
        except (ProcessLookupError, ChildProcessError):
            pass
        os.close(self.fd)


def median_spread(values, fmt):
    med = statistics.median(values)
    return f"{fmt(med)} ({fmt(min(values))}-{fmt(max(values))})"


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("binary")
    parser.add_argument("bench")
    parser.add_argument("--server-pid", default="none",
                        help="the sound server's process, or none")
    parser.add_argument("--no-server-dir", help="an empty runtime directory: no sound server")
    args = parser.parse_args()
    binary, bench = args.binary, args.bench
    runs = 7
    startup, menu_bytes, echo, rss = [], [], [], []
    popup_open, popup_close = [], []
    for _ in range(runs):
        s = Session(binary)
        got, t = s.read_until(MENU_TEXTS)
        # The last byte of the first complete menu: the screen goes quiet after the box.
        rest, last = s.read_for(0.2)
        startup.append(((last or t) - s.start) * 1000)
        menu_bytes.append(len(got) + len(rest))
        # Into the sum screen: its flash and tone are deliberate delays, then the dialog.
        s.write(b"1")
        s.read_until([b"Inserta el primer numero"])
        s.read_for(0.2)
        samples = []
        for digit in b"1234567":
            t0 = time.monotonic()
            s.write(bytes([digit]))
            s.read_until([bytes([digit])])
            samples.append((time.monotonic() - t0) * 1000)
        echo.append(statistics.median(samples))
        # An empty line opens the exit pop-up; N closes it.
        s.write(b"\x1b")  # Esc erases the typed digits
        s.read_for(0.1)
        s.write(b"\r")
        got, _ = s.read_until([b"Deseas Salir"])
        rest, _ = s.read_for(0.2)
        popup_open.append(len(got) + len(rest))
        s.write(b"n")
        got, _ = s.read_for(0.3)
        popup_close.append(len(got))
        rss.append(s.peak_rss_kb())
        s.close()

    idle_menu, idle_tune = [], []
    for _ in range(3):
        s = Session(binary)
        s.read_until(MENU_TEXTS)
        s.read_for(0.2)
        c0, t0 = s.cpu_seconds(), time.monotonic()
        s.read_for(5.0)
        idle_menu.append((s.cpu_seconds() - c0) / (time.monotonic() - t0) * 100)
        s.write(b"\x1bOS")  # F4: the about window, with the tune
        s.read_until([b"Pulse [Enter]"])
        c0, t0 = s.cpu_seconds(), time.monotonic()
        s.read_for(5.0)
        idle_tune.append((s.cpu_seconds() - c0) / (time.monotonic() - t0) * 100)
        s.close()

    ms = lambda v: f"{v:.2f} ms"
    pct = lambda v: f"{v:.2f} %"
    rows = [
        ("start-up to the complete menu", median_spread(startup, ms), "< 20 ms"),
        ("key echo in the operand dialog", median_spread(echo, ms), "< 1 ms"),
        ("CPU while the menu waits (5 s)", median_spread(idle_menu, pct), "< 1 %"),
        ("CPU while the about window plays", median_spread(idle_tune, pct), "< 2 %"),
        ("peak resident memory", median_spread([r / 1024 for r in rss], lambda v: f"{v:.1f} MB"),
         "< 10 MB"),
        ("bytes to draw the menu", median_spread(menu_bytes, lambda v: f"{v:.0f} B"), ""),
        ("bytes to open a pop-up", median_spread(popup_open, lambda v: f"{v:.0f} B"), ""),
        ("bytes to close it", median_spread(popup_close, lambda v: f"{v:.0f} B"), ""),
    ]
    if os.path.exists(bench):
        out = subprocess.run([bench, "--benchmark_format=json", "--benchmark_repetitions=5",
                              "--benchmark_report_aggregates_only=true"],
                             capture_output=True, text=True, check=True).stdout
        for b in json.loads(out)["benchmarks"]:
            if b.get("aggregate_name") == "median":
                rows.append((f"engine: {b['run_name']}", f"{b['real_time']:.1f} {b['time_unit']}",
                             "microseconds"))
    width = max(len(r[0]) for r in rows)
    print(f"| {'measure'.ljust(width)} | median (min-max) | target |")
    print(f"|{'-' * (width + 2)}|---|---|")
    for name, value, target in rows:
        print(f"| {name.ljust(width)} | {value} | {target} |")


if __name__ == "__main__":
    main()
