"""Cross-check of the viewer's formats against Python's own writers and
readers: the viewer window record (json), ZIP, TAR and GZIP listings
(zipfile, tarfile, gzip), workbooks and documents zipped by zipfile, and the
Windows-1251 table of the RTF reader (Python's cp1251 codec)."""
import datetime
import gzip
import hashlib
import io
import json
import os
import subprocess
import tarfile
import unittest
import zipfile

TOOL = os.environ.get("QUILLORA_TOOL", "")


def tool(args, stdin=b""):
    p = subprocess.run([TOOL] + args, input=stdin, capture_output=True, timeout=600)
    if p.returncode != 0:
        raise AssertionError(f"{args}: exit {p.returncode}: {p.stderr.decode(errors='replace')}")
    return p.stdout


def zipped(files, compression=zipfile.ZIP_DEFLATED):
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w", compression) as z:
        for name, data in files:
            z.writestr(name, data)
    return out.getvalue()


def tarred(files, fmt):
    out = io.BytesIO()
    with tarfile.open(fileobj=out, mode="w", format=fmt) as t:
        for name, data in files:
            info = tarfile.TarInfo(name)
            if name.endswith("/"):
                info.type = tarfile.DIRTYPE
                t.addfile(info)
            else:
                info.size = len(data)
                t.addfile(info, io.BytesIO(data))
    return out.getvalue()


FILES = [("docs/", b""), ("docs/Отчёт.txt", "привет".encode()), ("b" * 120 + ".bin", bytes(range(256)) * 9)]


@unittest.skipUnless(TOOL, "QUILLORA_TOOL not set")
class ViewerCrosscheck(unittest.TestCase):
    def test_record_from_python(self):
        data = os.urandom(4096)
        cases = [
            ({"data": list(data), "fileName": "Годовой отчёт", "fileExtension": "C:\\x\\y.PDF", "allowExport": False,
              "endTime": "2031-05-06T07:08:09.250Z"}, ".pdf", False,
             int(datetime.datetime(2031, 5, 6, 7, 8, 9, 250000, tzinfo=datetime.timezone.utc).timestamp() * 1000)),
            ({"data": list(data), "fileName": "n.TXT", "fileExtension": None, "allowExport": None, "endTime": None},
             ".txt", True, None),
            ({"fileName": "x", "data": list(data)}, "", True, None),
        ]
        for record, ext, allow, end in cases:
            got = json.loads(tool(["viewer-record-parse"], json.dumps(record).encode()))
            self.assertTrue(got["readable"])
            self.assertEqual(got["sha256"], hashlib.sha256(data).hexdigest())
            self.assertEqual(got["fileName"], record["fileName"])
            self.assertEqual(got["fileExtension"], ext)
            self.assertEqual(got["allowExport"], allow)
            self.assertTrue(got["secure"])
            self.assertEqual(got["endTimeMs"], end)
        for bad in [b"", b"[]", b'{"data":[300]}', b'{"data":[1],"allowExport":1}', b'{"data":[1],"endTime":"later"}']:
            self.assertFalse(json.loads(tool(["viewer-record-parse"], bad))["readable"], bad)

    def test_record_to_python(self):
        data = os.urandom(1000)
        record = json.loads(tool(["viewer-record-build", "--name", "Заметки \"1\"", "--ext", ".md", "--deny-export",
                                  "--end", "2030-01-02T03:04:05.678Z"], data))
        self.assertEqual(list(record), ["data", "fileName", "fileExtension", "allowExport", "endTime"])
        self.assertEqual(bytes(record["data"]), data)
        self.assertEqual(record["fileName"], "Заметки \"1\"")
        self.assertEqual(record["fileExtension"], ".md")
        self.assertIs(record["allowExport"], False)
        end = datetime.datetime.fromisoformat(record["endTime"].replace("Z", "+00:00"))
        self.assertEqual(end, datetime.datetime(2030, 1, 2, 3, 4, 5, 678000, tzinfo=datetime.timezone.utc))
        plain = json.loads(tool(["viewer-record-build", "--name", "a", "--ext", "txt"], b""))
        self.assertEqual(list(plain), ["data", "fileName", "fileExtension", "allowExport"])
        self.assertIs(plain["allowExport"], True)

    def check_listing(self, archive, ext, files):
        listing = json.loads(tool(["viewer-archive", ext, "bundle"], archive))
        self.assertEqual([e["name"] for e in listing], [n for n, _ in files])
        for i, (name, data) in enumerate(files):
            self.assertEqual(listing[i]["dir"], name.endswith("/"), name)
            if not name.endswith("/"):
                self.assertEqual(listing[i]["size"], len(data), name)
                self.assertEqual(tool(["viewer-archive", ext, "bundle", "--extract", str(i)], archive), data, name)

    def test_archives_from_python(self):
        self.check_listing(zipped(FILES), ".zip", FILES)
        self.check_listing(zipped(FILES, zipfile.ZIP_STORED), ".zip", FILES)
        for fmt in (tarfile.USTAR_FORMAT, tarfile.GNU_FORMAT, tarfile.PAX_FORMAT):
            files = FILES if fmt != tarfile.USTAR_FORMAT else FILES[:2]  # ustar cannot hold the long name
            self.check_listing(tarred(files, fmt), ".tar", files)
            self.check_listing(gzip.compress(tarred(files, fmt)), ".gz", files)

    def test_gzip_without_tar(self):
        body = "не архив, просто сжатый текст".encode() * 50
        listing = json.loads(tool(["viewer-archive", ".gz", "note"], gzip.compress(body)))
        self.assertEqual(listing, [{"name": "note", "size": len(body), "dir": False}])
        self.assertEqual(tool(["viewer-archive", ".gz", "note", "--extract", "0"], gzip.compress(body)), body)

    def test_workbook_from_python(self):
        rows = [[f"r{r}", "" if r % 7 else f"x&<{r}>", str(r * 1.5)] for r in range(1, 131)]
        rows[4] = ["", "", ""]
        strings = []
        sheet = ['<worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><sheetData>']
        for r, row in enumerate(rows, 1):
            sheet.append(f'<row r="{r}">')
            for c, value in enumerate(row):
                ref = "ABC"[c] + str(r)
                if not value:
                    continue
                if c == 2:
                    sheet.append(f'<c r="{ref}"><v>{value}</v></c>')
                else:
                    sheet.append(f'<c r="{ref}" t="s"><v>{len(strings)}</v></c>')
                    strings.append(value)
            sheet.append("</row>")
        sheet.append("</sheetData></worksheet>")
        from xml.sax.saxutils import escape
        sst = "<sst>" + "".join(f"<si><r><t>{escape(s[:1])}</t></r><r><t>{escape(s[1:])}</t></r></si>" for s in strings) + "</sst>"
        workbook = zipped([
            ("xl/workbook.xml", '<workbook xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships">'
                                '<sheets><sheet name="First" r:id="rId3"/><sheet name="Second" r:id="rId4"/></sheets></workbook>'),
            ("xl/_rels/workbook.xml.rels", '<Relationships><Relationship Id="rId4" Target="worksheets/other.xml"/>'
                                           '<Relationship Id="rId3" Target="worksheets/first.xml"/></Relationships>'),
            ("xl/sharedStrings.xml", sst),
            ("xl/worksheets/other.xml", "<worksheet><sheetData/></worksheet>"),
            ("xl/worksheets/first.xml", "".join(sheet)),
        ])
        expected = [row for row in rows[:100] if any(row)]
        self.assertEqual(json.loads(tool(["viewer-xlsx"], workbook)), expected)

    def test_documents_from_python(self):
        w = 'xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main"'
        body = (f'<w:document {w}><w:body><w:p><w:r><w:t>Итоги &amp;lt;года&amp;gt;</w:t></w:r></w:p>'
                '<w:tbl><w:tblPr><w:tblW w:w="5000"/></w:tblPr><w:tr><w:tc><w:p><w:r><w:t>ячейка</w:t></w:r></w:p></w:tc>'
                '</w:tr></w:tbl><w:p><w:r><w:t xml:space="preserve">конец </w:t></w:r></w:p></w:body></w:document>')
        docx = zipped([("word/document.xml", body)])
        self.assertEqual(tool(["viewer-text", "docx", ".docx"], docx).decode(), "Итоги &lt;года&gt;\nячейка\nконец")
        slides = [("ppt/slides/slide%d.xml" % i,
                   '<p:sld xmlns:a="a" xmlns:p="p"><p:cxnSp><a:ln><a:tailEnd type="arrow"/></a:ln></p:cxnSp>'
                   f'<a:t>Слайд {i}</a:t></p:sld>') for i in (1, 2, 10)]
        text = tool(["viewer-text", "presentation", ".pptx"], zipped(slides)).decode()
        self.assertEqual(text, "Слайд 1\n\nСлайд 10\n\nСлайд 2\n")

    def test_rtf_code_page_matches_python(self):
        high = [b for b in range(0x80, 0x100) if b != 0x98]
        rtf = "{\\rtf1\\ansi " + " ".join("\\'%02x" % b for b in high) + "}"
        got = tool(["viewer-text", "rtf", ".rtf"], rtf.encode()).decode()
        expected = " ".join(bytes([b]).decode("cp1251") for b in high)
        # Whitespace runs collapse, and the no-break space counts as one.
        self.assertEqual(got, " ".join(expected.split()))


if __name__ == "__main__":
    unittest.main()
