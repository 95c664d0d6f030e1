# A run that waits for the work directory says so only once the wait has
# lasted a second: a short wait is silent, a long one is told once.
set -u
"$PKTSIFT_BIN" "$@" > first.out 2>&1 || echo "first run: $?"
flock swork sleep 0.3 & holder=$!
sleep 0.1
"$PKTSIFT_BIN" "$@" > /dev/null 2> short.err
echo "short wait: $?"
cat short.err
wait $holder
flock swork sleep 2.5 & holder=$!
sleep 0.1
"$PKTSIFT_BIN" "$@" > /dev/null 2> long.err
echo "long wait: $?"
cat long.err
wait $holder
rm -f first.out short.err long.err
