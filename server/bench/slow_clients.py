#!/usr/bin/env python3
"""Health latency while slow clients are connected: opens N connections from another loopback
address that send a request head one byte at a time, then times GET /api/health from 127.0.0.1.
usage: slow_clients.py PORT [N=64] [REQUESTS=50]"""
import socket, statistics, sys, threading, time

port = int(sys.argv[1])
n = int(sys.argv[2]) if len(sys.argv) > 2 else 64
count = int(sys.argv[3]) if len(sys.argv) > 3 else 50
head = b"GET /api/health HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Pad: " + b"a" * 4000
stop = False

def slow():
    socks = []
    for _ in range(n):
        s = socket.socket()
        s.bind(("127.0.0.2", 0))
        try:
            s.connect(("127.0.0.1", port))
            socks.append(s)
        except OSError:
            pass
    i = 0
    while not stop:
        for s in socks:
            try:
                s.send(head[i % len(head):i % len(head) + 1])
            except OSError:
                pass
        i += 1
        time.sleep(0.1)

threading.Thread(target=slow, daemon=True).start()
time.sleep(1.0)  # let the slow clients take their places
times, failures = [], 0
for _ in range(count):
    t0 = time.monotonic()
    try:
        s = socket.create_connection(("127.0.0.1", port), timeout=5)
        s.sendall(b"GET /api/health HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n")
        reply = s.recv(100)
        s.close()
        if not reply.startswith(b"HTTP/1.1 200"):
            failures += 1
    except OSError:
        failures += 1
        times.append(5000.0)
        continue
    times.append((time.monotonic() - t0) * 1000)
stop = True
times.sort()
print(f"slow clients={n} health requests={count} failures={failures} "
      f"median_ms={statistics.median(times):.1f} p99_ms={times[min(len(times) - 1, int(0.99 * len(times)))]:.1f} "
      f"max_ms={times[-1]:.1f}")
