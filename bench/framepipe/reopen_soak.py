#!/usr/bin/python3
"""Resident memory of `framewatch run` over many reopenings of four cameras.

    /usr/bin/python3 bench/framepipe/reopen_soak.py BUILD_DIR [REOPENINGS] [--framewatch PATH]

Four cameras on 127.0.0.1, each a live MPEG-TS stream over TCP (H.264 or
MPEG-4, 640x480 at 25 fps, a red square crossing a grey floor) that ends after
3 seconds: every connection gets the same short clip, paced at its own rate,
and is then closed. framewatch watches all four in one process with recording
and snapshots on, so every camera ends, is reopened a second later, records a
new segment and writes snapshots of the square, again and again. The run
stops once every camera has been reopened REOPENINGS times (default 100).

Resident memory (VmRSS) of the framewatch process is sampled every half
second. Printed: the resident memory after the first 10 reopenings of every
camera (the allocator has then met every size the work needs), at every 10
more, at the end, and the growth from the 10th to the last reopening in MB
and in kB per reopening of a camera. A host whose memory is bounded shows
the figures levelling off; one that leaks or fragments per reopening shows
them climbing in step with the reopenings. The machine is shared: expect a
few MB of noise.
"""
import argparse
import json
import os
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

CAMERAS = 4
CLIP_SECONDS = 3


def make_clip(path):
    """A short MPEG-TS clip with a moving square (events, hence snapshots)."""
    encoders = subprocess.run(["ffmpeg", "-v", "error", "-encoders"], capture_output=True,
                              text=True).stdout
    codec = ["-c:v", "libx264", "-g", "25"] if " libx264 " in encoders else ["-c:v", "mpeg4", "-q:v", "4"]
    subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                    f"color=c=gray:s=640x480:r=25:d={CLIP_SECONDS}[bg];"
                    "color=c=red:s=60x60:r=25[fg];"
                    "[bg][fg]overlay=x='40+t*180':y=200:shortest=1",
                    *codec, "-pix_fmt", "yuv420p", "-f", "mpegts", path], check=True)


class ClipServer:
    """Serves the clip to every connection at its playing rate, then closes."""

    def __init__(self, payload):
        self.payload = payload
        self.connections = 0
        self.listener = socket.socket()
        self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(8)
        self.port = self.listener.getsockname()[1]
        self.stopping = False
        threading.Thread(target=self.accept, daemon=True).start()

    def accept(self):
        while not self.stopping:
            try:
                client, _ = self.listener.accept()
            except OSError:
                return
            self.connections += 1
            threading.Thread(target=self.serve, args=(client,), daemon=True).start()

    def serve(self, client):
        chunk = 8192
        interval = CLIP_SECONDS * chunk / len(self.payload)
        start = time.monotonic()
        try:
            for i, offset in enumerate(range(0, len(self.payload), chunk)):
                client.sendall(self.payload[offset:offset + chunk])
                delay = start + (i + 1) * interval - time.monotonic()
                if delay > 0:
                    time.sleep(delay)
        except OSError:
            pass
        client.close()

    def close(self):
        self.stopping = True
        self.listener.close()


def resident_kb(pid):
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build")
    parser.add_argument("reopenings", nargs="?", type=int, default=100)
    parser.add_argument("--framewatch", help="the program to measure (default: BUILD/tools/framewatch/framewatch)")
    args = parser.parse_args()
    framewatch = os.path.abspath(args.framewatch or os.path.join(args.build, "tools", "framewatch", "framewatch"))
    work = tempfile.mkdtemp(prefix="reopen-soak-")
    clip = os.path.join(work, "clip.ts")
    make_clip(clip)
    with open(clip, "rb") as f:
        payload = f.read()
    servers = [ClipServer(payload) for _ in range(CAMERAS)]
    config = {"cameras": [{"name": f"cam{i}", "source": f"tcp://127.0.0.1:{s.port}", "size": "640x480",
                           "fps": 10, "record": os.path.join(work, f"rec{i}"),
                           "snapshots": os.path.join(work, f"snap{i}")}
                          for i, s in enumerate(servers)]}
    config_path = os.path.join(work, "cameras.json")
    with open(config_path, "w") as out:
        json.dump(config, out)

    process = subprocess.Popen([framewatch, "run", config_path, "--quiet"], stdin=subprocess.DEVNULL,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, cwd=work)
    samples = []  # (fewest reopenings of any camera, resident kB)
    started = time.monotonic()
    try:
        while process.poll() is None:
            reopened = min(s.connections for s in servers) - 1
            samples.append((reopened, resident_kb(process.pid)))
            if reopened >= args.reopenings:
                break
            time.sleep(0.5)
    finally:
        process.send_signal(signal.SIGINT)
        process.wait()
        for s in servers:
            s.close()
    elapsed = time.monotonic() - started
    if not samples or samples[-1][0] < args.reopenings:
        print(f"framewatch ended early (status {process.returncode}) after "
              f"{samples[-1][0] if samples else 0} reopenings", file=sys.stderr)
        return 1

    def at(count):
        """Resident MB at the first sample with `count` reopenings of every camera."""
        return next(kb for reopened, kb in samples if reopened >= count) / 1024

    snapshots = sum(len(os.listdir(os.path.join(work, f"snap{i}"))) for i in range(CAMERAS)
                    if os.path.isdir(os.path.join(work, f"snap{i}")))
    segments = sum(len(os.listdir(os.path.join(work, f"rec{i}"))) for i in range(CAMERAS)
                   if os.path.isdir(os.path.join(work, f"rec{i}")))
    print(f"framewatch run, {CAMERAS} cameras, {args.reopenings} reopenings each, "
          f"recording and snapshots on ({segments} segments, {snapshots} snapshots, {elapsed:.0f} s)")
    print("reopenings  resident MB")
    for count in range(10, args.reopenings + 1, 10):
        print(f"{count:10d}  {at(count):10.1f}")
    peak = max(kb for _, kb in samples) / 1024
    growth = at(args.reopenings) - at(10)
    per_reopening_kb = growth * 1024 / ((args.reopenings - 10) * CAMERAS)
    print(f"peak {peak:.1f} MB; growth from 10 to {args.reopenings} reopenings: {growth:+.1f} MB "
          f"({per_reopening_kb:+.1f} kB per reopening of a camera)")
    subprocess.run(["rm", "-rf", work])
    return 0


if __name__ == "__main__":
    sys.exit(main())
