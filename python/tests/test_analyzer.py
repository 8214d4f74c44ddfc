"""The analysis from Python against framewatch scanning the same file."""

import json
import os
import subprocess

import numpy as np
import pytest

import watchlayer
from support import FFMPEG, scene

FRAMEWATCH = os.environ.get("WL_FRAMEWATCH", "framewatch")

# A region over the left half, a line down the middle counted left to right.
RULES = {
    "min_area": 0.002,
    "regions": [{"name": "left", "points": [[0, 0], [0.5, 0], [0.5, 1], [0, 1]],
                 "anchor": "bottom"}],
    "lines": [{"name": "middle", "from": [0.5, 1], "to": [0.5, 0],
               "direction": "left-to-right"}],
}


@pytest.fixture(scope="module")
def walk(tmp_path_factory):
    """A square crossing the picture, encoded as a file by the ffmpeg tool."""
    folder = tmp_path_factory.mktemp("walk")
    path = str(folder / "walk.mp4")
    frames = scene(45, step=6) + scene(1, size=0) * 10  # then it is gone
    subprocess.run([FFMPEG, "-v", "error", "-y", "-f", "rawvideo", "-pix_fmt", "rgb24",
                    "-s", "320x240", "-r", "10", "-i", "-", "-pix_fmt", "yuv420p", path],
                   input=b"".join(f.tobytes() for f in frames), check=True)
    return path


def scan(path, rules_path, objects_path):
    """framewatch scan's event lines and objects lines."""
    done = subprocess.run([FRAMEWATCH, "scan", path, "--size", "160x120", "--rules", rules_path,
                           "--objects", objects_path, "--quiet"],
                          capture_output=True, text=True, check=True)
    with open(objects_path) as f:
        objects = [json.loads(line) for line in f]
    return [json.loads(line) for line in done.stdout.splitlines()], objects


def test_analyzer_gives_the_events_and_objects_scan_prints(walk, tmp_path):
    rules_path = str(tmp_path / "rules.json")
    with open(rules_path, "w") as f:
        json.dump(RULES, f)
    expected_events, expected_objects = scan(walk, rules_path, str(tmp_path / "objects.jsonl"))
    kinds = {e["event"] for e in expected_events}
    assert {"motion_started", "object_entered", "line_crossed", "motion_ended"} <= kinds

    for rules in (RULES, rules_path):
        analyzer = watchlayer.Analyzer(160, 120, rules)
        events, objects = [], []
        with watchlayer.Footage(walk, 160, 120) as footage:
            assert footage.start_wall_ms is None  # scan prints time_ms null then
            for frame in footage:
                events += analyzer.process(frame, frame.time_ms)
                objects.append(analyzer.objects)
        assert events == expected_events
        assert objects == [line["objects"] for line in expected_objects]


def test_wall_clock_start_and_numbers(walk):
    analyzer = watchlayer.Analyzer(160, 120, start_wall_ms=1765870000000)
    assert analyzer.objects == []
    events = []
    with watchlayer.Footage(walk, 160, 120) as footage:
        for frame in footage:
            events += analyzer.process(np.ascontiguousarray(frame), frame.time_ms,
                                       index=1000 + frame.index)
    assert [e["event"] for e in events] == ["motion_started", "motion_ended"]
    for e in events:
        assert e["time_ms"] == 1765870000000 + e["media_ms"]
        assert e["frame"] == 1000 + e["media_ms"] // 100
        assert e["segment"] is None and e["snapshot"] is None


@pytest.mark.parametrize("rules, message", [
    ({"zones": []}, 'rules: top level: unknown key "zones"'),
    ({"lines": [{"name": "l", "from": [0, 0], "to": [0.001, 0]}]},
     'rules: lines[0] "l": the line is shorter than one pixel'),
    ("/nonexistent/rules.json", "/nonexistent/rules.json: cannot be read"),
])
def test_bad_rules_say_where(rules, message):
    with pytest.raises(ValueError) as raised:
        watchlayer.Analyzer(160, 120, rules)
    assert str(raised.value).startswith(message)


def test_pictures_of_another_size_are_refused():
    analyzer = watchlayer.Analyzer(160, 120)
    with pytest.raises(ValueError):
        analyzer.process(np.zeros((120, 161, 3), np.uint8), 0)
    with pytest.raises(ValueError):
        analyzer.process(np.zeros((120, 160, 3), np.float32), 0)
    assert analyzer.process(np.zeros((120, 160, 3), np.uint8), 0) == []
