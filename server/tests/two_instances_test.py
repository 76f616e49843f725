#!/usr/bin/env python3
"""Two velmora-server instances on one PostgreSQL database behind nginx, as in server/README.md.

Run inside tests/rig/with-postgres.sh:  two_instances_test.py VELMORA_SERVER_BINARY
Checks: a sign-up made through one instance is verified through the other; a code lock-out and a
rate limit earned on one hold on the other; each mail goes out once; connections dropped by the
database answer 503 and come back by themselves; with one instance killed
mid-way, nginx and the other instance serve every request, and the streams the killed one held end
(the client sees them cut, never a success).
"""
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
import urllib.error
import urllib.request

from instances import start_instance, start_nginx

BINARY = sys.argv[1]
DATABASE = os.environ["VELMORA_TEST_POSTGRES"]
FAILURES = []


def check(condition, what):
    print(("ok   " if condition else "FAIL ") + what, flush=True)
    if not condition:
        FAILURES.append(what)


def start(work, name):
    return start_instance(BINARY, work, name, DATABASE, ["--auth-rate", "30"])


def request(port, method, path, body=None, token=None, timeout=60):
    headers = {"Content-Type": "application/json"} if body is not None else {}
    if token:
        headers["Authorization"] = "Bearer " + token
    data = json.dumps(body).encode() if body is not None else None
    req = urllib.request.Request(f"http://127.0.0.1:{port}{path}", data=data, method=method, headers=headers)
    try:
        with urllib.request.urlopen(req, timeout=timeout) as res:
            return res.status, res.read().decode(), dict(res.headers)
    except urllib.error.HTTPError as e:
        return e.code, e.read().decode(), dict(e.headers)


def codes_for(work, email):
    out = []
    outbox = os.path.join(work, "outbox")
    for name in sorted(os.listdir(outbox)) if os.path.isdir(outbox) else []:
        if f"-{email}-" in name:
            with open(os.path.join(outbox, name)) as f:
                out += [l[6:].strip() for l in f if l.startswith("code: ")]
    return out


def mails_for(work, email):
    outbox = os.path.join(work, "outbox")
    return [n for n in os.listdir(outbox) if f"-{email}-" in n] if os.path.isdir(outbox) else []


def main():
    work = tempfile.mkdtemp(prefix="velmora-two-")
    procs = []
    nginx = None
    try:
        a, port_a = start(work, "a")
        procs.append(a)
        b, port_b = start(work, "b")
        procs.append(b)
        # Streams pass as they come, and a request the killed instance never answered goes to the other.
        nginx, front = start_nginx(
            work, [port_a, port_b], server_options="max_fails=1 fail_timeout=5s", server="client_max_body_size 11m;",
            location="proxy_buffering off; proxy_request_buffering off; proxy_read_timeout 120s; "
                     "proxy_next_upstream error timeout;")

        # Sign up through one, verify through the other; the account works through nginx.
        email = "ada@example.com"
        status, _, _ = request(port_a, "POST", "/api/auth/sign-up/email",
                               {"email": email, "password": "secret-1", "name": "Ada"})
        check(status == 200, "sign-up through instance A")
        status, _, _ = request(port_b, "POST", "/api/auth/email-otp/verify-email",
                               {"email": email, "otp": codes_for(work, email)[-1]})
        check(status == 200, "its code accepted by instance B")
        status, _, headers = request(front, "POST", "/api/auth/sign-in/email", {"email": email, "password": "secret-1"})
        check(status == 200, "sign-in through nginx")
        token = headers.get("set-auth-token", "")
        check(len(mails_for(work, email)) == 1, "one mail for one sign-up with two instances")

        # A lock-out earned on A holds on B: five wrong codes from one client lock it out.
        victim = "bob@example.com"
        request(port_a, "POST", "/api/auth/sign-up/email", {"email": victim, "password": "secret-2", "name": "Bob"})
        right = codes_for(work, victim)[-1]
        wrong = str(100000 + (int(right) + 1) % 900000)
        for _ in range(5):
            request(port_a, "POST", "/api/auth/email-otp/verify-email", {"email": victim, "otp": wrong})
        status, _, headers = request(port_b, "POST", "/api/auth/email-otp/verify-email", {"email": victim, "otp": right})
        check(status == 403 and int(headers.get("Retry-After", "0")) >= 1, f"lock-out earned on A holds on B ({status})")

        # A rate limit earned on A holds on B (30 account requests a minute per client address).
        statuses = [request(port_a if i % 2 == 0 else port_b, "POST", "/api/auth/sign-in/email",
                            {"email": "nobody@example.com", "password": "wrong-pass"})[0] for i in range(40)]
        check(statuses.count(429) >= 1 and 429 in statuses[::2] and 429 in statuses[1::2],
              "the auth rate limit counts both instances' requests together")

        # X-Forwarded-For from nginx (a trusted proxy) names the client: another address has its own count.
        status, _, _ = request(front, "GET", "/api/health")
        check(status == 200, "health through nginx")
        req = urllib.request.Request(f"http://127.0.0.1:{port_a}/api/auth/sign-in/email", method="POST",
                                     data=json.dumps({"email": "nobody@example.com", "password": "wrong"}).encode(),
                                     headers={"Content-Type": "application/json", "X-Forwarded-For": "192.0.2.7"})
        try:
            urllib.request.urlopen(req, timeout=30)
            code = 200
        except urllib.error.HTTPError as e:
            code = e.code
        check(code == 401, f"a proxied client at another address is not limited by this one's count ({code})")

        # The database drops every connection (as in a restart): requests meanwhile get 503, never a
        # crash or a 500, and the instances reconnect by themselves.
        subprocess.run(["psql", DATABASE, "-qAtc",
                        "SELECT count(pg_terminate_backend(pid)) FROM pg_stat_activity "
                        "WHERE datname = current_database() AND pid <> pg_backend_pid()"],
                       check=True, capture_output=True)
        after_drop = [request(port, "GET", "/api/v1/user", token=token) for port in (port_a, port_b) * 3]
        check(all(s == 200 or (s == 503 and "DATABASE_UNAVAILABLE" in body) for s, body, _ in after_drop),
              f"requests while the connections are lost get 200 or 503 ({[s for s, _, _ in after_drop]})")
        check(a.poll() is None and b.poll() is None, "both instances still run")
        again = [request(port, "GET", "/api/v1/user", token=token)[0] for port in (port_a, port_b) * 8]
        check(again[-4:] == [200] * 4, f"the instances reconnect and serve again ({again})")

        # One instance killed mid-way: nginx and the other instance serve everything else.
        # Speech (flite), long enough to be recognised for several seconds.
        flac = b""
        if shutil.which("flite") and shutil.which("sox"):
            wav = os.path.join(work, "speech.wav")
            subprocess.run(["flite", "-voice", "kal16", "-t", " ".join(["the meeting moved to nine on thursday "
                            "and everyone should bring the quarterly figures"] * 6), "-o", wav], check=True)
            flac = subprocess.run(["sox", wav, "-r", "16000", "-c", "1", "-b", "16", "-t", "flac", "-"],
                                  capture_output=True, check=True).stdout
        streams = []

        def stream_through(port):
            boundary = "velmoraboundary"
            body = (f"--{boundary}\r\nContent-Disposition: form-data; name=\"audio\"; filename=\"a.flac\"\r\n"
                    f"Content-Type: audio/flac\r\n\r\n").encode() + flac + f"\r\n--{boundary}--\r\n".encode()
            req = urllib.request.Request(f"http://127.0.0.1:{port}/api/v1/transcribe/stream", data=body, method="POST",
                                         headers={"Content-Type": f"multipart/form-data; boundary={boundary}",
                                                  "Authorization": "Bearer " + token})
            try:
                with urllib.request.urlopen(req, timeout=60) as res:
                    text = res.read().decode()
                    streams.append("done" if '"type":"done"' in text else "cut")
            except Exception:
                streams.append("cut")

        if flac:
            held = threading.Thread(target=stream_through, args=(port_a,))
            held.start()
            # Killed while it recognises: its log shows the stream admitted.
            for _ in range(200):
                if "path=/api/v1/transcribe" in open(os.path.join(work, "a.log")).read() or not held.is_alive():
                    break
                time.sleep(0.05)
        a.send_signal(signal.SIGKILL)
        a.wait()
        statuses = [request(front, "GET", "/api/v1/user", token=token)[0] for _ in range(10)]
        statuses += [request(front, "GET", "/api/v1/transcriptions?limit=5", token=token)[0] for _ in range(4)]
        check(all(s == 200 for s in statuses), f"with A killed, every request through nginx is served ({statuses})")
        if flac:
            held.join(70)
            check(streams == ["cut"], f"the stream A held ends without success ({streams})")
            stream_through(front)
            check(streams[-1] == "done", "a new dictation through nginx is served by B")
    finally:
        for p in procs:
            if p.poll() is None:
                p.send_signal(signal.SIGTERM)
                p.wait(20)
        if nginx and nginx.poll() is None:
            nginx.send_signal(signal.SIGTERM)
            nginx.wait(10)
        if FAILURES:
            for name in ("a.log", "b.log", "nginx-error.log"):
                path = os.path.join(work, name)
                if os.path.exists(path):
                    print(f"--- {name}\n" + open(path).read()[-3000:])
        shutil.rmtree(work, ignore_errors=True)
    print(f"{len(FAILURES)} failed")
    return 1 if FAILURES else 0


if __name__ == "__main__":
    sys.exit(main())
