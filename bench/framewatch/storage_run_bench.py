#!/usr/bin/python3
"""`framewatch run` with 4 live RTSP cameras recording into its catalogue for a
long while, retention sweeping all along: is resident memory flat, and what
does the catalogue cost per camera?

    /usr/bin/python3 bench/framewatch/storage_run_bench.py BUILD_DIR [MINUTES] [SIZE]

Every camera is GStreamer's RTSP server on 127.0.0.1 (tests/framewatch/
rtsp_camera.py) serving H.264 SIZE (default 640x480) at 25 fps; framewatch
analyses 10 frames a second of each and records them in 10 s segments under
a storage section whose max_bytes (4 MB for the four: a few minutes of
them) makes every sweep (each 30 s) delete the oldest segments from then on. The run lasts MINUTES (default 30).
Sampled every 10 s: resident memory (VmRSS) and the CPU of every thread of
the process, the catalogue's writer ("fw-catalogue") and the retention
keeper ("fw-keeper") apart. Printed: resident memory after the first minute,
at the end and at most, and its slope over the second half; CPU seconds per
second per camera, whole and without the catalogue's two threads (what the
cameras cost with no catalogue: the analysis threads only queue rows); the
sweeps that deleted, the segments deleted and the catalogue's size. The
machine is shared: read them as orders of magnitude.
"""
import glob
import json
import os
import signal
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
CAMERA = os.path.join(HERE, "..", "..", "tests", "framewatch", "rtsp_camera.py")
CAMERAS = 4
TICKS = os.sysconf("SC_CLK_TCK")
CATALOGUE_THREADS = ("fw-catalogue", "fw-keeper")


def start_camera(size):
    server = subprocess.Popen(["/usr/bin/python3", CAMERA, "0", "--size", size, "--fps", "25"],
                              stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    line = server.stdout.readline()
    if not line.startswith("ready "):
        raise RuntimeError("the RTSP camera does not start")
    return server, f"rtsp://127.0.0.1:{line.split()[1]}/cam"


def rss_kb(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def thread_cpu(pid):
    """CPU seconds of the process's threads: (all, the catalogue's)."""
    total = catalogue = 0.0
    for stat in glob.glob(f"/proc/{pid}/task/*/stat"):
        try:
            with open(stat) as f:
                text = f.read()
        except OSError:
            continue  # the thread ended
        name = text[text.index("(") + 1:text.rindex(")")]
        fields = text.rsplit(")", 1)[1].split()
        seconds = (int(fields[11]) + int(fields[12])) / TICKS
        total += seconds
        if name in CATALOGUE_THREADS:
            catalogue += seconds
    return total, catalogue


def main():
    if len(sys.argv) < 2:
        print(__doc__)
        return 2
    framewatch = os.path.join(sys.argv[1], "tools", "framewatch", "framewatch")
    minutes = float(sys.argv[2]) if len(sys.argv) > 2 else 30.0
    size = sys.argv[3] if len(sys.argv) > 3 else "640x480"
    work = tempfile.mkdtemp(prefix="framewatch-storage-run-")
    cameras = [start_camera(size) for _ in range(CAMERAS)]
    config = {"cameras": [{"name": f"cam{i}", "source": url, "size": size}
                          for i, (_, url) in enumerate(cameras)],
              "storage": {"path": os.path.join(work, "rec"), "segment_s": 10,
                          "max_bytes": "4M"}}
    with open(os.path.join(work, "site.json"), "w") as f:
        json.dump(config, f)
    run = subprocess.Popen([framewatch, "run", os.path.join(work, "site.json")],
                           stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                           stderr=subprocess.PIPE, text=True)
    sweeps = []

    def read_errors():
        for line in run.stderr:
            if line.startswith("storage: deleted "):
                sweeps.append(int(line.split()[2]))

    threading.Thread(target=read_errors, daemon=True).start()
    samples = []  # (seconds since start, RSS kB, CPU all, CPU catalogue)
    start = time.monotonic()
    try:
        while time.monotonic() - start < minutes * 60:
            time.sleep(10)
            samples.append((time.monotonic() - start, rss_kb(run.pid), *thread_cpu(run.pid)))
            if len(samples) % 6 == 0:
                t, rss, cpu, cat = samples[-1]
                print(f"{t / 60:5.1f} min: RSS {rss / 1024:.1f} MB, CPU {cpu:.1f} s "
                      f"(catalogue {cat:.2f} s), {len(sweeps)} sweeps deleted "
                      f"{sum(sweeps)} segments", flush=True)
    finally:
        run.send_signal(signal.SIGINT)
        run.wait()
        for server, _ in cameras:
            server.kill()
            server.wait()
    database = os.path.getsize(os.path.join(work, "rec", "framewatch.db"))
    subprocess.run(["rm", "-rf", work])

    after_minute = next(s for s in samples if s[0] >= 60)
    last = samples[-1]
    second_half = [s for s in samples if s[0] >= last[0] / 2]
    # Least-squares slope of RSS over the second half, in kB per minute.
    n = len(second_half)
    mean_t = sum(s[0] for s in second_half) / n
    mean_r = sum(s[1] for s in second_half) / n
    slope = (sum((s[0] - mean_t) * (s[1] - mean_r) for s in second_half) /
             max(1e-9, sum((s[0] - mean_t) ** 2 for s in second_half))) * 60
    elapsed = last[0] - after_minute[0]
    per_camera = (last[2] - after_minute[2]) / elapsed / CAMERAS
    catalogue = (last[3] - after_minute[3]) / elapsed / CAMERAS
    print(f"\n{CAMERAS} cameras at {size}, {minutes:g} min, 10 s segments, max_bytes 4M:")
    print(f"  resident memory: {after_minute[1] / 1024:.1f} MB after 1 min, "
          f"{last[1] / 1024:.1f} MB at the end, {max(s[1] for s in samples) / 1024:.1f} MB at most; "
          f"second half {slope:+.1f} kB/min")
    print(f"  CPU per camera: {per_camera:.3f} s/s; without the catalogue's threads "
          f"{per_camera - catalogue:.3f} s/s (writer and keeper: {catalogue * 1000:.2f} ms/s)")
    print(f"  {len(sweeps)} sweeps deleted {sum(sweeps)} segments; catalogue {database / 1024:.0f} kB")
    return 0


if __name__ == "__main__":
    sys.exit(main())
