# T.000: a one-area target packet plus hostile members, made with Python's
# zipfile (names stored as given), with the inputs' fixed time.
"$PYTHON" - <<'PY'
import os, shutil, subprocess, sys, zipfile
run = os.getcwd()
os.makedirs("t", exist_ok=True)
open("t/t.pkt", "w").write("packet T\nkind none\narchive tdir\narea 1\n  title Netmail\nmsg 1\n  | old\n")
subprocess.run([sys.executable, os.environ["PKTSIFT_TOOLS"] + "/pktbuild.py", "t/t.pkt", "-o", "t"], check=True,
               capture_output=True)
with zipfile.ZipFile("T.000", "w") as z:
    for f in sorted(os.listdir("t/tdir")):
        z.write("t/tdir/" + f, f)
    z.writestr("../UP.TXT", "up\n")
    z.writestr(run + "/ABS.TXT", "absolute\n")
    link = zipfile.ZipInfo("LINK")
    link.create_system = 3
    link.external_attr = 0o120777 << 16
    z.writestr(link, "..")
    z.writestr("LINK/THROUGH.TXT", "through the link\n")
shutil.rmtree("t")
st = os.stat("SRC.ZIP")
os.utime("T.000", ns=(st.st_atime_ns, st.st_mtime_ns))
PY
