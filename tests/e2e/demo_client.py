#!/usr/bin/env python3
"""A scripted remote-control client of the demonstration site (tools/demo-site).

Two clients talk to the workstation's remote-control port the way an operator's supervisor does:
the greeting, Help, the reply code of each command, a user profile, the time line of cam1's
recording, the video dialog "d1" on the screen, and Terminate. Every line in and out goes to the
transcript; the screenshots go beside it. Exit code 0 when every check holds, 1 otherwise (each
failed check is printed).

  demo_client.py --port 6370 --display :99 --out DIR --recording-start 1797550260
"""

import argparse
import os
import re
import socket
import subprocess
import sys
import time

# The steps that show streams in d1 (ChooseStream, StreamControl) wait for those commands: they
# answer "410 COMMAND NOT IMPLEMENTED" until the stream commands are built. Turn this on then.
STREAM_STEPS = False

GREETING = "RCP_UBO/1.0"
RECORDING_SECONDS = 60
# d1 as the site places it: the right half of the 1920 x 1080 screen, 16:9, and its background.
D1_GEOMETRY = (960, 0, 960, 540)
D1_BACKGROUND = bytes((0x20, 0x30, 0x40))
# Commands whose reply the script checks elsewhere, or which end something.
NOT_BARE = {"help", "keepalive", "close", "terminate", "deleteallprofiles"}


class Failures:
    def __init__(self):
        self.items = []

    def check(self, condition, what):
        if not condition:
            self.items.append(what)
            print("FAILED: " + what, flush=True)
        return condition


class Transcript:
    def __init__(self, path):
        self.file = open(path, "w", encoding="utf-8")
        self.start = time.monotonic()

    def write(self, who, direction, text):
        self.file.write("%8.3f %s %s %s\n" % (time.monotonic() - self.start, who, direction, text))
        self.file.flush()

    def note(self, text):
        self.write("--", "#", text)


class Client:
    """One remote-control connection; lines arrive with LF or CR LF at their end."""

    def __init__(self, name, port, transcript):
        self.name = name
        self.transcript = transcript
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=10)
        self.pending = b""
        self.lines = []
        self.closed = False

    def send(self, line):
        self.transcript.write(self.name, ">", line)
        self.sock.sendall(line.encode("utf-8") + b"\r\n")

    def _receive(self, deadline):
        if self.closed:
            return False
        self.sock.settimeout(max(0.01, deadline - time.monotonic()))
        try:
            data = self.sock.recv(65536)
        except socket.timeout:
            return False
        except ConnectionError:
            data = b""
        if not data:
            self.closed = True
            self.transcript.write(self.name, "<", "(connection closed)")
            return False
        self.pending += data
        while b"\n" in self.pending:
            raw, self.pending = self.pending.split(b"\n", 1)
            text = raw.rstrip(b"\r").decode("utf-8", "replace")
            self.lines.append(text)
            self.transcript.write(self.name, "<", text)
        return True

    def wait_for(self, predicate, start=0, timeout=20):
        """The index of the first line from start on that satisfies predicate, or -1."""
        deadline = time.monotonic() + timeout
        index = start
        while True:
            while index < len(self.lines):
                if predicate(self.lines[index]):
                    return index
                index += 1
            if time.monotonic() >= deadline:
                return -1
            self._receive(deadline)

    def wait_for_match(self, pattern, start=0, timeout=20):
        form = re.compile(pattern)
        return self.wait_for(lambda line: form.search(line) is not None, start, timeout)

    def wait_closed(self, timeout=30):
        deadline = time.monotonic() + timeout
        while not self.closed and time.monotonic() < deadline:
            self._receive(deadline)
        return self.closed

    def exchange(self, line, timeout=20):
        """Sends the line, then KeepAlive: the lines between are the reply (every reply of the
        workstation goes out before it reads the next command). None when 298 does not come."""
        start = len(self.lines)
        self.send(line)
        self.send("KeepAlive")
        end = self.wait_for(lambda text: text == "298 KEEPALIVE", start, timeout)
        return None if end < 0 else self.lines[start:end]


def reply_code(lines):
    return lines[0][:3] if lines and re.match(r"\d{3}( |$)", lines[0]) else None


def greet(failures, client):
    failures.check(client.wait_for(lambda line: True) == 0 and client.lines[0] == GREETING,
                   "%s: greeting %r, not %r" % (client.name, client.lines[:1], GREETING))


def help_commands(failures, client):
    """Help's command words."""
    lines = client.exchange("Help")
    if not failures.check(lines is not None and lines[:2] == ["200 OK", "290 COMMANDLIST"]
                          and lines[-1] == "299 ENDOFPARAMETERLIST", "Help: %r" % (lines,)):
        return []
    words = [line.split()[0] for line in lines[2:-1] if line.strip()]
    for word in ("Help", "KeepAlive", "Close", "Terminate", "SetUserProfile", "ChooseStream", "StreamControl"):
        failures.check(word in words, "Help does not list %s" % word)
    return words


# A line and the reply code it must get, for the commands that are carried out. Before the user
# profile: its errors, the headset settings (no profile needed) and a query that needs one.
CHECKED_REPLIES = [
    ("NoSuchCommand", "405"),
    ("SwitchContext", "402"),
    ("SwitchContext a/b", "402"),
    ('SetUserProfile demo 2 10 10 "" ""', "402"),
    ('SetUserProfile demo 3 10 10 "" "" 0', "401"),
    ('SetUserProfile demo 2 256 10 "" "" 0', "401"),
    ('SetUserProfile demo 2 10 -1 "" "" 0', "401"),
    ('SetUserProfile demo 2 10 10 xx "" 0', "402"),
    ('SetUserProfile demo 2 10 10 "" "" 2', "402"),
    ("SetVolume 2 5", "401"),
    ("SetVolume 1 x", "402"),
    ("SetBalance 1 101", "401"),
    ("SetBalance 1 -100", "200"),
    ("SetBalance 1 0", "200"),
    ("SetNotchFilterFreq 1 299", "401"),
    ("SetNotchFilterFreq 1 1000", "200"),
    ("SetFilterState 1 7 1", "401"),
    ("SetFilterState 1 1 1", "200"),
    ("SetFilterState 1 1 0", "200"),
    ('SetRtProfile "Demo"', "200"),
    ("SetRtProfile a b", "402"),
    ("DeleteRtProfile", "200"),
    ("DeleteAnnouncementProfile", "200"),
    ("DeviceControl cam1", "402"),
    ("QueryTimeline cam1", "402"),
    ('QueryTimeline "cam1(S)" 3', "401"),
    ('QueryTimeline "cam1(S)" 1 200 100', "401"),
    ('QueryTimeline "cam1(S)" 1', "455"),  # no user profile yet
]


def command_replies(failures, client, words):
    for line, code in CHECKED_REPLIES:
        lines = client.exchange(line)
        failures.check(reply_code(lines) == code, "%s: %r, not %s" % (line, lines, code))
    # Every other command, bare: one reply with a code (the arguments' error, or not implemented).
    checked = {line.split()[0].lower() for line, _ in CHECKED_REPLIES}
    for word in words:
        if word.lower() in NOT_BARE or word.lower() in checked:
            continue
        lines = client.exchange(word)
        client.transcript.note("%s: %s" % (word, reply_code(lines)))
        failures.check(reply_code(lines) is not None, "%s: %r, no reply code" % (word, lines))


def user_profile(failures, client, recording_start):
    lines = client.exchange('SetUserProfile demo 2 10 10 "" "" 0')
    failures.check(lines is not None and lines[:1] == ["200 OK"], "SetUserProfile: %r" % (lines,))
    # The recording of cam1 on the playback server, as its time line.
    start = len(client.lines)
    client.send('QueryTimeline "cam1(S)" 1')
    first = client.wait_for(lambda line: line.startswith("297 "), start)
    end = client.wait_for(lambda line: line == "299 ENDOFPARAMETERLIST", max(first, start))
    span = "%d.00-%d.00" % (recording_start, recording_start + RECORDING_SECONDS)
    failures.check(client.lines[start:start + 1] == ["200 OK"], "QueryTimeline: %r" % client.lines[start:])
    failures.check(first >= 0 and end >= 0 and client.lines[first:end] == ['297 "cam1(S)" TIMELINELIST ', span],
                   "QueryTimeline: %r, not the span %s" % (client.lines[start:], span))
    client.exchange('QueryTimeline "cam1(S)" 0')


def capture(display, window, path):
    """The window's picture as a PNG file and as RGB bytes (width, height, bytes); None on failure."""
    grab = ["ffmpeg", "-hide_banner", "-nostdin", "-loglevel", "error", "-f", "x11grab", "-draw_mouse", "0",
            "-window_id", str(window), "-i", display, "-frames:v", "1"]
    if subprocess.run(grab + ["-y", path], timeout=30).returncode != 0:
        return None
    raw = subprocess.run(["ffmpeg", "-hide_banner", "-nostdin", "-loglevel", "error", "-i", path,
                          "-f", "rawvideo", "-pix_fmt", "rgb24", "-"], capture_output=True, timeout=30)
    size = subprocess.run(["ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                           "stream=width,height", "-of", "csv=p=0", path], capture_output=True, text=True, timeout=30)
    width, height = (int(v) for v in size.stdout.strip().split(","))
    return width, height, raw.stdout


def find_window(display, name, timeout=30):
    """The id of the viewable top-level window with that exact name, and its geometry."""
    environment = dict(os.environ, DISPLAY=display)
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^%s$" % re.escape(name)],
                               capture_output=True, text=True, env=environment)
        for window in found.stdout.split():
            info = subprocess.run(["xwininfo", "-id", window], capture_output=True, text=True, env=environment).stdout
            fields = dict(re.findall(r"^\s*([A-Za-z -]+):\s+(\S+)", info, re.M))
            if fields.get("Map State") == "IsViewable":
                geometry = tuple(int(fields[k]) for k in ("Absolute upper-left X", "Absolute upper-left Y",
                                                          "Width", "Height"))
                return int(window), geometry
        time.sleep(0.5)
    return None, None


def share_of(colour, width, height, pixels):
    """The share of the pixels (every 97th) that have the colour."""
    samples = [pixels[i:i + 3] for i in range(0, width * height * 3, 3 * 97)]
    return sum(1 for sample in samples if sample == colour) / max(1, len(samples))


def dialog_shown(failures, display, out):
    window, geometry = find_window(display, "d1")
    if not failures.check(window is not None, "no viewable window \"d1\" on %s" % display):
        return None
    failures.check(geometry == D1_GEOMETRY, "d1 at %r, not %r" % (geometry, D1_GEOMETRY))
    shot = capture(display, window, os.path.join(out, "d1.png"))
    if failures.check(shot is not None, "no screenshot of d1"):
        width, height, pixels = shot
        failures.check((width, height) == D1_GEOMETRY[2:], "d1's screenshot is %dx%d" % (width, height))
        # Without streams the dialog shows its background (its tiles, if any, their own).
        share = share_of(D1_BACKGROUND, width, height, pixels) if len(pixels) == width * height * 3 else 0
        failures.check(share >= 0.5, "d1 shows its background colour on %.0f %% of it" % (100 * share))
    return window


def source_bars(width=640, height=480):
    """The colours of the seven upper bars of ffmpeg's SMPTE bars, left to right."""
    raw = subprocess.run(["ffmpeg", "-hide_banner", "-nostdin", "-loglevel", "error", "-f", "lavfi", "-i",
                          "smptebars=size=%dx%d" % (width, height), "-frames:v", "1", "-f", "rawvideo",
                          "-pix_fmt", "rgb24", "-"], capture_output=True, timeout=30).stdout
    row = height // 3
    return [raw[(row * width + (2 * i + 1) * width // 14) * 3:][:3] for i in range(7)]


def shows_bars(width, height, pixels, bars, tolerance=16):
    """Whether some row holds the seven bars in order, each a run of at least 8 pixels within the
    tolerance of the source's colour."""
    def near(pixel, colour):
        return all(abs(a - b) <= tolerance for a, b in zip(pixel, colour))

    for y in range(0, height, 4):
        row = pixels[y * width * 3:(y + 1) * width * 3]
        bar, run = 0, 0
        for x in range(width):
            pixel = row[x * 3:x * 3 + 3]
            if near(pixel, bars[bar]):
                run += 1
            elif run >= 8 and bar + 1 < 7 and near(pixel, bars[bar + 1]):
                bar, run = bar + 1, 1
            elif run < 8:
                bar, run = 0, (1 if near(pixel, bars[0]) else 0)
        if bar == 6 and run >= 8:
            return True
    return False


def both_get(failures, clients, pattern, start, what, timeout=20):
    for client in clients:
        failures.check(client.wait_for_match(pattern, start[client.name], timeout) >= 0,
                       "%s: %s (%s) did not come" % (client.name, what, pattern))


def stream_steps(failures, clients, display, window, out, recording_start):
    a = clients[0]
    start = {c.name: len(c.lines) for c in clients}
    a.send("ChooseStream cam1 0 d1")
    both_get(failures, clients, r"^200 OK$", start, "ChooseStream's 200 OK")
    # cam1 is a video channel: no audio, so no mute (225) or volume (228) line.
    for code in ("220", "221", "222", "223", "224"):
        both_get(failures, clients, r'^%s "cam1" "d1" ' % code, start, "the %s line of cam1" % code)
    bars = source_bars()
    deadline = time.monotonic() + 30
    shown = False
    while not shown and time.monotonic() < deadline:
        shot = capture(display, window, os.path.join(out, "d1-cam1.png"))
        shown = shot is not None and shows_bars(*shot, bars)
    failures.check(shown, "d1 does not show cam1's bars within 16 of the source")

    start = {c.name: len(c.lines) for c in clients}
    a.send('ChooseStream "cam1(S)" 0 d1')
    both_get(failures, clients, r"^200 OK$", start, "ChooseStream's 200 OK")
    both_get(failures, clients, r'^220 "cam1\(S\)" "d1" ', start, "the 220 line of cam1(S)")
    position = recording_start + 10
    steps = [
        ("POSA %d" % position, r'^221 "cam1\(S\)" "d1" %d\.\d\d STREAMPOS$' % position),
        ("START 100", r'^222 "cam1\(S\)" "d1" 100 STREAMSPEED$'),
        ("PAUSE", r'^223 "cam1\(S\)" "d1" \d+ STREAMSTATE$'),
        ("SPEED 200", r'^222 "cam1\(S\)" "d1" 200 STREAMSPEED$'),
    ]
    for control, pattern in steps:
        start = {c.name: len(c.lines) for c in clients}
        a.send('StreamControl "cam1(S)" d1 ' + control)
        both_get(failures, clients, r"^200 OK$", start, control + "'s 200 OK")
        both_get(failures, clients, pattern, start, control + "'s line")
    capture(display, window, os.path.join(out, "d1-cam1-recording.png"))


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--port", type=int, required=True, help="the workstation's remote-control port")
    parser.add_argument("--display", required=True, help="the X display the workstation shows on")
    parser.add_argument("--out", required=True, help="where the transcript and screenshots go")
    parser.add_argument("--recording-start", type=int, required=True, help="Unix time of cam1's recording")
    args = parser.parse_args()
    os.makedirs(args.out, exist_ok=True)
    transcript = Transcript(os.path.join(args.out, "transcript.txt"))
    failures = Failures()

    clients = [Client("A", args.port, transcript), Client("B", args.port, transcript)]
    for client in clients:
        greet(failures, client)
    a, b = clients
    words = help_commands(failures, a)
    command_replies(failures, a, words)
    user_profile(failures, a, args.recording_start)
    # Every reply goes to every client: B saw what A did, from its greeting on.
    b.wait_for(lambda line: True, len(a.lines) - 1, 10)
    failures.check(b.lines[:len(a.lines)] == a.lines, "B's lines differ from A's (see the transcript)")

    window = dialog_shown(failures, args.display, args.out)
    if STREAM_STEPS and window is not None:
        stream_steps(failures, clients, args.display, window, args.out, args.recording_start)
    else:
        transcript.note("stream steps skipped: ChooseStream and StreamControl are not built yet")
        print("SKIPPED: the stream steps (ChooseStream, StreamControl) wait for those commands", flush=True)

    start = {c.name: len(c.lines) for c in clients}
    a.send("Terminate")
    both_get(failures, clients, r"^200 OK$", start, "Terminate's 200 OK")
    for client in clients:
        failures.check(client.wait_closed(), "%s: the connection stays open after Terminate" % client.name)

    print("%d checks failed; transcript and screenshots in %s" % (len(failures.items), args.out), flush=True)
    return 1 if failures.items else 0


if __name__ == "__main__":
    sys.exit(main())
