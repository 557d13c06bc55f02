#!/usr/bin/env python3
"""A small MCP server over standard input and output, for the probe's edge cases.

Usage: mcp_fixture.py MODE [RECORD_FILE]
Reads the probe's messages (all sent before any answer is read), answers by MODE, and
appends every line it received to RECORD_FILE when one is given.
"""
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

mode = sys.argv[1] if len(sys.argv) > 1 else "normal"
record = sys.argv[2] if len(sys.argv) > 2 else None


def send(obj):
    sys.stdout.write((obj if isinstance(obj, str) else json.dumps(obj)) + "\n")
    sys.stdout.flush()


def init_answer(msg_id=1, name="fixture-stdio"):
    info = {"version": "0.1"}
    if name is not None:
        info["name"] = name
    return {"jsonrpc": "2.0", "id": msg_id,
            "result": {"protocolVersion": "2024-11-05", "capabilities": {}, "serverInfo": info}}


def tools_answer(msg_id=2):
    return {"jsonrpc": "2.0", "id": msg_id,
            "result": {"tools": [{"name": "read"}, {"name": ""}, {"title": "no name"}, {"name": 3},
                                 {"name": "read"}, {"name": "write"}]}}


if mode == "exit":
    sys.exit(0)

if mode == "spawner":
    # A helper that would outlive the server if only the server were killed.
    # (`sleep 300 TAG` would refuse the tag and end at once; the tag rides as an argument
    # of a script instead.)
    subprocess.Popen([sys.executable, "-c", "import time; time.sleep(300)", "mcp-fixture-grandchild-" + sys.argv[3]],
                     stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

if mode == "escaper":
    # Helpers that leave the server's process group and session (one of them orphaned at
    # once) and keep the server's output open. The server answers once both have left.
    ready = tempfile.mkdtemp()
    subprocess.Popen(["sh", "-c", "setsid sh -c 'touch \"$0/a\"; exec sleep 1041' \"$0\" & "
                      "setsid -f sh -c 'touch \"$0/b\"; exec sleep 1042' \"$0\"; exec sleep 1043", ready],
                     stdin=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    while not (os.path.exists(ready + "/a") and os.path.exists(ready + "/b")):
        time.sleep(0.01)
    shutil.rmtree(ready)

# A chatty standard error must not stall the server (it goes to the null device).
sys.stderr.write("e" * (1 << 20))
sys.stderr.flush()

lines = []
while len(lines) < 3:
    line = sys.stdin.readline()
    if not line:
        break
    lines.append(line)
if record:
    with open(record, "w") as f:
        f.writelines(lines)

send("MCP fixture starting (a banner, not JSON)")
send({"jsonrpc": "2.0", "method": "notifications/message", "params": {"level": "info"}})

if mode in ("normal", "spawner", "escaper"):
    send({"jsonrpc": "2.0", "id": 1, "error": {"code": -32600, "message": "an error answer has no result"}})
    send(init_answer())
    send(tools_answer())
elif mode == "initonly":
    send(init_answer())
elif mode == "initonly-exit":
    send(init_answer())
    sys.exit(0)
elif mode == "toolsfirst":
    send(tools_answer())
    time.sleep(0.2)
    send(init_answer())
elif mode == "stringid":
    send(init_answer(msg_id="1"))
    send(init_answer(msg_id=1.0))
    send(tools_answer())
    sys.exit(0)
elif mode == "emptyname":
    send(init_answer(name=""))
    send({"jsonrpc": "2.0", "id": 2, "result": {"tools": [{"name": "only"}]}})
elif mode == "noname":
    send(init_answer(name=None))
    send({"jsonrpc": "2.0", "id": 2, "result": {}})
elif mode == "renamed":
    send(init_answer(name="first"))
    send(init_answer(name=None))
    send(tools_answer())

# Stay alive until killed, as a real server would.
time.sleep(300)
