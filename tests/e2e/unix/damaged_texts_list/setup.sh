# STARPORT.TU0: the stored CRC of STARPORT.DAT is wrong (its bytes are as
# they were), in the local and the central header; the archive keeps its time.
"$PYTHON" - <<'PY'
import os, struct, zipfile
st = os.stat("STARPORT.TU0")
z = zipfile.ZipFile("STARPORT.TU0")
i = z.getinfo("STARPORT.DAT")
data = bytearray(open("STARPORT.TU0", "rb").read())
bad = struct.pack("<I", 0x1A2B3C4D)
data[i.header_offset + 14:i.header_offset + 18] = bad
at = z.start_dir
while at < len(data) and data[at:at + 4] == b"PK\x01\x02":
    n, m, k = struct.unpack("<HHH", data[at + 28:at + 34])
    if data[at + 46:at + 46 + n] == b"STARPORT.DAT":
        data[at + 16:at + 20] = bad
    at += 46 + n + m + k
open("STARPORT.TU0", "wb").write(data)
os.utime("STARPORT.TU0", ns=(st.st_atime_ns, st.st_mtime_ns))
PY
