# The hostile members are added with Python's zipfile, which stores names as
# given; the archive keeps the inputs' time.
"$PYTHON" - <<'PY'
import os, zipfile
st = os.stat("PKT.ZIP")
run = os.getcwd()
with zipfile.ZipFile("PKT.ZIP", "a") as z:
    z.writestr("../UP.TXT", "up\n")
    z.writestr("sub/../../UP2.TXT", "up2\n")
    z.writestr(run + "/ABS.TXT", "absolute\n")
    z.writestr("/tmp/../" + run.lstrip("/") + "/ABS2.TXT", "absolute 2\n")
    link = zipfile.ZipInfo("LINK")
    link.create_system = 3
    link.external_attr = 0o120777 << 16
    z.writestr(link, "..")
    z.writestr("LINK/THROUGH.TXT", "through the link\n")
    z.writestr("..\\BACK.TXT", "backslash\n")
os.utime("PKT.ZIP", ns=(st.st_atime_ns, st.st_mtime_ns))
PY
