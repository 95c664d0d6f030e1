# The packet as a first /NUM run left it; this run takes the prefixes off.
"$PKTSIFT_BIN" /NUM NUM.TU0 >/dev/null 2>&1
touch -d "2001-02-03 04:05:06.123456789 UTC" NUM.TU0
