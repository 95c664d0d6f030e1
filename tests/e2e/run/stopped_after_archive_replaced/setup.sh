# The packer: the real one; after the repack it sends SIGTERM to the run,
# which is waiting for it (the stop it is handed back is not its to answer,
# as the real packer holds a stop once it has replaced the archive). The
# removals that follow start with the signal ignored: each gets one too,
# to no effect.
mkdir -p fakebin
cat > fakebin/PKZIP.EXE <<EOF
#!/bin/bash
case "\$1" in
-a)
    "$(dirname "$PKTSIFT_BIN")/PKZIP.EXE" "\$@"
    status=\$?
    trap '' TERM
    kill -TERM \$PPID
    exit \$status ;;
*)
    kill -TERM \$PPID \$\$
    exec "$(dirname "$PKTSIFT_BIN")/PKZIP.EXE" "\$@" ;;
esac
EOF
chmod 755 fakebin/PKZIP.EXE
