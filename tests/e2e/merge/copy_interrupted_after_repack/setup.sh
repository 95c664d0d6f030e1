# The packer: the real one for the packet's own repack, which leaves a mark
# when it has ended; for the target one that waits for that mark (the
# repack runs beside it), leaves a mark of its own and then never ends.
mkdir -p fakebin
cat > fakebin/PKZIP.EXE <<SH
#!/bin/bash
case "\$2" in
*.000)
    while [ ! -e repacked ]; do sleep 0.02; done
    : > target-packing
    exec sleep 30 ;;
*)
    "$(dirname "$PKTSIFT_BIN")/PKZIP.EXE" "\$@"
    status=\$?
    # The stop may come before this wrapper has ended: it is not the
    # repack's to answer.
    trap '' TERM
    : > repacked
    exit \$status ;;
esac
SH
chmod 755 fakebin/PKZIP.EXE
