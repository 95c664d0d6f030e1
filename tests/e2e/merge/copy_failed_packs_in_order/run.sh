# Every line comes where it would after packs run one after the other: the
# target's packer's, the target's refusal, then the repack's command, its
# packer's lines and its failure. Both streams into one pipe, into two
# files, and into one file.
"$PKTSIFT_BIN" "$@" 2>&1
echo "exit $?"
"$PKTSIFT_BIN" "$@" > out 2> err
echo "exit $?"
echo "-- stdout"; cat out
echo "-- stderr"; cat err
"$PKTSIFT_BIN" "$@" > both 2>&1
echo "exit $?"
echo "-- both"; cat both
rm out err both
