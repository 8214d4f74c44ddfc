#!/usr/bin/python3
"""`framewatch run` with 1, 4 and 8 live RTSP cameras, against the ffmpeg tool
doing the same work for the same cameras, side by side in one run.

    /usr/bin/python3 bench/framewatch/run_bench.py BUILD_DIR [SECONDS] [ROUNDS]

Every camera is GStreamer's RTSP server on 127.0.0.1 (tests/framewatch/
rtsp_camera.py) serving H.264 640x480 at 25 fps. framewatch watches all of
them in one process: 10 frames a second analysed at the processing size,
recording on (MPEG-4 at 640x480). The peer is one ffmpeg process per camera
that decodes the stream, records it as MPEG-4 at 640x480 and scales 10 frames
a second to 320x240 RGB for a host. Each run lasts SECONDS (default 20); the
figures are CPU seconds (user + system) per second of video per camera and
peak resident memory, as the median and range over ROUNDS (default 3), and
the ratio framewatch / ffmpeg of the medians. The machine is shared: read
them as orders of magnitude.

Last, one camera's server is killed and started again while framewatch runs:
the time from the server listening again to the first frame framewatch
delivers after it (the first frame of the new recording segment) is measured
over ROUNDS restarts.
"""
import json
import os
import signal
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
CAMERA = os.path.join(HERE, "..", "..", "tests", "framewatch", "rtsp_camera.py")


def start_camera(port=0):
    for _ in range(40):
        server = subprocess.Popen(["/usr/bin/python3", CAMERA, str(port), "--size", "640x480", "--fps", "25"],
                                  stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        line = server.stdout.readline()
        if line.startswith("ready "):
            return server, int(line.split()[1])
        server.wait()
        time.sleep(0.25)  # the old listener is not gone yet
    raise RuntimeError("RTSP server does not start")


def stop(process):
    process.send_signal(signal.SIGKILL)
    process.wait()


def timed(argv, seconds, **kwargs):
    """Runs argv for `seconds`, then SIGINT; returns (CPU seconds, peak kB)."""
    process = subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL, **kwargs)
    time.sleep(seconds)
    process.send_signal(signal.SIGINT)
    _, _, usage = os.wait4(process.pid, 0)
    return usage.ru_utime + usage.ru_stime, usage.ru_maxrss


def framewatch_round(framewatch, ports, seconds, work):
    config = {"cameras": [{"name": f"cam{i}", "source": f"rtsp://127.0.0.1:{port}/cam", "size": "640x480",
                           "fps": 10, "record": f"rec{i}"} for i, port in enumerate(ports)]}
    path = os.path.join(work, "cameras.json")
    with open(path, "w") as out:
        json.dump(config, out)
    return timed([framewatch, "run", path, "--quiet"], seconds)


def ffmpeg_round(ports, seconds, work):
    """One ffmpeg per camera, all at once; CPU summed, memory summed."""
    processes = []
    for i, port in enumerate(ports):
        argv = ["ffmpeg", "-nostdin", "-v", "error", "-i", f"rtsp://127.0.0.1:{port}/cam",
                "-map", "0:v", "-c:v", "mpeg4", "-q:v", "5", "-s", "640x480", "-y", os.path.join(work, f"peer{i}.mp4"),
                "-map", "0:v", "-vf", "fps=10,scale=320:240", "-pix_fmt", "rgb24", "-f", "rawvideo", "-y", "/dev/null"]
        processes.append(subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                          stderr=subprocess.DEVNULL))
    time.sleep(seconds)
    cpu, memory = 0.0, 0
    for process in processes:
        process.send_signal(signal.SIGINT)
        _, _, usage = os.wait4(process.pid, 0)
        cpu += usage.ru_utime + usage.ru_stime
        memory += usage.ru_maxrss
    return cpu, memory


def summary(values, unit=""):
    return f"{statistics.median(values):.3f}{unit} (range {min(values):.3f} .. {max(values):.3f})"


def restore_delays(framewatch, rounds, work):
    server, port = start_camera()
    config = {"cameras": [{"name": "door", "source": f"rtsp://127.0.0.1:{port}/cam", "size": "640x480",
                           "record": "rec-restore", "stall_limit_s": 5}]}
    path = os.path.join(work, "restore.json")
    with open(path, "w") as out:
        json.dump(config, out)
    record = os.path.join(work, "rec-restore")
    watcher = subprocess.Popen([framewatch, "run", path, "--quiet"], stdout=subprocess.PIPE,
                               stderr=subprocess.DEVNULL, text=True)

    def segments():
        return sorted(f for f in os.listdir(record) if f.endswith(".mp4")) if os.path.isdir(record) else []

    def wait_for(pred, limit=120):
        until = time.monotonic() + limit
        while not pred():
            if time.monotonic() > until:
                raise RuntimeError("timed out")
            time.sleep(0.02)

    delays = []
    try:
        wait_for(lambda: len(segments()) >= 1)
        for _ in range(rounds):
            before = len(segments())
            stop(server)
            line = watcher.stdout.readline()
            while '"source_lost"' not in line:
                line = watcher.stdout.readline()
            server, _ = start_camera(port)
            back = time.monotonic()
            wait_for(lambda: len(segments()) > before)
            delays.append(time.monotonic() - back)
    finally:
        watcher.send_signal(signal.SIGINT)
        watcher.wait()
        stop(server)
    return delays


def main():
    if len(sys.argv) < 2:
        print(__doc__, file=sys.stderr)
        return 2
    framewatch = os.path.join(sys.argv[1], "tools", "framewatch", "framewatch")
    seconds = float(sys.argv[2]) if len(sys.argv) > 2 else 20
    rounds = int(sys.argv[3]) if len(sys.argv) > 3 else 3
    print(f"H.264 640x480 25 fps cameras on 127.0.0.1; {seconds:g} s per run; {rounds} rounds; "
          f"{os.cpu_count()} cores, load {os.getloadavg()[0]:.1f}")
    print("cameras | framewatch CPU s per video s per camera | peak MB | ffmpeg (one per camera) CPU | peak MB (sum) "
          "| CPU ratio")
    with tempfile.TemporaryDirectory() as work:
        for count in (1, 4, 8):
            cameras = [start_camera() for _ in range(count)]
            ports = [port for _, port in cameras]
            ours, peers = [], []
            try:
                for _ in range(rounds):
                    ours.append(framewatch_round(framewatch, ports, seconds, work))
                    peers.append(ffmpeg_round(ports, seconds, work))
            finally:
                for server, _ in cameras:
                    stop(server)
            our_cpu = [cpu / seconds / count for cpu, _ in ours]
            peer_cpu = [cpu / seconds / count for cpu, _ in peers]
            print(f"{count} | {summary(our_cpu)} | {summary([m / 1024 for _, m in ours])} | "
                  f"{summary(peer_cpu)} | {summary([m / 1024 for _, m in peers])} | "
                  f"{statistics.median(our_cpu) / statistics.median(peer_cpu):.2f}")
        delays = restore_delays(framewatch, rounds, work)
        print(f"restored camera, server listening again to first frame delivered: {summary(delays, ' s')} "
              f"(the first reopening comes 1 s after the loss)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
