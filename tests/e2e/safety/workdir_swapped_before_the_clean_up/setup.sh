# A packer that, once the real one is done, moves the work directory aside
# and puts another in its place, marked as a work directory and holding a
# file of a packet's name: the clean-up must empty the directory the run
# checked and worked in, and leave the new one alone.
mkdir -p fakebin
cat > fakebin/PKZIP.EXE <<'SH'
#!/bin/bash
"$REAL_PKZIP" "$@" || exit
mv wd wd.moved
mkdir wd
cp wd.moved/.pktsift-work wd/
echo 'not a work file' > wd/PKT.INF
SH
chmod 755 fakebin/PKZIP.EXE
