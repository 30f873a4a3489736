"""The Dask batch example on a small folder: in-process local clusters, and a
separate client process talking to an existing scheduler over loopback. Its
results are compared byte for byte with the command's on the same files."""

import asyncio
import importlib.util
import os
import signal
import subprocess
import sys

import numpy as np
import pytest
from PIL import Image

import morvane
from conftest import form_page

EXAMPLE = os.path.join(os.path.dirname(__file__), "..", "..", "examples", "dask_batch.py")


def load_example():
    found = importlib.util.spec_from_file_location("dask_batch", EXAMPLE)
    module = importlib.util.module_from_spec(found)
    found.loader.exec_module(module)
    return module


@pytest.fixture(scope="module")
def example():
    return load_example()


@pytest.fixture
def pages(tmp_path):
    """A folder of pages in the formats a batch meets, among them those whose
    gray rule differs between readers (16 bits, a palette) and a multi-page
    TIFF, a WebP and a PDF; two files that want the same result, a broken file, a BMP (which
    the command does not read) and a file that is no page at all."""
    folder = tmp_path / "pages"
    folder.mkdir()
    a, b, c = (form_page(160 + 20 * i, 120 + 10 * i, seed=40 + i) for i in range(3))
    Image.fromarray(a.astype(np.uint16) * 257 + 128).save(folder / "deep.png", dpi=(300, 300))
    Image.fromarray(np.dstack([b, 255 - b // 2, b])).convert("P").save(folder / "palette.png")
    frames = [Image.fromarray(a), Image.fromarray(c)]
    frames[0].save(folder / "multi.tiff", save_all=True, append_images=frames[1:])
    Image.fromarray(c).save(folder / "x.jpg", quality=90)
    Image.fromarray(b).save(folder / "x.png")
    Image.fromarray(a).save(folder / "lossless.webp", lossless=True)
    Image.fromarray(c).save(folder / "scan.pdf", resolution=150)
    Image.fromarray(b).save(folder / "old.bmp")
    (folder / "broken.png").write_bytes(b"\x89PNG not really")
    (folder / "notes.txt").write_text("not a page")
    return folder


PAGE_FILES = ["broken.png", "deep.png", "lossless.webp", "multi.tiff", "palette.png", "scan.pdf",
              "x.jpg", "x.png"]


def reference(folder, out, region=None, contrast="auto"):
    """What the command writes for the folder's page files, and its exit
    code; without the command, the package's run of each file."""
    names = [n for n in PAGE_FILES if (folder / n).exists()]
    command = os.environ.get("MORVANE_CLI")
    if command:
        options = ["--contrast", str(contrast)]
        if region:
            options += ["--region", ",".join(map(str, region))]
        run = subprocess.run([command, "-q", "--format", "tiff", "-o", f"{out}/", *options] +
                             [str(folder / n) for n in names], capture_output=True, timeout=120)
        return run.returncode
    code = 0
    for job in morvane.plan([folder / n for n in names], f"{out}/", format="tiff"):
        try:
            if job.error:
                raise job.error
            morvane.binarize_file(job.source, job.outputs[0], region, contrast, format="tiff")
        except morvane.Error as e:
            code = max(code, e.exit_code)
    return code


def check_results(out, expected):
    assert sorted(os.listdir(out)) == sorted(os.listdir(expected))
    for name in os.listdir(expected):
        assert (out / name).read_bytes() == (expected / name).read_bytes(), name


@pytest.mark.parametrize("ship", [False, True], ids=["shared-files", "shipped-bytes"])
def test_local_cluster_batch_writes_what_the_command_writes(example, pages, tmp_path, capsys,
                                                              ship):
    out = tmp_path / "out"
    argv = [str(pages), str(out), "--in-process", "--workers", "1",
            "--threads-per-worker", "3", "--max-in-flight", "2"]
    if ship:
        argv.append("--ship")
    code = reference(pages, tmp_path / "command")
    assert code == 6  # x.png refused (x.jpg keeps x.tif), broken.png damaged: the worst
    assert example.main(argv) == code
    check_results(out, tmp_path / "command")
    err = capsys.readouterr().err
    assert "error: broken.png: " in err
    assert f"error: x.png: output {out}/x.tif is already the output of {pages}/x.jpg" in err
    assert "6 of 8 files binarized (7 pages), 2 failed" in err
    assert "] multi.tiff (2 pages)" in err and "] deep.png (1 page)" in err


def test_region_and_contrast_reach_the_workers(example, pages, tmp_path):
    for name in ("broken.png", "x.png"):
        os.remove(pages / name)
    out = tmp_path / "out"
    assert reference(pages, tmp_path / "command", (10, 5, 64, 48), 30) == 0
    assert example.main([str(pages), str(out), "--in-process", "--workers", "1", "--quiet",
                         "--region", "10,5,64,48", "--contrast", "30"]) == 0
    check_results(out, tmp_path / "command")
    assert example.main([str(pages), str(tmp_path / "off"), "--in-process", "--quiet",
                         "--region", "170,0,10,10"]) == 5  # off the 160-pixel pages


def test_shipped_files_travel_outside_the_task_graph(example, tmp_path):
    """A file of megabytes sent with --ship is scattered to a worker: inside
    the task it would make Dask warn of a large object in the graph."""
    import warnings

    import distributed.worker

    folder = tmp_path / "pages"
    folder.mkdir()
    Image.fromarray(form_page(1300, 1200, seed=45)).save(folder / "large.pgm")  # 1.5 MB
    assert (folder / "large.pgm").stat().st_size > 1_500_000
    # Dask warns once a process; a run before this one may have used that up.
    distributed.worker._warn_dumps_warned[0] = False
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        assert example.main([str(folder), str(tmp_path / "out"), "--in-process", "--workers",
                             "1", "--ship", "--quiet"]) == 0
    assert not [w for w in caught if "Large object" in str(w.message)]
    expected = morvane.binarize_file(folder / "large.pgm", tmp_path / "expected.tif").written[0]
    assert os.listdir(tmp_path / "out") == ["large.tif"]
    assert (tmp_path / "out" / "large.tif").read_bytes() == open(expected, "rb").read()


def run_example(args, timeout=120):
    """The example as its own process; on a time-out its whole process group
    (a local cluster's worker processes too) is ended."""
    process = subprocess.Popen([sys.executable, EXAMPLE] + args, stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE, text=True, start_new_session=True)
    try:
        out, err = process.communicate(timeout=timeout)
    except subprocess.TimeoutExpired:
        os.killpg(process.pid, signal.SIGKILL)
        process.communicate()
        pytest.fail(f"dask_batch.py {' '.join(args)} did not finish in {timeout} s")
    return process.returncode, err


def test_in_process_clusters_close_without_leftovers(pages, tmp_path):
    """Runs of the example's in-process cluster, one after another in a
    process, leave nothing for asyncio to report at its exit (a stream's
    timed-out wait was once left behind about one run in four)."""
    for name in ("broken.png", "x.png"):
        os.remove(pages / name)
    script = (
        "import importlib.util, sys\n"
        "found = importlib.util.spec_from_file_location('dask_batch', sys.argv[1])\n"
        "example = importlib.util.module_from_spec(found)\n"
        "found.loader.exec_module(example)\n"
        "for i in range(8):\n"
        "    assert example.main([sys.argv[2], sys.argv[3] + str(i), '--in-process',\n"
        "                         '--workers', '1', '--quiet']) == 0\n")
    run = subprocess.run([sys.executable, "-c", script, EXAMPLE, str(pages), str(tmp_path / "out")],
                         capture_output=True, text=True, timeout=120)
    assert run.returncode == 0, run.stderr
    assert "never retrieved" not in run.stderr and "Port 8787" not in run.stderr, run.stderr


def test_default_local_cluster_of_worker_processes(pages, tmp_path):
    # Spawned workers must find the module through the inherited environment.
    for name in ("broken.png", "x.png"):
        os.remove(pages / name)
    out = tmp_path / "out"
    assert reference(pages, tmp_path / "command") == 0
    code, err = run_example([str(pages), str(out), "--workers", "2",
                             "--threads-per-worker", "1"])
    assert code == 0, err
    assert "6 of 6 files binarized (7 pages), 0 failed" in err
    check_results(out, tmp_path / "command")


def test_existing_scheduler_from_another_process(pages, tmp_path):
    from distributed import LocalCluster

    for name in ("broken.png", "x.png"):
        os.remove(pages / name)
    out = tmp_path / "out"
    assert reference(pages, tmp_path / "command") == 0
    with LocalCluster(n_workers=1, threads_per_worker=2, processes=False,
                      dashboard_address=None, protocol="tcp://", host="127.0.0.1",
                      scheduler_port=0, scheduler_kwargs={"dashboard_address": ":0"}) as cluster:
        code, err = run_example([str(pages), str(out), "--scheduler",
                                 cluster.scheduler_address])
        cluster.close()
        cluster.sync(asyncio.sleep, 0.1)  # as the example closes its own (see there)
    assert code == 0, err
    assert "6 of 6 files binarized (7 pages), 0 failed" in err
    check_results(out, tmp_path / "command")


def test_usage_errors(example, tmp_path, capsys):
    assert example.main([str(tmp_path / "missing"), str(tmp_path / "out")]) == 2
    assert "not a folder" in capsys.readouterr().err
    assert example.main([str(tmp_path), str(tmp_path / "out")]) == 2
    assert "no page images found" in capsys.readouterr().err
    with pytest.raises(SystemExit):
        example.main([str(tmp_path), str(tmp_path / "out"), "--region", "1,2,3"])
