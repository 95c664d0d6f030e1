# Stopped while the target's pack is still running, after the packet's own
# repack beside it has ended: the target's packer is stopped too and its
# target refused, and the last line says that the packet was packed.
"$PKTSIFT_BIN" "$@" > out 2> err &
pid=$!
while [ ! -e target-packing ]; do sleep 0.02; done
kill -TERM $pid
wait $pid
echo "exit $?"
echo "-- stdout"; cat out
echo "-- stderr"; cat err
rm out err repacked target-packing
