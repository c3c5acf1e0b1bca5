"""What the benchmark and the profile read of a run: its stage log and the
marks a test-hooks run writes."""

import json
import sys
import tempfile
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import bench  # noqa: E402

EPOCH = bench.FILETIME_UNIX_EPOCH


def marks_text(*points) -> str:
    """One mark a millisecond apart on both clocks."""
    return "".join(f"{point} {index * 1_000_000} {EPOCH + index * 10_000}\n" for index, point in enumerate(points))


class ReadMarks(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        self.path = Path(self.folder.name) / "marks.txt"

    def tearDown(self):
        self.folder.cleanup()

    def read(self, text):
        self.path.write_text(text)
        return bench.read_marks(self.path)

    def test_a_mark_the_profile_does_not_know_is_a_phase_of_its_own(self):
        marks = self.read(marks_text("entry", "lock-taken", "added-later", "exit", "marks-written"))
        phases = bench.phase_durations(marks, launched_ns=-5_000_000, ended_ns=7_000_000)
        self.assertEqual(list(phases), ["entry", "lock-taken", "added-later", "exit", "marks-written", "end"])
        self.assertEqual(phases["added-later"], 1.0)
        self.assertEqual(phases["entry"], 5.0)  # from the launch on the system clock
        self.assertEqual(phases["end"], 3.0)    # from the last mark to the end seen from Linux

    def test_a_point_reached_twice_keeps_both_phases(self):
        marks = self.read(marks_text("entry", "retry", "retry", "marks-written"))
        self.assertEqual([point for point, _, _ in marks], ["entry", "retry", "retry#2", "marks-written"])

    def test_marks_that_cannot_make_a_profile_stop_it(self):
        cases = {
            "no first mark": marks_text("lock-taken", "marks-written"),
            "no last mark": marks_text("entry", "exit"),
            "a line that is no mark": marks_text("entry") + "exit 12\n" + marks_text("marks-written"),
            "a clock that goes back": "entry 5000 0\nexit 4000 0\nmarks-written 6000 0\n",
            "an empty file": "",
        }
        for name, text in cases.items():
            with self.subTest(name), self.assertRaises(SystemExit):
                self.read(text)

    def test_no_marks_file_stops_the_profile(self):
        with self.assertRaises(SystemExit):
            bench.read_marks(self.path)


class PhaseOrder(unittest.TestCase):
    def test_a_phase_only_a_later_run_reached_sits_where_that_run_reached_it(self):
        runs = [["entry", "a", "c", "end"], ["entry", "a", "b", "c", "end"], ["entry", "c", "d", "end"]]
        self.assertEqual(bench.phase_order(runs), ["entry", "a", "b", "c", "d", "end"])


class ReadStages(unittest.TestCase):
    def read(self, *stages):
        with tempfile.TemporaryDirectory() as folder:
            path = Path(folder) / "setup-startup-1.jsonl"
            path.write_text("".join(json.dumps({"stage": stage, "elapsed_ms": ms}) + "\n"
                                    for ms, stage in enumerate(stages)))
            return bench.read_stages(path, "launcher")

    def test_a_record_added_around_the_three_is_left_alone(self):
        stages = self.read("storage-ready", "engine-written", "engine-process-created", "run-ended")
        self.assertEqual(stages["engine-process-created"], 2)

    def test_a_missing_or_misplaced_stage_stops_the_benchmark(self):
        for stages in (["storage-ready", "engine-process-created"],
                       ["engine-written", "storage-ready", "engine-process-created"]):
            with self.subTest(stages), self.assertRaises(SystemExit):
                self.read(*stages)


if __name__ == "__main__":
    unittest.main()
