"""The maintainer's keys that doc/releasing.md's part makes (.ci/stages/keys/maintainer_keys.py)."""
import os
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import maintainer_keys  # noqa: E402

A = "A" * 40
B = "B" * 64


class MaintainerKeys(unittest.TestCase):
    def test_each_part_makes_a_new_key(self):
        made = "doc/releasing.md's part on the signing keys made no key"
        cases = [
            ("two new keys", [A, B], [[f"{A}.asc", "README.md"], [f"{A}.asc", f"{B}.asc"]], None),
            ("the same key twice", [A, A], [[f"{A}.asc"], [f"{A}.asc"]], made),
            ("a key not kept", [A, B], [[f"{A}.asc"], [f"{A}.asc"]], made),
            ("no fingerprint printed", [A, "done"], [[f"{A}.asc"], [f"{A}.asc", "done.asc"]], made),
        ]
        for name, printed, kept, problem in cases:
            with self.subTest(name):
                self.assertEqual(maintainer_keys.made_problem(printed, kept), problem)

    def test_gpg_reads_the_passphrase_from_its_file(self):
        self.assertEqual(maintainer_keys.settings("/home/ci/passphrase").splitlines(),
                         ["batch", "pinentry-mode loopback", "passphrase-file /home/ci/passphrase"])


if __name__ == "__main__":
    unittest.main()
