#!/usr/bin/env python3
"""Binarize a folder of page images with Dask distributed; write Group-4 TIFFs.

    python3 examples/dask_batch.py PAGES OUT                  # local cluster
    python3 examples/dask_batch.py PAGES OUT --scheduler tcp://host:8786

Every image in PAGES (PNG, TIFF, JPEG, PGM/PNM, BMP; multi-page TIFFs give
multi-page results) becomes OUT/<name>.tif, a bilevel TIFF compressed with
CCITT Group 4 that keeps the page's resolution. Without --scheduler the script
starts a local cluster on this machine; with it, it uses an existing
scheduler and its workers, which need the `morvane` module and Pillow.

By default workers read the pages and write the results themselves, so PAGES
and OUT must be the same paths on every worker (a shared file system). With
--ship the client reads each page, sends its bytes with the task and writes
the result it gets back: no shared storage needed, at the cost of moving every
page through the client.

A page that cannot be read or binarized is reported and the others go on;
the exit status is then 1. Results are written to a temporary name and
renamed, so a result file is always complete.
"""

import argparse
import io
import logging
import os
import sys
import tempfile
import time

import numpy as np
from PIL import Image, ImageSequence, UnidentifiedImageError

import morvane

PAGE_SUFFIXES = {".png", ".tif", ".tiff", ".jpg", ".jpeg", ".pgm", ".pnm", ".pbm", ".ppm", ".bmp"}


def to_gray(frame):
    """One frame as a 2-D uint8 array: colour by Pillow's luma rule (ITU-R 601-2),
    16-bit gray by its high byte, transparency composited on white."""
    if frame.mode in ("I;16", "I;16L", "I;16B", "I;16N"):
        return (np.asarray(frame).astype(np.uint16) >> 8).astype(np.uint8)
    if frame.mode == "I":
        return np.clip(np.asarray(frame), 0, 255).astype(np.uint8)
    if frame.mode in ("RGBA", "LA", "PA") or (frame.mode == "P" and "transparency" in frame.info):
        rgba = frame.convert("RGBA")
        white = Image.new("RGBA", rgba.size, (255, 255, 255, 255))
        frame = Image.alpha_composite(white, rgba)
    if frame.mode != "L":
        frame = frame.convert("L")
    return np.asarray(frame)


def binarize_image(data, contrast=0, region=None):
    """Binarizes every frame of an encoded image; returns the Group-4 TIFF bytes
    and a short summary."""
    try:
        image = Image.open(io.BytesIO(data))
    except UnidentifiedImageError:
        raise ValueError("not an image file Pillow can read") from None
    with image:
        dpi = image.info.get("dpi")
        pages = []
        for frame in ImageSequence.Iterator(image):
            white = morvane.binarize(to_gray(frame), region=region, contrast=contrast)
            pages.append(Image.fromarray(white))  # bool array -> mode '1'
    out = io.BytesIO()
    options = {"compression": "group4"}
    if dpi:
        options["dpi"] = tuple(float(v) for v in dpi)
    if len(pages) > 1:
        options.update(save_all=True, append_images=pages[1:])
    pages[0].save(out, format="TIFF", **options)
    height, width = np.asarray(pages[0]).shape
    return out.getvalue(), {"pages": len(pages), "width": width, "height": height}


def write_atomically(path, data):
    folder = os.path.dirname(os.path.abspath(path))
    fd, temp = tempfile.mkstemp(prefix=".partial-", suffix=".tif", dir=folder)
    try:
        with os.fdopen(fd, "wb") as f:
            f.write(data)
        os.replace(temp, path)
    except BaseException:
        try:
            os.unlink(temp)
        except OSError:
            pass
        raise


def binarize_file(source, target, contrast=0, region=None):
    """The worker's task when pages and results are on storage it can reach."""
    with open(source, "rb") as f:
        data = f.read()
    tiff, summary = binarize_image(data, contrast, region)
    write_atomically(target, tiff)
    return summary


def list_pages(folder):
    names = sorted(n for n in os.listdir(folder)
                   if os.path.splitext(n)[1].lower() in PAGE_SUFFIXES
                   and os.path.isfile(os.path.join(folder, n)))
    return names


def parse_region(text):
    try:
        values = tuple(int(v) for v in text.split(","))
    except ValueError:
        values = ()
    if len(values) != 4:
        raise argparse.ArgumentTypeError("region must be X,Y,WIDTH,HEIGHT")
    return values


def parse_arguments(argv):
    p = argparse.ArgumentParser(
        description="Binarize a folder of page images with Dask; write Group-4 TIFFs.")
    p.add_argument("pages", help="folder of page images")
    p.add_argument("out", help="folder for the results (created if missing)")
    p.add_argument("--scheduler", metavar="ADDRESS",
                   help="address of an existing Dask scheduler (default: start a local cluster)")
    p.add_argument("--workers", type=int, default=None,
                   help="local cluster: number of workers (default: Dask's choice)")
    p.add_argument("--threads-per-worker", type=int, default=None,
                   help="local cluster: threads per worker")
    p.add_argument("--in-process", action="store_true",
                   help="local cluster: run the workers as threads of this process")
    p.add_argument("--ship", action="store_true",
                   help="send page bytes to the workers and write results here "
                        "(no shared storage needed)")
    p.add_argument("--contrast", type=int, default=0, help="-50 .. 50 (default 0)")
    p.add_argument("--region", type=parse_region, default=None, metavar="X,Y,W,H",
                   help="binarize only this rectangle of every page (top-left origin)")
    p.add_argument("--max-in-flight", type=int, default=64,
                   help="pages submitted ahead of the results (default 64)")
    p.add_argument("--quiet", action="store_true", help="print only errors and the summary")
    return p.parse_args(argv)


class Progress:
    """One line per finished page, or a bar rewritten in place on a terminal."""

    def __init__(self, total, quiet, stream=None):
        stream = stream if stream is not None else sys.stderr
        self.total, self.done, self.failed = total, 0, 0
        self.quiet, self.stream = quiet, stream
        self.bar = stream.isatty() and not quiet
        self.start = time.monotonic()

    def page(self, name, error=None):
        self.done += 1
        if error is not None:
            self.failed += 1
            self._clear()
            print(f"error: {name}: {error}", file=self.stream)
        elif not self.quiet and not self.bar:
            print(f"[{self.done}/{self.total}] {name}", file=self.stream)
        if self.bar:
            width = 30
            filled = width * self.done // max(self.total, 1)
            self.stream.write(f"\r[{'#' * filled}{'.' * (width - filled)}] "
                              f"{self.done}/{self.total} {name[:40]:<40}")
            self.stream.flush()

    def _clear(self):
        if self.bar:
            self.stream.write("\r" + " " * 80 + "\r")

    def finish(self):
        self._clear()
        seconds = time.monotonic() - self.start
        print(f"{self.done - self.failed} of {self.total} pages binarized, "
              f"{self.failed} failed, {seconds:.1f} s", file=self.stream)


def run(client, args, names):
    from distributed import as_completed

    os.makedirs(args.out, exist_ok=True)
    progress = Progress(len(names), args.quiet)

    def submit(name):
        source = os.path.join(args.pages, name)
        target = os.path.join(args.out, os.path.splitext(name)[0] + ".tif")
        if args.ship:
            with open(source, "rb") as f:
                data = f.read()
            future = client.submit(binarize_image, data, args.contrast, args.region, pure=False)
        else:
            future = client.submit(binarize_file, os.path.abspath(source),
                                   os.path.abspath(target), args.contrast, args.region, pure=False)
        pending[future] = (name, target)
        return future

    pending = {}
    queue = list(names)
    window = max(1, args.max_in_flight)
    futures = as_completed([submit(n) for n in queue[:window]])
    queue = queue[window:]
    for future in futures:
        name, target = pending.pop(future)
        try:
            result = future.result()
            if args.ship:
                write_atomically(target, result[0])
            progress.page(name)
        except Exception as e:  # one bad page must not stop the batch
            progress.page(name, f"{type(e).__name__}: {e}")
        future.release()
        if queue:
            futures.add(submit(queue.pop(0)))
    progress.finish()
    return 1 if progress.failed else 0


def main(argv=None):
    args = parse_arguments(argv)
    if not os.path.isdir(args.pages):
        print(f"error: {args.pages}: not a folder", file=sys.stderr)
        return 2
    names = list_pages(args.pages)
    if not names:
        print(f"error: {args.pages}: no page images found", file=sys.stderr)
        return 2

    from distributed import Client, LocalCluster

    if args.scheduler:
        with Client(args.scheduler, timeout="30s") as client:
            return run(client, args, names)
    # Failed pages are reported once, by run(); the workers' own log lines would repeat them.
    cluster_options = {"dashboard_address": None, "processes": not args.in_process,
                       "silence_logs": logging.CRITICAL}
    if args.workers is not None:
        cluster_options["n_workers"] = args.workers
    if args.threads_per_worker is not None:
        cluster_options["threads_per_worker"] = args.threads_per_worker
    with LocalCluster(**cluster_options) as cluster, Client(cluster) as client:
        return run(client, args, names)


if __name__ == "__main__":
    sys.exit(main())
