"""Prints the boxes of moving objects in any source a Stream opens.

    python3 motion.py SOURCE [MIN_AREA]     e.g. rtsp://cam.local/stream, a file, device:0:Cam
"""
import sys

import watchlayer as wl

source, min_area = sys.argv[1], int(sys.argv[2]) if len(sys.argv) > 2 else 50
model = None
with wl.Stream(source, 640, 480) as stream:
    for frame in stream:
        planes = wl.rgb_to_ycbcr(frame)
        if model is None:  # the first frame is the background to start from
            model = wl.BackgroundModel(frame.shape[1], frame.shape[0])
            model.prime(*planes)
            continue
        foreground, _shadow = model.update(*planes)
        boxes = [o.box for o in wl.find_objects(foreground) if o.area >= min_area]
        if boxes:
            print(frame.timestamp, *boxes, flush=True)
