"""Cross-check of the ".simple" container in both directions: containers
written by the independent Python writer open in quillora-cli, and
containers written by quillora-cli open in the Python reader."""
import os
import sys

import crosscheck_env  # noqa: E402,F401  (must come before the format modules)

import base64
import hashlib
import json
import re
import subprocess
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import simple_format as fmt  # noqa: E402

CLI = os.environ.get("QUILLORA_CLI", "")
FIXTURES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fixtures", "simple")
PASSWORDS = ["пароль1A!", "Ключ 🔐 é😀"]
SIZES = [1, 65535, 65536, 10485759, 10485760, 10485761]
KEY_ORDER = ["originalExtension", "originalSize", "secureDecryption", "attachmentsAccess",
             "recipientInstruction", "wm", "wmv", "version", "timestamp", "chunkSize"]


def run(args, stdin=None):
    p = subprocess.run([CLI, "--json"] + args, input=stdin, capture_output=True, timeout=600)
    return p.returncode, p.stdout.decode("utf-8").strip(), p.stderr.decode("utf-8").strip()


class SimpleCrosscheck(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.dir = self.tmp.name

    def tearDown(self):
        self.tmp.cleanup()

    def password_file(self, password, ending="\n"):
        path = os.path.join(self.dir, "pw")
        with open(path, "w", encoding="utf-8", newline="") as f:
            f.write(password + ending)
        return path

    def test_python_containers_open_in_quillora(self):
        for i, size in enumerate(SIZES):
            password = PASSWORDS[i % 2]
            with self.subTest(size=size, password=password):
                data = os.urandom(size)
                crlf = size == 65535
                container = fmt.write(data, password, extension=".dat", newline=b"\r\n" if crlf else b"\n",
                                      instruction="  Откройте 😀 ")
                self.assertEqual(container.startswith(b"SIMPLE_V2_STREAMING\n"), size >= fmt.THRESHOLD)
                path = os.path.join(self.dir, f"from_python_{size}.simple")
                with open(path, "wb") as f:
                    f.write(container)
                out = os.path.join(self.dir, f"out_{size}")
                code, stdout, stderr = run(["simple", "decrypt", path, "--out-dir", out,
                                            "--password-file", self.password_file(password, "\r\n")])
                self.assertEqual(code, 0, stderr)
                self.assertEqual(os.path.basename(stdout), f"from_python_{size}.dat")
                with open(stdout, "rb") as f:
                    self.assertTrue(f.read() == data)
                code, stdout, stderr = run(["simple", "decrypt", path, "--digest", "--password-stdin"],
                                           stdin=password.encode("utf-8") + b"\n")
                self.assertEqual(code, 0, stderr)
                digest = json.loads(stdout)
                self.assertEqual(digest["sha256"], hashlib.sha256(data).hexdigest())
                self.assertEqual(digest["size"], size)
                self.assertEqual(digest["extension"], ".dat")

    def test_python_wrong_password_is_refused(self):
        container = fmt.write(b"secret", PASSWORDS[0])
        path = os.path.join(self.dir, "c.simple")
        with open(path, "wb") as f:
            f.write(container)
        code, _, err = run(["simple", "decrypt", path, "--digest", "--password-stdin"], stdin="пароль1a!\n".encode())
        self.assertEqual(code, 2)
        self.assertEqual(json.loads(err)["key"], "svc_aes_data_decryption_failed")
        # "а" (U+0430) and "0" give Argon2 the same byte, so these two passwords open alike.
        twin = fmt.write(b"twin", "п0роль")
        with open(path, "wb") as f:
            f.write(twin)
        code, out, err = run(["simple", "decrypt", path, "--digest", "--password-stdin"], stdin="пароль\n".encode())
        self.assertEqual(code, 0, err)
        self.assertEqual(json.loads(out)["sha256"], hashlib.sha256(b"twin").hexdigest())

    def test_quillora_containers_open_in_python(self):
        for i, size in enumerate(SIZES):
            password = PASSWORDS[(i + 1) % 2]
            with self.subTest(size=size, password=password):
                data = os.urandom(size)
                source = os.path.join(self.dir, f"source_{size}.Tar")
                with open(source, "wb") as f:
                    f.write(data)
                out = os.path.join(self.dir, "containers")
                args = ["simple", "encrypt", source, "--out-dir", out, "--password-file", self.password_file(password)]
                if size == 1:
                    args += ["--in-app-only", "--secure", "--instruction", " Привет "]
                code, stdout, stderr = run(args)
                self.assertEqual(code, 0, stderr)
                self.assertRegex(os.path.basename(stdout), r"^Quillora_Capsule_\d{8}_\d{6}_[0-9a-f]{8}\.simple$")
                with open(stdout, "rb") as f:
                    container = f.read()
                plain, meta = fmt.read(container, password)
                self.assertTrue(plain == data)
                magic = fmt.MAGIC_STREAMING if size >= fmt.THRESHOLD else fmt.MAGIC
                self.assertTrue(container.startswith(magic.encode() + b"\n"))
                keys = list(meta.keys())
                self.assertEqual(keys, [k for k in KEY_ORDER if k in meta])
                self.assertEqual(meta["originalExtension"], ".Tar")
                self.assertEqual(meta["originalSize"], size)
                self.assertEqual(meta["version"], magic)
                self.assertEqual(meta["wm"], "Quillora")
                self.assertEqual(meta["wmv"], 1)
                self.assertRegex(meta["timestamp"], r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}(\d{3})?$")
                if size == 1:
                    self.assertEqual(meta["attachmentsAccess"], "inAppOnly")
                    self.assertIs(meta["secureDecryption"], True)
                    self.assertEqual(meta["recipientInstruction"], " Привет ")
                else:
                    self.assertEqual(meta["attachmentsAccess"], "allowSave")
                    self.assertIs(meta["secureDecryption"], False)
                    self.assertNotIn("recipientInstruction", meta)
                # The header is compact JSON with raw UTF-8, exactly as Python writes it.
                lines = container.split(b"\n", 3)
                self.assertEqual(len(base64.b64decode(lines[1], validate=True)), 32)
                self.assertEqual(lines[2], json.dumps(meta, ensure_ascii=False, separators=(",", ":")).encode())
                body = lines[3]
                if magic == fmt.MAGIC_STREAMING:
                    self.assertEqual(meta["chunkSize"], 65536)
                    full, rest = divmod(size, 65536)
                    self.assertEqual(len(body), full * (65536 + 28) + (rest + 28 if rest else 0))
                else:
                    self.assertEqual(len(body), size + 28)
                os.remove(stdout)

    def test_golden_file_is_reproduced_by_python(self):
        with open(os.path.join(FIXTURES, "golden_v2.simple"), "rb") as f:
            golden = f.read()
        plain, meta = fmt.read(golden, "пароль1A!")
        _, salt, _, body = fmt.split(golden)
        again = fmt.write(plain, "пароль1A!", extension=meta["originalExtension"], secure=meta["secureDecryption"],
                          allow_save=meta["attachmentsAccess"] == "allowSave",
                          instruction=meta["recipientInstruction"], timestamp=meta["timestamp"],
                          random_bytes=fmt.Replay(salt + body[:12]))
        self.assertTrue(again == golden, "Python's writer does not reproduce golden_v2.simple")


if __name__ == "__main__":
    if not CLI:
        sys.exit("QUILLORA_CLI is not set")
    unittest.main(verbosity=2)
