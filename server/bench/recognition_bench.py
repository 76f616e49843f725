#!/usr/bin/env python3
"""Recognition throughput through nginx: seconds of audio recognised per second, one instance and two.

Run inside the PostgreSQL rig (nginx on PATH; flite and sox make the speech):
  tests/rig/with-postgres.sh -- python3 server/bench/recognition_bench.py build/ci/server/velmora-server [SECONDS] [CLIENTS] [RUNS]
Each instance has one decoder per core of this machine, on one PostgreSQL database. CLIENTS guests
(4 by default) each upload a recording of flite speech (POST /api/v1/transcribe, three sentences,
about 9 s), wait for its text and upload the next, for SECONDS (30 by default) per arrangement; the
arrangements alternate, RUNS times each (3 by default). Prints each run and the medians per
arrangement: audio seconds recognised per wall-clock second, and per CPU second the instances
used (user + system, from /proc). The second is the figure per added core: with a decoder per core,
each core given to the service recognises that much audio per second while the uploads keep every
decoder busy, and it is less sensitive than the wall-clock figure to other work on the machine.
"""
import http.client
import json
import os
import statistics
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import uuid

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests"))
from instances import fresh_database, start_instance, start_nginx  # noqa: E402

BINARY = sys.argv[1]
SECONDS = float(sys.argv[2]) if len(sys.argv) > 2 else 30
CLIENTS = int(sys.argv[3]) if len(sys.argv) > 3 else 4
RUNS = int(sys.argv[4]) if len(sys.argv) > 4 else 3
CORES = os.cpu_count() or 1
# Limits and queue bounds far above what a few clients reach: the figure is the decoders' work.
SETTINGS = ["--client-rate", "10000000", "--auth-rate", "10000000", "--account-rate", "10000000",
            "--guests-per-hour", "10000000", "--queue-seconds", "3600", "--account-queue-seconds", "3600",
            "--client-queue-seconds", "3600", "--daily-audio-minutes", "0", "--decoders", str(CORES)]
SENTENCES = [
    "please send the report to the finance team before friday",
    "the weather today is sunny with a light breeze",
    "i would like to schedule a meeting for next tuesday",
]


def speech(work):
    """One recording (16 kHz mono 16-bit FLAC, sentences with a pause between) and its length in seconds."""
    parts = []
    for i, text in enumerate(SENTENCES):
        subprocess.run(["flite", "-voice", "kal16", "-t", text, "-o", f"{work}/s{i}.wav"], check=True)
        parts.append(f"{work}/s{i}.wav")
    path = f"{work}/speech.flac"
    subprocess.run(["sox"] + parts + ["-r", "16000", "-c", "1", "-b", "16", path, "pad", "0.5", "0.5"], check=True)
    seconds = float(subprocess.run(["soxi", "-D", path], check=True, capture_output=True, text=True).stdout)
    with open(path, "rb") as f:
        return f.read(), seconds


def cpu_seconds(pids):
    """User + system CPU seconds the processes used so far."""
    ticks = os.sysconf("SC_CLK_TCK")
    total = 0
    for pid in pids:
        with open(f"/proc/{pid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
        total += int(fields[11]) + int(fields[12])  # utime, stime
    return total / ticks


def run_clients(port, recording, audio_seconds):
    boundary = uuid.uuid4().hex
    body = (f"--{boundary}\r\nContent-Disposition: form-data; name=\"audio\"; filename=\"speech.flac\"\r\n"
            f"Content-Type: audio/flac\r\n\r\n").encode() + recording + f"\r\n--{boundary}--\r\n".encode()
    done, errors = [0], [0]
    lock = threading.Lock()
    stop_at = time.monotonic() + SECONDS

    def client():
        conn = http.client.HTTPConnection("127.0.0.1", port, timeout=600)
        conn.request("POST", "/api/auth/sign-in/anonymous", body="{}", headers={"Content-Type": "application/json"})
        res = conn.getresponse()
        res.read()
        token = res.getheader("set-auth-token")
        while time.monotonic() < stop_at:
            try:
                conn.request("POST", "/api/v1/transcribe", body=body,
                             headers={"Authorization": f"Bearer {token}",
                                      "Content-Type": f"multipart/form-data; boundary={boundary}"})
                res = conn.getresponse()
                answer = res.read()
                if res.status != 200 or not json.loads(answer).get("rawTranscript"):
                    raise RuntimeError(f"{res.status} {answer[:200]!r}")
                with lock:
                    done[0] += 1
            except Exception as e:
                print("upload failed:", e, file=sys.stderr)
                with lock:
                    errors[0] += 1
                conn.close()
                conn = http.client.HTTPConnection("127.0.0.1", port, timeout=600)

    threads = [threading.Thread(target=client) for _ in range(CLIENTS)]
    began = time.monotonic()
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    return done[0] * audio_seconds, time.monotonic() - began, errors[0]


def main():
    if "VELMORA_TEST_POSTGRES" not in os.environ:
        sys.exit("run inside tests/rig/with-postgres.sh")
    rows = []
    scratch = tempfile.mkdtemp(prefix="velmora-speech-")
    try:
        recording, audio_seconds = speech(scratch)
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    for instances in [1, 2] * RUNS:
        work = tempfile.mkdtemp(prefix="velmora-bench-")
        procs = []
        try:
            database = fresh_database(work)
            ports = []
            for i in range(instances):
                proc, port = start_instance(BINARY, work, f"i{i}", database, SETTINGS)
                procs.append(proc)
                ports.append(port)
            nginx, front = start_nginx(work, ports, upstream="keepalive 32;",
                                       server="client_max_body_size 16m;",
                                       location='proxy_set_header Connection ""; proxy_read_timeout 600s;')
            procs.append(nginx)
            pids = [p.pid for p in procs[:instances]]
            load = os.getloadavg()[0]
            cpu_before = cpu_seconds(pids)
            audio, wall, errors = run_clients(front, recording, audio_seconds)
            cpu = cpu_seconds(pids) - cpu_before
            rows.append((instances, audio, wall, cpu, errors, load, os.getloadavg()[0]))
        finally:
            for p in procs:
                p.terminate()
                p.wait(20)
            shutil.rmtree(work, ignore_errors=True)
    print(f"recognition through nginx: {CLIENTS} clients uploading {audio_seconds:.1f} s of speech each in turn, "
          f"{SECONDS:.0f} s per run, {CORES} cores, {CORES} decoders per instance")
    print(f"{'instances':>9} {'audio s':>8} {'wall s':>7} {'audio s/s':>10} {'CPU s':>7} {'audio s/CPU s':>14} "
          f"{'errors':>7} {'load before/after':>18}")
    for instances, audio, wall, cpu, errors, load, load_after in rows:
        print(f"{instances:9d} {audio:8.1f} {wall:7.1f} {audio / wall:10.2f} {cpu:7.1f} "
              f"{(audio / cpu if cpu else float('nan')):14.2f} {errors:7d} {load:8.2f} / {load_after:7.2f}")
    for instances in (1, 2):
        mine = [r for r in rows if r[0] == instances]
        print(f"median, {instances} instance(s): {statistics.median(r[1] / r[2] for r in mine):.2f} audio s/s, "
              f"{statistics.median(r[1] / r[3] for r in mine if r[3]):.2f} audio s per CPU s")

if __name__ == "__main__":
    main()
