#!/usr/bin/env python3
"""An export control client for the service tests.

export_client.py PORT STEP...  Each step is one of
  send:LINE            send LINE with CR LF (a literal \\n in LINE becomes a line feed)
  wait:TEXT            wait for a line equal to TEXT after the last matched line
  prefix:TEXT          wait for a line starting with TEXT after the last matched line
  quiet:MS:TEXT        no line starting with TEXT may arrive within MS milliseconds
  atmost:N:MS:TEXT     at most N lines starting with TEXT may arrive within MS milliseconds
  greeting             the first line must be RCP_VD/1.0
Every line received is printed as "< line", every line sent as "> line"; at the end "OK", or
"FAIL: reason" with exit code 1. A line not ended by CR LF fails the run.
"""
import socket
import sys
import time

TIMEOUT = 90.0


class Client:
    def __init__(self, port):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=10)
        self.buffer = b""
        self.lines = []
        self.cursor = 0

    def pump(self, deadline):
        remaining = deadline - time.monotonic()
        if remaining <= 0:
            return False
        self.sock.settimeout(remaining)
        try:
            data = self.sock.recv(65536)
        except socket.timeout:
            return False
        if not data:
            raise EOFError("connection closed by the service")
        self.buffer += data
        while b"\n" in self.buffer:
            raw, self.buffer = self.buffer.split(b"\n", 1)
            if not raw.endswith(b"\r"):
                raise ValueError("line without CR LF: %r" % raw)
            line = raw[:-1].decode("utf-8")
            self.lines.append(line)
            print("< " + line, flush=True)
        return True

    def wait(self, matches, timeout=TIMEOUT):
        deadline = time.monotonic() + timeout
        while True:
            for i in range(self.cursor, len(self.lines)):
                if matches(self.lines[i]):
                    self.cursor = i + 1
                    return
            if not self.pump(deadline) and time.monotonic() >= deadline:
                raise TimeoutError("nothing matched in time")

    def quiet(self, ms, prefix, allowed=0):
        start = len(self.lines)
        deadline = time.monotonic() + ms / 1000.0
        while time.monotonic() < deadline:
            self.pump(deadline)
        matching = [line for line in self.lines[start:] if line.startswith(prefix)]
        if len(matching) > allowed:
            raise AssertionError("unexpected line: " + matching[allowed])

    def send(self, line):
        print("> " + line, flush=True)
        self.sock.sendall(line.replace("\\n", "\n").encode("utf-8") + b"\r\n")


def main():
    client = Client(int(sys.argv[1]))
    try:
        for step in sys.argv[2:]:
            kind, _, rest = step.partition(":")
            if kind == "send":
                client.send(rest)
            elif kind == "wait":
                client.wait(lambda line: line == rest)
            elif kind == "prefix":
                client.wait(lambda line: line.startswith(rest))
            elif kind == "quiet":
                ms, _, prefix = rest.partition(":")
                client.quiet(int(ms), prefix)
            elif kind == "atmost":
                count, _, rest = rest.partition(":")
                ms, _, prefix = rest.partition(":")
                client.quiet(int(ms), prefix, int(count))
            elif kind == "greeting":
                client.wait(lambda line: True)
                if client.lines[0] != "RCP_VD/1.0":
                    raise AssertionError("greeting " + client.lines[0])
            else:
                raise ValueError("unknown step " + step)
    except Exception as error:  # every failure ends the run with its reason
        print("FAIL: %s (at step %r)" % (error, step), flush=True)
        return 1
    print("OK", flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
