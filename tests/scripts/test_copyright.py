"""The packages' copyright file (the release tool's copyright module and
cmake/copyright.cmake): the permission text indented, and the build's copy
the same as the keyring package's."""
import os
import subprocess
import tempfile
import unittest

import scratch
from release_tool import copyright, project

# LICENSE texts, each with the Copyright field and the end of the file made of it.
CASES = [
    ("Copyright (c) 2026 us\n\nPermission is hereby granted, x\n\ny\n",
     "Copyright: 2026 us\n", " Permission is hereby granted, x\n .\n y\n"),
    ("Copyright (c) 2025 a\nCopyright (c) 2026 b\nPermission is hereby granted\nend",
     "Copyright: 2025 a\n2026 b\n", " Permission is hereby granted\n end"),
    ("no holder\n", "Copyright: \n", ""),
]


class Text(unittest.TestCase):
    def test_the_copyright_file_indents_the_permission_text(self):
        for license_text, holders, permission in CASES:
            with self.subTest(license_text=license_text):
                text = copyright.text(license_text)
                self.assertTrue(text.startswith("Format: https://www.debian.org/doc/packaging-manuals/"
                                                "copyright-format/1.0/\nUpstream-Name: program\n\nFiles: *\n"))
                self.assertIn(holders + "License: Expat\n", text)
                self.assertTrue(text.endswith("License: Expat\n" + permission))


@scratch.needs("cmake")
class Build(unittest.TestCase):
    def test_the_build_writes_the_same_copyright_file(self):
        with open(os.path.join(project.TOP, "LICENSE"), encoding="utf-8") as stream:
            licence = stream.read()
        # The texts of a LICENSE that ends its last line, as CMake reads lines.
        for license_text in [licence] + [text for text, _, _ in CASES[:2]] + [CASES[1][0] + "\n"]:
            if not license_text.endswith("\n") or "Permission" not in license_text:
                continue
            with self.subTest(license_text=license_text[:40]), tempfile.TemporaryDirectory() as work:
                with open(os.path.join(work, "LICENSE"), "w", encoding="utf-8") as stream:
                    stream.write(license_text)
                subprocess.run(["cmake", f"-DLICENSE={work}/LICENSE", f"-DOUT={work}/copyright", "-P",
                                os.path.join(project.TOP, "cmake", "copyright.cmake")], check=True)
                with open(os.path.join(work, "copyright"), encoding="utf-8") as stream:
                    self.assertEqual(stream.read(), copyright.text(license_text))
