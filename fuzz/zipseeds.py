"""ZIP archive shapes that the fuzz/run_*_fuzzer.sh scripts write as seeds of their own."""
import io
import zipfile


def zip64(name, data):
    """An archive of one deflated entry written with ZIP64 records."""
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w", zipfile.ZIP_DEFLATED) as z:
        with z.open(name, "w", force_zip64=True) as f:
            f.write(data)
    return buf.getvalue()


def streamed(entries):
    """An archive of deflated (name, data) entries written to a stream that cannot seek back,
    so that each entry's sizes and CRC follow its data in a data descriptor."""
    buf = io.BytesIO()

    class NoSeek(io.RawIOBase):
        def writable(self):
            return True

        def write(self, b):
            return buf.write(b)

    with zipfile.ZipFile(NoSeek(), "w", zipfile.ZIP_DEFLATED) as z:
        for name, data in entries:
            z.writestr(name, data)
    return buf.getvalue()
