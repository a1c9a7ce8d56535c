"""Cross-check of the batch archive container: a ".combined" container whose
plaintext is a ZIP. Archives packed by quillora-cli open with Python's own
ZIP reader after the independent Python container reader; ZIPs written by
Python's zipfile (deflated, stored, folders, UTF-8 names) and sealed by the
independent Python writer are extracted by quillora-cli."""
import os
import sys

import crosscheck_env  # noqa: E402,F401  (must come before the format modules)

import io
import subprocess
import tempfile
import unittest
import zipfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import combined_format as fmt  # noqa: E402

CLI = os.environ.get("QUILLORA_CLI", "")
PASSWORD = "Kx7#mQ2!vLp9"


class BatchCrosscheck(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.dir = self.tmp.name
        home = os.path.join(self.dir, "home")
        run_dir = os.path.join(home, "run")
        os.makedirs(run_dir, mode=0o700)
        self.env = dict(os.environ, HOME=home, XDG_RUNTIME_DIR=run_dir,
                        XDG_CONFIG_HOME=os.path.join(home, ".config"),
                        XDG_DATA_HOME=os.path.join(home, ".local", "share"),
                        XDG_CACHE_HOME=os.path.join(home, ".cache"))
        self.env.pop("DBUS_SESSION_BUS_ADDRESS", None)
        self.pw = self.path("pw", (PASSWORD + "\n").encode())

    def tearDown(self):
        self.tmp.cleanup()

    def path(self, name, data):
        p = os.path.join(self.dir, name)
        os.makedirs(os.path.dirname(p), exist_ok=True)
        with open(p, "wb") as f:
            f.write(data)
        return p

    def cli(self, *args):
        p = subprocess.run([CLI, "--json", *args], capture_output=True, timeout=600, env=self.env)
        return p.returncode, p.stdout.decode("utf-8"), p.stderr.decode("utf-8")

    def test_program_archive_reads_in_python(self):
        files = {
            "a/report.txt": b"first " * 500,
            "b/report.txt": b"second",
            "c/r\u00e9sum\u00e9 \u043e\u0442\u0447\u0451\u0442.bin": os.urandom(70000),
            "d/empty": b"",
        }
        sources = [self.path(name, data) for name, data in files.items()]
        out = os.path.join(self.dir, "out")
        code, stdout, stderr = self.cli("batch", "encrypt", *sources, "--into-one", "bundle", "--out-dir", out,
                                        "--password-file", self.pw)
        self.assertEqual(code, 0, stdout + stderr)
        with open(os.path.join(out, "bundle.combined"), "rb") as f:
            container = f.read()
        plain, ext = fmt.decrypt(container, "and", password=PASSWORD, container_name="bundle.combined")
        self.assertEqual(ext, ".zip")
        archive = zipfile.ZipFile(io.BytesIO(plain))
        self.assertIsNone(archive.testzip())
        names = archive.namelist()
        # Input order, base names only, the second "report.txt" numbered.
        self.assertEqual(names, ["report.txt", "report (1).txt", "r\u00e9sum\u00e9 \u043e\u0442\u0447\u0451\u0442.bin",
                                 "empty"])
        self.assertEqual([archive.read(n) for n in names], list(files.values()))
        # A name beyond ASCII is marked as UTF-8.
        self.assertTrue(archive.infolist()[2].flag_bits & 0x800)

    def test_python_archive_extracts_in_program(self):
        entries = {
            "notes.txt": (b"hello " * 1000, zipfile.ZIP_DEFLATED),
            "raw.bin": (os.urandom(4096), zipfile.ZIP_STORED),
            "folder/inner.txt": (b"inside", zipfile.ZIP_DEFLATED),
            "\u00fcber \u0444\u0430\u0439\u043b.txt": (b"utf-8 name", zipfile.ZIP_DEFLATED),
        }
        buffer = io.BytesIO()
        with zipfile.ZipFile(buffer, "w") as z:
            z.writestr(zipfile.ZipInfo("folder/"), b"")
            for name, (data, method) in entries.items():
                z.writestr(name, data, compress_type=method)
        container = fmt.encrypt("batch_archive.zip", buffer.getvalue(), password=PASSWORD)
        path = self.path("sealed.combined", container)
        target = os.path.join(self.dir, "extracted")
        code, stdout, stderr = self.cli("batch", "decrypt", path, "--extract", "--out-dir", target,
                                        "--password-file", self.pw)
        self.assertEqual(code, 0, stdout + stderr)
        for name, (data, _) in entries.items():
            with open(os.path.join(target, name), "rb") as f:
                self.assertEqual(f.read(), data, name)


if __name__ == "__main__":
    if not CLI:
        sys.exit("QUILLORA_CLI is not set")
    unittest.main(verbosity=2)
