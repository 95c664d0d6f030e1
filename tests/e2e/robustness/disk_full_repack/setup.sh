# Adds the three incompressible members and gives the archive back the
# inputs' fixed time.
"$PYTHON" - <<'PY'
import os, random, zipfile
st = os.stat("PKT.ZIP")
rnd = random.Random(7)
with zipfile.ZipFile("PKT.ZIP", "a", zipfile.ZIP_DEFLATED) as z:
    for i in range(3):
        z.writestr("NOISE%d.BIN" % i, bytes(rnd.randrange(256) for _ in range(6000)))
os.utime("PKT.ZIP", ns=(st.st_atime_ns, st.st_mtime_ns))
PY
