#!/usr/bin/env python3
"""scripts/check-layers.py against the real tree and against copies of it with one
include planted (run by ctest, label "layers")."""

import pathlib
import shutil
import subprocess
import sys
import tempfile
import unittest

ROOT = pathlib.Path(__file__).resolve().parents[2]
SCRIPT = ROOT / "scripts" / "check-layers.py"


def run(src):
    return subprocess.run(
        [sys.executable, str(SCRIPT), str(src)], capture_output=True, text=True, check=False
    )


class CheckLayers(unittest.TestCase):
    def test_the_real_tree_passes(self):
        result = run(ROOT / "src")
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assertEqual(result.stdout, "")

    def test_planted_includes(self):
        # (file planted in a copy of src/, its text, whether the check must fail, and
        # what its report must say)
        cases = [
            ("core/planted.cpp", '#include "commands/command.hpp"\n', True, "climbs from core up to commands"),
            ("platform/linux/planted.cpp", '#include "core/json.hpp"\n#include "studio/speech.hpp"\n', True, "climbs from platform up to subsystems"),
            ("recording/planted.hpp", '#pragma once\n  #  include "main/commands.hpp"\n', True, "climbs from subsystems up to main"),
            ("tour/planted.cpp", '#include <shell/application.hpp>\n', True, "climbs from subsystems up to shell"),
            ("shell/planted.cpp", '#include "recording/library.hpp"\n', True, "skips main (from shell down to subsystems)"),
            ("launcher/planted.cpp", '#include "tour/commands.hpp"\n', True, "skips main"),
            ("main/planted.cpp", '#include "../shell/bridge.hpp"\n', True, "leaves its folder"),
            ("newroom/planted.cpp", '#include "core/json.hpp"\n', True, "src/newroom/: folder is in no layer"),
            # Allowed: peers, the next layer, the foundation, headers that are not ours,
            # and text that is not an include.
            ("tour/planted.cpp", '#include "recording/library.hpp"\n#include "tour/windows.hpp"\n', False, ""),
            ("main/planted.cpp", '#include "tour/commands.hpp"\n#include "core/json.hpp"\n', False, ""),
            ("shell/planted.cpp", '#include "main/commands.hpp"\n#include "commands/call.hpp"\n#include "platform/services.hpp"\n', False, ""),
            ("commands/planted.cpp", '#include "platform/services.hpp"\n#include <nlohmann/json.hpp>\n#include "frontend_assets.hpp"\n', False, ""),
            ("core/planted.cpp", '// #include "main/commands.hpp" is not an include\nconst char* s = "#include \\"main/x.hpp\\"";\n', False, ""),
        ]
        for relative, text, fails, says in cases:
            with self.subTest(relative=relative, text=text):
                with tempfile.TemporaryDirectory() as tmp:
                    src = pathlib.Path(tmp) / "src"
                    shutil.copytree(ROOT / "src", src)
                    planted = src / relative
                    planted.parent.mkdir(parents=True, exist_ok=True)
                    planted.write_text(text)
                    result = run(src)
                    self.assertEqual(result.returncode, 1 if fails else 0, result.stdout + result.stderr)
                    if fails:
                        self.assertIn(says, result.stdout)
                        if "folder is in no layer" not in says:
                            self.assertIn(f"src/{relative}:", result.stdout)
                    else:
                        self.assertEqual(result.stdout, "")


if __name__ == "__main__":
    unittest.main()
