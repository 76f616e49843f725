#!/usr/bin/env python3
"""Guest sign-in + list through nginx: one instance on SQLite, one on PostgreSQL, two on PostgreSQL.

Run inside the PostgreSQL rig (nginx on PATH):
  tests/rig/with-postgres.sh -- python3 server/bench/instances_bench.py build/ci/server/velmora-server [SECONDS] [CLIENTS]
Each client repeats: POST /api/auth/sign-in/anonymous, then GET /api/v1/transcriptions with the new
session, over one kept-alive connection to nginx. Prints pairs per second and the median and p99 of
one pair, per arrangement, all in one run (so they share the machine's load, printed too).
"""
import http.client
import os
import shutil
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests"))
from instances import free_port, fresh_database, start_instance, start_nginx  # noqa: E402  (free_port: for benches that import this one)

BINARY = sys.argv[1]
SECONDS = float(sys.argv[2]) if len(sys.argv) > 2 else 15
CLIENTS = int(sys.argv[3]) if len(sys.argv) > 3 else 8
UNLIMITED = ["--client-rate", "10000000", "--auth-rate", "10000000", "--account-rate", "10000000",
             "--guests-per-hour", "10000000"]


def start(work, name, database):
    return start_instance(BINARY, work, name, database, UNLIMITED)


def nginx_for(work, ports):
    # Kept-alive connections to the instances, as a production front would hold.
    return start_nginx(work, ports, upstream="keepalive 32;", location='proxy_set_header Connection "";')


def run_clients(port):
    latencies, errors = [], [0]
    lock = threading.Lock()
    stop_at = time.monotonic() + SECONDS

    def client():
        conn = http.client.HTTPConnection("127.0.0.1", port, timeout=30)
        mine = []
        while time.monotonic() < stop_at:
            t0 = time.perf_counter()
            try:
                conn.request("POST", "/api/auth/sign-in/anonymous", body="{}", headers={"Content-Type": "application/json"})
                res = conn.getresponse()
                res.read()
                token = res.getheader("set-auth-token")
                conn.request("GET", "/api/v1/transcriptions?limit=20", headers={"Authorization": f"Bearer {token}"})
                listed = conn.getresponse()
                listed.read()
                if res.status != 200 or listed.status != 200:
                    raise RuntimeError(f"{res.status} {listed.status}")
                mine.append(time.perf_counter() - t0)
            except Exception:
                with lock:
                    errors[0] += 1
                conn.close()
                conn = http.client.HTTPConnection("127.0.0.1", port, timeout=30)
        with lock:
            latencies.extend(mine)

    threads = [threading.Thread(target=client) for _ in range(CLIENTS)]
    start_time = time.monotonic()
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    elapsed = time.monotonic() - start_time
    latencies.sort()
    pick = lambda q: latencies[min(len(latencies) - 1, int(q * len(latencies)))] * 1000 if latencies else float("nan")
    return len(latencies) / elapsed, pick(0.5), pick(0.99), errors[0]


def main():
    if "VELMORA_TEST_POSTGRES" not in os.environ:
        sys.exit("run inside tests/rig/with-postgres.sh")
    rows = []
    for label, stores in [("1 instance, SQLite", ["sqlite"]), ("1 instance, PostgreSQL", ["pg"]),
                          ("2 instances, PostgreSQL", ["pg", "pg"])]:
        work = tempfile.mkdtemp(prefix="velmora-bench-")
        procs = []
        try:
            database = fresh_database(work) if "pg" in stores else f"{work}/velmora.db"
            ports = []
            for i, _ in enumerate(stores):
                proc, port = start(work, f"i{i}", database)
                procs.append(proc)
                ports.append(port)
            nginx, front = nginx_for(work, ports)
            procs.append(nginx)
            load = os.getloadavg()[0]
            rate, p50, p99, errors = run_clients(front)
            rows.append((label, rate, p50, p99, errors, load))
        finally:
            for p in procs:
                p.terminate()
                p.wait(20)
            shutil.rmtree(work, ignore_errors=True)
    print(f"guest sign-in + list through nginx, {CLIENTS} clients, {SECONDS:.0f} s each, {os.cpu_count()} cores")
    print(f"{'arrangement':26} {'pairs/s':>8} {'median ms':>10} {'p99 ms':>8} {'errors':>7} {'load (1 min)':>13}")
    for label, rate, p50, p99, errors, load in rows:
        print(f"{label:26} {rate:8.1f} {p50:10.1f} {p99:8.1f} {errors:7d} {load:13.2f}")


if __name__ == "__main__":
    main()
