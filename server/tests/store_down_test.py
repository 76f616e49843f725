#!/usr/bin/env python3
"""An instance whose PostgreSQL server is down when it starts, and again while it runs.

Run inside tests/rig/with-postgres.sh:  store_down_test.py VELMORA_SERVER_BINARY
With the cluster stopped, the instance still starts: /api/health answers 503 "database unavailable",
a guest sign-in answers 503 DATABASE_UNAVAILABLE, and the log says so once. Once the cluster is
started, the instance creates the schema and serves a guest sign-in without a restart. Stopped and
started again mid-run, the instance says so in its health and serves the same guest afterwards.
"""
import json
import os
import subprocess
import sys
import tempfile
import time
import urllib.error
import urllib.request

BINARY = sys.argv[1]
DATABASE = os.environ["VELMORA_TEST_POSTGRES"]
CLUSTER = os.environ["VELMORA_POSTGRES_CTL"]
FAILURES = []


def check(condition, what):
    print(("ok   " if condition else "FAIL ") + what, flush=True)
    if not condition:
        FAILURES.append(what)


def request(port, method, path, token=None):
    headers = {"Content-Type": "application/json"}
    if token:
        headers["Authorization"] = "Bearer " + token
    data = b"{}" if method == "POST" else None
    req = urllib.request.Request(f"http://127.0.0.1:{port}{path}", data=data, method=method, headers=headers)
    try:
        with urllib.request.urlopen(req, timeout=30) as res:
            return res.status, json.loads(res.read() or b"{}"), res.headers
    except urllib.error.HTTPError as e:
        return e.code, json.loads(e.read() or b"{}"), e.headers


def until(deadline_s, attempt):
    """attempt() until it returns a true value (returned) or the deadline passes (None)."""
    end = time.monotonic() + deadline_s
    while time.monotonic() < end:
        result = attempt()
        if result:
            return result
        time.sleep(0.2)  # polling interval of an awaited condition, bounded by the deadline
    return None


def main():
    work = tempfile.mkdtemp(prefix="velmora-down-")
    log_path = os.path.join(work, "server.log")
    subprocess.run([CLUSTER, "stop"], check=True, capture_output=True)
    with open(log_path, "w") as log:
        proc = subprocess.Popen(
            [BINARY, "--port", "0", "--database", DATABASE, "--outbox", os.path.join(work, "outbox"),
             "--decoders", "1"], stdout=subprocess.PIPE, stderr=log, text=True)
    try:
        line = proc.stdout.readline()
        check("listening on" in line, f"the instance starts with its database down ({line.strip()!r})")
        if "listening on" not in line:
            return
        port = int(line.rsplit(":", 1)[1])

        status, body, _ = request(port, "GET", "/api/health")
        check(status == 503 and body.get("status") == "database unavailable",
              f"health says the database is unavailable ({status} {body})")
        status, body, _ = request(port, "POST", "/api/auth/sign-in/anonymous")
        check(status == 503 and body.get("code") == "DATABASE_UNAVAILABLE",
              f"a guest sign-in answers 503 DATABASE_UNAVAILABLE ({status} {body})")

        subprocess.run([CLUSTER, "start"], check=True, capture_output=True)
        healthy = until(90, lambda: request(port, "GET", "/api/health")[0] == 200)
        check(healthy, "health answers 200 once the database is up, without a restart")
        status, _, headers = request(port, "POST", "/api/auth/sign-in/anonymous")
        token = headers.get("set-auth-token")
        check(status == 200 and token, f"a guest signs in ({status})")
        check(request(port, "GET", "/api/v1/user", token)[0] == 200, "the guest's session is served")

        # Mid-run: the database goes away and comes back; the guest made before is still there.
        subprocess.run([CLUSTER, "stop"], check=True, capture_output=True)
        status, body, _ = request(port, "GET", "/api/health")
        check(status == 503 and body.get("status") == "database unavailable",
              f"health says so when the database goes away mid-run ({status} {body})")
        subprocess.run([CLUSTER, "start"], check=True, capture_output=True)
        # Each pooled connection finds out it was cut at its next use (one 503 each), then reconnects.
        served = until(90, lambda: request(port, "GET", "/api/v1/user", token)[0] == 200)
        check(served, "the same guest is served after the database came back")
    finally:
        proc.terminate()
        code = proc.wait(timeout=60)
    check(code == 0, f"the instance stops cleanly ({code})")

    with open(log_path) as f:
        lines = f.read().splitlines()
    first = [l for l in lines if "event=database_unreachable" in l and "attempt=1 " in l]
    check(len(first) == 1 and "serving=" in first[0], "one clear line at start says the database is unreachable")
    check(any("event=database_ready" in l for l in lines), "the log says when the database answered")
    check(not any("start_failed" in l for l in lines), "no start failure logged")
    check(not any(DATABASE.split("@")[0].split(":")[-1] in l for l in lines), "the password is never logged")
    if FAILURES:
        print("\n".join(l for l in lines if "event=database" in l or "event=start" in l))
        sys.exit("failed: " + "; ".join(FAILURES))


if __name__ == "__main__":
    main()
