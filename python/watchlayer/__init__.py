"""Video sources as numpy frames, fast image filters and zone tests.

The package binds the watchlayer shared libraries: ``framepipe`` (streams,
encoding, clips), ``pixsift`` (filters), ``zonetest`` (regions and lines),
``diskkind`` (volumes) and ``tracksift`` (the analysis: objects tracked, the
events of rules). The libraries' messages go to the ``logging`` logger
``"watchlayer"`` (levels INFO, WARNING and ERROR), from whichever thread
produced them. A library call that fails raises :class:`Error` with the
library's own message; a bad array raises :class:`ValueError` naming what was
expected, before anything reaches the libraries.
"""

import errno as _errno
import json as _json
import logging as _logging
import os as _os
from typing import Iterator, List, NamedTuple, Optional, Sequence, Tuple, Union

import numpy as _np

from . import _watchlayer
from ._watchlayer import (
    BackgroundModel,
    Error,
    bounding_box,
    crossed,
    gaussian_blur,
    is_inside,
    rgb_histogram,
    rgb_to_ciel,
    rgb_to_ycbcr,
)

__all__ = [
    "Analyzer", "BackgroundModel", "Camera", "Error", "Footage", "FootageFrame", "Frame", "Object", "Output", "Rates", "Stream",
    "bounding_box", "create_clip", "create_sub_clip", "crossed", "find_objects",
    "gaussian_blur", "is_inside", "list_cameras", "rgb_histogram", "rgb_to_ciel",
    "rgb_to_ycbcr", "volume_kind", "volume_name",
]

_logging.getLogger("watchlayer").addHandler(_logging.NullHandler())

PathLike = Union[str, "_os.PathLike[str]"]


def _path(value: PathLike, name: str) -> str:
    """The text of a path or URL argument; refuses NUL, which C would cut at."""
    text = _os.fspath(value)
    if not isinstance(text, str):
        raise ValueError(f"{name}: expected a str path, got {type(text).__name__}")
    if "\0" in text:
        raise ValueError(f"{name}: embedded null character")
    return text


def _check_record_folder(prefix: str) -> None:
    """Raises OSError when segments named ``prefix...`` cannot be created:
    their folder is missing, not a folder, read-only or not writable."""
    folder = _os.path.dirname(prefix) or "."
    if not _os.path.exists(folder):
        code = _errno.ENOENT
    elif not _os.path.isdir(folder):
        code = _errno.ENOTDIR
    elif _os.statvfs(folder).f_flag & _os.ST_RDONLY:
        code = _errno.EROFS
    elif not _os.access(folder, _os.W_OK | _os.X_OK):
        code = _errno.EACCES
    else:
        return
    raise OSError(code, f"record: recordings cannot be written into this folder: "
                        f"{_os.strerror(code)}", folder)


class Frame(_np.ndarray):
    """One delivered frame: a ``uint8`` array of shape (height, width, 3), RGB.

    The array shares the picture the library allocated (no copy) and frees it
    when the last view of it goes away. Extra attributes:

    ``timestamp``: the frame's time in milliseconds since 1970.
    ``segment``: the recording segment file that holds the frame, or None
    when the stream does not record.
    """

    timestamp: int
    segment: Optional[str]

    def __array_finalize__(self, obj):
        self.timestamp = getattr(obj, "timestamp", 0)
        self.segment = getattr(obj, "segment", None)


class Rates(NamedTuple):
    """Frame rates of a stream in frames per second (0 until measured)."""

    request: float
    """How often frames are asked for (the iterator's polling)."""
    source: float
    """How often the source delivers pictures."""


class Stream:
    """A video source delivering RGB frames at the processing size.

    ``source`` is a URL FFmpeg opens (``rtsp://``, ``http://`` MJPEG cameras,
    ...), a file path, or ``device:N:Name`` for a local camera (see
    :func:`list_cameras`). ``width`` x ``height`` is the box the source's
    aspect ratio is fitted into; recordings are written at that size, and
    frames are delivered at the processing size (320 x 240 or smaller, fitted
    to the source, see :attr:`processing_size`). ``record``: a path prefix; when given, the
    source is recorded continuously into MP4 segments named
    ``<record><seconds>-<microseconds>.mp4``.

    Iterating yields :class:`Frame` objects until the source ends; each step
    waits for the next frame, asking ``rate`` times a second (the library
    paces delivery at about 1.1 times the interval between asks, at most 10
    frames a second). A source that gives no frame for ``stall`` seconds
    while it is still open (a frozen camera) makes the iteration raise
    :class:`Error` instead of waiting for ever (``stall=None``: wait; the
    stream stays open, and :meth:`read` may wait longer). A file source plays
    in real time; to take every picture of a file as fast as it decodes, use
    :class:`Footage`. Opening raises :class:`Error` with the library's
    message.

    Recording gives way to delivery: a folder for ``record`` that is missing,
    not a folder, read-only or not writable raises :class:`OSError` at once
    (``FileNotFoundError``, ``NotADirectoryError``, ``PermissionError``, ...).
    When a segment cannot be created or written later (a full volume, a
    folder that went away), frames keep coming with ``segment`` None, the
    library logs the failure once with its reason, :attr:`recording_error`
    holds it, and the next segment boundary (900 s after the failed segment's
    start) tries again.

    Use it as a context manager, or call :meth:`close`. Frames stay valid
    after the stream is closed. One stream may be used from several threads;
    the GIL is released while opening, waiting and closing.
    """

    def __init__(self, source: PathLike, width: int, height: int,
                 record: Optional[PathLike] = None, *, rate: float = 10.0,
                 stall: Optional[float] = 30.0) -> None:
        if not rate > 0 or rate > 1000:
            raise ValueError("rate: expected 0 < polls per second <= 1000")
        if stall is not None and not stall > 0:
            raise ValueError("stall: expected seconds > 0, or None")
        self._interval = 1.0 / rate
        self._stall = stall
        record_prefix = None if record is None else _path(record, "record")
        if record_prefix is not None:
            _check_record_folder(record_prefix)
        self._handle = _watchlayer._Stream(_path(source, "source"), width, height, record_prefix)

    def __enter__(self) -> "Stream":
        return self

    def __exit__(self, *exc) -> None:
        self.close()

    def __iter__(self) -> Iterator[Frame]:
        return self

    def __next__(self) -> Frame:
        frame = self.read(timeout=self._stall)
        if frame is not None:
            return frame
        if self.ended:
            raise StopIteration
        raise Error(f"no frame for {self._stall:g} s: the source stalled")

    def read(self, timeout: Optional[float] = None) -> Optional[Frame]:
        """The next frame; None when the source has ended (see :attr:`ended`)
        or when ``timeout`` seconds passed without one. Raises ValueError on a
        closed stream."""
        got = self._handle.next(self._interval, -1.0 if timeout is None else float(timeout))
        if got is None:
            return None
        picture, timestamp, segment = got
        frame = picture.view(Frame)
        frame.timestamp = timestamp
        frame.segment = segment
        return frame

    @property
    def fps(self) -> Rates:
        """The request and source rates (:class:`Rates`), as the library measures them."""
        return Rates(*self._handle.fps())

    @property
    def recording_error(self) -> Optional[str]:
        """While recording is paused after a failed segment: the library's
        message with its reason ("Could not write the file header: No space
        left on device"); frames keep coming meanwhile, with ``segment`` None.
        None while the stream records, or when it does not record."""
        recording, _, _, reason = self._handle.recording()
        return reason if recording == 0 else None

    @property
    def processing_size(self) -> Tuple[int, int]:
        """(width, height) of the delivered frames."""
        return self._handle.processing_size()

    @property
    def ended(self) -> bool:
        """True once the source has ended and every frame was delivered."""
        return self._handle.ended

    @property
    def closed(self) -> bool:
        """True after :meth:`close`."""
        return self._handle.closed

    def close(self) -> None:
        """Stops reading and finishes the open recording segment. Idempotent."""
        self._handle.close()


class FootageFrame(_np.ndarray):
    """One picture of a file read with :class:`Footage`: a ``uint8`` array of
    shape (height, width, 3), RGB, a copy owned by Python (the library reuses
    its buffer for the next picture). Extra attributes:

    ``time_ms``: presentation time, milliseconds after the start of the file.
    ``index``: place among the pictures from the first one at or after
    ``start_ms``, from 0 (with ``every`` N: 0, N, 2N, ...).
    """

    time_ms: int
    index: int

    def __array_finalize__(self, obj):
        self.time_ms = getattr(obj, "time_ms", 0)
        self.index = getattr(obj, "index", 0)


class Footage:
    """Every picture of a video file, in order, as fast as it decodes (not paced).

    ``width`` x ``height``: the box the pictures are fitted into (keeping the
    file's aspect ratio). ``every``: deliver every Nth picture (the others are
    decoded, not converted). ``start_ms`` / ``end_ms``: the first picture at
    or after, the last at or before (``None``: to the end). Iterating yields
    :class:`FootageFrame` copies. Raises :class:`Error` with the library's
    message when the file cannot be opened or read. Use it as a context
    manager, or call :meth:`close`. The GIL is released while decoding.

    Attributes after opening: ``size`` (width, height) delivered,
    ``source_size``, and, when the container states them (else None),
    ``duration_ms``, ``frame_count``, ``frame_rate`` and ``start_wall_ms``
    (when the first picture was taken, ms since 1970).
    """

    def __init__(self, path: PathLike, width: int, height: int, *, every: int = 1,
                 start_ms: int = 0, end_ms: Optional[int] = None) -> None:
        self._handle = _watchlayer._Footage(_path(path, "path"), width, height, every, start_ms,
                                            -1 if end_ms is None else end_ms)
        info = self._handle.info()
        self.size: Tuple[int, int] = info["size"]
        self.source_size: Tuple[int, int] = info["source_size"]
        self.duration_ms: Optional[int] = info["duration_ms"]
        self.frame_count: Optional[int] = info["frame_count"]
        self.frame_rate: Optional[float] = info["frame_rate"]
        self.start_wall_ms: Optional[int] = info["start_wall_ms"]

    def __enter__(self) -> "Footage":
        return self

    def __exit__(self, *exc) -> None:
        self.close()

    def __iter__(self) -> Iterator[FootageFrame]:
        return self

    def __next__(self) -> FootageFrame:
        got = self._handle.next()
        if got is None:
            raise StopIteration
        picture, time_ms, index = got
        frame = picture.view(FootageFrame)
        frame.time_ms = time_ms
        frame.index = index
        return frame

    @property
    def closed(self) -> bool:
        """True after :meth:`close`."""
        return self._handle.closed

    def close(self) -> None:
        """Releases the file. Idempotent."""
        self._handle.close()


class Analyzer:
    """framewatch's analysis of a series of pictures: moving objects found,
    tracked, and the events they raise against rules (regions entered and
    left, lines crossed).

    ``width`` x ``height``: the size of every picture. ``rules``: None (motion
    events only), the path of a rules file, or a dict in the rules file's
    format (``{"min_area": ..., "regions": [...], "lines": [...]}``). A fault
    in the rules raises ValueError naming the place, as framewatch says it.
    ``start_wall_ms``: when the first picture of the footage was taken, ms
    since 1970 (:attr:`Footage.start_wall_ms`), or None when not known.

    Feed every picture in order to :meth:`process`. One analysis is used by
    one thread at a time (calls from several threads wait for each other);
    the GIL is released while a picture is analysed.
    """

    def __init__(self, width: int, height: int, rules: Union[None, PathLike, dict] = None, *,
                 start_wall_ms: Optional[int] = None) -> None:
        rules_json = rules_path = None
        if isinstance(rules, dict):
            rules_json = _json.dumps(rules)
        elif rules is not None:
            rules_path = _path(rules, "rules")
        self._start_wall_ms = start_wall_ms
        self._count = 0
        self._handle = _watchlayer._Analyzer(width, height, rules_json, rules_path, "rules")

    def process(self, frame: _np.ndarray, time_ms: int, index: Optional[int] = None) -> List[dict]:
        """Analyses the next picture and returns its events, oldest first.

        ``frame``: ``uint8`` array of shape (height, width, 3), RGB.
        ``time_ms``: the picture's time in its footage, ms after its start
        (:attr:`FootageFrame.time_ms`). ``index``: the picture's number
        (default: the frame's ``index`` attribute when it has one, else the
        count of pictures processed before it). Each event is a dict with the
        keys and values of ``framewatch scan``'s JSON lines: ``event``,
        ``time_ms`` (the wall clock, None unless ``start_wall_ms`` was
        given), ``media_ms``, ``frame``, ``track``, ``box`` [left, top,
        right, bottom], ``region`` or ``line`` and ``direction``, ``segment``
        and ``snapshot`` (None here).
        """
        if index is None:
            index = getattr(frame, "index", self._count)
        self._count += 1
        wall_ms = -1 if self._start_wall_ms is None else self._start_wall_ms + time_ms
        lines = self._handle.process(frame, time_ms, index, wall_ms)
        return [_json.loads(line) for line in lines]

    @property
    def objects(self) -> List[dict]:
        """The objects that count in the last picture (tracks seen in it that
        have moved), as in framewatch's objects file: dicts with ``track``,
        ``box`` and ``area`` (pixels). Empty before the first picture."""
        line = self._handle.objects()
        return _json.loads(line)["objects"] if line else []


class Output:
    """An encoder writing pictures into a video file.

    ``path``: the output file; its extension chooses the container (``.mp4``
    is a safe choice). ``width`` x ``height``: the encoded size; pictures of
    any size are scaled to it. Raises :class:`Error` when the file cannot be
    opened. Use it as a context manager, or call :meth:`close`, which
    finishes the file (a file that received no picture is removed).
    """

    def __init__(self, path: PathLike, width: int, height: int) -> None:
        self._handle = _watchlayer._Output(_path(path, "path"), width, height)

    def __enter__(self) -> "Output":
        return self

    def __exit__(self, *exc) -> None:
        self.close()

    def encode(self, rgb: _np.ndarray, timestamp_ms: int) -> int:
        """Encodes one picture (C-contiguous ``uint8`` array (height, width, 3),
        RGB, read in place) at ``timestamp_ms`` on the file's timeline.
        Returns the timestamp actually encoded (rounded to 1/30 s). Raises
        :class:`Error` when encoding or writing fails, ValueError for a bad
        array or a closed output."""
        return self._handle.encode(rgb, timestamp_ms)

    @property
    def closed(self) -> bool:
        """True after :meth:`close`."""
        return self._handle.closed

    def close(self) -> None:
        """Finishes and closes the file. Idempotent."""
        self._handle.close()


def create_sub_clip(input: PathLike, output: PathLike, start_ms: int, end_ms: int) -> None:
    """Cuts ``start_ms`` .. ``end_ms`` (on the input's own timeline, both
    ends included) out of one recorded file into ``output``, keeping the
    input's timestamps. Raises :class:`Error` when no clip with at least one
    picture was written (no file is left then). Releases the GIL."""
    _watchlayer._create_sub_clip(_path(input, "input"), _path(output, "output"), start_ms, end_ms)


def create_clip(inputs: Sequence[PathLike], output: PathLike, start_ms: int, end_ms: int,
                gaps_ms: Optional[Sequence[int]] = None) -> None:
    """Joins a range running across consecutive recorded files into
    ``output``. ``start_ms`` is on the first file's timeline, ``end_ms`` on
    the last file's; ``gaps_ms`` gives one gap per file, placed before it
    (default: all 0). Raises :class:`Error` when no clip was written (no file
    is left then). Releases the GIL."""
    paths = [_path(p, "inputs") for p in inputs]
    _watchlayer._create_clip(paths, _path(output, "output"), start_ms, end_ms,
                             None if gaps_ms is None else list(gaps_ms))


class Object(NamedTuple):
    """One labelled object of a mask."""

    box: Tuple[int, int, int, int]
    """(left, top, right, bottom); right and bottom are one past the last
    column and row, as :func:`is_inside` and :func:`crossed` take them."""
    area: int
    """Number of pixels."""
    label: int
    """The object's value in the label image."""


def find_objects(mask: _np.ndarray, labels: bool = False):
    """Labels the 8-connected objects of a mask.

    ``mask``: C-contiguous ``uint8`` array (height, width); non-zero marks an
    object pixel. Returns a list of :class:`Object`, or with ``labels=True`` a
    pair (objects, label image): an ``int32`` (height, width) array holding
    each object pixel's label and 0 elsewhere (a view of a new array, no
    copy). Raises MemoryError when the library cannot allocate its table.
    Releases the GIL while labelling."""
    if labels:
        found, image = _watchlayer._find_objects(mask, True)
        return [Object(*o) for o in found], image
    return [Object(*o) for o in _watchlayer._find_objects(mask, False)]


class Camera(NamedTuple):
    """A local camera."""

    index: int
    name: str

    @property
    def source(self) -> str:
        """The ``device:N:Name`` source that opens this camera with :class:`Stream`."""
        return f"device:{self.index}:{self.name}"


def list_cameras() -> List[Camera]:
    """The local cameras, from a fresh listing (may take a moment: it asks
    the camera server). Empty when there are none."""
    return [Camera(i, n) for i, n in _watchlayer._list_cameras()]


def volume_name(path: PathLike) -> Optional[str]:
    """Name of the volume holding ``path`` (an existing file or directory):
    its label, or the last component of its mount point ("/" for the root
    file system). None when the path does not exist or lies on no known
    volume."""
    return _watchlayer._volume_name(_path(path, "path"))


def volume_kind(path: PathLike) -> str:
    """Kind of the volume holding ``path``: "Local Volume", "Remote Volume"
    (a network file system) or "Unknown Volume"."""
    return _watchlayer._volume_kind(_path(path, "path"))
