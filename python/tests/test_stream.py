"""Streams from a generated file and from a local MJPEG camera over HTTP; logging from the
libraries' threads; two streams on two Python threads."""

import errno
import logging
import os
import signal
import subprocess
import sys
import threading
import time

import numpy as np
import pytest

import watchlayer as wl
from support import MjpegCamera, encode_jpegs, make_video, probe_frames, scene


class Collect(logging.Handler):
    """Keeps the records of the logger "watchlayer" with their thread names."""

    def __init__(self):
        super().__init__(logging.DEBUG)
        self.records = []

    def emit(self, record):
        self.records.append(record)


@pytest.fixture
def collected():
    handler = Collect()
    logger = logging.getLogger("watchlayer")
    logger.addHandler(handler)
    logger.setLevel(logging.DEBUG)
    yield handler
    logger.removeHandler(handler)


def red_box(frame):
    """Bounding box of the clearly red pixels of a frame, or None."""
    r, g, b = (frame[:, :, c].astype(int) for c in range(3))
    return wl.bounding_box(((r > 150) & (g < 110) & (b < 110)).astype(np.uint8))


def check_scene_frame(frame):
    assert isinstance(frame, wl.Frame) and frame.dtype == np.uint8
    assert frame.shape == (240, 320, 3) and frame.flags.c_contiguous
    assert abs(int(frame[5:10, 5:10].mean()) - 90) <= 12  # the floor's dark tile
    box = red_box(frame)
    assert box is not None, "the red square is missing"
    left, top, right, bottom = box
    assert abs(top - 108) <= 2 and abs(bottom - 132) <= 2 and abs(right - left - 24) <= 3


@pytest.fixture(scope="module")
def scene_file(tmp_path_factory):
    path = str(tmp_path_factory.mktemp("scene") / "scene.mp4")
    make_video(path, scene(50, step=5), rate=25)
    return path


def test_file_read_directly_ends_and_closes_cleanly(scene_file, collected):
    stream = wl.Stream(scene_file, 160, 120)
    assert stream.processing_size == (320, 240)  # fitted to the source, not the request
    frames = list(stream)  # a file plays in real time: two seconds, up to 10 a second
    assert 5 <= len(frames) <= 25
    assert stream.ended and stream.read(timeout=0) is None
    for frame in frames:
        assert frame.shape == (240, 320, 3) and frame.segment is None
    stream.close()
    stream.close()
    assert stream.closed
    with pytest.raises(ValueError, match="closed"):
        stream.read()
    with pytest.raises(ValueError, match="closed"):
        stream.fps
    # The end of the file is reported by the read thread, through logging.
    ends = [r for r in collected.records if "Error reading from stream" in r.getMessage()]
    assert ends and ends[0].levelno == logging.ERROR
    assert ends[0].threadName != threading.current_thread().name


def test_mjpeg_camera_over_http_with_recording(tmp_path):
    jpegs = encode_jpegs(scene(30, step=8), str(tmp_path))
    prefix = str(tmp_path / "rec_")
    with MjpegCamera(jpegs, interval=0.1) as camera:
        with wl.Stream(camera.url, 640, 480, record=prefix, rate=20) as stream:
            assert stream.processing_size == (320, 240)
            frames = list(stream)
            assert stream.ended
            request, source = stream.fps
            assert 5 < request < 40 and 3 < source < 30
    # Three seconds at up to 10 frames a second.
    assert 10 <= len(frames) <= 32
    for frame in frames:
        check_scene_frame(frame)
    times = [f.timestamp for f in frames]
    assert times == sorted(times) and len(set(times)) == len(times)
    # The frames outlive the stream, and the square moved rightwards.
    assert red_box(frames[-1])[0] > red_box(frames[0])[0]
    segments = {f.segment for f in frames}
    assert all(s.startswith(prefix) and s.endswith(".mp4") for s in segments)
    assert sum(probe_frames(s) for s in segments) >= len(frames)


def test_read_times_out_while_a_live_source_waits(tmp_path):
    jpegs = encode_jpegs(scene(2), str(tmp_path))
    with MjpegCamera(jpegs, interval=0.1, repeat=100) as camera:
        with wl.Stream(camera.url, 320, 240, rate=20) as stream:
            assert stream.read(timeout=10) is not None
            camera.interval = 30  # the camera stalls
            got = [stream.read(timeout=0.5) for _ in range(30)]
            assert got[-1] is None and not stream.ended


def test_two_streams_on_two_threads_and_a_close_from_another_thread(tmp_path, collected):
    jpegs = encode_jpegs(scene(40, step=6), str(tmp_path))
    results, errors = {}, []

    def run(name, url):
        try:
            with wl.Stream(url, 320, 240, rate=20) as stream:
                results[name] = [f.timestamp for f in stream if red_box(f) is not None]
        except Exception as e:  # reported below
            errors.append(e)

    with MjpegCamera(jpegs, interval=0.05) as a, MjpegCamera(jpegs, interval=0.05) as b:
        threads = [threading.Thread(target=run, args=(n, c.url)) for n, c in (("a", a), ("b", b))]
        for t in threads:
            t.start()
        for t in threads:
            t.join(timeout=120)
        assert not any(t.is_alive() for t in threads)
    assert not errors
    assert len(results["a"]) >= 5 and len(results["b"]) >= 5

    # One thread waits for frames while another closes the stream.
    with MjpegCamera(jpegs, interval=0.05, repeat=100) as camera:
        stream = wl.Stream(camera.url, 320, 240, rate=20)
        seen, outcome = [], []

        def reader():
            try:
                for frame in stream:
                    seen.append(frame)
                outcome.append("ended")
            except ValueError as e:
                outcome.append(str(e))

        t = threading.Thread(target=reader)
        t.start()
        while len(seen) < 3 and t.is_alive():
            t.join(timeout=0.05)
        stream.close()
        t.join(timeout=60)
        assert not t.is_alive()
        assert outcome in (["the stream is closed"], ["ended"]) and len(seen) >= 3


def test_open_failures_raise_the_library_message(tmp_path, collected):
    missing = str(tmp_path / "missing.mp4")
    with pytest.raises(wl.Error, match="Couldn't open " + missing):
        wl.Stream(missing, 320, 240)
    assert any(r.levelno == logging.ERROR and missing in r.getMessage()
               for r in collected.records)
    with pytest.raises(ValueError, match="width and height"):
        wl.Stream(missing, 0, 240)
    with pytest.raises(ValueError, match="null"):
        wl.Stream(missing + "\0.mp4", 320, 240)
    with pytest.raises(ValueError, match="rate"):
        wl.Stream(missing, 320, 240, rate=0)


def test_footage_gives_every_picture_of_a_file_as_copies(scene_file):
    with wl.Footage(scene_file, 320, 240) as footage:
        assert footage.size == (320, 240) and footage.source_size == (320, 240)
        assert footage.frame_count == 50 and footage.frame_rate == pytest.approx(25)
        assert footage.duration_ms == pytest.approx(2000, abs=50)
        frames = list(footage)
    assert footage.closed
    assert [f.index for f in frames] == list(range(50))
    assert [f.time_ms for f in frames] == [k * 40 for k in range(50)]
    for k, frame in enumerate(frames):
        assert isinstance(frame, wl.FootageFrame) and frame.shape == (240, 320, 3)
        assert abs(red_box(frame)[0] - (20 + 5 * k)) <= 2  # each a copy of its own picture
    with wl.Footage(scene_file, 160, 120, every=10, start_ms=400, end_ms=1500) as part:
        picked = [(f.index, f.time_ms, f.shape) for f in part]
    assert picked == [(i, 400 + 40 * i, (120, 160, 3)) for i in (0, 10, 20)]
    with pytest.raises(wl.Error, match="missing"):
        wl.Footage(scene_file + ".missing", 320, 240)
    with pytest.raises(ValueError, match="every"):
        wl.Footage(scene_file, 320, 240, every=0)


class Volume:
    """A tmpfs mounted for one test (root only): a real volume that can be
    made read-only or filled to the brim."""

    def __init__(self, path, options=""):
        self.path = str(path)
        os.makedirs(self.path, exist_ok=True)
        mounted = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=256k" + options, "tmpfs",
                                  self.path], capture_output=True, text=True)
        if mounted.returncode != 0:
            pytest.skip("cannot mount a tmpfs (the test needs root): " + mounted.stderr.strip())

    def fill(self):
        fd = os.open(os.path.join(self.path, "filler"), os.O_WRONLY | os.O_CREAT, 0o600)
        try:
            with pytest.raises(OSError) as full:
                while True:
                    os.write(fd, b"\0" * 4096)
            assert full.value.errno == errno.ENOSPC
        finally:
            os.close(fd)

    def close(self):
        subprocess.run(["umount", "-l", self.path], check=True)


@pytest.fixture
def volume(tmp_path):
    made = []

    def mount(options=""):
        made.append(Volume(tmp_path / f"volume{len(made)}", options))
        return made[-1]

    yield mount
    for v in made:
        v.close()


def test_recording_into_a_folder_that_cannot_take_it_raises_at_once(tmp_path, scene_file, volume):
    plain = tmp_path / "plain"
    plain.write_text("x")
    cases = [(tmp_path / "missing" / "cam_", FileNotFoundError),
             (plain / "cam_", NotADirectoryError)]
    for prefix, kind in cases:
        with pytest.raises(kind, match="record: recordings cannot be written into this folder"):
            wl.Stream(scene_file, 320, 240, record=prefix)
    read_only = volume(",ro")
    with pytest.raises(OSError, match="Read-only file system") as refused:
        wl.Stream(scene_file, 320, 240, record=os.path.join(read_only.path, "cam_"))
    assert refused.value.errno == errno.EROFS and refused.value.filename == read_only.path


def test_recording_on_a_full_volume_gives_way_to_the_frames(scene_file, collected, volume):
    full = volume()
    full.fill()
    with wl.Stream(scene_file, 320, 240, record=os.path.join(full.path, "cam_")) as stream:
        frames = list(stream)  # two seconds of frames, then the end: no hang
        assert stream.ended
        error = stream.recording_error
    assert 5 <= len(frames) <= 25
    assert all(f.segment is None for f in frames)
    assert error is not None and "No space left on device" in error
    reported = [r for r in collected.records if "No space left on device" in r.getMessage()]
    assert len(reported) == 1 and reported[0].levelno == logging.ERROR  # once, not per frame
    with wl.Stream(scene_file, 320, 240) as stream:
        assert stream.recording_error is None


class CameraProcess:
    """A live MJPEG camera over HTTP in a process of its own (the tests'
    MjpegCamera, serving for minutes), to be killed or frozen."""

    CODE = """
import sys, tempfile, time
sys.path.insert(0, sys.argv[1])
from support import MjpegCamera, encode_jpegs, scene
jpegs = encode_jpegs(scene(10, step=8), tempfile.mkdtemp())
with MjpegCamera(jpegs, interval=0.1, repeat=3000) as camera:
    print(camera.url, flush=True)
    while True:
        time.sleep(1)
"""

    def __init__(self):
        self.process = subprocess.Popen([sys.executable, "-c", self.CODE, os.path.dirname(__file__)],
                                         stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, text=True)
        self.url = self.process.stdout.readline().strip()

    def close(self):
        self.process.send_signal(signal.SIGCONT)
        self.process.kill()
        self.process.wait()
        self.process.stdout.close()


@pytest.mark.parametrize("fault", ["killed", "frozen"])
def test_iteration_ends_or_raises_when_the_camera_process_dies_or_freezes(fault):
    camera = CameraProcess()
    try:
        assert camera.url.startswith("http://127.0.0.1:")
        stream = wl.Stream(camera.url, 320, 240, stall=3)
        seen, outcome = [], []

        def iterate():
            try:
                for frame in stream:
                    seen.append(frame)
                outcome.append("ended")
            except wl.Error as e:
                outcome.append(str(e))

        reader = threading.Thread(target=iterate)
        reader.start()
        deadline = time.monotonic() + 30
        while len(seen) < 3 and reader.is_alive() and time.monotonic() < deadline:
            time.sleep(0.05)
        assert len(seen) >= 3
        camera.process.send_signal(signal.SIGKILL if fault == "killed" else signal.SIGSTOP)
        reader.join(timeout=60)
        assert not reader.is_alive(), "the iteration hangs"
        if fault == "killed":
            assert outcome == ["ended"] and stream.ended
        else:
            assert outcome == ["no frame for 3 s: the source stalled"] and not stream.ended
        stream.close()
    finally:
        camera.close()
