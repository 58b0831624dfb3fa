#!/usr/bin/env python3
"""A random soak of the real program, standard library only.

The program runs again and again on a pseudo-terminal of this script's own, which behaves as
the worst of terminals and users: random keys and line noise, mouse reports, bracketed pastes
(huge, unterminated, with answers inside), 8-bit controls and stray answers, resizes from
tiny to huge, stops and continues (also while the terminal holds its output), output that is
not read or held for a while, a recording of the speaker, and, given a sound server, the server
killed and started again. Each run ends by Esc or by a signal that ends it, and is checked:
  the exit status is the program's or 128 + the signal sent (or 130 where the window was
  small enough for the size message, which a Ctrl-C or a q ends, or after three Ctrl-C within
  two seconds), within a few seconds of the end asked for, never a crash, and nothing from a
  sanitizer in the output;
  the terminal has its modes back, the leave sequence came last (where output was taken at
  the end), no input was left in it, and the process was never left stopped;
  the recording is a WAV whose sizes match the file.
A failing run's actions and the tail of its output are kept in the log folder. Prints the
figures at the end; exits 1 when a run failed.

  fuzz/soak.py --binary build/calculadora --minutes 20 --seed 1 --log fuzz/out/soak
"""
import argparse
import collections
import fcntl
import os
import random
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import termios
import time

LEAVE = b"\x1b[?1049l"
ENTER = b"\x1b[?1049h"
MENU = b"Menu de Opciones"
ENDING_SIGNALS = [signal.SIGTERM, signal.SIGHUP, signal.SIGINT, signal.SIGUSR1, signal.SIGALRM]
KEYS = (
    [bytes([c]) for c in b"0123456789+-$aAbfFsSnN \r\x7f\x08\t"]
    + [b"\x1bOP", b"\x1bOQ", b"\x1bOR", b"\x1bOS", b"\x1b[A", b"\x1b[B", b"\x1b[C", b"\x1b[D"]
    + [b"\x1b[2~", b"\x1b[3~", b"\x1b[5~", b"\x1b[6~", b"\x1b[H", b"\x1b[F", b"\x1b[15~"]
    + [b"\x01", b"\x04", b"\x06", b"\x13", b"\x03", b"\x1a", b"\x1bx", b"\x1b1"]
)
ANSWERS = [
    b"\x1b]12;rgb:1234/5678/9abc\x07", b"\x9d12;rgb:1/2/3\x9c", b"\xc2\x9d12;rgb:1/2/3\xc2\x9c",
    b"\x1b[?64;1;2c", b"\x9b?1;2c", b"\xc2\x9b?1;2c", b"\x1b[12;40R", b"\x1bP>|xterm(390)\x1b\\",
    b"\x90>|x\x9c", b"\x1b_Gi=1;OK\x1b\\", b"\x1b]11;rgb:0000/0000/0000\x1b\\",
]


class Server:
    """A private PulseAudio with a null sink, as bench.sh starts one; killed and started again
    on demand."""

    def __init__(self, work):
        self.work = work
        self.proc = None
        self.env = {}
        runtime = os.path.join(work, "runtime")
        os.makedirs(os.path.join(runtime, "pulse"), exist_ok=True)
        os.makedirs(os.path.join(work, "home"), exist_ok=True)
        client = os.path.join(work, "client.conf")
        with open(client, "w") as f:
            f.write("autospawn = no\ncookie-file = %s/home/.config/pulse/cookie\n" % work)
        self.env = {
            "XDG_RUNTIME_DIR": runtime,
            "PULSE_RUNTIME_PATH": os.path.join(runtime, "pulse"),
            "PULSE_CLIENTCONFIG": client,
        }
        self.socket = os.path.join(runtime, "pulse", "native")

    def start(self):
        env = dict(os.environ, HOME=os.path.join(self.work, "home"), **self.env)
        env.pop("PULSE_SERVER", None)
        self.proc = subprocess.Popen(
            ["pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no",
             "-L", "module-null-sink", "-L", "module-native-protocol-unix auth-anonymous=1",
             "--log-target=file:" + os.path.join(self.work, "pulseaudio.log")],
            env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL)
        end = time.monotonic() + 5
        while not os.path.exists(self.socket) and time.monotonic() < end:
            time.sleep(0.05)

    def kill(self):
        if self.proc is not None:
            self.proc.kill()
            self.proc.wait()
            self.proc = None
        try:
            os.unlink(self.socket)
        except FileNotFoundError:
            pass


def wav_problem(path):
    """None when the file is a WAV whose RIFF and data sizes match its length."""
    try:
        with open(path, "rb") as f:
            data = f.read()
    except FileNotFoundError:
        return "no recording"
    if len(data) < 44 or data[:4] != b"RIFF" or data[8:12] != b"WAVE":
        return "not a WAV (%d bytes)" % len(data)
    riff = struct.unpack("<I", data[4:8])[0]
    if riff != len(data) - 8:
        return "RIFF size %d for a file of %d bytes" % (riff, len(data))
    at = 12
    while at + 8 <= len(data):
        tag, size = data[at:at + 4], struct.unpack("<I", data[at + 4:at + 8])[0]
        if tag == b"data":
            return None if size == len(data) - at - 8 else "data size %d, %d there" % (
                size, len(data) - at - 8)
        at += 8 + size
    return "no data chunk"


class Run:
    """One run of the program on a pseudo-terminal of the script's own."""

    def __init__(self, binary, args, env, columns, rows):
        self.master, self.slave = os.openpty()
        self.size_message_possible = False
        self.ctrl_c_at = []
        self.ended_by_keys = False  # three Ctrl-C typed within two seconds
        self.resize(columns, rows)
        name = os.ttyname(self.slave)
        self.pid = os.fork()
        if self.pid == 0:
            try:
                # As a shell starts a program: whatever this script was started with (nohup
                # ignores SIGHUP), every signal has its default action.
                for sig in range(1, signal.NSIG):
                    try:
                        signal.signal(sig, signal.SIG_DFL)
                    except (OSError, ValueError):
                        pass
                signal.pthread_sigmask(signal.SIG_SETMASK, [])
                os.setsid()
                tty = os.open(name, os.O_RDWR)
                for fd in (0, 1, 2):
                    os.dup2(tty, fd)
                os.closerange(3, 1024)
                os.execve(binary, [binary] + args, env)
            finally:
                os._exit(127)
        fcntl.fcntl(self.master, fcntl.F_SETFL,
                    fcntl.fcntl(self.master, fcntl.F_GETFL) | os.O_NONBLOCK)
        self.output = bytearray()
        self.bytes_out = 0
        self.reading = True
        self.held = False
        self.status = None
        self.ended_at = None

    def signal(self, sig):
        """Sends sig while the program runs (once reaped, its pid may be another's)."""
        if self.status is None:
            os.kill(self.pid, sig)

    def resize(self, columns, rows):
        # Smaller than the PC's screen, the window may get the size message instead, which a
        # Ctrl-C or a q ends with 130, as SIGINT would.
        self.size_message_possible = self.size_message_possible or columns < 80 or rows < 25
        fcntl.ioctl(self.master, termios.TIOCSWINSZ, struct.pack("HHHH", rows, columns, 0, 0))

    def hold(self, on):
        termios.tcflow(self.slave, termios.TCOOFF if on else termios.TCOON)
        self.held = on

    def pump(self, seconds):
        """Reads (unless not reading) for that long, and notices the end."""
        end = time.monotonic() + seconds
        while True:
            if self.reading and not self.held:
                try:
                    while True:
                        chunk = os.read(self.master, 1 << 16)
                        if not chunk:
                            break
                        self.bytes_out += len(chunk)
                        self.output += chunk
                except (BlockingIOError, OSError):
                    pass
                if len(self.output) > 1 << 20:
                    del self.output[:len(self.output) - (1 << 19)]
            if self.status is None:
                pid, status = os.waitpid(self.pid, os.WNOHANG)
                if pid == self.pid:
                    self.status = (os.WEXITSTATUS(status) if os.WIFEXITED(status)
                                   else 128 + os.WTERMSIG(status))
                    self.ended_at = time.monotonic()
            left = end - time.monotonic()
            if left <= 0:
                return
            time.sleep(min(left, 0.005))

    def type(self, data):
        # The terminal's input queue holds 4 KB: what does not fit now is dropped, as a
        # terminal whose program does not read would lose it.
        try:
            written = os.write(self.master, data[:4000])
        except (BlockingIOError, OSError):
            return
        # Three Ctrl-C within two seconds end the run with 130, as SIGINT would, anywhere.
        now = time.monotonic()
        self.ctrl_c_at += [now] * data[:written].count(b"\x03")
        if len(self.ctrl_c_at) >= 3 and self.ctrl_c_at[-1] - self.ctrl_c_at[-3] <= 2:
            self.ended_by_keys = True

    def state(self):
        try:
            with open("/proc/%d/stat" % self.pid) as f:
                return f.read().rsplit(")", 1)[1].split()[0]
        except (FileNotFoundError, IndexError):
            return "?"

    def threads(self):
        """Where each of the program's threads waits, for a run that hangs."""
        lines = []
        try:
            for tid in sorted(os.listdir("/proc/%d/task" % self.pid)):
                task = "/proc/%d/task/%s/" % (self.pid, tid)
                parts = [tid]
                for name in ("stat", "wchan", "syscall", "stack"):
                    try:
                        with open(task + name) as f:
                            text = f.read().strip()
                        parts.append(text.rsplit(")", 1)[1].split()[0] if name == "stat"
                                     else text.replace("\n", " | "))
                    except OSError:
                        pass
                lines.append("  ".join(parts))
        except OSError:
            pass
        return "\n".join(lines)

    def close(self):
        if self.status is None:
            os.kill(self.pid, signal.SIGKILL)
            os.waitpid(self.pid, 0)
        os.close(self.master)
        os.close(self.slave)


def noise(rng, n):
    out = bytearray()
    while len(out) < n:
        b = rng.randrange(256)
        out += b"\x1b[" if b == 0x1B and rng.random() < 0.5 else bytes([b])
    return bytes(out.replace(b"\x1b[M", b"\x1b[m"))


def paste(rng):
    kind = rng.random()
    text = bytes(rng.choice(b"0123456789+-$abc\r") for _ in range(rng.randrange(1, 300)))
    if kind < 0.2:
        text = text * rng.randrange(10, 60)  # longer than a paste may be
    elif kind < 0.4:
        text += rng.choice(ANSWERS) + text
    end = b"" if rng.random() < 0.1 else b"\x1b[201~"  # an end marker lost
    return b"\x1b[200~" + text + end


def mouse(rng, columns, rows):
    x, y = rng.randrange(1, columns + 20), rng.randrange(1, rows + 10)
    if rng.random() < 0.15:
        return b"\x1b[M" + bytes([32 + rng.randrange(4), 32 + min(x, 223), 32 + min(y, 223)])
    button = rng.choice([0, 1, 2, 32, 35, 64, 65])
    return b"\x1b[<%d;%d;%dM" % (button, x, y) + (
        b"\x1b[<%d;%d;%dm" % (button & 3, x, y) if rng.random() < 0.7 else b"")


def size(rng):
    r = rng.random()
    if r < 0.15:
        return rng.randrange(1, 80), rng.randrange(1, 25)
    if r < 0.55:
        return 80, 25
    if r < 0.9:
        return rng.randrange(80, 300), rng.randrange(25, 120)
    return rng.choice([(1024, 1024), (5000, 3000), (65535, 65535)])


def soak(opts):
    rng = random.Random(opts.seed)
    work = tempfile.mkdtemp(prefix="calc-soak-")
    os.makedirs(opts.log, exist_ok=True)
    server = None
    if opts.server and shutil.which("pulseaudio"):
        server = Server(work)
        server.start()
    figures = collections.Counter()
    failures = []
    end = time.monotonic() + opts.minutes * 60
    try:
        while time.monotonic() < end:
            figures["runs"] += 1
            problem, actions, tail = one_run(rng, opts, work, server, figures)
            if problem:
                failures.append(problem)
                name = os.path.join(opts.log, "run-%d" % figures["runs"])
                with open(name + ".actions", "w") as f:
                    f.write(problem + "\n" + "\n".join(actions) + "\n")
                with open(name + ".output", "wb") as f:
                    f.write(tail)
                print("run %d: %s (see %s.*)" % (figures["runs"], problem, name), flush=True)
    finally:
        if server is not None:
            server.kill()
        shutil.rmtree(work, ignore_errors=True)
    print("%s, %.0f min, seed %d: %s; %d failed" % (
        opts.binary, opts.minutes, opts.seed,
        ", ".join("%s %d" % kv for kv in sorted(figures.items())), len(failures)))
    return 1 if failures else 0


def one_run(rng, opts, work, server, figures):
    columns, rows = size(rng)
    wav = os.path.join(work, "run.wav")
    args = ["--date=2024-03-15", "--speaker-wav=" + wav]
    if server is None or rng.random() < 0.3:
        args.append("--mute")
    for extra in ("--mono", "--no-mouse"):
        if rng.random() < 0.1:
            args.append(extra)
    env = dict(os.environ, TERM=rng.choice(["xterm-256color", "xterm-256color", "tmux-256color",
                                             "linux", "vt100"]),
               LC_ALL=rng.choice(["C.UTF-8", "C.UTF-8", "C"]))
    for name in ("STY", "TMUX"):
        env.pop(name, None)
    if server is not None:
        env.update(server.env)
    actions = ["start %dx%d %s %s" % (columns, rows, env["TERM"], " ".join(args))]
    run = Run(opts.binary, args, env, columns, rows)
    problem = None
    ended_by = None  # the signal sent to end the run; None while it runs, or when Esc ended it
    asked_at = None
    # When the terminal last took nothing for long: a run that ended then, or soon after, may
    # rightly have lost what its end wrote (an end waits 1 s for the terminal in all).
    long_stall_end = None
    try:
        run.pump(0.2)
        steps = rng.randrange(20, 400)
        for _ in range(steps):
            if run.status is not None:
                break
            kind = rng.choices(
                ["key", "noise", "mouse", "paste", "answer", "resize", "stop", "stall", "hold",
                 "server", "esc"],
                [40, 4, 15, 6, 4, 8, 2, 2, 2, 1 if server else 0, 1])[0]
            figures[kind] += 1
            actions.append(kind)
            if kind == "key":
                run.type(b"".join(rng.choice(KEYS) for _ in range(rng.randrange(1, 6))))
            elif kind == "noise":
                run.type(noise(rng, rng.randrange(1, 200)) + b"\0")
            elif kind == "mouse":
                run.type(mouse(rng, columns, rows))
            elif kind == "paste":
                run.type(paste(rng))
            elif kind == "answer":
                run.type(rng.choice(ANSWERS))
            elif kind == "resize":
                columns, rows = size(rng)
                actions[-1] += " %dx%d" % (columns, rows)
                run.resize(columns, rows)
            elif kind == "stop":
                run.signal(rng.choice([signal.SIGTSTP, signal.SIGTTIN, signal.SIGSTOP]))
                run.pump(rng.uniform(0, 0.3))
                run.signal(signal.SIGCONT)
                run.pump(0.05)
                deadline = time.monotonic() + 2
                while run.state() == "T" and time.monotonic() < deadline and run.status is None:
                    run.pump(0.02)
                if run.state() == "T":
                    problem = "left stopped after SIGCONT"
                    break
            elif kind in ("stall", "hold"):
                if kind == "hold":
                    run.hold(True)
                else:
                    run.reading = False
                if rng.random() < 0.3:
                    # a stop or an end while the terminal takes nothing
                    if rng.random() < 0.5:
                        run.signal(signal.SIGTSTP)
                        run.pump(0.1)
                        run.signal(signal.SIGCONT)
                    else:
                        ended_by = rng.choice(ENDING_SIGNALS)
                        actions.append("signal %d while the terminal takes nothing" % ended_by)
                        run.signal(ended_by)
                        asked_at = time.monotonic()
                stalled = rng.uniform(0.05, 1.5)
                run.pump(stalled)
                if stalled > 0.5:
                    long_stall_end = time.monotonic()
                run.hold(False)
                run.reading = True
                if ended_by is not None:
                    break
            elif kind == "server":
                server.kill()
                run.pump(rng.uniform(0, 1))
                server.start()
            elif kind == "esc":
                run.type(b"\x1b")
            run.pump(rng.choice([0, 0.001, 0.01, 0.05, 0.2]))
        if run.status is None and ended_by is None:
            # Esc at the menu ends a run; elsewhere a signal does.
            ended_by = rng.choice(ENDING_SIGNALS)
            actions.append("signal %d" % ended_by)
            run.signal(ended_by)
            asked_at = time.monotonic()
        if problem is None:
            deadline = time.monotonic() + 10
            while run.status is None and time.monotonic() < deadline:
                run.pump(0.02)
            if run.status is None:
                problem = "still running 10 s after the end was asked for, state %s:\n%s" % (
                    run.state(), run.threads())
            elif asked_at is not None and time.monotonic() - asked_at > 3:
                problem = "took %.1f s to end" % (time.monotonic() - asked_at)
        if problem is None:
            lossy = long_stall_end is not None and run.ended_at < long_stall_end + 1.5
            problem = check_end(run, ended_by, lossy, wav)
        figures["bytes written"] += run.bytes_out
        return problem, actions, bytes(run.output[-20000:])
    finally:
        run.close()
        if os.path.exists(wav):
            os.unlink(wav)


def check_end(run, ended_by, lossy, wav):
    run.pump(0.05)  # what the program wrote last
    allowed = {0} if ended_by is None else {0, 128 + ended_by}
    if run.size_message_possible or run.ended_by_keys:
        allowed.add(128 + signal.SIGINT)
    if run.status not in allowed:
        return "exit status %d (%s)" % (run.status, "signal %d sent" % ended_by
                                        if ended_by else "no signal sent")
    out = bytes(run.output)
    for mark in (b"Sanitizer", b"runtime error", b"LeakSanitizer"):
        if mark in out:
            return "a sanitizer report"
    modes = termios.tcgetattr(run.slave)
    if not (modes[3] & termios.ICANON and modes[3] & termios.ECHO and modes[1] & termios.OPOST):
        return "the terminal's modes not given back"
    if not lossy and out.rfind(ENTER) > out.rfind(LEAVE):
        return "the alternate screen not left"
    # After Esc the script may have typed on before it saw the end; after a signal it did not.
    waiting = struct.unpack("i", fcntl.ioctl(run.slave, termios.FIONREAD, b"\0" * 4))[0]
    if waiting and ended_by is not None:
        return "%d bytes of input left for the shell" % waiting
    return wav_problem(wav)


def main():
    # Stopped from outside, the server and the program of the run are still ended.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--binary", default="build/calculadora")
    parser.add_argument("--minutes", type=float, default=20)
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--log", default="fuzz/out/soak")
    parser.add_argument("--server", action="store_true",
                        help="a private PulseAudio, killed and started again now and then")
    sys.exit(soak(parser.parse_args()))


if __name__ == "__main__":
    main()
