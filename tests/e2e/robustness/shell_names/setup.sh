# The bulletins, named exactly as the header names them (with blanks), are
# added with Python's zipfile; the archive keeps the inputs' time.
"$PYTHON" - <<'PY'
import os, zipfile
name = "$(touch PW0);X.ZIP"
st = os.stat(name)
with zipfile.ZipFile(name, "a") as z:
    for i, m in enumerate(["$(touch PW1)", ";touch PW2", "`touch PW3`", "a|touch PW4", "a&touch PW5"]):
        z.writestr(m, "bulletin %d\r\n" % i)
    z.writestr("KEPT.TXT", "not named in the header\r\n")
os.utime(name, ns=(st.st_atime_ns, st.st_mtime_ns))
PY
