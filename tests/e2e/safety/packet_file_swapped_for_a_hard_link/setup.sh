# The Unix face unpacks a zip packet in its own process; the DOS face
# starts its unpacker, which this one stands in for.
# An unpacker that, once the real one is done, puts a second name of a
# private file outside in place of the packet's .FTI: the run must not write
# through it.
mkdir -p fakebin
printf 'root only\n' > secret
chmod 600 secret
cat > fakebin/PKUNZIP.EXE <<'SH'
#!/bin/bash
"$REAL_PKUNZIP" "$@" || exit
dir=${!#}
dir=${dir//\\//}
rm -f "$dir/PKT.FTI"
ln "$PWD/secret" "$dir/PKT.FTI"
SH
chmod 755 fakebin/PKUNZIP.EXE
