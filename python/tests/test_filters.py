"""The pixsift filters on numpy arrays, checked against the same library
called directly through its C interface (ctypes) on the same data, and
against known values."""

import ctypes
import os

import numpy as np
import pytest

import watchlayer as wl
from support import scene, square_box

C = ctypes.CDLL(os.environ["WL_PIXSIFT_LIBRARY"])
u8p = ctypes.POINTER(ctypes.c_ubyte)
f32p = ctypes.POINTER(ctypes.c_float)
i32p = ctypes.POINTER(ctypes.c_int)


class CObject(ctypes.Structure):
    _fields_ = [(n, ctypes.c_int) for n in ("xBegin", "xEnd", "yBegin", "yEnd", "area", "label")]


C.cvCreatePixelBackgroundGMM.restype = ctypes.c_void_p
C.cvCreatePixelBackgroundGMM.argtypes = [ctypes.c_int, ctypes.c_int]
C.cvReleasePixelBackgroundGMM.argtypes = [ctypes.POINTER(ctypes.c_void_p)]
C.cvSetPixelBackgroundGMM.argtypes = [ctypes.c_void_p, f32p, f32p, f32p]
C.cvUpdatePixelBackgroundGMM.argtypes = [ctypes.c_void_p, u8p, f32p, f32p, f32p, u8p, u8p]
C.FindObjects.argtypes = [ctypes.c_int, ctypes.c_int, u8p, i32p,
                          ctypes.POINTER(ctypes.POINTER(CObject))]
C.FreeInfoStructs.argtypes = [ctypes.POINTER(CObject)]
C.RGBtoYCbCr.argtypes = [ctypes.c_int, ctypes.c_int, u8p, f32p, f32p, f32p]
C.RGBtoCieL.argtypes = [ctypes.c_int, ctypes.c_int, u8p, u8p]
C.applyGaussianBlur.argtypes = [f32p, ctypes.c_int, ctypes.c_int, ctypes.c_int, ctypes.c_int,
                                ctypes.c_float, ctypes.c_int]


def ptr(a, kind):
    return a.ctypes.data_as(kind)


def c_ycbcr(rgb):
    h, w, _ = rgb.shape
    planes = [np.zeros((h, w), np.float32) for _ in range(3)]
    C.RGBtoYCbCr(w, h, ptr(rgb, u8p), *(ptr(p, f32p) for p in planes))
    return planes


def c_find_objects(mask):
    h, w = mask.shape
    labels = np.zeros((h + 2, w + 2), np.int32)
    table = ctypes.POINTER(CObject)()
    n = C.FindObjects(h, w, ptr(mask, u8p), ptr(labels, i32p), ctypes.byref(table))
    found = [((o.xBegin, o.yBegin, o.xEnd, o.yEnd), o.area, o.label)
             for o in (table[i] for i in range(n)) if o.area > 0]
    C.FreeInfoStructs(table)
    return found, labels[1:-1, 1:-1]


@pytest.fixture
def noisy():
    return np.random.default_rng(7).integers(0, 256, (37, 53, 3), dtype=np.uint8)


def test_colour_conversions_match_the_library(noisy):
    for ours, theirs in zip(wl.rgb_to_ycbcr(noisy), c_ycbcr(noisy)):
        assert ours.dtype == np.float32 and ours.shape == (37, 53)
        np.testing.assert_array_equal(ours, theirs)
    lightness = np.zeros((37, 53), np.uint8)
    C.RGBtoCieL(53, 37, ptr(noisy, u8p), ptr(lightness, u8p))
    np.testing.assert_array_equal(wl.rgb_to_ciel(noisy), lightness)
    # Black, white: the ends of both scales.
    corners = np.array([[[0, 0, 0], [255, 255, 255]]], np.uint8)
    y, cb, cr = wl.rgb_to_ycbcr(corners)
    assert y[0, 0] == 0 and y[0, 1] == pytest.approx(1, abs=1e-3)
    np.testing.assert_array_equal(wl.rgb_to_ciel(corners), [[0, 255]])


def test_background_model_and_objects_match_the_library_frame_by_frame():
    frames = scene(8, step=30)
    model = wl.BackgroundModel(320, 240)
    c_model = ctypes.c_void_p(C.cvCreatePixelBackgroundGMM(320, 240))
    try:
        model.prime(*wl.rgb_to_ycbcr(frames[0]))
        C.cvSetPixelBackgroundGMM(c_model, *(ptr(p, f32p) for p in c_ycbcr(frames[0])))
        rate = np.zeros((240, 320), np.uint8)
        rate[100:140, 0:60] = 1  # the slow rate somewhere, on both sides
        for k, rgb in enumerate(frames[1:], start=1):
            fg, shadow = model.update(*wl.rgb_to_ycbcr(rgb), rate_mask=rate)
            c_fg, c_shadow = np.zeros((240, 320), np.uint8), np.zeros((240, 320), np.uint8)
            C.cvUpdatePixelBackgroundGMM(c_model, ptr(rate, u8p),
                                         *(ptr(p, f32p) for p in c_ycbcr(rgb)),
                                         ptr(c_fg, u8p), ptr(c_shadow, u8p))
            np.testing.assert_array_equal(fg, c_fg)
            np.testing.assert_array_equal(shadow, c_shadow)
            objects, labels = wl.find_objects(fg, labels=True)
            c_objects, c_labels = c_find_objects(c_fg)
            assert [tuple(o) for o in objects] == c_objects
            np.testing.assert_array_equal(labels, c_labels)
            # The moving square is found where it was drawn.
            assert (square_box(k, step=30), 24 * 24) in [(o.box, o.area) for o in objects]
    finally:
        C.cvReleasePixelBackgroundGMM(ctypes.byref(c_model))


def test_update_without_a_rate_mask_learns_everywhere_at_the_fast_rate():
    frames = scene(3)
    a, b = wl.BackgroundModel(320, 240), wl.BackgroundModel(320, 240)
    for m in (a, b):
        m.prime(*wl.rgb_to_ycbcr(frames[0]))
    for rgb in frames[1:]:
        planes = wl.rgb_to_ycbcr(rgb)
        for x, y in zip(a.update(*planes), b.update(*planes, np.zeros((240, 320), np.uint8))):
            np.testing.assert_array_equal(x, y)
    assert (a.width, a.height) == (320, 240)


def test_find_objects_boxes_areas_and_labels():
    mask = np.zeros((6, 8), np.uint8)
    mask[1:3, 1:3] = 1      # a 2x2 block
    mask[4, 6] = 9          # any non-zero byte
    mask[5, 7] = 1          # diagonal neighbour: the same object
    objects, labels = wl.find_objects(mask, labels=True)
    assert objects == [wl.Object((1, 1, 3, 3), 4, 1), wl.Object((6, 4, 8, 6), 2, 2)]
    assert labels.dtype == np.int32 and labels.shape == (6, 8)
    np.testing.assert_array_equal(labels != 0, mask != 0)
    assert labels[5, 7] == labels[4, 6] == 2
    assert wl.find_objects(np.zeros((3, 3), np.uint8)) == []


def test_blur_matches_the_library_and_known_taps():
    rng = np.random.default_rng(3)
    plane = rng.random((20, 30), dtype=np.float32)
    expected = plane.copy()
    C.applyGaussianBlur(ptr(expected, f32p), 20, 30, 30, 1, 1.5, 5)
    np.testing.assert_array_equal(wl.gaussian_blur(plane, 1.5, 5), expected)

    ones = np.ones((5, 5), np.float32)
    blurred = wl.gaussian_blur(ones, 1.0, 3)
    assert (ones == 1).all()  # a copy by default
    assert blurred[2, 2] == pytest.approx(1, abs=1e-6)
    assert blurred[0, 2] == pytest.approx(0.7259314, abs=1e-6)
    assert blurred[0, 0] == pytest.approx(0.5269764, abs=1e-6)
    assert wl.gaussian_blur(ones, 1.0, 3, inplace=True) is ones
    np.testing.assert_array_equal(ones, blurred)

    # Every channel of an interleaved image, each as its own plane.
    image = rng.random((12, 10, 3), dtype=np.float32)
    out = wl.gaussian_blur(image, 1.0, 3)
    for c in range(3):
        np.testing.assert_array_equal(out[:, :, c], wl.gaussian_blur(image[:, :, c].copy(), 1.0, 3))


def test_bounding_box_and_histogram_known_values():
    mask = np.zeros((3, 4), np.uint8)
    assert wl.bounding_box(mask) is None
    mask[1, 2] = 1
    assert wl.bounding_box(mask) == (2, 1, 3, 2)
    mask[0, 3] = mask[2, 0] = 1
    assert wl.bounding_box(mask) == (0, 0, 4, 3)

    rgb = np.zeros((2, 3, 3), np.uint8)
    rgb[0, 0] = (17, 34, 51)
    rgb[0, 1] = (255, 0, 0)       # a saturated channel: skipped
    rgb[0, 2] = (254, 254, 254)
    rgb[1, :] = (17, 34, 51)
    hist = wl.rgb_histogram(rgb)
    assert hist.shape == (16, 16, 16) and hist.dtype == np.float32
    assert hist[1, 2, 3] == 4 and hist[15, 15, 15] == 1 and hist.sum() == 5
    # Only the masked pixels inside the box, added to the given histogram.
    only = np.zeros((2, 3), np.uint8)
    only[1, 1] = only[0, 2] = 1
    again = wl.rgb_histogram(rgb, only, (1, 1, 3, 2), hist)
    assert again is hist and hist[1, 2, 3] == 5 and hist.sum() == 6


BAD_ARRAYS = [
    (lambda a: wl.rgb_to_ycbcr(a), np.zeros((4, 4, 3), np.float32), "uint8"),
    (lambda a: wl.rgb_to_ycbcr(a), np.zeros((4, 4), np.uint8), "(height, width, 3)"),
    (lambda a: wl.rgb_to_ycbcr(a), np.zeros((4, 4, 4), np.uint8), "(height, width, 3)"),
    (lambda a: wl.rgb_to_ciel(a), np.zeros((4, 8, 3), np.uint8)[:, ::2], "C-contiguous"),
    (lambda a: wl.rgb_to_ciel(a), np.zeros((0, 4, 3), np.uint8), "rows"),
    (lambda a: wl.rgb_to_ciel(a), [[1, 2, 3]], "uint8"),
    (lambda a: wl.rgb_to_ciel(a), "pixels", "uint8"),
    (lambda a: wl.find_objects(a), np.zeros((4, 4), bool), "uint8"),
    (lambda a: wl.bounding_box(a), np.zeros((4, 4), np.uint8).T[:, :3], "C-contiguous"),
    (lambda a: wl.gaussian_blur(a, 1.0, 3), np.zeros((4, 4), np.float64), "float32"),
    (lambda a: wl.gaussian_blur(a, 1.0, 3, inplace=True),
     "read-only", "writable"),
    (lambda a: wl.gaussian_blur(a, 1.0, 4), np.zeros((4, 4), np.float32), "odd"),
    (lambda a: wl.gaussian_blur(a, 0.0, 3), np.zeros((4, 4), np.float32), "sigma"),
    (lambda a: wl.gaussian_blur(a, 1.0, 9), np.zeros((4, 4), np.float32), "kernel_size"),
    (lambda a: wl.rgb_histogram(np.zeros((4, 4, 3), np.uint8), a), np.zeros((4, 5), np.uint8),
     "4 x 4"),
    (lambda a: wl.rgb_histogram(np.zeros((4, 4, 3), np.uint8), histogram=a),
     np.zeros((16, 16, 15), np.float32), "(16, 16, 16)"),
    (lambda a: wl.rgb_histogram(a, box=(0, 0, 5, 4)), np.zeros((4, 4, 3), np.uint8), "box"),
    (lambda a: wl.BackgroundModel(4, 4).update(a, a, a), np.zeros((4, 5), np.float32), "4 x 4"),
    (lambda a: wl.BackgroundModel(4, 4).prime(a, a, a), np.zeros((4, 4), np.uint8), "float32"),
    (lambda a: wl.BackgroundModel(4, 4).update(
        *[np.zeros((4, 4), np.float32)] * 3, rate_mask=a), np.zeros((4, 4), np.float32),
     "rate_mask"),
]


@pytest.mark.parametrize("call,value,expected", BAD_ARRAYS)
def test_bad_arrays_raise_value_error_naming_what_was_expected(call, value, expected):
    if isinstance(value, str) and value == "read-only":
        value = np.zeros((4, 4), np.float32)
        value.setflags(write=False)
    with pytest.raises(ValueError, match=expected.replace("(", r"\(").replace(")", r"\)")):
        call(value)


def test_big_endian_floats_are_refused():
    with pytest.raises(ValueError, match="float32"):
        wl.gaussian_blur(np.zeros((4, 4), ">f4"), 1.0, 3)
