#!/usr/bin/python3
"""`framewatch run --http` with 4 live RTSP cameras, first with no viewer and
then with 20 live viewers (5 per camera, each reading live.mjpg at 640 wide
as fast as it can), side by side in one run.

    /usr/bin/python3 bench/framewatch/web_bench.py BUILD_DIR [SECONDS]

Every camera is GStreamer's RTSP server on 127.0.0.1 (tests/framewatch/
rtsp_camera.py) serving H.264 640x480 at 25 fps; framewatch analyses 10
frames a second of each. Each phase lasts SECONDS (default 20). Printed:
framewatch's CPU (user + system seconds per second) in each phase and the
difference per viewer; the frames each camera delivered per second in each
phase (the analysis rate, from /metrics), and their ratio; the time from a
viewer's connection to its first whole picture (median and worst); the JPEG
frames each viewer received per second. The machine is shared: read them as
orders of magnitude.
"""
import os
import re
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
CAMERA = os.path.join(HERE, "..", "..", "tests", "framewatch", "rtsp_camera.py")
CAMERAS = 4
VIEWERS = 20


def start_camera():
    server = subprocess.Popen(["/usr/bin/python3", CAMERA, "0", "--size", "640x480", "--fps", "25"],
                              stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    line = server.stdout.readline()
    if not line.startswith("ready "):
        raise RuntimeError("RTSP server does not start")
    return server, int(line.split()[1])


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as stat:
        fields = stat.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def delivered(port):
    text = urllib.request.urlopen(f"http://127.0.0.1:{port}/metrics").read().decode()
    return {m.group(1): float(m.group(2))
            for m in re.finditer(r'framewatch_frames_delivered_total\{camera="([^"]+)"\} (\S+)', text)}


def measure(pid, port, seconds):
    """CPU seconds per second and frames delivered per second per camera."""
    cpu0, frames0, t0 = cpu_seconds(pid), delivered(port), time.monotonic()
    time.sleep(seconds)
    cpu1, frames1, t1 = cpu_seconds(pid), delivered(port), time.monotonic()
    rates = [(frames1[c] - frames0[c]) / (t1 - t0) for c in frames0]
    return (cpu1 - cpu0) / (t1 - t0), rates


class Viewer(threading.Thread):
    """Reads a camera's live.mjpg; notes the time to the first whole picture."""

    def __init__(self, port, camera, stop):
        super().__init__(daemon=True)
        self.port, self.camera, self.stop = port, camera, stop
        self.first = None
        self.parts = 0
        self.started = None

    def run(self):
        sock = socket.create_connection(("127.0.0.1", self.port))
        self.started = time.monotonic()
        sock.sendall(f"GET /api/cameras/{self.camera}/live.mjpg?width=640 HTTP/1.1\r\n"
                     "Host: 127.0.0.1\r\n\r\n".encode())
        seen = b""
        while not self.stop.is_set():
            data = sock.recv(65536)
            if not data:
                break
            seen = (seen + data)[-200000:]
            # A part is whole once the next boundary shows.
            count = data.count(b"--framewatchframe")
            if count and self.first is None and seen.count(b"--framewatchframe") >= 2:
                self.first = time.monotonic() - self.started
            self.parts += count
        sock.close()


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    exe = os.path.join(sys.argv[1], "tools", "framewatch", "framewatch")
    seconds = float(sys.argv[2]) if len(sys.argv) > 2 else 20
    cameras = [start_camera() for _ in range(CAMERAS)]
    folder = tempfile.mkdtemp(prefix="framewatch-web-bench-")
    config = os.path.join(folder, "site.json")
    with open(config, "w") as f:
        entries = ",".join(f'{{"name": "cam{i}", "source": "rtsp://127.0.0.1:{port}/cam"}}'
                           for i, (_, port) in enumerate(cameras))
        f.write(f'{{"cameras": [{entries}]}}')
    run = subprocess.Popen([exe, "run", config, "--http", "127.0.0.1:0"], stdin=subprocess.DEVNULL,
                           stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    try:
        port = None
        while port is None:
            line = run.stderr.readline()
            if not line:
                sys.exit("framewatch ended")
            m = re.search(r"web view at http://127\.0\.0\.1:(\d+)/", line)
            port = int(m.group(1)) if m else None
        threading.Thread(target=lambda: run.stderr.read(), daemon=True).start()
        time.sleep(5)  # every camera open and delivering
        idle_cpu, idle_rates = measure(run.pid, port, seconds)

        stop = threading.Event()
        viewers = [Viewer(port, f"cam{i % CAMERAS}", stop) for i in range(VIEWERS)]
        for v in viewers:
            v.start()
        time.sleep(2)
        busy_cpu, busy_rates = measure(run.pid, port, seconds)
        stop.set()
        firsts = [v.first for v in viewers if v.first is not None]
        per_viewer_fps = statistics.median(v.parts / (seconds + 2) for v in viewers)

        print(f"framewatch CPU, {CAMERAS} cameras: {idle_cpu:.2f} s/s without viewers, "
              f"{busy_cpu:.2f} s/s with {VIEWERS}: {(busy_cpu - idle_cpu) / VIEWERS * 1000:.1f} ms/s per viewer")
        print(f"frames delivered per camera: {statistics.mean(idle_rates):.2f}/s without viewers, "
              f"{statistics.mean(busy_rates):.2f}/s with {VIEWERS} "
              f"(ratio {statistics.mean(busy_rates) / statistics.mean(idle_rates):.3f})")
        if firsts:
            print(f"time to the first picture: median {statistics.median(firsts) * 1000:.0f} ms, "
                  f"worst {max(firsts) * 1000:.0f} ms ({len(firsts)} of {VIEWERS} viewers)")
        print(f"pictures per viewer: {per_viewer_fps:.1f}/s (median)")
    finally:
        run.send_signal(signal.SIGINT)
        run.wait()
        for server, _ in cameras:
            server.kill()
            server.wait()
        subprocess.run(["rm", "-rf", folder])


if __name__ == "__main__":
    main()
