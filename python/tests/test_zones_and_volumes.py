"""Zone tests on plain tuples, volumes, camera listing."""

import pytest

import watchlayer as wl

SQUARE = [(0, 0), (10, 0), (10, 10), (0, 10)]


@pytest.mark.parametrize("box,anchor,inside", [
    ((4, 4, 7, 7), "center", True),
    ((4, 4, 7, 7), "bottom", True),
    ((4, 8, 7, 14), "top", True),       # the top row is inside, the rest below
    ((4, 8, 7, 14), "bottom", False),
    ((-6, 2, 2, 6), "right", True),
    ((-6, 2, 2, 6), "left", False),
    ((20, 20, 25, 25), "center", False),
])
def test_is_inside(box, anchor, inside):
    assert wl.is_inside(box, SQUARE, anchor) is inside


# A line drawn from bottom to top has the picture's left on its left.
UPWARD = ((50, 100), (50, 0))


@pytest.mark.parametrize("before,after,line,direction,crossed", [
    ((30, 40, 40, 50), (60, 40, 70, 50), UPWARD, "left-to-right", True),
    ((30, 40, 40, 50), (60, 40, 70, 50), UPWARD, "right-to-left", False),
    ((60, 40, 70, 50), (30, 40, 40, 50), UPWARD, "right-to-left", True),
    ((60, 40, 70, 50), (30, 40, 40, 50), UPWARD, "both", True),
    ((30, 40, 40, 50), (35, 40, 45, 50), UPWARD, "both", False),  # stays on one side
    ((30, 40, 40, 50), (60, 40, 70, 50), UPWARD[::-1], "right-to-left", True),
])
def test_crossed(before, after, line, direction, crossed):
    assert wl.crossed(before, after, line, "center", direction) is crossed


@pytest.mark.parametrize("call,message", [
    (lambda: wl.is_inside((1, 2, 3), SQUARE), "box"),
    (lambda: wl.is_inside((1, 2, 3, 4.5), SQUARE), "integer"),
    (lambda: wl.is_inside((1, 2, 3, 2 ** 40), SQUARE), "32-bit"),
    (lambda: wl.is_inside((1, 2, 3, 4), SQUARE[:2]), "three"),
    (lambda: wl.is_inside((1, 2, 3, 4), [(0, 0), (1, 1), (2,)]), "polygon"),
    (lambda: wl.is_inside((1, 2, 3, 4), SQUARE, "middle"), "anchor"),
    (lambda: wl.crossed((0, 0, 1, 1), (0, 0, 1, 1), ((0, 0),), "center"), "line"),
    (lambda: wl.crossed((0, 0, 1, 1), (0, 0, 1, 1), UPWARD, "center", "up"), "direction"),
    (lambda: wl.crossed("abcd", (0, 0, 1, 1), UPWARD), "before"),
])
def test_malformed_tuples_raise_value_error(call, message):
    with pytest.raises(ValueError, match=message):
        call()


def test_volumes(tmp_path):
    assert wl.volume_name("/") is not None
    assert wl.volume_kind(tmp_path) == "Local Volume"
    missing = tmp_path / "missing"
    assert wl.volume_name(missing) is None
    assert wl.volume_kind(str(missing)) == "Unknown Volume"
    with pytest.raises(ValueError, match="null"):
        wl.volume_kind("/\0etc")


def test_camera_listing_gives_sources_that_open_them():
    cameras = wl.list_cameras()
    assert isinstance(cameras, list)
    for i, camera in enumerate(cameras):
        assert camera.index == i and camera.source == f"device:{i}:{camera.name}"
