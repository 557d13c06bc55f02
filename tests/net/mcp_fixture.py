#!/usr/bin/env python3
"""A small MCP server over standard input and output, for the probe's edge cases.

Usage: mcp_fixture.py MODE [RECORD_FILE]
Reads the probe's messages (all sent before any answer is read), answers by MODE, and
appends every line it received to RECORD_FILE when one is given.
"""
import json
import os
import subprocess
import sys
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
    subprocess.Popen(["sleep", "300", "mcp-fixture-grandchild-" + sys.argv[3]], stdin=subprocess.DEVNULL,
                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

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

if mode in ("normal", "spawner"):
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
