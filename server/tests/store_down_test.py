#!/usr/bin/env python3
"""An instance whose PostgreSQL server is down when it starts, and again while it runs.

Run inside tests/rig/with-postgres.sh:  store_down_test.py VELMORA_SERVER_BINARY
With the cluster stopped, the instance still starts: /api/health answers 503 "database unavailable",
a guest sign-in answers 503 DATABASE_UNAVAILABLE, and the log says so once. Once the cluster is
started, the instance creates the schema and serves a guest sign-in without a restart. Stopped and
started again mid-run, the instance says so in its health and serves the same guest afterwards.
With every connection of an instance's pool held up by a lock, a request answers 503
DATABASE_UNAVAILABLE instead of waiting for ever, and the held one completes once the lock goes.
"""
import json
import os
import subprocess
import shutil
import sys
import tempfile
import threading
import time
import urllib.error
import urllib.request

from instances import start_instance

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


def pool_exhausted(work):
    proc, port = start_instance(BINARY, work, "pool", DATABASE, ["--database-connections", "1"])
    try:
        check(request(port, "POST", "/api/auth/sign-in/anonymous")[0] == 200, "one connection: a guest signs in")
        # Another client holds the users table: the next guest's insert waits on it, holding the
        # instance's only connection.
        holder = subprocess.Popen(["psql", DATABASE, "-qAt", "-v", "ON_ERROR_STOP=1"], stdin=subprocess.PIPE,
                                  stdout=subprocess.PIPE, text=True)
        holder.stdin.write("BEGIN; LOCK TABLE users IN ACCESS EXCLUSIVE MODE; SELECT 'locked';\n")
        holder.stdin.flush()
        check(holder.stdout.readline().strip() == "locked", "the users table is locked")
        held = {}
        waiting = threading.Thread(target=lambda: held.update(status=request(port, "POST",
                                                                            "/api/auth/sign-in/anonymous")[0]))
        waiting.start()
        blocked = until(60, lambda: subprocess.run(
            ["psql", DATABASE, "-qAtc", "SELECT count(*) FROM pg_stat_activity WHERE wait_event_type = 'Lock'"],
            capture_output=True, text=True).stdout.strip() == "1")
        check(blocked, "a guest sign-in waits on the lock with the only connection")
        status, body, _ = request(port, "POST", "/api/auth/sign-in/anonymous")
        check(status == 503 and body.get("code") == "DATABASE_UNAVAILABLE",
              f"with no connection free, a request answers 503 DATABASE_UNAVAILABLE ({status})")
        holder.stdin.write("ROLLBACK;\n")
        holder.stdin.close()
        holder.wait(timeout=30)
        waiting.join(timeout=60)
        check(held.get("status") == 200, f"the held sign-in completes once the lock goes ({held})")
        check(request(port, "POST", "/api/auth/sign-in/anonymous")[0] == 200, "and the next one is served")
    finally:
        proc.terminate()
        proc.wait(timeout=60)


def main():
    work = tempfile.mkdtemp(prefix="velmora-down-")
    log_path = os.path.join(work, "server.log")
    subprocess.run([CLUSTER, "stop"], check=True, capture_output=True)
    # It reads the port from the instance's first line, which comes once it listens.
    proc, port = start_instance(BINARY, work, "server", DATABASE)
    try:
        check(proc.poll() is None, "the instance starts and listens with its database down")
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
    pool_exhausted(work)
    if FAILURES:
        print("\n".join(l for l in lines if "event=database" in l or "event=start" in l))
        sys.exit("failed: " + "; ".join(FAILURES) + f" (logs in {work})")
    shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
