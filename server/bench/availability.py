#!/usr/bin/env python3
"""Availability while one client misbehaves: starts velmora-server on a free loopback port with a
fresh store, runs each attack from another loopback address (127.0.0.2) and times GET /api/health
from 127.0.0.1 every 50 ms beside it. Prints one line per attack: health median and max (ms), and
for the uploads without a session (and with a guest's) the server's RSS before, during and after;
for the queue attack the latency of another client's 3 s dictation (upload to `done`), beside and
before the attack.
usage: availability.py PATH/TO/velmora-server"""
import json, math, os, socket, statistics, struct, subprocess, sys, tempfile, threading, time, wave

server_bin = sys.argv[1]
tmp = tempfile.mkdtemp(prefix="velmora-avail-")


def voice_flac(seconds, name):
    """A voice-like buzz (150 Hz with harmonics, loudness rising and falling 3 times a second)."""
    wav, flac = f"{tmp}/{name}.wav", f"{tmp}/{name}.flac"
    with wave.open(wav, "wb") as w:
        w.setnchannels(1), w.setsampwidth(2), w.setframerate(16000)
        frames = bytearray()
        for i in range(int(seconds * 16000)):
            t = i / 16000
            env = 0.55 - 0.45 * math.cos(2 * math.pi * 3 * t)
            buzz = math.sin(2 * math.pi * 150 * t) + 0.5 * math.sin(2 * math.pi * 450 * t) + 0.3 * math.sin(2 * math.pi * 900 * t)
            frames += struct.pack("<h", int(6000 * env * buzz))
        w.writeframes(bytes(frames))
    subprocess.run(["sox", wav, "-b", "16", flac], check=True)
    return open(flac, "rb").read()


proc = subprocess.Popen([server_bin, "--port", "0", "--db", f"{tmp}/v.db", "--outbox", f"{tmp}/outbox",
                         "--client-rate", "100000"], stdout=subprocess.PIPE, stderr=open(f"{tmp}/server.log", "w"))
port = int(proc.stdout.readline().decode().rsplit(":", 1)[1])


def rss_mb():
    for line in open(f"/proc/{proc.pid}/status"):
        if line.startswith("VmRSS:"):
            return int(line.split()[1]) / 1024


def connect(source="127.0.0.1"):
    s = socket.socket()
    s.bind((source, 0))
    s.connect(("127.0.0.1", port))
    return s


def reply_of(s, until_head=False, timeout=60):
    s.settimeout(timeout)
    data = b""
    try:
        while True:
            chunk = s.recv(65536)
            if not chunk:
                break
            data += chunk
            if until_head and b"\r\n\r\n" in data:
                break
    except OSError:
        pass
    return data


def request(method, path, body=b"", headers=None, source="127.0.0.1", until_head=False):
    s = connect(source)
    head = f"{method} {path} HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n"
    for k, v in (headers or {}).items():
        head += f"{k}: {v}\r\n"
    s.sendall(head.encode() + f"Content-Length: {len(body)}\r\n\r\n".encode() + body)
    data = reply_of(s, until_head)
    s.close()
    return data


def post_json(path, obj, token=None, source="127.0.0.1"):
    headers = {"Content-Type": "application/json"}
    if token:
        headers["Authorization"] = f"Bearer {token}"
    return request("POST", path, json.dumps(obj).encode(), headers, source)


def guest(source="127.0.0.1"):
    reply = post_json("/api/auth/sign-in/anonymous", {}, source=source).decode(errors="replace")
    return reply.split("set-auth-token: ", 1)[1].split("\r\n", 1)[0]


def upload(path, token, audio):
    b = "velmoraBenchBoundary"
    body = (f"--{b}\r\nContent-Disposition: form-data; name=\"audio\"; filename=\"r.flac\"\r\n"
            f"Content-Type: audio/flac\r\n\r\n").encode() + audio + f"\r\n--{b}--\r\n".encode()
    head = (f"POST {path} HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\nAuthorization: Bearer {token}\r\n"
            f"Content-Type: multipart/form-data; boundary={b}\r\nContent-Length: {len(body)}\r\n\r\n")
    return head.encode() + body


def health_beside(attack):
    done = threading.Event()
    out = {}

    def run():
        out["result"] = attack()
        done.set()

    threading.Thread(target=run, daemon=True).start()
    s = connect()
    times = []
    while not done.is_set() or len(times) < 5:
        t0 = time.monotonic()
        s.sendall(b"GET /api/health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")
        data = b""
        while b"}" not in data:
            data += s.recv(4096)
        times.append((time.monotonic() - t0) * 1000)
        time.sleep(0.05)
    s.close()
    return times, out.get("result")


def line(name, times, extra=""):
    print(f"{name:<44} health median_ms={statistics.median(times):.1f} max_ms={max(times):.1f} "
          f"checks={len(times)} {extra}", flush=True)


ten = voice_flac(10, "ten")
three = voice_flac(3, "three")

# 1. Abandoned recordings on the route that answers once done.
token = guest()
req = upload("/api/v1/transcribe", token, ten)


def abandon():
    for _ in range(16):
        s = connect("127.0.0.2")
        s.sendall(req)
        s.close()
        time.sleep(0.15)


times, _ = health_beside(abandon)
line("16 abandoned 10 s recordings", times)
time.sleep(5)

# 2. Uploads without a session: 64 connections announcing 10 MiB each.
before = rss_mb()
during = []


def anonymous():
    socks = []
    for _ in range(64):
        s = connect("127.0.0.2")
        s.sendall(b"POST /api/v1/transcribe HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: multipart/form-data; "
                  b"boundary=x\r\nContent-Length: 10485000\r\n\r\n")
        try:
            for _ in range(16):
                s.send(b"x" * 65536)
        except OSError:
            pass
        socks.append(s)
        during.append(rss_mb())
    for s in socks:
        s.close()


times, _ = health_beside(anonymous)
time.sleep(1)
line("64 uploads of 10 MiB without a session", times,
     f"rss_mb before={before:.0f} during_max={max(during):.0f} after={rss_mb():.0f}")

# 2b. The same with a guest's session (anyone can have one): the bodies are read, as far as the
# address's body budget lets them, and held open.
session = guest("127.0.0.2")
before = rss_mb()
during = []
held = [0]


def with_session():
    socks = []
    for _ in range(64):
        s = connect("127.0.0.2")
        s.settimeout(2)
        s.sendall(b"POST /api/v1/transcribe HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: multipart/form-data; "
                  b"boundary=x\r\nAuthorization: Bearer " + session.encode() + b"\r\nContent-Length: 10485000\r\n\r\n")
        try:
            for _ in range(48):  # 3 MiB
                s.sendall(b"x" * 65536)
            held[0] += 1
        except OSError:
            pass
        socks.append(s)
        during.append(rss_mb())
    for s in socks:
        s.close()


times, _ = health_beside(with_session)
time.sleep(1)
after = rss_mb()
time.sleep(4)
line("64 uploads of 10 MiB with a guest session", times,
     f"rss_mb before={before:.0f} during_max={max(during):.0f} after={after:.0f} after_5s={rss_mb():.0f} "
     f"uploads_sending_3MiB={held[0]}")

# 3. One address keeps its share of the decoder queue full; another client dictates 3 s.
attackers = [guest("127.0.0.2"), guest("127.0.0.2")]
stop = threading.Event()
refused = [0]


def fill():
    open_socks = []
    i = 0
    while not stop.is_set():
        s = connect("127.0.0.2")
        s.sendall(upload("/api/v1/transcribe/stream", attackers[i % 2], ten))
        head = reply_of(s, until_head=True, timeout=10)
        if head.startswith(b"HTTP/1.1 503"):
            refused[0] += 1
            s.close()
            time.sleep(0.5)
        else:
            open_socks.append(s)
        i += 1
    for s in open_socks:
        s.close()


victim = guest()
latencies = []


def dictate():
    for _ in range(3):
        t0 = time.monotonic()
        data = request("POST", "/api/v1/transcribe/stream", upload("x", victim, three).split(b"\r\n\r\n", 1)[1],
                       {"Authorization": f"Bearer {victim}",
                        "Content-Type": "multipart/form-data; boundary=velmoraBenchBoundary"})
        ok = data.startswith(b"HTTP/1.1 200") and b'"type":"done"' in data
        latencies.append((time.monotonic() - t0) * 1000 if ok else float("nan"))
        time.sleep(1)


# The same dictations first with nobody else queueing, at the same load of the machine.
dictate()
alone, latencies = latencies, []
filler = threading.Thread(target=fill, daemon=True)
filler.start()
time.sleep(3)
times, _ = health_beside(dictate)
stop.set()
filler.join()
line("one address filling its queue share", times,
     f"victim_3s_done_ms={','.join(f'{x:.0f}' for x in latencies)} "
     f"alone_ms={','.join(f'{x:.0f}' for x in alone)} attacker_503s={refused[0]}")
time.sleep(3)

# 4. 60 failed sign-ins at once.


def signins():
    socks = []
    body = json.dumps({"email": "nobody@example.com", "password": "wrong-pass"}).encode()
    for _ in range(60):
        s = connect("127.0.0.2")
        s.sendall(b"POST /api/auth/sign-in/email HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n"
                  b"Content-Type: application/json\r\nContent-Length: " + str(len(body)).encode() + b"\r\n\r\n" + body)
        socks.append(s)
    codes = [reply_of(s)[9:12] for s in socks]
    return codes


times, codes = health_beside(signins)
line("60 failed sign-ins at once", times, f"answers={sorted(set(c.decode() for c in codes))}")

# 5. Sign-in time for an address with an account and for a sign-up waiting for its code.
post_json("/api/auth/sign-up/email", {"email": "bob@example.com", "password": "secret1", "name": "Bob"})
code = [l for f in sorted(os.listdir(f"{tmp}/outbox")) if "bob@" in f for l in open(f"{tmp}/outbox/{f}") if l.startswith("code:")][-1].split()[1]
post_json("/api/auth/email-otp/verify-email", {"email": "bob@example.com", "otp": code})
# The two addresses take turns, so that a change in the machine's load falls on both alike.
samples = {"bob@example.com": [], "carol@example.com": []}
for email in samples:
    post_json("/api/auth/sign-up/email", {"email": email, "password": "attacker1", "name": "M"}, source="127.0.0.3")
for _ in range(15):
    for email, times in samples.items():
        t0 = time.monotonic()
        post_json("/api/auth/sign-in/email", {"email": email, "password": "attacker1"}, source="127.0.0.3")
        times.append((time.monotonic() - t0) * 1000)
account, none = samples["bob@example.com"], samples["carol@example.com"]
print(f"sign-in with the password of one's own sign-up, alternating: median_ms account={statistics.median(account):.1f} "
      f"no_account={statistics.median(none):.1f} (min {min(account):.1f} / {min(none):.1f})", flush=True)

proc.terminate()
proc.wait()
