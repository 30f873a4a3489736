#!/usr/bin/env python3
"""Binarize a folder of page images with Dask distributed; write Group-4 TIFFs.

    python3 examples/dask_batch.py PAGES OUT                  # local cluster
    python3 examples/dask_batch.py PAGES OUT --scheduler tcp://host:8786

Every page image in PAGES (a name that morvane.readable_extensions() lists:
PNG, TIFF, JPEG, PDF, WebP and PGM/PPM/PBM/PNM, the formats the morvane
command reads; other files are left alone) becomes OUT/<name>.tif, a bilevel
TIFF compressed with CCITT Group 4 that keeps the page's resolution, every
page of a multi-page file in one. Each file goes through
morvane.binarize_file(), the command's own run of one file, so OUT holds what
`morvane PAGES/* -o OUT/ --format tiff` writes, byte for byte.

Before any work the whole folder is planned as the command plans it
(morvane.plan): two files that would write the same result (x.png and x.jpg
both want x.tif) are refused, the first in name order keeping it, and so is a
result that would replace an input. Without --scheduler the script starts a
local cluster on this machine; with it, it uses an existing scheduler and its
workers, which need the `morvane` package.

By default workers read the pages and write the results themselves, so PAGES
and OUT must be the same paths on every worker (a shared file system). With
--ship the client reads each file, sends its bytes to a worker (scattered, not inside the task) and writes
the result it gets back: no shared storage needed, at the cost of moving every
file through the client.

A file that cannot be read or binarized is reported and the others go on.
The exit status is then the command's for the worst failure (3 unreadable,
4 damaged or unsupported, 5 region off the page, 6 cannot write or a name
clash, 7 out of memory, 1 anything else); 2 for a missing or empty folder.
Results appear complete or not at all.
"""

import argparse
import asyncio
import logging
import os
import sys
import tempfile
import time

import morvane

PAGE_SUFFIXES = morvane.readable_extensions()


def binarize_file(source, target, contrast="auto", region=None):
    """The worker's task when pages and results are on storage it can reach;
    returns the number of pages."""
    # The cluster already gives every core a file of its own: one thread a
    # page, or each worker process would spread its pages over every core.
    return morvane.binarize_file(source, target, region=region, contrast=contrast,
                                 format="tiff", threads=1).pages


def binarize_shipped(name, data, contrast="auto", region=None):
    """The worker's task with --ship: the same run on a private copy of the
    file; returns (pages, the TIFF's bytes). Failures name the client's file."""
    with tempfile.TemporaryDirectory(prefix="morvane-") as folder:
        source = os.path.join(folder, os.path.basename(name))
        target = os.path.join(folder, "result.tif")
        with open(source, "wb") as f:
            f.write(data)
        try:
            pages = binarize_file(source, target, contrast, region)
        except morvane.Error as e:
            raise type(e)(str(e).replace(source, name), name) from None
        with open(target, "rb") as f:
            return pages, f.read()


def contrast_setting(text):
    """--contrast's value: "auto", or an integer."""
    return text if text == "auto" else int(text)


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
        description="Binarize a folder of page images with Dask as the morvane command "
                    "does; write Group-4 TIFFs.")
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
                   help="send file bytes to the workers and write results here "
                        "(no shared storage needed)")
    p.add_argument("--contrast", type=contrast_setting, default="auto",
                   help="auto (the default: chosen per page) or -50 .. 50")
    p.add_argument("--region", type=parse_region, default=None, metavar="X,Y,W,H",
                   help="binarize only this rectangle of every page (top-left origin)")
    p.add_argument("--max-in-flight", type=int, default=64,
                   help="files submitted ahead of the results (default 64)")
    p.add_argument("--quiet", action="store_true", help="print only errors and the summary")
    return p.parse_args(argv)


class Progress:
    """One line per finished file, or a bar rewritten in place on a terminal;
    files and pages are counted apart."""

    def __init__(self, total, quiet, stream=None):
        stream = stream if stream is not None else sys.stderr
        self.total, self.done, self.failed, self.pages = total, 0, 0, 0
        self.exit_code = 0
        self.quiet, self.stream = quiet, stream
        self.bar = stream.isatty() and not quiet
        self.start = time.monotonic()

    def file(self, name, pages=0, error=None):
        self.done += 1
        if error is not None:
            self.failed += 1
            self.exit_code = max(self.exit_code, getattr(error, "exit_code", 1))
            self._clear()
            print(f"error: {name}: {describe(error)}", file=self.stream)
        else:
            self.pages += pages
            if not self.quiet and not self.bar:
                print(f"[{self.done}/{self.total}] {name} ({plural(pages, 'page')})",
                      file=self.stream)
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
        print(f"{self.done - self.failed} of {self.total} files binarized "
              f"({plural(self.pages, 'page')}), {self.failed} failed, {seconds:.1f} s",
              file=self.stream)


def plural(count, noun):
    return f"{count} {noun}" + ("" if count == 1 else "s")


def describe(error):
    """The command's message without the path it starts with, which the
    progress line names already; other exceptions with their type."""
    if isinstance(error, morvane.Error):
        text = str(error)
        prefix = f"{error.filename}: " if error.filename else ""
        return text[len(prefix):] if prefix and text.startswith(prefix) else text
    return f"{type(error).__name__}: {error}"


def run(client, args, names):
    from distributed import as_completed

    sources = [os.path.abspath(os.path.join(args.pages, n)) for n in names]
    planned = morvane.plan(sources, os.path.abspath(args.out) + os.sep, format="tiff")
    progress = Progress(len(names), args.quiet)
    queue = []
    for name, job in zip(names, planned):
        if job.error is not None:  # refused before any work, as the command refuses it
            progress.file(name, error=job.error)
        else:
            queue.append((name, job.source, job.outputs[0]))

    pending = {}

    def submit(name, source, target):
        shipped = None
        if args.ship:
            # The file goes to a worker as data of its own, not inside the
            # task: a task holding megabytes is a large graph to Dask,
            # which warns and slows its scheduler down.
            with open(source, "rb") as f:
                shipped = client.scatter(f.read(), hash=False)
            future = client.submit(binarize_shipped, source, shipped, args.contrast, args.region,
                                   pure=False)
        else:
            future = client.submit(binarize_file, source, target, args.contrast, args.region,
                                   pure=False)
        pending[future] = (name, target, shipped)
        return future

    window = max(1, args.max_in_flight)
    futures = as_completed([submit(*job) for job in queue[:window]])
    queue = queue[window:]
    for future in futures:
        name, target, shipped = pending.pop(future)
        try:
            result = future.result()
            if args.ship:
                pages, data = result
                write_atomically(target, data)
            else:
                pages = result
            progress.file(name, pages)
        except Exception as e:  # one bad file must not stop the batch
            progress.file(name, error=e)
        future.release()
        if shipped is not None:
            shipped.release()
        if queue:
            futures.add(submit(*queue.pop(0)))
    progress.finish()
    return progress.exit_code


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
    # No dashboard; the scheduler's HTTP server (which it starts anyway) on a
    # free port, not on 8787, which another cluster may hold.
    cluster_options = {"dashboard_address": None, "processes": not args.in_process,
                       "silence_logs": logging.CRITICAL,
                       "scheduler_kwargs": {"dashboard_address": ":0"}}
    if args.workers is not None:
        cluster_options["n_workers"] = args.workers
    if args.threads_per_worker is not None:
        cluster_options["threads_per_worker"] = args.threads_per_worker
    with LocalCluster(**cluster_options) as cluster:
        with Client(cluster) as client:
            code = run(client, args, names)
        cluster.close()
        # Dask's streams wait out their batching interval after their last
        # message, the close messages among them. Stopping the cluster's loop
        # under them leaves a timed-out wait that asyncio reports at exit
        # ("Future exception was never retrieved"); the loop runs on until
        # they are done.
        cluster.sync(asyncio.sleep, 0.1)
        return code


if __name__ == "__main__":
    sys.exit(main())
