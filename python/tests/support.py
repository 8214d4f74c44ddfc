"""Fixture generation and loopback servers shared by the tests."""

import os
import subprocess
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

import numpy as np

FFMPEG = os.environ.get("WL_FFMPEG", "ffmpeg")
FFPROBE = os.environ.get("WL_FFPROBE", "ffprobe")


def scene(count, width=320, height=240, size=24, step=6, colour=(220, 40, 40)):
    """A textured floor with a square moving rightwards `step` pixels a frame."""
    yy, xx = np.mgrid[0:height, 0:width]
    floor = (90 + 30 * (((xx // 16) + (yy // 16)) % 2)).astype(np.uint8)
    frames = []
    for k in range(count):
        rgb = np.repeat(floor[:, :, None], 3, axis=2)
        left, top = 20 + k * step, height // 2 - size // 2
        rgb[top:top + size, left:left + size] = colour
        frames.append(rgb)
    return frames


def square_box(k, height=240, size=24, step=6):
    left, top = 20 + k * step, height // 2 - size // 2
    return (left, top, left + size, top + size)


def encode_jpegs(frames, folder):
    """JPEG files of RGB frames, made by the ffmpeg tool; returns their bytes."""
    h, w, _ = frames[0].shape
    pattern = os.path.join(folder, "jpeg-%04d.jpg")
    subprocess.run([FFMPEG, "-v", "error", "-y", "-f", "rawvideo", "-pix_fmt", "rgb24",
                    "-s", f"{w}x{h}", "-i", "-", "-q:v", "2", "-f", "image2", pattern],
                   input=b"".join(f.tobytes() for f in frames), check=True)
    return [open(pattern % (i + 1), "rb").read() for i in range(len(frames))]


def make_video(path, frames, rate=25):
    """An MP4 file of RGB frames, made by the ffmpeg tool."""
    h, w, _ = frames[0].shape
    subprocess.run([FFMPEG, "-v", "error", "-y", "-f", "rawvideo", "-pix_fmt", "rgb24",
                    "-s", f"{w}x{h}", "-r", str(rate), "-i", "-", "-pix_fmt", "yuv420p",
                    "-c:v", "libx264" if has_encoder("libx264") else "mpeg4", path],
                   input=b"".join(f.tobytes() for f in frames), check=True)


_encoders = None


def has_encoder(name):
    global _encoders
    if _encoders is None:
        _encoders = subprocess.run([FFMPEG, "-v", "error", "-encoders"], capture_output=True,
                                   text=True).stdout
    return f" {name} " in _encoders


def probe_frames(path):
    """Number of video frames ffprobe counts in a file."""
    out = subprocess.run([FFPROBE, "-v", "error", "-count_frames", "-select_streams", "v:0",
                          "-show_entries", "stream=nb_read_frames", "-of", "csv=p=0", path],
                         capture_output=True, text=True, check=True).stdout
    return int(out.strip())


class MjpegCamera:
    """A live MJPEG camera over HTTP on 127.0.0.1: serves the JPEGs in order,
    one every `interval` seconds, to each client, then closes the connection
    (the source ends). `clients` counts the connections served."""

    BOUNDARY = "wlframe"

    def __init__(self, jpegs, interval=0.1, repeat=1):
        self.jpegs, self.interval, self.repeat = jpegs, interval, repeat
        self.clients = 0
        self.stopping = threading.Event()
        camera = self

        class Handler(BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.0"

            def log_message(self, *args):
                pass

            def do_GET(self):
                camera.clients += 1
                self.send_response(200)
                self.send_header("Content-Type",
                                 f"multipart/x-mixed-replace; boundary={camera.BOUNDARY}")
                self.end_headers()
                try:
                    for _ in range(camera.repeat):
                        for jpeg in camera.jpegs:
                            if camera.stopping.wait(camera.interval):
                                return
                            self.wfile.write(
                                f"--{camera.BOUNDARY}\r\nContent-Type: image/jpeg\r\n"
                                f"Content-Length: {len(jpeg)}\r\n\r\n".encode() + jpeg + b"\r\n")
                            self.wfile.flush()
                except (BrokenPipeError, ConnectionResetError):
                    pass

        self.server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.server.daemon_threads = True
        self.url = f"http://127.0.0.1:{self.server.server_address[1]}/video.mjpg"
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)

    def __enter__(self):
        self.thread.start()
        return self

    def __exit__(self, *exc):
        self.stopping.set()
        self.server.shutdown()
        self.server.server_close()
        self.thread.join()
