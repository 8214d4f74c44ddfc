#!/usr/bin/python3
"""The cost of playing a recording in a browser: `framewatch run --http`
serving /api/play (the range transcoded to VP8 in WebM by the ffmpeg program,
sent as it is made) against the ffmpeg tool making the same WebM from the same
segment files by hand, side by side in one run.

    /usr/bin/python3 bench/framewatch/playback_bench.py BUILD_DIR [ROUNDS] [SECONDS]

One GStreamer RTSP camera on 127.0.0.1 (tests/framewatch/rtsp_camera.py,
H.264 640x480 at 25 fps) is recorded by framewatch (MPEG-4 640x480, 10 fps
analysed, 60 s segments) until two segments are closed; then the camera goes,
so that framewatch's analysis is idle, and each round asks /api/play for a
different range of SECONDS (default 20) inside the recording and reads it to
the end. Measured per round: framewatch's CPU (user + system, its ffmpeg
child included) minus its idle CPU over the same time, the time to the first
byte of video and to the last; then the ffmpeg tool with the same arguments on the same
files (its CPU from the kernel's accounting); then the same range asked again
(kept in memory). Printed: medians and ranges over ROUNDS (default 5), and
the ratio framewatch / ffmpeg of the CPU medians. The machine is shared: read
them as orders of magnitude.
"""
import json
import os
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import time
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
CAMERA = os.path.join(HERE, "..", "..", "tests", "framewatch", "rtsp_camera.py")
TICKS = os.sysconf("SC_CLK_TCK")


def cpu_seconds(pid):
    """User + system CPU of the process and the children it has waited for."""
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return sum(int(v) for v in fields[11:15]) / TICKS


def get_json(port, path):
    with urllib.request.urlopen(f"http://127.0.0.1:{port}{path}", timeout=30) as r:
        return json.loads(r.read())


def fetch(port, path):
    """GETs path and reads it to the end: (seconds to the first byte of the
    body, to the last, bytes received)."""
    start = time.monotonic()
    s = socket.create_connection(("127.0.0.1", port), timeout=120)
    s.sendall(f"GET {path} HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n".encode())
    received, first = b"", None
    while True:
        data = s.recv(65536)
        if not data:
            break
        received += data
        # The headers leave at once; the video's first bytes are what counts.
        header_end = received.find(b"\r\n\r\n")
        if first is None and header_end >= 0 and len(received) > header_end + 4:
            first = time.monotonic() - start
    s.close()
    return first, time.monotonic() - start, len(received)


def concat_list(files, path):
    with open(path, "w") as f:
        for name in files:
            f.write("file '" + name.replace("'", "'\\''") + "'\n")


def ffmpeg_peer(files, offset_s, length_s, work):
    """The ffmpeg tool making the same WebM; its CPU seconds and wall time."""
    listing = os.path.join(work, "list.txt")
    concat_list(files, listing)
    argv = ["ffmpeg", "-nostdin", "-v", "error", "-f", "concat", "-safe", "0", "-i", listing,
            "-ss", f"{offset_s:.3f}", "-t", f"{length_s:.3f}", "-an", "-c:v", "libvpx",
            "-deadline", "realtime", "-cpu-used", "8", "-b:v", "1500k", "-g", "30", "-f", "webm",
            "pipe:1"]
    start = time.monotonic()
    process = subprocess.Popen(argv, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    size = 0
    while True:
        data = process.stdout.read(65536)
        if not data:
            break
        size += len(data)
    _, status, usage = os.wait4(process.pid, 0)
    if status != 0:
        raise RuntimeError("ffmpeg failed")
    return usage.ru_utime + usage.ru_stime, time.monotonic() - start, size


def summary(values, unit=""):
    return (f"{statistics.median(values):.3f}{unit} "
            f"({min(values):.3f}..{max(values):.3f})")


def main():
    if len(sys.argv) < 2:
        print(__doc__)
        return 2
    framewatch = os.path.join(sys.argv[1], "tools", "framewatch", "framewatch")
    rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 5
    length = float(sys.argv[3]) if len(sys.argv) > 3 else 20.0
    work = tempfile.mkdtemp(prefix="framewatch-playback-")
    camera = subprocess.Popen(["/usr/bin/python3", CAMERA, "0", "--size", "640x480", "--fps", "25"],
                              stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    line = camera.stdout.readline()
    if not line.startswith("ready "):
        raise RuntimeError("the RTSP camera does not start")
    config = {"cameras": [{"name": "door", "source": f"rtsp://127.0.0.1:{line.split()[1]}/cam",
                           "size": "640x480"}],
              "storage": {"path": os.path.join(work, "rec"), "segment_s": 60}}
    with open(os.path.join(work, "site.json"), "w") as f:
        json.dump(config, f)
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        port = probe.getsockname()[1]
    run = subprocess.Popen([framewatch, "run", os.path.join(work, "site.json"), "--http",
                            f"127.0.0.1:{port}", "--quiet"],
                           stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL)
    try:
        print("recording 640x480 until two 60 s segments are closed ...", flush=True)
        closed = []
        while len(closed) < 2:
            time.sleep(2)
            try:
                closed = [s for s in get_json(port, "/api/recordings?camera=door")
                          if s["end_ms"] is not None]
            except OSError:
                pass  # not listening yet
        camera.send_signal(signal.SIGKILL)
        camera.wait()
        time.sleep(3)
        idle_start, idle_cpu = time.monotonic(), cpu_seconds(run.pid)
        time.sleep(10)
        idle_rate = (cpu_seconds(run.pid) - idle_cpu) / (time.monotonic() - idle_start)

        files = sorted(os.path.join(work, "rec", "door", n)
                       for n in os.listdir(os.path.join(work, "rec", "door")) if n.endswith(".mp4"))
        closed.sort(key=lambda s: s["start_ms"])
        start_ms = closed[0]["start_ms"]
        used = [f for f in files][:len(closed)]
        fw_cpu, fw_first, fw_total, peer_cpu, peer_total, cached = [], [], [], [], [], []
        for r in range(rounds):
            offset = 5 + r * 7.0
            from_ms = int(start_ms + offset * 1000)
            to_ms = int(from_ms + length * 1000)
            path = f"/api/play?camera=door&from={from_ms}&to={to_ms}"
            before, t0 = cpu_seconds(run.pid), time.monotonic()
            first, total, size = fetch(port, path)
            time.sleep(0.5)  # the ffmpeg child is waited for
            fw_cpu.append(cpu_seconds(run.pid) - before - idle_rate * (time.monotonic() - t0))
            fw_first.append(first)
            fw_total.append(total)
            cpu, wall, peer_size = ffmpeg_peer(used, offset, length, work)
            peer_cpu.append(cpu)
            peer_total.append(wall)
            cached.append(fetch(port, path)[1])
            print(f"round {r + 1}: {size} bytes served, {peer_size} bytes by ffmpeg", flush=True)
        print(f"\nplaying {length:g} s of 640x480 MPEG-4 as VP8 WebM, {rounds} ranges:")
        print(f"  framewatch /api/play  CPU {summary(fw_cpu, ' s')}, first video byte "
              f"{summary(fw_first, ' s')}, whole {summary(fw_total, ' s')}")
        print(f"  ffmpeg tool           CPU {summary(peer_cpu, ' s')}, whole {summary(peer_total, ' s')}")
        print(f"  ratio framewatch / ffmpeg (CPU medians): "
              f"{statistics.median(fw_cpu) / statistics.median(peer_cpu):.2f}")
        print(f"  the same range again (kept): whole {summary(cached, ' s')}")
        print(f"  framewatch idle meanwhile: {idle_rate:.3f} CPU s per s (subtracted)")
    finally:
        run.send_signal(signal.SIGINT)
        run.wait()
        if camera.poll() is None:
            camera.kill()
        subprocess.run(["rm", "-rf", work])
    return 0


if __name__ == "__main__":
    sys.exit(main())
