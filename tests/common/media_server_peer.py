#!/usr/bin/env python3
"""A media server's line-protocol side for tests, on loopback only.

Accepts TCP connections, records every line a client sends (raw bytes, CR LF included), answers
"session" requests with fields the test sets and "keepalive" lines with a line the test sets, and
sends whatever lines the test asks for. It shares no code with the client under test.

Control: one JSON object per line on standard input; events: one JSON object per line on standard
output (bytes as hex). Every command is answered by {"ev": "ack", "seq": n} once it has been carried
out, so a test can wait for it.

Commands ("op"):
  session    fields: list of texts or null. Each later "session" request is answered with
             "session: " and the fields, "{n}" in a field replaced by the running session number
             (1, 2, ...); a field that is empty or holds a blank, TAB, ',', ';', CR or LF goes in
             double quotes (an SDP text is one argument). null: requests stay unanswered.
  sessionevents
             on: true reports each later "session" request as a "session" event instead of
             answering it (the test answers with "send"); wait: true answers it at once with
             "session: wait sdp" all the same. kinds: a list of request kinds (the word after the
             client id, compared in lower case): only requests of those kinds are reported, the
             others answered as without events; missing or null: every request. wait may then be
             a list of kinds too. kind: a text, the same as kinds with that one kind.
  keepalive  reply: the line answering each "keepalive", or null for none.
  answer     command: a command word; lines: list of texts, or null for no answer. Each later
             line whose first word is that command (any letter case) is answered with the lines,
             "{1}" to "{9}" in them replaced by the request's words after the command (a quoted
             word with its quotes).
  silent     on: true stops every automatic answer (sessions, keepalives, answers); lines asked
             for with "send" still go out.
  send       conn: a connection number, or -1 for every open one; data: hex bytes, sent as given.
  close      closes every client connection; listening goes on.
  restart    closes everything, then listens again on the same port ("listening" again).
  stop       closes everything and stops listening.
  quit       ends the program.
Events ("ev"): listening (port), accepted (conn, peer: the client's address), line (conn, data),
session (conn, peer, args: the request's arguments, double quotes grouping), closed (conn),
ack (seq), error (text).
"""

import argparse
import errno
import json
import os
import re
import selectors
import socket
import sys
import time


class Peer:
    def __init__(self, host, port):
        self.host = host
        self.port = port
        self.selector = selectors.DefaultSelector()
        self.listener = None
        self.connections = {}  # number -> [socket, pending bytes, peer address]
        self.next_connection = 0
        self.session_fields = None
        self.session_count = 0
        self.session_events = False
        self.session_wait = False
        self.session_kinds = None
        self.keepalive_reply = "keepalive: ok"
        self.answers = {}  # command word (lower case) -> reply line templates
        self.silent = False
        self.stdin_buffer = b""
        self.running = True

    def emit(self, event):
        sys.stdout.write(json.dumps(event) + "\n")
        sys.stdout.flush()

    def listen(self):
        listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        # A port given (or kept over a restart) may be held for a moment by another process of a
        # parallel test run: the bind is tried again for a while before the peer gives up.
        deadline = time.monotonic() + 10
        while True:
            try:
                listener.bind((self.host, self.port))
                break
            except OSError as error:
                if error.errno != errno.EADDRINUSE or self.port == 0 or time.monotonic() > deadline:
                    raise
                time.sleep(0.1)
        listener.listen(16)
        listener.setblocking(False)
        self.port = listener.getsockname()[1]
        self.listener = listener
        self.selector.register(listener, selectors.EVENT_READ, "listener")
        self.emit({"ev": "listening", "port": self.port})

    def stop_listening(self):
        if self.listener is not None:
            self.selector.unregister(self.listener)
            self.listener.close()
            self.listener = None

    def close_connection(self, number):
        entry = self.connections.pop(number, None)
        if entry is None:
            return
        self.selector.unregister(entry[0])
        entry[0].close()
        self.emit({"ev": "closed", "conn": number})

    def close_all(self):
        for number in sorted(self.connections):
            self.close_connection(number)

    def send(self, number, data):
        entry = self.connections.get(number)
        if entry is None:
            return
        try:
            entry[0].setblocking(True)
            entry[0].sendall(data)
            entry[0].setblocking(False)
        except OSError:
            self.close_connection(number)

    @staticmethod
    def arguments(line):
        """The words of a line after the command word; double quotes group, blanks and TABs
        separate."""
        words, word, quoted, started = [], "", False, False
        for c in line:
            if c == '"':
                quoted = not quoted
                started = True
            elif c in " \t" and not quoted:
                if started:
                    words.append(word)
                word, started = "", False
            else:
                word += c
                started = True
        if started:
            words.append(word)
        return words[1:]

    @staticmethod
    def quoted(field):
        if field == "" or any(c in field for c in " \t,;\r\n"):
            return '"' + field + '"'
        return field

    def answer(self, number, line):
        if self.silent:
            return
        words = line.rstrip(b"\r\n").split()
        if not words:
            return
        command = words[0].lower()
        args = self.arguments(line.rstrip(b"\r\n").decode("utf-8", "replace"))
        if command == b"session" and self.session_events and self.reported(args):
            self.emit({"ev": "session", "conn": number, "peer": self.connections[number][2], "args": args})
            if self.waits(args):
                self.send(number, b"session: wait sdp\r\n")
        elif command == b"session" and self.session_fields is not None:
            self.session_count += 1
            fields = [f.replace("{n}", str(self.session_count)) for f in self.session_fields]
            reply = "session: " + " ".join(self.quoted(f) for f in fields) + "\r\n"
            self.send(number, reply.encode("utf-8"))
        elif command == b"keepalive" and len(words) == 1 and self.keepalive_reply is not None:
            self.send(number, (self.keepalive_reply + "\r\n").encode("utf-8"))
        elif command.decode("utf-8", "replace") in self.answers:
            self.send_answer(number, command.decode("utf-8", "replace"), line)

    @staticmethod
    def kind(args):
        return args[3].lower() if len(args) > 3 else ""

    def reported(self, args):
        return self.session_kinds is None or self.kind(args) in self.session_kinds

    def waits(self, args):
        if isinstance(self.session_wait, list):
            return self.kind(args) in self.session_wait
        return self.session_wait

    WORD = re.compile(r'"[^"]*"|[^\s"]+')

    def send_answer(self, number, command, line):
        words = self.WORD.findall(line.decode("utf-8", "replace").rstrip("\r\n"))
        templates = self.answers[command]

        def word(match):
            index = int(match.group(1))
            return words[index] if index < len(words) else ""

        reply = "".join(re.sub(r"\{([1-9])\}", word, t) + "\r\n" for t in templates)
        self.send(number, reply.encode("utf-8"))

    def accept(self):
        try:
            client, _ = self.listener.accept()
        except OSError:
            return
        client.setblocking(False)
        number = self.next_connection
        self.next_connection += 1
        peer = client.getpeername()[0]
        self.connections[number] = [client, b"", peer]
        self.selector.register(client, selectors.EVENT_READ, number)
        self.emit({"ev": "accepted", "conn": number, "peer": peer})

    def receive(self, number):
        entry = self.connections.get(number)
        if entry is None:
            return
        try:
            data = entry[0].recv(65536)
        except BlockingIOError:
            return
        except OSError:
            data = b""
        if not data:
            if entry[1]:
                self.emit({"ev": "line", "conn": number, "data": entry[1].hex()})
            self.close_connection(number)
            return
        entry[1] += data
        while b"\n" in entry[1]:
            line, entry[1] = entry[1].split(b"\n", 1)
            line += b"\n"
            self.emit({"ev": "line", "conn": number, "data": line.hex()})
            self.answer(number, line)
            if number not in self.connections:
                return

    def command(self, text):
        try:
            request = json.loads(text)
        except ValueError as error:
            self.emit({"ev": "error", "text": "bad command: %s" % error})
            return
        op = request.get("op")
        if op == "session":
            self.session_fields = request.get("fields")
        elif op == "sessionevents":
            self.session_events = bool(request.get("on"))
            wait = request.get("wait")
            self.session_wait = [k.lower() for k in wait] if isinstance(wait, list) else bool(wait)
            kinds = request.get("kinds")
            if kinds is None and request.get("kind") is not None:
                kinds = [request.get("kind")]
            self.session_kinds = None if kinds is None else [k.lower() for k in kinds]
        elif op == "keepalive":
            self.keepalive_reply = request.get("reply")
        elif op == "answer":
            lines = request.get("lines")
            if lines is None:
                self.answers.pop(request.get("command", "").lower(), None)
            else:
                self.answers[request.get("command", "").lower()] = lines
        elif op == "silent":
            self.silent = bool(request.get("on"))
        elif op == "send":
            data = bytes.fromhex(request.get("data", ""))
            target = request.get("conn", -1)
            for number in sorted(self.connections) if target == -1 else [target]:
                self.send(number, data)
        elif op == "close":
            self.close_all()
        elif op == "restart":
            self.close_all()
            self.stop_listening()
            self.listen()
        elif op == "stop":
            self.close_all()
            self.stop_listening()
        elif op == "quit":
            self.running = False
        else:
            self.emit({"ev": "error", "text": "unknown command %r" % op})
        self.emit({"ev": "ack", "seq": request.get("seq", 0)})

    def read_stdin(self):
        data = os.read(sys.stdin.fileno(), 65536)
        if not data:
            self.running = False
            return
        self.stdin_buffer += data
        while b"\n" in self.stdin_buffer:
            line, self.stdin_buffer = self.stdin_buffer.split(b"\n", 1)
            if line.strip():
                self.command(line.decode("utf-8"))

    def run(self):
        self.selector.register(sys.stdin.fileno(), selectors.EVENT_READ, "stdin")
        self.listen()
        while self.running:
            for key, _ in self.selector.select():
                if key.data == "stdin":
                    self.read_stdin()
                elif key.data == "listener":
                    if self.listener is not None:
                        self.accept()
                else:
                    self.receive(key.data)
                if not self.running:
                    break
        self.close_all()
        self.stop_listening()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--host", default="127.0.0.1")
    parser.add_argument("--port", type=int, default=0)
    options = parser.parse_args()
    if not options.host.startswith("127."):
        sys.exit("loopback addresses only")
    Peer(options.host, options.port).run()


if __name__ == "__main__":
    main()
