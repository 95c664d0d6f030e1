# Stopped while the target's pack is still running, after the packet's own
# repack beside it has ended: the target's packer is stopped too and its
# target refused. The packet was replaced, so the run ends with the job's
# status (4: a pack failed), and the last line says the signal came after.
"$PKTSIFT_BIN" "$@" > out 2> err &
pid=$!
while [ ! -e target-packing ]; do sleep 0.02; done
kill -TERM $pid
wait $pid
echo "exit $?"
echo "-- stdout"; cat out
echo "-- stderr"; cat err
rm out err repacked target-packing
