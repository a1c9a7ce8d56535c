"""Cross-check of the older header-line formats in both directions: files
written by the independent Python writer open in quillora-cli, and the test
writer that makes the C++ fixtures is read back by the Python reader."""
import os
import sys

import crosscheck_env  # noqa: E402,F401  (must come before the format modules)

import hashlib
import io
import json
import subprocess
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import legacy_format as fmt  # noqa: E402

CLI = os.environ.get("QUILLORA_CLI", "")
TOOL = os.environ.get("QUILLORA_TOOL", "")
# Both pass the password rules of the ".enc" reader; the second has a
# character outside the BMP (two bytes in the key derivation).
PASSWORDS = ["Str0ng&Пароль", "Ключ&A1b 🔐"]


def run(args, stdin=None, env=None):
    p = subprocess.run([CLI, "--json"] + args, input=stdin, capture_output=True, timeout=600, env=env)
    return p.returncode, p.stdout.decode("utf-8").strip(), p.stderr.decode("utf-8").strip()


class LegacyCrosscheck(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.dir = self.tmp.name
        # A throwaway home: the tool never touches the real settings.
        self.env = dict(os.environ, HOME=self.dir, XDG_DATA_HOME=os.path.join(self.dir, "data"),
                        XDG_CONFIG_HOME=os.path.join(self.dir, "config"))
        self.env.pop("DBUS_SESSION_BUS_ADDRESS", None)

    def tearDown(self):
        self.tmp.cleanup()

    def write(self, name, data):
        path = os.path.join(self.dir, name)
        with open(path, "wb") as f:
            f.write(data)
        return path

    def password_file(self, password):
        return self.write("pw", password.encode("utf-8") + b"\n")

    def decrypt(self, path, password, *more):
        return run(["legacy", "decrypt", path, "--password-file", self.password_file(password)] + list(more),
                   env=self.env)

    def test_python_enc_opens_in_quillora(self):
        cases = [(1, None, False), (5000, None, False), (1, 65536, False), (65536, 65536, True),
                 (1000001, 4096, False), (9 * 1024 * 1024 + 7, 8 * 1024 * 1024, True)]
        for i, (size, chunk, salt_first) in enumerate(cases):
            password = PASSWORDS[i % 2]
            with self.subTest(size=size, chunk=chunk, salt_first=salt_first):
                data = os.urandom(size)
                if chunk is None:
                    container = fmt.write_enc(data, password, ".dat")
                else:
                    out = io.BytesIO()
                    pieces = (data[at:at + chunk] for at in range(0, size, chunk))
                    fmt.write_enc_streamed(out, pieces, size, password, ".dat", salt_first)
                    container = out.getvalue()
                path = self.write(f"py_{i}.enc", container)
                code, stdout, stderr = self.decrypt(path, password, "--out-dir", os.path.join(self.dir, "out"))
                self.assertEqual(code, 0, stderr)
                self.assertEqual(os.path.basename(stdout), f"py_{i}.dat")
                with open(stdout, "rb") as f:
                    self.assertTrue(f.read() == data)
                code, stdout, stderr = self.decrypt(path, password, "--digest")
                self.assertEqual(code, 0, stderr)
                digest = json.loads(stdout)
                self.assertEqual(digest["sha256"], hashlib.sha256(data).hexdigest())
                self.assertEqual(digest["size"], size)

    def test_python_wrong_password_and_cut_stream(self):
        data = os.urandom(200000)
        out = io.BytesIO()
        fmt.write_enc_streamed(out, (data[a:a + 65536] for a in range(0, len(data), 65536)), len(data),
                               PASSWORDS[0], ".bin")
        path = self.write("w.enc", out.getvalue())
        code, _, stderr = self.decrypt(path, PASSWORDS[1])
        self.assertEqual(code, 2, stderr)
        self.assertEqual(json.loads(stderr)["key"], "svc_aes_data_decryption_failed")
        cut = self.write("cut.enc", out.getvalue()[:-(200000 - 3 * 65536) - 32])
        code, _, stderr = self.decrypt(cut, PASSWORDS[0])
        self.assertEqual(code, 3, stderr)
        self.assertEqual(sorted(os.listdir(self.dir)), ["cut.enc", "pw", "w.enc"])

    def test_python_headers_read_by_info(self):
        timeenc = self.write("t.timeenc", fmt.write_timeenc(b"x", PASSWORDS[0], ".txt",
                                                           [b"TIME:1800000000000", b"TIME:later"]))
        code, stdout, stderr = run(["legacy", "info", timeenc], env=self.env)
        self.assertEqual(code, 0, stderr)
        self.assertEqual(json.loads(stdout), {"kind": "timeenc", "extension": ".txt", "streamed": False,
                                              "unlockTime": "2027-01-15T08:00:00.000Z",
                                              "unlockTimeMs": 1800000000000, "salt": True})
        geo = self.write("g.geo_encrypted", fmt.write_geo(b"x", PASSWORDS[0], ".PNG"))
        code, stdout, stderr = run(["legacy", "info", geo], env=self.env)
        self.assertEqual(json.loads(stdout)["extension"], ".png")

    @unittest.skipUnless(TOOL, "no crosscheck tool")
    def test_test_writer_read_by_python(self):
        data = os.urandom(150001)
        for kind, chunk in [("enc", None), ("enc-streamed", 4096), ("enc-streamed-salt-first", 65536)]:
            with self.subTest(kind=kind):
                args = [TOOL, "legacy-write", kind, "--password-utf8", PASSWORDS[1].encode().hex(), "--ext", ".pdf"]
                if chunk:
                    args += ["--chunk", str(chunk)]
                container = subprocess.run(args, input=data, capture_output=True, check=True).stdout
                self.assertEqual(fmt.read_enc(container, PASSWORDS[1]), (".pdf", data))
        for kind in ["timeenc", "geo"]:
            with self.subTest(kind=kind):
                container = subprocess.run([TOOL, "legacy-write", kind, "--password-utf8", PASSWORDS[0].encode().hex(),
                                            "--ext", ".txt", "--time", "1700000000000"],
                                           input=data, capture_output=True, check=True).stdout
                salt_at = container.index(b"\nSALT:") + 1
                body_at = container.index(b"\n", salt_at) + 1
                salt = fmt.base64.b64decode(container[salt_at + 5:body_at - 1], validate=True)
                key = fmt.derive_key(PASSWORDS[0], salt)
                self.assertEqual(fmt.open_box(key, container[body_at:]), data)
                self.assertTrue(container.startswith(b"EXT:.txt\n"))


if __name__ == "__main__":
    unittest.main()
