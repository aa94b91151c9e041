#!/usr/bin/env python3
"""The layer check on small trees: each case plants files and a table in a temporary folder,
runs the check and compares its exit code and the lines it prints."""

import os
import subprocess
import sys
import tempfile
import unittest

CHECK = sys.argv.pop(1) if len(sys.argv) > 1 else os.path.join(
    os.path.dirname(__file__), '..', '..', 'scripts', 'check-layers')

TABLE = """\
# comment
1 lib/low
2 lib/high app
"""

# A tree that keeps its layers: same-folder, same-layer and downward includes, a generated
# header and a moc file that are not in the tree.
CLEAN = {
    'libs/lib/low/a.h': '#pragma once\n',
    'libs/lib/low/a.cpp': '#include "a.h"\n#include <QString>\n#include "a.moc"\n',
    'libs/lib/high/b.h': '#pragma once\n#include "lib/low/a.h"\n',
    'libs/lib/high/b.cpp': '#include "b.h"\n#include "gitrevision.h"\n',
    'app/main.cpp': '#include "lib/high/b.h"\n#include "lib/low/a.h"\n',
}

UPWARD = {'libs/lib/low/c.cpp': '#include "a.h"\n\n  #  include "lib/high/b.h"\n'}

CASES = [
    # name, extra files, extra table text, exit code, expected lines (with {root} for the tree)
    ('clean tree passes', {}, '', 0, []),
    ('upward include fails with file, line and rule', UPWARD, '', 1, [
        '{root}/libs/lib/low/c.cpp:3: includes "lib/high/b.h": lib/low (layer 1) may not '
        'include lib/high (layer 2), which lies above it']),
    ('upward include in a header fails too',
     {'libs/lib/low/d.h': '#pragma once\n#include "lib/high/b.h"\n'}, '', 1, [
         '{root}/libs/lib/low/d.h:2: includes "lib/high/b.h": lib/low (layer 1) may not '
         'include lib/high (layer 2), which lies above it']),
    ('an allowed upward include passes', UPWARD, 'allow lib/low lib/high/b.h\n', 0, []),
    ('an allow line for another folder does not cover it', UPWARD,
     'allow app lib/high/b.h\n', 1, [
         '{root}/libs/lib/low/c.cpp:3: includes "lib/high/b.h": lib/low (layer 1) may not '
         'include lib/high (layer 2), which lies above it',
         '{table}:4: "allow app lib/high/b.h" matches no upward include any more; remove the '
         'line']),
    ('a stale allow line fails', {}, 'allow lib/low lib/high/b.h\n', 1, [
        '{table}:4: "allow lib/low lib/high/b.h" matches no upward include any more; remove '
        'the line']),
    ('a folder without a layer fails', {'libs/lib/new/e.cpp': '#include "lib/low/a.h"\n'},
     '', 1, ['{root}/lib/new: the folder lib/new has no layer in the layer table']),
    ('a malformed table line fails', {}, 'lib/other\n', 1, [
        '{table}:4: expected "<layer> <folder>..." or "allow <folder> <header>"']),
]


class CheckLayers(unittest.TestCase):
    def test_cases(self):
        for name, files, table_extra, code, expected in CASES:
            with self.subTest(name), tempfile.TemporaryDirectory() as folder:
                root = os.path.join(folder, 'src')
                for path, text in {**CLEAN, **files}.items():
                    os.makedirs(os.path.dirname(os.path.join(root, path)), exist_ok=True)
                    with open(os.path.join(root, path), 'w', encoding='utf-8') as out:
                        out.write(text)
                table = os.path.join(folder, 'layers.txt')
                with open(table, 'w', encoding='utf-8') as out:
                    out.write(TABLE + table_extra)
                result = subprocess.run(
                    [sys.executable, CHECK, '--table', table, '--root', root],
                    capture_output=True, text=True, check=False)
                self.assertEqual(result.returncode, code, result.stdout + result.stderr)
                self.assertEqual(result.stdout.splitlines(),
                                 [line.format(root=root, table=table) for line in expected])
                if code:
                    self.assertIn('broken layer rule', result.stderr)


if __name__ == '__main__':
    unittest.main()
