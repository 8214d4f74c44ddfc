"""Encoding numpy pictures into a file and cutting clips out of it."""

import logging
import os

import numpy as np
import pytest

import watchlayer as wl
from support import probe_frames, scene


@pytest.fixture
def recorded(tmp_path):
    """Two one-second files of 30 pictures written with Output."""
    paths = []
    for name in ("a.mp4", "b.mp4"):
        path = tmp_path / name
        with wl.Output(path, 320, 240) as out:
            for k, rgb in enumerate(scene(30, step=8)):
                assert out.encode(rgb, k * 1000 // 30) == round(k * 1000 / 30)
        assert out.closed
        paths.append(str(path))
    return paths


def test_output_writes_every_picture_and_reports_the_encoded_time(recorded, tmp_path):
    assert [probe_frames(p) for p in recorded] == [30, 30]
    with wl.Output(str(tmp_path / "c.mp4"), 160, 120) as out:
        rgb = scene(1)[0]
        # Times go onto the 1/30 s grid; pictures of another size are scaled.
        assert out.encode(rgb, 1010) == 1000
        assert out.encode(rgb, 1020) == 1033
        with pytest.raises(ValueError, match=r"\(height, width, 3\)"):
            out.encode(rgb[:, :, 0].copy(), 1100)
    with pytest.raises(ValueError, match="closed"):
        out.encode(rgb, 1200)
    assert probe_frames(str(tmp_path / "c.mp4")) == 2


def test_sub_clip_and_clip_across_files(recorded, tmp_path):
    clip = str(tmp_path / "clip.mp4")
    wl.create_sub_clip(recorded[0], clip, 200, 600)
    assert 11 <= probe_frames(clip) <= 14
    joined = tmp_path / "joined.mp4"
    wl.create_clip(recorded, joined, 0, 500, gaps_ms=[0, 100])
    assert 43 <= probe_frames(str(joined)) <= 47  # all of a, half a second of b


def test_clip_failures_raise_and_leave_no_file(recorded, tmp_path, caplog):
    out = str(tmp_path / "none.mp4")
    with caplog.at_level(logging.ERROR, logger="watchlayer"):
        with pytest.raises(wl.Error) as failure:
            wl.create_sub_clip(str(tmp_path / "missing.mp4"), out, 0, 1000)
    # The exception carries the library's messages of the call, in order.
    assert str(failure.value).startswith("Couldn't open " + str(tmp_path / "missing.mp4"))
    assert str(failure.value).split("; ") == [r.getMessage() for r in caplog.records]
    with pytest.raises(wl.Error):
        wl.create_sub_clip(recorded[0], out, 5000, 6000)  # past the end: no picture
    assert not os.path.exists(out)
    with pytest.raises(ValueError, match="one gap per input"):
        wl.create_clip(recorded, out, 0, 100, gaps_ms=[0])
    with pytest.raises(ValueError, match="at least one"):
        wl.create_clip([], out, 0, 100)
    with pytest.raises(wl.Error):
        wl.Output(str(tmp_path / "no" / "such" / "dir.mp4"), 320, 240)
    with pytest.raises(ValueError, match="width and height"):
        wl.Output(out, 1, 240)
