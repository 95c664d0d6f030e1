# The packer: the real one; for the target it then sends SIGTERM to the run,
# which is waiting for it (the stop it is handed back is not its to answer,
# as the real packer holds a stop once it has replaced the archive). A
# packer started after that (the source's repack) starts with the signal
# ignored: it gets one too, to no effect.
mkdir -p fakebin
cat > fakebin/PKZIP.EXE <<EOF
#!/bin/bash
case "\$2" in
*.000)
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
