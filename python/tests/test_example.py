"""The example program, run as a user would, on a live MJPEG camera."""

import os
import subprocess
import sys

from support import MjpegCamera, encode_jpegs, scene, square_box


def test_motion_example_prints_the_moving_square(tmp_path):
    jpegs = encode_jpegs(scene(25, step=10), str(tmp_path))
    with MjpegCamera(jpegs, interval=0.1) as camera:
        run = subprocess.run([sys.executable, os.path.join(os.environ["WL_EXAMPLES"], "motion.py"),
                              camera.url, "200"], capture_output=True, text=True, timeout=120)
    assert run.returncode == 0, run.stderr
    lines = run.stdout.splitlines()
    assert len(lines) >= 5
    # Every line: a timestamp, then boxes; the square's row band is always there.
    top, bottom = square_box(0)[1], square_box(0)[3]
    for line in lines:
        stamp, _, boxes = line.partition(" ")
        assert int(stamp) > 0
        assert f", {top}, " in boxes and f", {bottom})" in boxes, line
