# 7,503 bytes with one repeat: the new file (5,002 bytes) passes the 4 KB limit.
"$PYTHON" -c '
a = "A" * 2500 + "\n"
b = "B" * 2500 + "\n"
open("TAGLINE", "w").write(a + b + a)'
