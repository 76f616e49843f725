"""velmora-server instances and an nginx in front of them, for the two-instance test and the bench.

free_port, fresh_database, start_instance and start_nginx; each instance logs to WORK/NAME.log, nginx to
WORK/nginx-error.log.
"""
import os
import socket
import subprocess
import time


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def fresh_database(work):
    """A new database for one run on the rig's cluster ($VELMORA_TEST_POSTGRES), named after the
    run's folder WORK; returns its URL."""
    base = os.environ["VELMORA_TEST_POSTGRES"]
    name = "bench_" + os.path.basename(work).replace("-", "_").lower()
    subprocess.run(["psql", base, "-qc", f"CREATE DATABASE {name}"], check=True)
    return base.rsplit("/", 1)[0] + "/" + name


def start_instance(binary, work, name, database, args=()):
    """Starts an instance on a port of its choosing (it prints the port); returns (process, port)."""
    proc = subprocess.Popen([binary, "--port", "0", "--database", database, "--outbox", f"{work}/outbox",
                             "--decoders", "1", "--trusted-proxy", "127.0.0.1", *args],
                            stdout=subprocess.PIPE, stderr=open(f"{work}/{name}.log", "w"), text=True)
    return proc, int(proc.stdout.readline().rsplit(":", 1)[1])


def start_nginx(work, ports, server_options="", upstream="", server="", location=""):
    """nginx on a free port, passing every request to the instances on PORTS (with the client's
    address in X-Forwarded-For); the other arguments are nginx directives added to each upstream
    server line, the upstream block, the server block and its location. Returns (process, port)
    once nginx accepts connections."""
    front = free_port()
    servers = " ".join(f"server 127.0.0.1:{p} {server_options};" for p in ports)
    with open(f"{work}/nginx.conf", "w") as f:
        f.write(f"""daemon off; master_process off; error_log {work}/nginx-error.log; pid {work}/nginx.pid;
events {{ worker_connections 1024; }}
http {{ access_log off; client_body_temp_path {work}/body; proxy_temp_path {work}/proxy;
  upstream velmora {{ {servers} {upstream} }}
  server {{ listen 127.0.0.1:{front}; {server}
    location / {{ proxy_pass http://velmora; proxy_http_version 1.1; proxy_set_header Host 127.0.0.1;
      proxy_set_header X-Forwarded-For $proxy_add_x_forwarded_for; {location} }} }} }}
""")
    proc = subprocess.Popen(["nginx", "-c", f"{work}/nginx.conf", "-p", work], stderr=subprocess.DEVNULL)
    for _ in range(100):
        try:
            socket.create_connection(("127.0.0.1", front), timeout=0.2).close()
            break
        except OSError:
            time.sleep(0.05)
    return proc, front
