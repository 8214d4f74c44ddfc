"""Overhead of the Python binding for one BackgroundModel.update() plus one
find_objects() on 320 x 240, against the same calls made from C
(update_and_label, built with the project), on the same frames, rounds of
both interleaved in one run. Each round primes a fresh model with the first
frame and updates it with the other 40. Prints, per frame, the median and
range of the wall-clock time and of the thread's CPU time (which leaves out
waits for a core on a loaded machine), and the Python / C ratios of paired
rounds.

    /usr/bin/python3 python/bench/binding_overhead.py BUILD_DIR [ROUNDS]
"""

import os
import statistics
import subprocess
import sys
import tempfile
import time

build = sys.argv[1]
rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 31
sys.path.insert(0, os.path.join(build, "python"))
import numpy as np  # noqa: E402

import watchlayer as wl  # noqa: E402

W, H, FRAMES = 320, 240, 41
C_PROGRAM = os.path.join(build, "python", "bench", "update_and_label")


def scene():
    """A textured floor, two walkers and a little sensor noise."""
    rng = np.random.default_rng(1)
    yy, xx = np.mgrid[0:H, 0:W]
    floor = (90 + 30 * (((xx // 16) + (yy // 16)) % 2)).astype(np.int16)
    for k in range(FRAMES):
        rgb = np.repeat(floor[:, :, None], 3, axis=2) + rng.integers(-3, 4, (H, W, 3))
        rgb[100:150, 10 + 6 * k:30 + 6 * k] = (200, 60, 50)
        rgb[40:70, 280 - 5 * k:296 - 5 * k] = (40, 60, 200)
        yield np.ascontiguousarray(np.clip(rgb, 0, 255).astype(np.uint8))


planes = [wl.rgb_to_ycbcr(rgb) for rgb in scene()]


def python_round():
    model = wl.BackgroundModel(W, H)
    model.prime(*planes[0])
    wall_start, cpu_start = time.perf_counter(), time.thread_time()
    for y, cb, cr in planes[1:]:
        foreground, _ = model.update(y, cb, cr)
        wl.find_objects(foreground)
    cpu, wall = time.thread_time() - cpu_start, time.perf_counter() - wall_start
    return wall / (FRAMES - 1) * 1e6, cpu / (FRAMES - 1) * 1e6


def c_round(path):
    out = subprocess.run([C_PROGRAM, path, str(W), str(H), str(FRAMES), "1"],
                         capture_output=True, text=True, check=True)
    wall, cpu = out.stdout.split()
    return float(wall), float(cpu)


with tempfile.TemporaryDirectory() as tmp:
    path = os.path.join(tmp, "planes.f32")
    with open(path, "wb") as f:
        for p in planes:
            for channel in p:
                f.write(channel.tobytes())
    c_times, py_times = [], []
    for _ in range(rounds):
        c_times.append(c_round(path))
        py_times.append(python_round())


def line(name, times):
    return (f"  {name:<7} median {statistics.median(times):8.1f} us  "
            f"range {min(times):8.1f} .. {max(times):8.1f} us")


print(f"BackgroundModel.update() + find_objects(), {W}x{H}, {FRAMES - 1} frames x {rounds} rounds")
for column, clock in enumerate(("wall clock", "thread CPU")):
    c = [t[column] for t in c_times]
    py = [t[column] for t in py_times]
    ratios = [p / q for p, q in zip(py, c)]
    print(f"{clock}, per frame:")
    print(line("C", c))
    print(line("Python", py))
    print(f"  Python / C: median {statistics.median(ratios):.3f} (range {min(ratios):.3f} .. "
          f"{max(ratios):.3f}); overhead {statistics.median(py) - statistics.median(c):+.1f} us "
          "per frame")
