#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Checks what pellmar-trace writes for real runs: the SVG picture parses as
XML with its parts present, and stats --json parses as JSON with figures that
agree with each other.

usage: tool_output_check.py TEST_PELLMAR PELLMAR_TRACE
"""
import json
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ElementTree
from pathlib import Path

SVG = "{http://www.w3.org/2000/svg}"


def run(*command, **kwargs):
    return subprocess.run(command, check=True, timeout=300, **kwargs)


def make_trace(test_pellmar, numbers, path):
    with open(path, "wb") as out:
        run(test_pellmar, *numbers, stdout=out)


def texts(root):
    return [element.text or "" for element in root.iter(SVG + "text")]


def group(root, name):
    found = [g for g in root.iter(SVG + "g") if g.get("id") == name]
    assert len(found) == 1, f"one <g id={name!r}> expected, found {len(found)}"
    return found[0]


def check_picture(tool, trace, numbers, svg_path, workers):
    run(tool, "plot", "-o", str(svg_path), *numbers, str(trace))
    root = ElementTree.parse(svg_path).getroot()
    assert root.tag == SVG + "svg", root.tag
    all_texts = texts(root)
    assert "test-pellmar " + " ".join(numbers) in all_texts, "title with the run's numbers"
    assert "time (ms)" in all_texts, "a time axis"
    assert any(t.startswith("capacity ") for t in all_texts), "the capacity is marked"

    count_paths = [p for p in group(root, "count").iter(SVG + "path") if p.get("class") in ("count", "envelope")]
    assert count_paths and count_paths[0].get("d", "").startswith("M"), "a count line"

    lanes = group(root, "lanes")
    classes = {p.get("class") for p in lanes.iter() if p.tag in (SVG + "path", SVG + "rect")}
    assert "busy" in classes, f"busy stretches drawn, classes {classes}"
    labels = [t.text for t in lanes.iter(SVG + "text") if t.get("class") == "lane"]
    assert labels, "lane labels"
    assert len(labels) <= 128, f"{len(labels)} lane labels: lanes must be grouped past what fits"
    hover = [r for r in lanes.iter(SVG + "rect") if r.get("class") == "hover"]
    assert len(hover) == len(labels), "every lane tells what it is when hovered"
    assert all(r.find(SVG + "title").text.startswith(label + ":") for r, label in zip(hover, labels))
    if workers <= 16:
        producers, consumers = int(numbers[1]), int(numbers[2])
        expected = [f"producer {i}" for i in range(producers)] + [f"consumer {i}" for i in range(consumers)]
        assert labels == expected, labels
    else:
        assert any(t.startswith("each lane: ") for t in all_texts), "grouped lanes are explained"


def check_picture_from_a_pipe(tool, trace, numbers, directory):
    """The picture is drawn in two passes; from a pipe the second reads a
    spool of it. File, pipe and a file on standard input give one picture."""
    from_file = Path(directory) / "file.svg"
    run(tool, "plot", "-o", str(from_file), *numbers, str(trace))
    with open(trace, "rb") as text:
        piped = subprocess.run([tool, "plot", "-o", "-", *numbers], input=text.read(), capture_output=True,
                               check=True, timeout=300).stdout
    with open(trace, "rb") as text:
        redirected = subprocess.run([tool, "plot", "-o", "-", *numbers], stdin=text, capture_output=True,
                                    check=True, timeout=300).stdout
    assert piped == from_file.read_bytes(), "a piped trace gives another picture"
    assert redirected == from_file.read_bytes(), "a trace on standard input gives another picture"
    assert ElementTree.fromstring(piped).tag == SVG + "svg"


def check_json(tool, trace, numbers):
    report = json.loads(run(tool, "stats", "--json", *numbers, str(trace), capture_output=True).stdout)
    items = int(numbers[3])
    assert report["items"] == items, report["items"]
    assert report["config"]["buffsize"] == int(numbers[0])
    buffer = report["buffer"]
    assert sum(buffer["ms_at_count"]) == report["duration_ms"], "occupancy covers the whole run"
    assert 0 <= buffer["mean_count"] <= buffer["capacity"]
    for role, workers in (("producers", int(numbers[1])), ("consumers", int(numbers[2]))):
        assert report[role]["workers"] == workers
        assert sum(w["items"] for w in report[role]["per_worker"]) == items, role


def main():
    test_pellmar, tool = sys.argv[1], sys.argv[2]
    with tempfile.TemporaryDirectory() as directory:
        for numbers in (["5", "2", "3", "20", "10", "15"], ["10", "1000", "1000", "4000", "1", "1"]):
            trace = Path(directory) / "trace"
            make_trace(test_pellmar, numbers, trace)
            workers = int(numbers[1]) + int(numbers[2])
            check_picture(tool, trace, numbers, Path(directory) / "run.svg", workers)
            check_picture_from_a_pipe(tool, trace, numbers, directory)
            check_json(tool, trace, numbers)
            print("ok:", " ".join(numbers))


if __name__ == "__main__":
    main()
