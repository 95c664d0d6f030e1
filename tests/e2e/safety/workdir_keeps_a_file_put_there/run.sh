# A work directory the first run made and marked; the user then puts a file
# into it. The second run must neither pack nor delete that file: the
# directory is refused.
"$PKTSIFT_BIN" "$@" >/dev/null 2>&1
echo "first exit $?"
echo precious > wd/important.txt
"$PKTSIFT_BIN" "$@"
echo "second exit $?"
