"""The Dask batch example on a small folder: in-process local clusters, and a
separate client process talking to an existing scheduler over loopback."""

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
    """A folder of pages in the formats a batch meets, one broken file, and a
    file that is no page at all. Returns (folder, expected white arrays)."""
    folder = tmp_path / "pages"
    folder.mkdir()
    a, b, c = (form_page(160 + 20 * i, 120 + 10 * i, seed=40 + i) for i in range(3))
    Image.fromarray(a).save(folder / "a.png", dpi=(300, 300))
    Image.fromarray(b).save(folder / "b.tif")
    rgb = np.dstack([c, c, c])
    Image.fromarray(rgb).save(folder / "c.png")
    frames = [Image.fromarray(a), Image.fromarray(b)]
    frames[0].save(folder / "multi.tiff", save_all=True, append_images=frames[1:])
    (folder / "broken.png").write_bytes(b"\x89PNG not really")
    (folder / "notes.txt").write_text("not a page")
    expected = {
        "a": [morvane.binarize(a)],
        "b": [morvane.binarize(b)],
        "c": [morvane.binarize(np.asarray(Image.fromarray(rgb).convert("L")))],
        "multi": [morvane.binarize(a), morvane.binarize(b)],
    }
    return folder, expected


def check_results(out, expected):
    assert sorted(os.listdir(out)) == sorted(name + ".tif" for name in expected)
    for name, frames in expected.items():
        with Image.open(out / (name + ".tif")) as image:
            assert image.info["compression"] == "group4"
            assert image.n_frames == len(frames)
            for i, white in enumerate(frames):
                image.seek(i)
                assert image.mode == "1"
                np.testing.assert_array_equal(np.asarray(image), white)
    with Image.open(out / "a.tif") as image:
        assert [round(v) for v in image.info["dpi"]] == [300, 300]


@pytest.mark.parametrize("ship", [False, True], ids=["shared-files", "shipped-bytes"])
def test_local_cluster_batch(example, pages, tmp_path, capsys, ship):
    folder, expected = pages
    out = tmp_path / "out"
    argv = [str(folder), str(out), "--in-process", "--workers", "1",
            "--threads-per-worker", "3", "--max-in-flight", "2"]
    if ship:
        argv.append("--ship")
    assert example.main(argv) == 1  # the broken page fails, the others go on
    check_results(out, expected)
    err = capsys.readouterr().err
    assert "error: broken.png:" in err
    assert "4 of 5 pages binarized, 1 failed" in err
    assert "[" in err and "/5] a.png" in err  # progress, one line per page off a terminal


def test_region_and_contrast_reach_the_workers(example, pages, tmp_path):
    folder, _ = pages
    os.remove(folder / "broken.png")
    out = tmp_path / "out"
    assert example.main([str(folder), str(out), "--in-process", "--workers", "1",
                         "--region", "10,5,64,48", "--contrast", "30", "--quiet"]) == 0
    page = np.asarray(Image.open(folder / "a.png"))
    with Image.open(out / "a.tif") as image:
        np.testing.assert_array_equal(
            np.asarray(image), morvane.binarize(page, (10, 5, 64, 48), 30))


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


def test_default_local_cluster_of_worker_processes(pages, tmp_path):
    # Spawned workers must find the module through the inherited environment.
    folder, expected = pages
    os.remove(folder / "broken.png")
    out = tmp_path / "out"
    code, err = run_example([str(folder), str(out), "--workers", "2",
                             "--threads-per-worker", "1"])
    assert code == 0, err
    assert "4 of 4 pages binarized, 0 failed" in err
    check_results(out, expected)


def test_existing_scheduler_from_another_process(pages, tmp_path):
    from distributed import LocalCluster

    folder, expected = pages
    os.remove(folder / "broken.png")
    out = tmp_path / "out"
    with LocalCluster(n_workers=1, threads_per_worker=2, processes=False,
                      dashboard_address=None, protocol="tcp://", host="127.0.0.1",
                      scheduler_port=0) as cluster:
        code, err = run_example([str(folder), str(out), "--scheduler",
                                 cluster.scheduler_address])
    assert code == 0, err
    assert "4 of 4 pages binarized, 0 failed" in err
    check_results(out, expected)


def test_usage_errors(example, tmp_path, capsys):
    assert example.main([str(tmp_path / "missing"), str(tmp_path / "out")]) == 2
    assert "not a folder" in capsys.readouterr().err
    assert example.main([str(tmp_path), str(tmp_path / "out")]) == 2
    assert "no page images found" in capsys.readouterr().err
    with pytest.raises(SystemExit):
        example.main([str(tmp_path), str(tmp_path / "out"), "--region", "1,2,3"])
