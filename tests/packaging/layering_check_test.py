# SPDX-License-Identifier: MIT
"""layering_check.py on small trees made for each case: a tree in order
passes, and each way of breaking the order fails, naming the file, the line
and the include.

    tests/packaging/layering_check_test.py CHECK_SCRIPT"""
import subprocess
import sys
import unittest

from scratch_directory import InTemporaryDirectory

CHECK = None  # the script under test, from the command line

# A tree in order: each folder includes itself and what lies below.
IN_ORDER = {
    "common/grammar.h": '#include <array>\n',
    "common/format.h": '#include "common/grammar.h"\n',
    "driver/draws.h": '#include "common/format.h"\n#include "driver/delay.h"\n',
    "driver/delay.h": "",
    "trace/line.h": '#include "common/grammar.h"\n',
    "trace/line.cpp": '#include "trace/line.h"\n#include "common/format.h"\n',
    "tool/verbs.h": '#include "trace/line.h"\n',
    "tool/main.cpp": '#include "tool/verbs.h"\n#include "common/grammar.h"\n#include <cstdio>\n',
    "test-pellmar.cpp": '#include "pellmar.h"\n#include "driver/draws.h"\n#include "common/format.h"\n',
    "explore/options.cpp": '#include "explore/engine/scheduler.h"\n#include "common/grammar.h"\n',
    "explore/engine/scheduler.h": '#include "pellmar.h"\n#include "explore/engine/workers.h"\n',
    "explore/pictures.cpp": '#include "trace/line.h"\n',
    "system/child.h": '#include "common/grammar.h"\n#include <csignal>\n',
    "tool/run.cpp": '#include "system/child.h"\n',
    "explore/front.cpp": '#include "system/child.h"\n',
    "explore/common/options.h": '#include "system/child.h"\n#include "common/grammar.h"\n',
    "explore/explorer/run.cpp": '#include "explore/engine/scheduler.h"\n#include "explore/common/options.h"\n'
                                '#include "trace/line.h"\n',
    "explore/front_end/main.cpp": '#include "explore/common/options.h"\n#include "system/child.h"\n',
    # Words in comments and strings are not includes.
    "trace/notes.cpp": '// #include "tool/verbs.h" would break the order\nconst char *text = "#include \\"tool/verbs.h\\"";\n',
}

# A file added to the tree in order, and the lines the check must print.
BREACHES = [
    ("the library includes the tool", "trace/stats.cpp", '#include "trace/line.h"\n#include "tool/verbs.h"\n',
     ['trace/stats.cpp:2: #include "tool/verbs.h": trace/ may include only trace/ and common/']),
    ("the driver includes the library", "driver/output.h", '#include "trace/line.h"\n',
     ['driver/output.h:1: #include "trace/line.h": driver/ may include only driver/ and common/']),
    ("the library includes the driver", "trace/ideal.h", '#include "driver/draws.h"\n',
     ['trace/ideal.h:1: #include "driver/draws.h": trace/ may include only trace/ and common/']),
    ("the tool includes the driver", "tool/ideal_verb.cpp", '#include "driver/delay.h"\n',
     ['tool/ideal_verb.cpp:1: #include "driver/delay.h": tool/ may include only tool/, system/, trace/ and common/']),
    ("common/ includes what stands on it", "common/numbers.h", '#include "tool/verbs.h"\n#include "driver/delay.h"\n',
     ['common/numbers.h:1: #include "tool/verbs.h": common/ may include only common/',
      'common/numbers.h:2: #include "driver/delay.h": common/ may include only common/']),
    ("an include in angle brackets", "driver/clock.h", '  #  include <trace/line.h>\n',
     ['driver/clock.h:1: #include <trace/line.h>: driver/ may include only driver/ and common/']),
    ("a relative path around the include path", "trace/window.h", '#include "../tool/verbs.h"\n',
     ['trace/window.h:1: #include "../tool/verbs.h": trace/ includes by a relative path, '
      'which the include path does not guard']),
    ("a file in a folder's subfolder", "tool/sub/part.h", '#include "driver/delay.h"\n',
     ['tool/sub/part.h:1: #include "driver/delay.h": tool/ may include only tool/, system/, trace/ and common/']),
    ("the explorer includes the tool", "explore/run.cpp", '#include "tool/verbs.h"\n',
     ['explore/run.cpp:1: #include "tool/verbs.h": explore/ may include only explore/, system/, trace/ and common/']),
    ("the explorer's engine includes the driver", "explore/engine/workers.h", '#include "driver/draws.h"\n',
     ['explore/engine/workers.h:1: #include "driver/draws.h": explore/engine/ may include only explore/engine/']),
    ("the engine includes the explorer above it", "explore/engine/search.cpp",
     '#include "explore/engine/scheduler.h"\n#include "explore/explorer/run.h"\n',
     ['explore/engine/search.cpp:2: #include "explore/explorer/run.h": explore/engine/ may include only '
      'explore/engine/']),
    ("the front end includes the engine", "explore/front_end/build.cpp", '#include "explore/engine/scheduler.h"\n',
     ['explore/front_end/build.cpp:1: #include "explore/engine/scheduler.h": explore/front_end/ may include only '
      'explore/front_end/, explore/common/, system/ and common/']),
    ("what the programs share includes one of them", "explore/common/record.h",
     '#include "explore/explorer/run.h"\n',
     ['explore/common/record.h:1: #include "explore/explorer/run.h": explore/common/ may include only '
      'explore/common/, system/ and common/']),
    ("a program includes the top of explore/", "explore/front_end/old.cpp", '#include "explore/options.h"\n',
     ['explore/front_end/old.cpp:1: #include "explore/options.h": explore/front_end/ may include only '
      'explore/front_end/, explore/common/, system/ and common/']),
    ("the tool includes the explorer", "tool/explore_verb.cpp", '#include "explore/engine/scheduler.h"\n',
     ['tool/explore_verb.cpp:1: #include "explore/engine/scheduler.h": tool/ may include only tool/, system/, '
      'trace/ and common/']),
    ("the program's main includes the library", "test-pellmar.cpp", '#include "trace/line.h"\n',
     ['test-pellmar.cpp:1: #include "trace/line.h": driver/ may include only driver/ and common/']),
    ("the process layer includes the tool", "system/output.cpp", '#include "tool/verbs.h"\n',
     ['system/output.cpp:1: #include "tool/verbs.h": system/ may include only system/ and common/']),
    ("the process layer includes the library", "system/escape.h", '#include "trace/line.h"\n',
     ['system/escape.h:1: #include "trace/line.h": system/ may include only system/ and common/']),
    ("the driver includes the process layer", "driver/start.h", '#include "system/child.h"\n',
     ['driver/start.h:1: #include "system/child.h": driver/ may include only driver/ and common/']),
    ("a '..' inside the path, past a folder the file may include", "explore/sneak.cpp",
     '#include "engine/../../tool/verbs.h"\n#include "system/../tool/verbs.h"\n',
     ['explore/sneak.cpp:1: #include "engine/../../tool/verbs.h": explore/ includes by a relative path, '
      'which the include path does not guard',
      'explore/sneak.cpp:2: #include "system/../tool/verbs.h": explore/ includes by a relative path, '
      'which the include path does not guard']),
    ("a './' anywhere in the path", "tool/here.cpp", '#include "./verbs.h"\n#include "tool/./verbs.h"\n',
     ['tool/here.cpp:1: #include "./verbs.h": tool/ includes by a relative path, which the include path does '
      'not guard',
      'tool/here.cpp:2: #include "tool/./verbs.h": tool/ includes by a relative path, which the include path '
      'does not guard']),
]


def write_tree(root, files):
    for name, text in files.items():
        path = root / name
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text(text, encoding="utf-8")


def run_check(*arguments):
    return subprocess.run([sys.executable, CHECK, *map(str, arguments)], capture_output=True, text=True,
                          timeout=60, check=False)


class LayeringCheck(InTemporaryDirectory):
    def test_a_tree_in_order_passes(self):
        write_tree(self.dir, IN_ORDER)
        result = run_check(self.dir)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn(f"the includes of {len(IN_ORDER)} files keep the order", result.stdout)
        self.assertEqual(result.stderr, "")

    def test_each_breach_is_named_with_its_file_line_and_include(self):
        for what, name, text, expected in BREACHES:
            with self.subTest(what):
                write_tree(self.dir, {**IN_ORDER, name: text})
                result = run_check(self.dir)
                self.assertEqual(result.returncode, 1, result.stdout + result.stderr)
                lines = result.stderr.splitlines()
                self.assertEqual(lines[:-1], expected)
                self.assertEqual(lines[-1], f"layering check: {len(expected)} include(s) break the order "
                                 "common/ < driver/, trace/, system/ < tool/, explore/; explore/engine/, "
                                 "explore/common/ < explore/explorer/; explore/common/ < explore/front_end/")
                (self.dir / name).unlink()

    def test_every_breach_of_the_tree_is_named(self):
        breaches = {name: text for _, name, text, _ in BREACHES[:2]}
        write_tree(self.dir, {**IN_ORDER, **breaches})
        result = run_check(self.dir)
        self.assertEqual(result.returncode, 1)
        self.assertIn("driver/output.h:1:", result.stderr)
        self.assertIn("trace/stats.cpp:2:", result.stderr)

    def test_a_tree_it_cannot_check_is_refused(self):
        cases = [
            ("no argument", [], "usage: layering_check.py SOURCE_DIR"),
            ("no such directory", [self.dir / "missing"], "no folder common/ in"),
            ("a folder missing", [self.dir], "no folder tool/ in"),
        ]
        write_tree(self.dir, {"common/a.h": "", "driver/b.h": "", "trace/c.h": "", "system/d.h": ""})
        for what, arguments, message in cases:
            with self.subTest(what):
                result = run_check(*arguments)
                self.assertEqual(result.returncode, 2)
                self.assertIn(message, result.stderr)

    def test_folders_without_sources_are_refused(self):
        for folder in ("common", "driver", "trace", "system", "tool", "explore"):
            (self.dir / folder).mkdir()
        result = run_check(self.dir)
        self.assertEqual(result.returncode, 2)
        self.assertIn("no source files", result.stderr)

    def test_an_unreadable_source_is_refused_with_its_name(self):
        write_tree(self.dir, IN_ORDER)
        (self.dir / "trace/binary.h").write_bytes(b"\xff\xfe#include")
        result = run_check(self.dir)
        self.assertEqual(result.returncode, 2)
        self.assertIn("cannot read trace/binary.h", result.stderr)


if __name__ == "__main__":
    CHECK = sys.argv.pop(1)
    unittest.main()
