# An unpacker that, once the real one is done, swaps the packet's .FTI for a
# link to a private file outside the work directory: the run must not write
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
ln -s "$PWD/secret" "$dir/PKT.FTI"
SH
chmod 755 fakebin/PKUNZIP.EXE
