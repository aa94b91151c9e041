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

# The program and a library folder of the same layer that include each other.
CIRCLE = {'app/main.h': '#pragma once\n',
          'libs/lib/high/f.cpp': '#include "app/main.h"\n'}

# A private header, included by its own folder, by another folder and by a test.
PRIVATE = {'libs/lib/low/a_p.h': '#pragma once\n',
           'libs/lib/low/a.cpp': '#include "a_p.h"\n',
           'libs/lib/high/p.cpp': '#include "lib/low/a_p.h"\n',
           '../tests/lib/tst_a.cpp': '#include "lib/low/a.h"\n#include "lib/low/a_p.h"\n'}

# Three folders of a layer in a cycle, no two of which include each other: the program, the
# library's high folder and a middle one.
CYCLE = {'libs/lib/high/g.cpp': '#include "lib/mid/m.h"\n',
         'libs/lib/mid/m.h': '#pragma once\n',
         'libs/lib/mid/m.cpp': '#include "m.h"\n#include "app/main.h"\n',
         'app/main.h': '#pragma once\n'}

# The same cycle, where the program and the high folder, and the high folder and the middle
# one, also include each other.
JOINED_CYCLE = {**CYCLE, 'libs/lib/high/f.cpp': '#include "app/main.h"\n',
                'libs/lib/mid/n.h': '#pragma once\n',
                'libs/lib/high/h.cpp': '#include "lib/mid/n.h"\n',
                'libs/lib/mid/o.cpp': '#include "lib/high/b.h"\n'}

CASES = [
    # name, extra files, extra table text, exit code, expected lines (with {root} for the tree,
    # {tests} for its tests beside it)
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
        '{table}:4: expected "<layer> <folder>...", "allow <folder> <header>", "circle <folder> '
        '<folder>", "private <header>" or "peek <file> <header>"']),
    ('folders that include each other fail', CIRCLE, '', 1, [
        '{root}/app/main.cpp:1: includes "lib/high/b.h", and {root}/libs/lib/high/f.cpp:1 '
        'includes "app/main.h": the folders app and lib/high include each other; break the '
        'circle or name it as "circle app lib/high" with its reason']),
    ('a circle line with its reason passes', CIRCLE,
     '# the program and its library own each other\ncircle lib/high app\n', 0, []),
    ('a circle line without its reason fails', CIRCLE, '\ncircle app lib/high\n', 1, [
        '{table}:5: "circle app lib/high" needs its reason in a comment on the line above']),
    ('a stale circle line fails', {}, '# gone\ncircle app lib/high\n', 1, [
        '{table}:5: "circle app lib/high" matches no folders that include each other any more; '
        'remove the line']),
    ('folders of a layer in a longer cycle fail', CYCLE, '2 lib/mid\n', 1, [
        '{root}/app/main.cpp:1: includes "lib/high/b.h": the folders app and lib/high reach '
        'each other through includes (app -> lib/high ({root}/app/main.cpp:1), lib/high -> '
        'lib/mid ({root}/libs/lib/high/g.cpp:1), lib/mid -> app ({root}/libs/lib/mid/m.cpp:2)), '
        'but no circle lines join them; break the cycle or name its pairs as circle lines '
        'with their reasons']),
    ('a longer cycle whose folders circle lines join passes', JOINED_CYCLE,
     '2 lib/mid\n# the program and its library own each other\ncircle app lib/high\n'
     '# the library\'s two folders own each other\ncircle lib/high lib/mid\n', 0, []),
    ('a longer cycle joined only in part fails', JOINED_CYCLE,
     '2 lib/mid\n# the program and its library own each other\ncircle app lib/high\n', 1, [
         '{root}/libs/lib/high/g.cpp:1: includes "lib/mid/m.h", and {root}/libs/lib/mid/o.cpp:1 '
         'includes "lib/high/b.h": the folders lib/high and lib/mid include each other; break '
         'the circle or name it as "circle lib/high lib/mid" with its reason']),
    ('a member function defined in its own folder passes',
     {'libs/lib/low/a.h': '#pragma once\nclass Low\n{\npublic:\n    void run();\n};\n',
      'libs/lib/low/a2.cpp': '#include "a.h"\nvoid Low::run()\n{\n}\n'}, '', 0, []),
    ('a member function defined outside its folder fails',
     {'libs/lib/low/a.h': '#pragma once\nclass Low\n{\npublic:\n    void run();\n};\n',
      'app/low.cpp': '#include "lib/low/a.h"\n\nvoid Low::run()\n{\n    Low::other();\n}\n'},
     '', 1, [
         '{root}/app/low.cpp:3: defines Low::run in app, but Low is declared in lib/low']),
    ('a private header included outside its folder fails', PRIVATE,
     'private lib/low/a_p.h\n', 1, [
         '{root}/libs/lib/high/p.cpp:1: includes "lib/low/a_p.h": lib/low/a_p.h is private to '
         'lib/low',
         '{tests}/lib/tst_a.cpp:2: includes "lib/low/a_p.h": lib/low/a_p.h is private to '
         'lib/low']),
    ('a peek line lets a file include a private header', PRIVATE,
     'private lib/low/a_p.h\npeek src/libs/lib/high/p.cpp lib/low/a_p.h\n'
     'peek tests/lib/tst_a.cpp lib/low/a_p.h\n', 0, []),
    ('a stale peek line fails', {}, 'private lib/low/a_p.h\npeek app/main.cpp lib/low/a_p.h\n',
     1, ['{table}:5: "peek app/main.cpp lib/low/a_p.h" matches no include of a private header '
         'any more; remove the line']),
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
                tests = os.path.join(folder, 'tests')
                self.assertEqual(result.stdout.splitlines(),
                                 [line.format(root=root, table=table, tests=tests)
                                  for line in expected])
                if code:
                    self.assertIn('broken layer rule', result.stderr)


if __name__ == '__main__':
    unittest.main()
