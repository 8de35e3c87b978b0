#!/usr/bin/env python3
"""Server memory, run by hand: bench/memory-bench.py [--pages 10000] [--rebuilds 20000]

1. The resident size (VmRSS, and the peak VmHWM) of three servers after each
   has served every page of the same site of PAGES Markdown posts once
   (bench/build-vs-hugo.py's sites): mivo, which builds the whole tree at
   its root URL first and then serves the pages; nginx (one worker, the
   master and worker counted together) serving the pages mivo built; and
   Hugo's own server (`hugo server`, its pages rendered into memory).
2. mivo's resident size over REBUILDS on-demand rebuilds of one page (its
   source's write date moved forward before each request), sampled five
   times: a server that keeps what each build leaves grows here.
"""
import argparse
import importlib.util
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))


def load(name, file_name):
    spec = importlib.util.spec_from_file_location(name, os.path.join(HERE, file_name))
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


sites = load("build_vs_hugo", "build-vs-hugo.py")


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_until_listening(port, process, seconds=120):
    deadline = time.time() + seconds
    while time.time() < deadline:
        if process.poll() is not None:
            sys.exit("a server ended at start with status %d" % process.returncode)
        try:
            socket.create_connection(("127.0.0.1", port)).close()
            return
        except ConnectionRefusedError:
            time.sleep(0.05)
    sys.exit("no server on port %d" % port)


def get(port, path):
    with socket.create_connection(("127.0.0.1", port)) as s:
        s.sendall(("GET /%s HTTP/1.1\r\nHost: localhost:%d\r\nConnection: close\r\n\r\n" % (path, port)).encode())
        data = b""
        while True:
            chunk = s.recv(65536)
            if not chunk:
                break
            data += chunk
    status = data.split(b"\r\n", 1)[0]
    if b" 200 " not in status:
        sys.exit("GET /%s: %s" % (path, status.decode("latin-1")))
    return data


def memory_kib(pids):
    """VmRSS and VmHWM in KiB, summed over PIDS."""
    rss = peak = 0
    for pid in pids:
        with open("/proc/%d/status" % pid) as status:
            for line in status:
                if line.startswith("VmRSS:"):
                    rss += int(line.split()[1])
                elif line.startswith("VmHWM:"):
                    peak += int(line.split()[1])
    return rss, peak


def children(pid):
    with open("/proc/%d/task/%d/children" % (pid, pid)) as f:
        return [int(word) for word in f.read().split()]


def post_paths(pages):
    return ["s%d/p%05d.html" % (i % sites.SECTIONS, i) for i in range(pages)]


def stop(process):
    process.terminate()
    try:
        process.wait(10)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()


def mivo_server(binary, root, port):
    with open(os.path.join(root, "conf.lisp"), "a") as conf:
        conf.write("(defparameter *server-address* #(127 0 0 1))\n(defparameter *server-port* %d)\n"
                   "(defparameter *server-backlog* 64)\n" % port)
    process = subprocess.Popen([binary], cwd=root, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL)
    wait_until_listening(port, process)
    return process


def nginx_server(work, root, port):
    directory = os.path.join(work, "nginx")
    os.makedirs(os.path.join(directory, "logs"), exist_ok=True)
    with open(os.path.join(directory, "nginx.conf"), "w") as conf:
        conf.write("worker_processes 1;\ndaemon off;\npid %s/nginx.pid;\nerror_log %s/logs/error.log;\n%s"
                   "events { worker_connections 1024; }\nhttp {\n  access_log off;\n  sendfile on;\n"
                   "  client_body_temp_path %s/body;\n  proxy_temp_path %s/proxy;\n"
                   "  fastcgi_temp_path %s/fastcgi;\n  uwsgi_temp_path %s/uwsgi;\n  scgi_temp_path %s/scgi;\n"
                   "  server {\n    listen 127.0.0.1:%d;\n    root %s;\n  }\n}\n"
                   % (directory, directory, "user root;\n" if os.geteuid() == 0 else "",
                      directory, directory, directory, directory, directory, port, root))
    process = subprocess.Popen(["nginx", "-p", directory, "-c", os.path.join(directory, "nginx.conf")],
                               stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    wait_until_listening(port, process)
    return process


def hugo_server(root, port):
    process = subprocess.Popen(["hugo", "server", "--bind", "127.0.0.1", "--port", str(port),
                                "--baseURL", "http://localhost:%d/" % port, "--appendPort=false"],
                               cwd=root, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL)
    wait_until_listening(port, process)
    return process


def resident_after_serving(name, process, pids, port, paths, first=None):
    if first is not None:
        get(port, first)
    for path in paths:
        get(port, path)
    rss, peak = memory_kib(pids())
    print("  %-14s resident %8.1f MiB   peak %8.1f MiB" % (name, rss / 1024, peak / 1024), flush=True)
    stop(process)
    return rss


def rebuilds(binary, work, count):
    root = os.path.join(work, "rebuilds")
    sites.make_mivo_site(root, 10)
    port = free_port()
    server = mivo_server(binary, root, port)
    source = os.path.join(root, "site", "s0", "p00000.lisp")
    page = "s0/p00000.html"
    get(port, page)
    samples = []
    when = time.time()
    for i in range(count + 1):
        if i % (count // 4) == 0:
            samples.append((i, memory_kib([server.pid])[0]))
        when += 1
        os.utime(source, (when, when))
        response = get(port, page)
    stop(server)
    assert b"Post 0" in response
    first = samples[1][1]  # after the first quarter, once the heap has settled
    print("2. mivo's resident size over %d on-demand rebuilds of one page: %s; growth after the first "
          "quarter %+d KiB (%+.1f%%)" % (count, ", ".join("%d: %.1f MiB" % (n, kib / 1024) for n, kib in samples),
                                          samples[-1][1] - first, (samples[-1][1] - first) * 100 / first))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--pages", type=int, default=10000)
    parser.add_argument("--rebuilds", type=int, default=20000)
    parser.add_argument("--binary", default=os.path.join(HERE, "..", "build", "mivo"))
    args = parser.parse_args()
    binary = os.path.abspath(args.binary)
    sites.ensure_hugo()
    work = tempfile.mkdtemp(prefix="mivo-memory-")
    try:
        mivo_root = os.path.join(work, "mivo")
        hugo_root = os.path.join(work, "hugo")
        sites.make_mivo_site(mivo_root, args.pages)
        sites.make_hugo_site(hugo_root, args.pages)
        paths = post_paths(args.pages)
        print("1. resident size after serving each of %d pages once:" % args.pages, flush=True)
        port = free_port()
        mivo = mivo_server(binary, mivo_root, port)
        resident_after_serving("mivo", mivo, lambda: [mivo.pid], port, paths, first="")
        port = free_port()
        nginx = nginx_server(work, os.path.join(mivo_root, "site"), port)
        resident_after_serving("nginx", nginx, lambda: [nginx.pid] + children(nginx.pid), port, paths)
        port = free_port()
        hugo = hugo_server(hugo_root, port)
        hugo_paths = ["s%d/p%05d/" % (i % sites.SECTIONS, i) for i in range(args.pages)]
        resident_after_serving("hugo server", hugo, lambda: [hugo.pid], port, hugo_paths)
        if args.rebuilds:
            rebuilds(binary, work, args.rebuilds)
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
