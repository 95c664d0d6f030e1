# The archive by its absolute path: a path that begins with "/" and names a
# file is the archive, not an option.
"$PKTSIFT_BIN" "$PWD/SMALL.TU0"
