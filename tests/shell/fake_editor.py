#!/usr/bin/python3
"""A small stand-in for the editor: starts the game with --embed, speaks the frame protocol on
its standard input and on the socket named by QN_EMBED_PIPE, and prints what happened.

usage: fake_editor.py <scenario> <game> <scratch folder>
prints "ready a=<n>" or "ready none", "exit=<code>" and the game's console output.
"""
import os
import socket
import struct
import subprocess
import sys

HELLO, SIZE, KEY = 1, 2, 3
READY = 32


def frame(kind, a=0, b=0, c=0, d=0, e=0, payload=b""):
    return struct.pack("<HHiiQII", kind, 24 + len(payload), a, b, c, d, e) + payload


def f32_bits(value):
    return struct.unpack("<I", struct.pack("<f", value))[0]


SCENARIOS = {
    # A size before the hello is accepted; then the game answers READY.
    "good": ([], frame(SIZE, 800, 600, 0, f32_bits(1.0)) + frame(HELLO, 3, 0, 0x1234), True),
    "key_first": ([], frame(KEY, 1, 1) + frame(HELLO, 3, 0, 0x1234), True),
    "protocol2": ([], frame(HELLO, 2, 0, 0x1234) + frame(SIZE, 800, 600, 0, f32_bits(1.0)), True),
    "no_pipe": ([], frame(HELLO, 3, 0, 0x1234), False),
    "with_offscreen": (["--offscreen"], frame(HELLO, 3, 0, 0x1234), True),
    "wayland_only": ([], frame(SIZE, 800, 600, 0, f32_bits(1.0)) + frame(HELLO, 3, 0, 0x1234), True),
}
# A session with a Wayland display and no X11 one.
ENVIRONMENTS = {"wayland_only": ({"WAYLAND_DISPLAY": "wayland-0"}, ["DISPLAY"])}


def main():
    scenario, game, scratch = sys.argv[1], sys.argv[2], sys.argv[3]
    extra_args, to_send, with_pipe = SCENARIOS[scenario]
    env = dict(os.environ)
    env["LOCALAPPDATA"] = os.path.join(scratch, "local")
    # 0x1234 names no window of an X server here: after READY the game cannot present into it
    # and stops.
    env.pop("QN_EMBED_PIPE", None)
    added, removed = ENVIRONMENTS.get(scenario, ({}, []))
    env.update(added)
    for name in removed:
        env.pop(name, None)
    listener = None
    if with_pipe:
        path = os.path.join(scratch, "studio.sock")
        listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        listener.bind(path)
        listener.listen(1)
        env["QN_EMBED_PIPE"] = path
    console_path = os.path.join(scratch, "console.txt")
    with open(console_path, "wb") as console:
        game_process = subprocess.Popen([game, "--embed"] + extra_args, stdin=subprocess.PIPE, stdout=console,
                                        stderr=subprocess.STDOUT, env=env)
        try:
            game_process.stdin.write(to_send)
            game_process.stdin.flush()
        except BrokenPipeError:
            pass
        ready = "none"
        if listener is not None:
            connection = None
            listener.settimeout(0.1)
            # The game may end before it connects: stop waiting once it has.
            for _ in range(150):
                try:
                    connection, _ = listener.accept()
                    break
                except socket.timeout:
                    if game_process.poll() is not None:
                        break
            try:
                if connection is None:
                    raise socket.timeout()
                connection.settimeout(15)
                data = b""
                while len(data) < 28:
                    chunk = connection.recv(28 - len(data))
                    if not chunk:
                        break
                    data += chunk
                if len(data) == 28:
                    kind, _, a = struct.unpack("<HHi", data[:8])
                    if kind == READY:
                        ready = "a=%d" % a
                connection.close()
            except socket.timeout:
                pass
        try:
            code = game_process.wait(timeout=20)
        except subprocess.TimeoutExpired:
            game_process.kill()
            code = game_process.wait()
        try:
            game_process.stdin.close()
        except BrokenPipeError:
            pass
    print("ready", ready)
    print("exit=%d" % code)
    with open(console_path, "r", errors="replace") as console:
        sys.stdout.write(console.read())


if __name__ == "__main__":
    main()
