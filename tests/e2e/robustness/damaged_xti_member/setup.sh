# Flips a byte of the .XTI member's compressed data (its CRC then fails),
# keeping the archive's time.
"$PYTHON" - <<'PY'
import os, zipfile
st = os.stat("PKT.ZIP")
i = zipfile.ZipFile("PKT.ZIP").getinfo("PKT.XTI")
data = bytearray(open("PKT.ZIP", "rb").read())
data[i.header_offset + 30 + len(i.filename) + len(i.extra) + 1] ^= 0x55
open("PKT.ZIP", "wb").write(data)
os.utime("PKT.ZIP", ns=(st.st_atime_ns, st.st_mtime_ns))
PY
