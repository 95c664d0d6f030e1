# The default job never reads the damaged texts: it lists, tags and packs,
# and the member of the texts is copied as it was stored. Afterwards the
# stored CRC is put right again (the archive's time kept), so that the tree
# shows the members; the bytes of the texts' member must be those of the
# input.
"$PKTSIFT_BIN" "$@"
status=$?
"$PYTHON" - <<'PY'
import os, struct, zipfile, zlib
st = os.stat("STARPORT.TU0")
z = zipfile.ZipFile("STARPORT.TU0")
i = z.getinfo("STARPORT.DAT")
data = bytearray(open("STARPORT.TU0", "rb").read())
n, m = struct.unpack("<HH", data[i.header_offset + 26:i.header_offset + 30])
start = i.header_offset + 30 + n + m
text = zlib.decompress(bytes(data[start:start + i.compress_size]), -15)
good = struct.pack("<I", zlib.crc32(text))
data[i.header_offset + 14:i.header_offset + 18] = good
at = z.start_dir
while at < len(data) and data[at:at + 4] == b"PK\x01\x02":
    n, m, k = struct.unpack("<HHH", data[at + 28:at + 34])
    if data[at + 46:at + 46 + n] == b"STARPORT.DAT":
        data[at + 16:at + 20] = good
    at += 46 + n + m + k
open("STARPORT.TU0", "wb").write(data)
os.utime("STARPORT.TU0", ns=(st.st_atime_ns, st.st_mtime_ns))
PY
exit $status
